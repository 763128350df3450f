// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the provisioning tests: the provisioning platform (policy, secrets, Enter at
// every prompt, the USB stick) and what these tests read back from the timeline.
#pragma once

#include <string>
#include <vector>

#include "ProvisioningFileBuilder.h"
#include "ProvisioningPlatformFixture.h"

inline std::string Msg(uint32_t Id) { return "ShowMessage(" + std::to_string(Id) + ")"; }
inline std::string Err(uint32_t Code) { return "ShowError(" + std::to_string(Code) + ",0)"; }
// ShowErrorAndWait: the code, then message 101.
inline std::vector<std::string> ErrWait(uint32_t Code) { return {Err(Code), Msg(101)}; }
inline std::vector<std::string> Then(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> All;
  for (const auto &Piece : Parts) All.insert(All.end(), Piece.begin(), Piece.end());
  return All;
}

class ProvisioningTest : public ProvisioningPlatformTest {
 protected:
  // A new boot for driver calls made directly (the options are read again).
  void Reboot() {
    P.Boot();
    P.InstallBootUi();
  }

  // The messages and errors shown, in order (key reads and screen calls left out).
  std::vector<std::string> Shown() const {
    std::vector<std::string> Out;
    for (const sim::Event *E : P.Timeline.Of(sim::EventKind::Ui)) {
      if (E->Name != "ShowMessage" && E->Name != "ShowError") continue;
      for (uint64_t I = 0; I < E->Repeat; ++I) Out.push_back(E->Call());
    }
    return Out;
  }

  // The Call() strings of the file operations of one kind ("Write", "Read", ...), in order.
  std::vector<std::string> FileCalls(const std::string &Name) const {
    std::vector<std::string> Out;
    for (const sim::Event *E : P.Timeline.Of(sim::EventKind::File))
      if (E->Name == Name) Out.push_back(E->Call());
    return Out;
  }

  // A record that the engine model accepts: its credential and whatever the test adds.
  static provtest::RecordBuilder Record() {
    provtest::RecordBuilder Record;
    Record.Credential(ENGINE_CREDENTIAL);
    return Record;
  }
};
