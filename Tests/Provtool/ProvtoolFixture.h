// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of provtool's tests that run files through the driver: the provisioning platform
// (policy, secrets, Enter at every prompt, the USB stick), the errors and messages it shows, and
// scripted secret inputs for the tool.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Description.h"
#include "ProvisioningPlatformFixture.h"

inline std::vector<uint8_t> Plain(const provtool::Bytes &Bytes) { return {Bytes.begin(), Bytes.end()}; }
inline provtool::Bytes Wiped(const std::vector<uint8_t> &Bytes) { return {Bytes.begin(), Bytes.end()}; }

// Secret inputs that a test scripts: variables by name and lines of standard input.
struct ScriptedInputs {
  std::map<std::string, std::string> Variables;
  std::vector<std::string> Lines;
  std::vector<std::string> Prompts;  // what was asked, in order

  provtool::SecretInputs Get() {
    provtool::SecretInputs Inputs;
    Inputs.Environment = [this](const std::string &Name) -> std::optional<provtool::Bytes> {
      auto Found = Variables.find(Name);
      if (Found == Variables.end()) return std::nullopt;
      return provtool::Bytes(Found->second.begin(), Found->second.end());
    };
    Inputs.StandardInputLine = [this](const std::string &Prompt, bool) -> std::optional<provtool::Bytes> {
      Prompts.push_back(Prompt);
      if (Prompts.size() > Lines.size()) return std::nullopt;
      const std::string &Line = Lines[Prompts.size() - 1];
      return provtool::Bytes(Line.begin(), Line.end());
    };
    return Inputs;
  }
};

class ProvtoolPlatformTest : public ProvisioningPlatformTest {
 protected:
  // The error codes shown, in order.
  std::vector<uint32_t> ErrorsShown() const {
    std::vector<uint32_t> Codes;
    for (const sim::Event *E : P.Timeline.Of(sim::EventKind::Ui)) {
      if (E->Name != "ShowError") continue;
      for (uint64_t I = 0; I < E->Repeat; ++I) Codes.push_back(static_cast<uint32_t>(std::stoul(E->Args, nullptr, 0)));
    }
    return Codes;
  }

  size_t MessagesShown(uint32_t Id) const {
    return P.Timeline.Count(sim::EventKind::Ui, "ShowMessage(" + std::to_string(Id) + ")");
  }
};
