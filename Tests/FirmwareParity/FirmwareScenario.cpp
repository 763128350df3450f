// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FirmwareScenario.h"

#include <cstdio>
#include <cstring>

#include "../../Firmware/Common/ScenarioFile.h"
#include "Sim/Platform.h"

namespace fwscenario {
namespace {

// The keys the firmware honours: a null subtree takes any value, an object subtree lists the
// keys allowed inside (for arrays: inside every element).
struct Allowed {
  // A null pointer and a missing key mean different things to Walk: null accepts the key with
  // everything beneath it, while a missing key is reported. The pointers own nothing; they refer
  // to the tables below, which live as long as the program.
  std::map<std::string, const Allowed *> Keys;
};

const Allowed ANY{};
const Allowed kHob{{{"present", nullptr}, {"flags", nullptr}}};
const Allowed kPolicy{{{"protocol", nullptr}, {"flags", nullptr}}};
const Allowed HOBS{{{"policyHob", &kHob}, {"stateHob", &kHob}}};
const Allowed RECORD_STORE{{{"present", nullptr}}};
const Allowed kPci{{{"registers", nullptr}, {"hostRequestsPending", nullptr}}};
// Every engine key that only sets the engine model's state (EngineCoreState and the consent
// images): that state is handed to the stand-ins whole.
const Allowed kEngine{{{"reset", nullptr},
                       {"present", nullptr},
                       {"mode", nullptr},
                       {"modeCallStatus", nullptr},
                       {"statuses", nullptr},
                       {"statusCallStatus", nullptr},
                       {"hostRequests", nullptr},
                       {"confirmation", nullptr},
                       {"unconfiguration", nullptr},
                       {"settings", nullptr},
                       {"manageability", nullptr},
                       {"switchOn", nullptr},
                       {"credential", nullptr},
                       {"changeMismatchResult", nullptr},
                       {"flagBits", nullptr},
                       {"hostConfiguration", nullptr},
                       {"provisioning", nullptr},
                       {"hashes", nullptr},
                       {"switchGuard", nullptr},
                       {"network", nullptr},
                       {"remote", nullptr},
                       {"consent", nullptr},
                       {"clearOverrides", nullptr}}};
const Allowed kUi{{{"install", nullptr},
                   {"keys", nullptr},
                   {"keyWhenExhausted", nullptr},
                   {"failWhenExhausted", nullptr},
                   {"screen", nullptr}}};
// Walk does not look inside files, so its contents pass here; SnapshotBoot later reports file
// names that lie in a subdirectory.
const Allowed VOLUME{{{"name", nullptr}, {"usb", nullptr}, {"readOnly", nullptr}, {"files", nullptr}}};

// Adds the sections shared by the root and each boot to the caller's own keys. insert leaves an
// existing key alone, so a rule the caller passes for a section would win over the shared one.
std::map<std::string, const Allowed *> Sections(std::map<std::string, const Allowed *> Keys) {
  Keys.insert({{"policy", &kPolicy},
               {"hobs", &HOBS},
               {"recordStore", &RECORD_STORE},
               {"traceControl", nullptr},
               {"pci", &kPci},
               {"engine", &kEngine},
               {"ui", &kUi},
               {"volumes", &VOLUME},
               {"secrets", nullptr}});
  return Keys;
}
const Allowed kBoot{Sections({{"title", nullptr}, {"description", nullptr}})};
// boots is allowed here but not in kBoot, so a boot nested inside a boot is reported.
const Allowed ROOT{Sections({{"name", nullptr}, {"description", nullptr}, {"boots", &kBoot}})};

// Why a key is not honoured, for the keys people meet first; others get the general reason.
std::string Reason(const std::string &Key) {
  if (Key == "faults") return "fault injection: the firmware's pool and files are real";
  if (Key == "overrides") return "engine reply overrides live outside the engine model's state";
  if (Key == "messageProtocol" || Key == "managementProtocol")
    return "the stand-ins always install both engine protocols";
  return "not honoured by the firmware stand-ins";
}

// Walks the scenario and its rules in step, adding one line to Out per unknown key. An array
// passes its own rules to every element, so for a faults key in the second boot the path grows
// from "$" to "$.boots", "$.boots[1]" and "$.boots[1].faults". An unknown key is reported once and
// its children are not visited.
void Walk(const nlohmann::ordered_json &Node, const Allowed &Rules, const std::string &Path,
          std::vector<std::string> &Out) {
  if (Node.is_array()) {
    for (size_t I = 0; I < Node.size(); ++I) Walk(Node[I], Rules, Path + "[" + std::to_string(I) + "]", Out);
    return;
  }
  // A scalar where the rules expect an object is not a problem at this stage; only key names are
  // checked, not value types.
  if (!Node.is_object()) return;
  for (auto It = Node.begin(); It != Node.end(); ++It) {
    // Comments are accepted at every level that is walked, without being listed in each table.
    if (It.key() == "comment") continue;
    const std::string Here = Path + "." + It.key();
    auto Rule = Rules.Keys.find(It.key());
    if (Rule == Rules.Keys.end()) {
      Out.push_back(Here + ": " + Reason(It.key()));
      continue;
    }
    if (Rule->second != nullptr) Walk(It.value(), *Rule->second, Here, Out);
  }
}

std::string Hex(uint64_t Value) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 is enough for any
  // 64-bit value.
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string KeyText(uint32_t Code) {
  if (Code == KEY_ESCAPE) return "Escape";
  if (Code == KEY_ENTER) return "Enter";
  return std::to_string(Code);
}

}  // namespace

VolumeFiles ReadVolume(const sim::Volume &V) {
  VolumeFiles Out;
  Out.ReadOnly = V.ReadOnly;
  // Drops one leading backslash: "\a.bin" becomes "a.bin", while "\dir\a.bin" becomes "dir\a.bin"
  // and keeps the inner backslash that SnapshotBoot checks for.
  for (const auto &[Name, Data] : V.Files) Out.Files[Name.substr(Name[0] == '\\' ? 1 : 0)] = Data;
  return Out;
}

std::vector<std::string> FirmwareKeyProblems(const nlohmann::ordered_json &Json) {
  std::vector<std::string> Out;
  Walk(Json, ROOT, "$", Out);
  return Out;
}

// Writes the platform's state as one line per setting and gathers what cannot be carried over in
// Problems. A problem does not stop the work, so the caller must look at Problems before using the
// rest.
FirmwareBoot SnapshotBoot(mbsim::RunState &State, const std::string &Name, int Boot, bool EngineChanged,
                          bool VolumesChanged) {
  sim::Platform &P = State.P;
  FirmwareBoot Out;
  std::string &T = Out.Text;
  T += "name " + Name + "\n";
  const sim::PlatformOptions &O = P.Options;
  T += std::string("engine-present ") + (O.EnginePresent ? "yes" : "no") + "\n";
  if (!O.EngineMessageProtocol || !O.ManagementClientProtocol) Out.Problems.push_back("an engine protocol left out");
  const char *Install = State.Install == mbsim::BootUiInstall::BeforeEntry  ? "before-entry"
                        : State.Install == mbsim::BootUiInstall::AfterEntry ? "after-entry"
                                                                            : "never";
  T += std::string("boot-ui ") + Install + "\n";
  for (uint32_t Register :
       {ENGINE_FIRMWARE_STATUS1_REGISTER, ENGINE_FIRMWARE_STATUS2_REGISTER, ENGINE_FIRMWARE_STATUS3_REGISTER})
    T += "register " + Hex(Register) + " " + Hex(P.Bus.EngineRegister(Register)) + "\n";
  T += "trace-control " + Hex(P.Bus.TraceControl()) + "\n";
  T += std::string("policy-protocol ") + (O.PolicyProtocol ? "yes" : "no") + "\n";
  T += "policy-flags " + Hex(P.Policy.Flags()) + "\n";
  // An absent HOB is written as "none", which keeps it distinct from a present one whose flags are
  // 0x0.
  T += "policy-hob " + (O.PolicyHob ? Hex(O.PolicyHobFlags) : std::string("none")) + "\n";
  T += "state-hob " + (O.StateHob ? Hex(O.StateHobFlags) : std::string("none")) + "\n";
  T += std::string("record-store ") + (O.RecordStore ? "yes" : "no") + "\n";

  const std::vector<sim::KeyStep> &Keys = P.Ui.Script();
  // Exactly SCENARIO_KEY_ROOM steps still pass. The number in the message is plain text and has to
  // follow the constant if that changes.
  if (Keys.size() > SCENARIO_KEY_ROOM) Out.Problems.push_back("more than 32 key steps in a boot");
  for (const sim::KeyStep &K : Keys)
    T += "key " + std::to_string(K.After) + " " + (K.Fail ? std::string("fail") : KeyText(K.Code)) + "\n";
  T += "keys-exhausted " + (P.Ui.FailWhenExhausted ? std::string("fail") : KeyText(P.Ui.KeyWhenExhausted)) + "\n";
  T += "screen " + std::to_string(P.Ui.ScreenFirst) + " " + std::to_string(P.Ui.ScreenSecond) + "\n";
  // No line of the text carries these two statuses, so any value but success would be lost
  // silently if it were not reported here.
  if (P.Ui.DrawStatus != EFI_SUCCESS || P.Ui.ResolutionStatus != EFI_SUCCESS)
    Out.Problems.push_back("a boot UI status of the scenario's own");

  // The engine: its whole state, the consent images as ESP files in slot order.
  EngineCoreState Engine = P.Engine.State();
  UINT32 Slot = 0;
  // Engine is a copy of the platform's state, so the loop may change its images without touching
  // the simulator. The bytes are copied out first, and the image lines tie each id to its file.
  for (EngineImage &Image : Engine.Consent.Images) {
    // The first slot with id 0 ends the list; slots after it are not read.
    if (Image.Id == 0) break;
    const std::string File = "image" + std::to_string(Slot++) + ".bin";
    Out.Images[File] = Bytes(Image.Data, Image.Data + Image.Size);
    T += "image " + std::to_string(Image.Id) + " " + File + "\n";
    // A host address means nothing in firmware, so it must be cleared before the state is copied
    // into the blob below.
    Image.Data = nullptr;
  }
  if (Slot > SCENARIO_IMAGE_ROOM) Out.Problems.push_back("more than 4 consent images");
  // The image files and lines above are produced for every boot, but the state only when it is
  // set. An engine section in boot 3 gives "engine3.bin"; without one, EngineState stays empty and
  // no engine-state line is written.
  if (EngineChanged || Boot == 1) {
    const std::string File = "engine" + std::to_string(Boot) + ".bin";
    // The state follows the header as raw bytes, so the reader must be built with the same layout
    // of EngineCoreState.
    const ScenarioEngineStateHeader Header{SCENARIO_ENGINE_STATE_MAGIC, sizeof(EngineCoreState)};
    Bytes Blob(sizeof Header + sizeof Engine);
    std::memcpy(Blob.data(), &Header, sizeof Header);
    std::memcpy(Blob.data() + sizeof Header, &Engine, sizeof Engine);
    Out.EngineState = std::move(Blob);
    T += "engine-state " + File + "\n";
  }

  // When this is skipped, Usb and Disk both stay empty, just as they do for a kind of volume the
  // platform lacks.
  if (VolumesChanged || Boot == 1) {
    for (const sim::Volume &V : P.Files.Volumes()) {
      std::optional<VolumeFiles> &Slot2 = V.Usb ? Out.Usb : Out.Disk;
      // The first volume of each kind is kept; a further one is reported and its files are left
      // out.
      if (Slot2) {
        Out.Problems.push_back(std::string("more than one ") + (V.Usb ? "USB volume" : "internal volume"));
        continue;
      }
      Slot2 = ReadVolume(V);
      for (const auto &File : Slot2->Files)
        if (File.first.find('\\') != std::string::npos)
          Out.Problems.push_back("volume " + V.Name + ": " + File.first + " is not in the root directory");
    }
  }
  return Out;
}

}  // namespace fwscenario
