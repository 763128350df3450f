// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FirmwareScenario.h"

#include <cstdio>
#include <cstring>

#include "../../Firmware/Common/ScenarioFile.h"
#include "EngineDecode.h"
#include "Sim/Platform.h"

namespace fwscenario {
namespace {

// The keys the firmware honours: a null subtree takes any value, an object subtree lists the
// keys allowed inside (for arrays: inside every element).
struct Allowed {
  // The pointers aim at the namespace-scope tables below and own nothing, so a table listed here
  // must live as long as the program. An empty map would refuse each key it meets except
  // "comment".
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
                       {"overrides", nullptr},
                       {"clearOverrides", nullptr}}};
const Allowed kUi{{{"install", nullptr},
                   {"keys", nullptr},
                   {"keyWhenExhausted", nullptr},
                   {"failWhenExhausted", nullptr},
                   {"screen", nullptr}}};
// "volumes" is an array, and Walk applies this one table to each element, so a single entry
// describes one volume. "files" is null, so neither file names nor contents are looked at here;
// SnapshotBoot checks the names later.
const Allowed VOLUME{{{"name", nullptr}, {"usb", nullptr}, {"readOnly", nullptr}, {"files", nullptr}}};
const Allowed kPlatform{{{"runBootActions", nullptr}}};
// Faults of every form: the harness's wrappers and the stand-in boot UI count them.
const Allowed FAULTS{{{"calls", nullptr}, {"pool", nullptr}, {"files", nullptr}, {"anyFileOperation", nullptr}}};
const Allowed ACTION{
    {{"at", nullptr}, {"afterMs", nullptr}, {"key", nullptr}, {"engineMode", nullptr}, {"hostRequests", nullptr}}};

// Builds a table from the caller's own keys plus the sections that the top level and a boot share.
// A section added here is accepted in both places at once; a key meant for one of them belongs in
// that caller's list.
std::map<std::string, const Allowed *> Sections(std::map<std::string, const Allowed *> Keys) {
  // map::insert leaves an existing key untouched, so a key the caller passed in keeps its own rule
  // even if the shared list names it too.
  Keys.insert({{"platform", &kPlatform},
               {"faults", &FAULTS},
               {"actions", &ACTION},
               {"policy", &kPolicy},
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
// There is no "boots" entry here, so a boot nested inside a boot is refused, and so is "name",
// which only the top level takes.
const Allowed kBoot{Sections({{"title", nullptr}, {"description", nullptr}})};
const Allowed ROOT{Sections({{"name", nullptr}, {"description", nullptr}, {"boots", &kBoot}})};

// Why a key is not honoured (docs/scenarios.md lists the same keys with the same reasons).
std::string Reason(const std::string &Key) {
  // The lookup uses the bare key, not its path, so one text serves wherever the key is refused.
  // "install" and "traceControl" are also honoured elsewhere (under "ui", and as a section), but
  // Walk asks for a reason only after the local table has rejected the key, so their texts can
  // speak of actions alone.
  static const std::map<std::string, std::string> REASONS = {
      {"smmBase2", "the driver runs outside SMM in OVMF"},
      {"inSmm", "the driver runs outside SMM in OVMF"},
      {"failLocate", "a lookup that always fails: faults.calls with LocateProtocol and its protocol says it"},
      {"location", "the engine function is served at its reference location only"},
      {"enginePciProtocol", "the location protocols are not served"},
      {"smmEnginePciProtocol", "the location protocols are not served"},
      {"locationStatus", "the location protocols are not served"},
      {"reportedLocation", "the location protocols are not served"},
      {"otherFunctions", "only the engine function's registers are served"},
      {"exactPmTimer", "a simulator timing option: the firmware's PM timer is QEMU's"},
      {"extra", "the stand-ins publish the policy and state HOBs only"},
      {"configBlock", "the stand-ins build the DXE config block table themselves"},
      {"extraBlocksBefore", "the stand-ins build the DXE config block table themselves"},
      {"extraBlocksAfter", "the stand-ins build the DXE config block table themselves"},
      {"rawTable", "the stand-ins build the DXE config block table themselves"},
      {"record", "the stand-ins' record store starts empty and keeps what the driver writes"},
      {"readFailure", "the stand-ins' record store fails only as an empty store does"},
      {"failedReadSize", "the stand-ins' record store fails only as an empty store does"},
      {"writeStatus", "the stand-ins' record store takes every write"},
      {"statusCodes", "status codes are seen through OVMF's own status-code router"},
      {"setting7Lock", "Setting7LockHob and Setting7LockProtocol are not served"},
      {"messageProtocol", "the stand-ins always install both engine protocols"},
      {"managementProtocol", "the stand-ins always install both engine protocols"},
      {"drawStatus", "the stand-in boot UI draws on the real screen"},
      {"resolutionStatus", "the stand-in boot UI reports the real screen's resolution"},
      {"port", "a volume's device path is OVMF's own, from its QEMU device"},
      {"devicePath", "a volume's device path is OVMF's own, from its QEMU device"},
      {"hasDevicePath", "a volume's device path is OVMF's own, from its QEMU device"},
      {"install", "an action that changes the protocol database under the driver"},
      {"uninstall", "an action that changes the protocol database under the driver"},
      {"register", "an action that changes a register between the driver's own reads"},
      {"value", "an action that changes a register between the driver's own reads"},
      {"traceControl", "an action that changes the trace control byte between the driver's own reads"},
  };
  const auto Found = REASONS.find(Key);
  return Found != REASONS.end() ? Found->second : "not honoured by the firmware stand-ins";
}

// Descends the JSON and the rule tables in step and appends one line per refused key, in document
// order because ordered_json keeps it. Path grows on the way down, so the second boot's unknown
// key x comes out as "$.boots[1].x: " and its reason.
void Walk(const nlohmann::ordered_json &Node, const Allowed &Rules, const std::string &Path,
          std::vector<std::string> &Out) {
  // An array adds an index to the path but no level to the rules: its elements are checked against
  // the same table as the array itself.
  if (Node.is_array()) {
    for (size_t I = 0; I < Node.size(); ++I) Walk(Node[I], Rules, Path + "[" + std::to_string(I) + "]", Out);
    return;
  }
  // A plain value where the table expects an object passes without a report, because only key
  // names are judged here, not the types of their values.
  if (!Node.is_object()) return;
  for (auto It = Node.begin(); It != Node.end(); ++It) {
    // "comment" is accepted in each object the walk reaches, so it needs no entry in the tables.
    if (It.key() == "comment") continue;
    const std::string Here = Path + "." + It.key();
    auto Rule = Rules.Keys.find(It.key());
    // A refused key is reported once and its subtree is not entered, so the keys inside it add no
    // lines of their own.
    if (Rule == Rules.Keys.end()) {
      Out.push_back(Here + ": " + Reason(It.key()));
      continue;
    }
    if (Rule->second != nullptr) Walk(It.value(), *Rule->second, Here, Out);
  }
}

// Declared ahead of its definition because the fault, action and override writers below use it.
std::string Hex(uint64_t Value);

// Values as mbsim reads them (its parser has checked them already): numbers, or strings in
// decimal or 0x hexadecimal; statuses and keys also by name.
uint64_t Unsigned(const nlohmann::ordered_json &V) {
  // A JSON number is converted directly. For strings, base 0 lets the prefix choose: "0x10" gives
  // 16 and "10" gives 10. Text that does not start with a number makes stoull throw.
  if (V.is_number()) return V.get<uint64_t>();
  return std::stoull(V.get<std::string>(), nullptr, 0);
}

uint64_t StatusOf(const nlohmann::ordered_json &V) {
  // The name is tried first, and a string that names no status falls through to Unsigned, so "0x5"
  // works as well as a name does.
  if (V.is_string())
    if (const auto Named = mbsim::StatusByName(V.get<std::string>())) return *Named;
  return Unsigned(V);
}

uint32_t KeyOf(const nlohmann::ordered_json &V) {
  if (V.is_string())
    if (const auto Named = mbsim::KeyByName(V.get<std::string>())) return *Named;
  return static_cast<uint32_t>(Unsigned(V));
}

std::string GuidText(const EFI_GUID &G) {
  // The text is 8-4-4-4-12 digits with hyphens, 36 characters and a terminator, so 40 bytes are
  // enough. ProtocolOf cuts the same 36 characters out of a braced GUID, so both of its branches
  // return one form, though this one is in upper case.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// A protocol of a call fault: a GUID in registry form, or one of the names mbsim knows.
std::optional<std::string> ProtocolOf(const nlohmann::ordered_json &V) {
  const std::string Text = V.get<std::string>();
  // 38 is the 36 characters of a GUID plus two braces. The inside is passed on as written, with
  // neither its digits nor its letter case checked.
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') return Text.substr(1, 36);
  // A name counts only if its GUID is in this list and sim::GuidName spells it the same way. Any
  // other text gives nullopt, which FaultLines turns into a problem.
  for (const EFI_GUID *G : std::initializer_list<const EFI_GUID *>{
           &gBootUiProtocolGuid, &gManagementClientProtocolGuid, &gEngineMessageProtocolGuid,
           &gManageabilityPolicyProtocolGuid, &gPlatformRecordStoreProtocolGuid, &gEnginePciProtocolGuid,
           &gSetting7LockProtocolGuid, &gEfiSimpleFileSystemProtocolGuid, &gEfiDevicePathProtocolGuid,
           &gEfiStatusCodeRuntimeProtocolGuid, &gEfiLoadedImageProtocolGuid, &gManageabilityBootActionProtocolGuid})
    if (sim::GuidName(*G) == Text) return GuidText(*G);
  return std::nullopt;
}

std::string Rule(const nlohmann::ordered_json &F, const char *Nth, const char *From) {
  // From wins when both keys are given, and with neither the rule is the first call only. So
  // {"from": 3} gives "3 from", {"nth": 2} gives "2 once" and {} gives "1 once".
  if (F.contains(From)) return std::to_string(Unsigned(F[From])) + " from";
  return std::to_string(F.contains(Nth) ? Unsigned(F[Nth]) : 1) + " once";
}

// The "faults" section as fault lines.
void FaultLines(const nlohmann::ordered_json &Faults, std::string &T, std::vector<std::string> &Problems) {
  // A missing "calls" yields an empty array and so no lines. Inside an entry, "service" is read
  // without a contains test: operator[] on const JSON requires the key to exist, so the parser
  // must have ensured it.
  for (const auto &F : Faults.value("calls", nlohmann::ordered_json::array())) {
    std::string Protocol = "any";
    if (F.contains("protocol")) {
      const auto Guid = ProtocolOf(F["protocol"]);
      // The line is still written, with "any" in place of the protocol, and would match more calls
      // than the scenario asked for. The entry in Problems is the only sign of this, so a caller
      // has to look there before using the text.
      if (!Guid) Problems.push_back("a call fault of protocol " + F["protocol"].dump() + " the firmware cannot name");
      Protocol = Guid.value_or("any");
    }
    // A fault without a status of its own fails with EFI_DEVICE_ERROR, here and in the file faults
    // below.
    T += "fault-call " + F["service"].get<std::string>() + " " + Protocol + " " + Rule(F, "nth", "from") + " " +
         Hex(F.contains("status") ? StatusOf(F["status"]) : EFI_DEVICE_ERROR) + "\n";
  }
  if (Faults.contains("pool")) {
    const auto &Pool = Faults["pool"];
    std::string Type = "any";
    if (Pool.contains("poolType")) {
      const auto &V = Pool["poolType"];
      // A number is written as it is, and two type names are matched. Any other string becomes
      // EfiRuntimeServicesData, so a further named type needs its own branch before that last one.
      Type = !V.is_string()                                  ? std::to_string(Unsigned(V))
             : V.get<std::string>() == "EfiLoaderData"       ? std::to_string(EfiLoaderData)
             : V.get<std::string>() == "EfiBootServicesData" ? std::to_string(EfiBootServicesData)
                                                             : std::to_string(EfiRuntimeServicesData);
    }
    // Without bounds the range runs from 0 to UINT64_MAX and so takes in each size: " 0
    // 0xFFFFFFFFFFFFFFFF any". The lower bound is written in decimal and the upper one in
    // hexadecimal.
    const std::string Range = " " + std::to_string(Pool.contains("minSize") ? Unsigned(Pool["minSize"]) : 0) + " " +
                              Hex(Pool.contains("maxSize") ? Unsigned(Pool["maxSize"]) : UINT64_MAX) + " " + Type;
    // failNth and failFrom may both be given: two rules over the same allocations.
    if (Pool.contains("failNth"))
      T += "fault-pool " + std::to_string(Unsigned(Pool["failNth"])) + " once" + Range + "\n";
    // With failNth 2 and failFrom 5 the text holds a "2 once" line and a "5 from" line, both with
    // the same range and type.
    if (Pool.contains("failFrom"))
      T += "fault-pool " + std::to_string(Unsigned(Pool["failFrom"])) + " from" + Range + "\n";
  }
  for (const auto &F : Faults.value("files", nlohmann::ordered_json::array()))
    T += "fault-file " + F["op"].get<std::string>() + " " + Rule(F, "nth", "from") + " " +
         Hex(F.contains("status") ? StatusOf(F["status"]) : EFI_DEVICE_ERROR) + "\n";
  // Unlike the entries of "files", this single object has no default count and no "from" form:
  // "nth" must be present.
  if (Faults.contains("anyFileOperation")) {
    const auto &F = Faults["anyFileOperation"];
    T += "fault-file any " + std::to_string(Unsigned(F["nth"])) + " once " +
         Hex(F.contains("status") ? StatusOf(F["status"]) : EFI_DEVICE_ERROR) + "\n";
  }
}

// The "actions" section as action lines.
void ActionLines(const nlohmann::ordered_json &Actions, std::string &T) {
  for (const auto &A : Actions) {
    // "at" is copied as text. Otherwise afterMs, which may be fractional, is turned into whole
    // microseconds; adding 0.5 before the cast rounds to the nearest, so 1.5 becomes 1500 and
    // 0.0006 becomes 1 rather than 0.
    const std::string When = A.contains("at")
                                 ? A["at"].get<std::string>()
                                 : std::to_string(static_cast<uint64_t>(A["afterMs"].get<double>() * 1000.0 + 0.5));
    // The three tests are independent, so an action with both a key and an engine mode writes two
    // lines with the same time, the key first.
    if (A.contains("key")) T += "action " + When + " key " + std::to_string(KeyOf(A["key"])) + "\n";
    if (A.contains("engineMode"))
      T += "action " + When + " engine-mode " + std::to_string(Unsigned(A["engineMode"])) + "\n";
    if (A.contains("hostRequests")) T += "action " + When + " host-requests " + Hex(Unsigned(A["hostRequests"])) + "\n";
  }
}

uint32_t MessageCode(const nlohmann::ordered_json &V) {
  if (V.is_string()) {
    const std::string Name = V.get<std::string>();
    // There is no table from name to code, so the decoder's own names are tried code by code, both
    // upper bounds included, and the first match wins. A message outside these two ranges cannot
    // be found by name and must be given as a number, which the last line parses.
    for (uint32_t Code = 0; Code <= 0xFFFF; ++Code)
      if (sim::enginedecode::KernelName(Code) == Name) return Code;
    for (uint32_t Code = 0x04000000; Code <= 0x040000FF; ++Code)
      if (sim::enginedecode::CommandName(Code) == Name) return Code;
  }
  return static_cast<uint32_t>(Unsigned(V));
}

std::string Patterns(const nlohmann::ordered_json &List, const char *Key) {
  std::string Out;
  for (const auto &P : List) {
    std::string Digits;
    // Keeps only the hexadecimal digits, so bytes may be spaced for reading: offset 4 with "DE AD"
    // under the key "patch" becomes " patch=4:DEAD". The cast matters because isxdigit is
    // undefined for negative char values.
    for (char C : P["hex"].get<std::string>())
      if (std::isxdigit(static_cast<unsigned char>(C))) Digits += C;
    Out += std::string(" ") + Key + "=" + std::to_string(Unsigned(P["offset"])) + ":" + Digits;
  }
  return Out;
}

// The engine section's scripted replies: a clearing (reset, clearOverrides), then each override.
void OverrideLines(const nlohmann::ordered_json &Engine, std::string &T) {
  // Written ahead of this section's overrides, so in line order the clearing comes before them and
  // not after. A flag that is present but false writes nothing.
  if ((Engine.contains("reset") && Engine["reset"].get<bool>()) ||
      (Engine.contains("clearOverrides") && Engine["clearOverrides"].get<bool>()))
    T += "overrides-clear\n";
  for (const auto &O : Engine.value("overrides", nlohmann::ordered_json::array())) {
    // A message given as a number leaves this empty, so it matches neither special name below and
    // goes through MessageCode.
    const std::string Message = O["message"].is_string() ? O["message"].get<std::string>() : "";
    std::string Line = Message == "GetEngineStatus" || Message == "GetEngineMode"
                           ? "override-value " + Message
                           : "override " + Hex(MessageCode(O["message"]));
    // An option is written only when the scenario gives it, so a missing one stays distinct from a
    // zero. Message 16 with skip 1 and count 2 gives "override 0x10 skip=1 count=2".
    if (O.value("always", false)) Line += " always";
    if (O.contains("skip")) Line += " skip=" + std::to_string(Unsigned(O["skip"]));
    if (O.contains("count")) Line += " count=" + std::to_string(Unsigned(O["count"]));
    if (O.contains("transportStatus")) Line += " transport=" + Hex(StatusOf(O["transportStatus"]));
    if (O.contains("engineStatus")) Line += " engine-status=" + std::to_string(Unsigned(O["engineStatus"]));
    if (O.contains("result")) Line += " result=" + std::to_string(Unsigned(O["result"]));
    if (O.contains("header")) Line += " header=" + Hex(Unsigned(O["header"]));
    if (O.contains("length")) Line += " length=" + std::to_string(Unsigned(O["length"]));
    if (O.contains("returnStatus")) Line += " return=" + Hex(StatusOf(O["returnStatus"]));
    if (O.contains("replyLength")) Line += " reply-length=" + std::to_string(Unsigned(O["replyLength"]));
    if (O.contains("value")) Line += " value=" + std::to_string(Unsigned(O["value"]));
    if (O.contains("patch")) Line += Patterns(O["patch"], "patch");
    if (O.contains("match")) Line += Patterns(O["match"], "match");
    T += Line + "\n";
  }
}

std::string Hex(uint64_t Value) {
  char Text[24];
  // The longest result is "0x", 16 digits and the terminator, 19 bytes. There is no padding: 0
  // gives "0x0". The cast makes the argument match %llX whatever type uint64_t is.
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string KeyText(uint32_t Code) {
  // Escape and Enter are written by name and other codes in decimal. This serves the key script;
  // the key lines of ActionLines carry the bare number instead.
  if (Code == KEY_ESCAPE) return "Escape";
  if (Code == KEY_ENTER) return "Enter";
  return std::to_string(Code);
}

}  // namespace

VolumeFiles ReadVolume(const sim::Volume &V) {
  VolumeFiles Out;
  Out.Usb = V.Usb;
  Out.ReadOnly = V.ReadOnly;
  // Drops one leading backslash only: "\a.bin" becomes "a.bin", while "\dir\a.bin" keeps its inner
  // one, which is how SnapshotBoot recognises a file outside the root. An empty name is fine,
  // since Name[0] then reads the terminator.
  for (const auto &[Name, Data] : V.Files) Out.Files[Name.substr(Name[0] == '\\' ? 1 : 0)] = Data;
  return Out;
}

std::vector<std::string> FirmwareKeyProblems(const nlohmann::ordered_json &Json) {
  std::vector<std::string> Out;
  Walk(Json, ROOT, "$", Out);
  return Out;
}

// Faults, actions and overrides are translated from the JSON sections; the rest is read back from
// the platform, so the scenario's steps for this boot must have been applied before the call. A
// problem does not stop the work: the result is still filled in, and the caller must check
// Problems.
FirmwareBoot SnapshotBoot(mbsim::RunState &State, const std::string &Name, int Boot, bool EngineChanged,
                          bool VolumesChanged, const std::vector<const nlohmann::ordered_json *> &Sections) {
  sim::Platform &P = State.P;
  FirmwareBoot Out;
  std::string &T = Out.Text;
  T += "name " + Name + "\n";
  T += "boot-action-calls " + std::to_string(State.BootActionCalls) + "\n";
  // The order of Sections is the order of the lines, so a clearing in the second section follows
  // the overrides of the first. The pointers must not be null; a section that is not an object is
  // skipped.
  for (const nlohmann::ordered_json *Section : Sections) {
    if (!Section->is_object()) continue;
    if (Section->contains("engine")) OverrideLines((*Section)["engine"], T);
    if (Section->contains("faults")) FaultLines((*Section)["faults"], T, Out.Problems);
    if (Section->contains("actions")) ActionLines((*Section)["actions"], T);
  }
  const sim::PlatformOptions &O = P.Options;
  T += std::string("engine-present ") + (O.EnginePresent ? "yes" : "no") + "\n";
  // The text has no line for these two protocols, so a platform that lacks either one can only be
  // reported.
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
  // "none" keeps a missing HOB apart from one whose flags are zero, which reads "0x0". The state
  // HOB line does the same.
  T += "policy-hob " + (O.PolicyHob ? Hex(O.PolicyHobFlags) : std::string("none")) + "\n";
  T += "state-hob " + (O.StateHob ? Hex(O.StateHobFlags) : std::string("none")) + "\n";
  T += std::string("record-store ") + (O.RecordStore ? "yes" : "no") + "\n";

  const std::vector<sim::KeyStep> &Keys = P.Ui.Script();
  // The steps past the limit are still written below. The message spells the number out, so it has
  // to change along with SCENARIO_KEY_ROOM.
  if (Keys.size() > SCENARIO_KEY_ROOM) Out.Problems.push_back("more than 32 key steps in a boot");
  // A failing step has "fail" where the key would stand, and its code is dropped.
  for (const sim::KeyStep &K : Keys)
    T += "key " + std::to_string(K.After) + " " + (K.Fail ? std::string("fail") : KeyText(K.Code)) + "\n";
  T += "keys-exhausted " + (P.Ui.FailWhenExhausted ? std::string("fail") : KeyText(P.Ui.KeyWhenExhausted)) + "\n";
  T += "screen " + std::to_string(P.Ui.ScreenFirst) + " " + std::to_string(P.Ui.ScreenSecond) + "\n";
  if (P.Ui.DrawStatus != EFI_SUCCESS || P.Ui.ResolutionStatus != EFI_SUCCESS)
    Out.Problems.push_back("a boot UI status of the scenario's own");

  // The engine: its whole state, the consent images as ESP files in slot order.
  EngineCoreState Engine = P.Engine.State();
  UINT32 Slot = 0;
  for (EngineImage &Image : Engine.Consent.Images) {
    // An Id of 0 ends the list: images in slots after a gap are not written. Slot therefore counts
    // the images taken, and the file names run image0.bin, image1.bin and on.
    if (Image.Id == 0) break;
    const std::string File = "image" + std::to_string(Slot++) + ".bin";
    // The bytes must be copied out before Data is cleared at the end of this loop.
    Out.Images[File] = Bytes(Image.Data, Image.Data + Image.Size);
    T += "image " + std::to_string(Image.Id) + " " + File + "\n";
    // The address belongs to this process and means nothing in firmware. It has to be cleared
    // before the state is copied into the blob below; the image lines carry the contents by file
    // name instead.
    Image.Data = nullptr;
  }
  if (Slot > SCENARIO_IMAGE_ROOM) Out.Problems.push_back("more than 4 consent images");
  // The image files and lines above are produced at each boot, but the state itself only when it
  // is set anew. Without an engine-state line the firmware carries on with what it has.
  if (EngineChanged || Boot == 1) {
    const std::string File = "engine" + std::to_string(Boot) + ".bin";
    // The header records the size of EngineCoreState, so the blob tells which size of structure it
    // was written with.
    const ScenarioEngineStateHeader Header{SCENARIO_ENGINE_STATE_MAGIC, sizeof(EngineCoreState)};
    Bytes Blob(sizeof Header + sizeof Engine);
    std::memcpy(Blob.data(), &Header, sizeof Header);
    // A raw copy of memory, so EngineCoreState must stay trivially copyable and have the same
    // layout in the code that reads the file.
    std::memcpy(Blob.data() + sizeof Header, &Engine, sizeof Engine);
    Out.EngineState = std::move(Blob);
    T += "engine-state " + File + "\n";
  }

  if (VolumesChanged || Boot == 1) {
    // Makes the list present even if it ends up empty: an empty list means a boot without volumes,
    // while an absent one means the volumes stay as the boot before left them.
    Out.Volumes.emplace();
    size_t Sticks = 0, Disks = 0;
    for (const sim::Volume &V : P.Files.Volumes()) {
      // The conditional picks one of the two counters itself, not a copy, so the increment lands
      // in the right one.
      ++(V.Usb ? Sticks : Disks);
      Out.Volumes->push_back(ReadVolume(V));
      for (const auto &File : Out.Volumes->back().Files)
        if (File.first.find('\\') != std::string::npos)
          Out.Problems.push_back("volume " + V.Name + ": " + File.first + " is not in the root directory");
    }
    // The limit holds for each kind by itself: four sticks together with four disks pass, five
    // sticks do not.
    if (Sticks > VOLUME_ROOM || Disks > VOLUME_ROOM)
      Out.Problems.push_back("more than " + std::to_string(VOLUME_ROOM) + " USB sticks or internal disks");
  }
  return Out;
}

}  // namespace fwscenario
