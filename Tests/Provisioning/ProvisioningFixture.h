// The fixture of the provisioning tests: a booted platform whose policy allows provisioning from
// USB media, with the boot UI installed, every prompt answered with Enter unless a test scripts
// its keys, and the credentials registered as secrets (plain and scrambled) so that none may be
// left in freed pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ManageabilityBootDxe.h"
#include "PlatformFixture.h"
#include "Provisioning/ProvisioningFormat.h"
#include "ProvisioningFileBuilder.h"

inline constexpr std::string_view ENGINE_CREDENTIAL = "Engine-Admin1";  // the engine model's default
inline constexpr std::string_view NEW_CREDENTIAL = "Fresh-Secret-42";

inline std::string Msg(uint32_t Id) { return "ShowMessage(" + std::to_string(Id) + ")"; }
inline std::string Err(uint32_t Code) { return "ShowError(" + std::to_string(Code) + ",0)"; }
// ShowErrorAndWait: the code, then message 101.
inline std::vector<std::string> ErrWait(uint32_t Code) { return {Err(Code), Msg(101)}; }
inline std::vector<std::string> Then(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> All;
  for (const auto &Piece : Parts) All.insert(All.end(), Piece.begin(), Piece.end());
  return All;
}

class ProvisioningTest : public PlatformTest {
 protected:
  void SetUp() override {
    P.Policy.SetFlags(POLICY_REMOVABLE_MEDIA_PROVISIONING);
    for (std::string_view Secret : {ENGINE_CREDENTIAL, NEW_CREDENTIAL}) {
      P.Pool.RegisterSecret(Secret);
      std::string Scrambled(Secret);
      for (char &C : Scrambled) C = static_cast<char>(C + PROVISIONING_SCRAMBLE_KEY);
      P.Pool.RegisterSecret(std::string_view(Scrambled));
    }
    P.Ui.KeyWhenExhausted = KEY_ENTER;
    P.InstallBootUi();
  }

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

  // Puts File as \setup.bin on the USB stick of that name, adding the stick when it is new.
  std::vector<uint8_t> &Stick(const provtest::Bytes &File, const std::string &Name = "usb0") {
    sim::Volume *Volume = P.Files.Find(Name);
    if (Volume == nullptr) Volume = &P.Files.AddUsbStick(Name);
    Volume->Files["\\setup.bin"] = File;
    return Volume->Files["\\setup.bin"];
  }

  // A record that the engine model accepts: its credential and whatever the test adds.
  static provtest::RecordBuilder Record() {
    provtest::RecordBuilder Record;
    Record.Credential(ENGINE_CREDENTIAL);
    return Record;
  }
};
