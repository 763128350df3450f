// The fixture of provtool's tests that run files through the driver: a booted platform that
// provisions from USB media, Enter at every prompt, the engine model's credential and a new one
// registered as secrets (plain and scrambled) so that none may be left in freed pool.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Description.h"
#include "ManageabilityBootDxe.h"
#include "PlatformFixture.h"
#include "Provisioning/ProvisioningFormat.h"

inline constexpr std::string_view ENGINE_CREDENTIAL = "Engine-Admin1";  // the engine model's default
inline constexpr std::string_view NEW_CREDENTIAL = "Fresh-Secret-42";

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
    Inputs.StandardInputLine = [this](const std::string &Prompt) -> std::optional<provtool::Bytes> {
      Prompts.push_back(Prompt);
      if (Prompts.size() > Lines.size()) return std::nullopt;
      const std::string &Line = Lines[Prompts.size() - 1];
      return provtool::Bytes(Line.begin(), Line.end());
    };
    return Inputs;
  }
};

class ProvtoolPlatformTest : public PlatformTest {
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

  // Puts File as \setup.bin on a USB stick (the same stick at every call).
  std::vector<uint8_t> &Stick(const std::vector<uint8_t> &File) {
    sim::Volume *Volume = P.Files.Find("usb0");
    if (Volume == nullptr) Volume = &P.Files.AddUsbStick("usb0");
    Volume->Files["\\setup.bin"] = File;
    return Volume->Files["\\setup.bin"];
  }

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
