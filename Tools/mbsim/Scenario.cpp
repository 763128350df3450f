// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Scenario.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>

#include "ByteSources.h"
#include "Core/EngineCore.h"
#include "EngineDecode.h"
#include "JsonReader.h"
#include "SafeFiles.h"

namespace mbsim {

namespace {

// Turns a JSON scenario into plans: one setup plan and one plan per boot, each a list of steps
// that later run against a RunState. Parsing only checks values and copies them into closures, so
// a malformed scenario is refused before the simulated platform is touched. Platform settings
// become BeforeBoot steps, while faults and actions become AtBoot steps. Steps run in the order
// the section parsers append them, whatever order the JSON keys have, and several parsers rely on
// that. One ParseState passes through the setup and then every boot, so the engine's table limits
// are checked over the whole scenario.
constexpr size_t MAX_BOOTS = 100;

// What the checks must know across sections while parsing: the engine's tables are bounded.
struct ParseState {
  // Holds the folder for file sources and a pointer to the Secrets list of the Scenario being
  // built, so it must not be used once ParseScenario has returned.
  SourceContext Sources;
  // A set, because naming the same id again in a later boot overwrites a setting and takes no
  // further room.
  std::set<uint32_t> SettingIds;  // the engine model's settings table holds 32
  std::set<uint32_t> ImageIds;    // and 8 consent images
  // A plain count, unlike the two sets: two changes to the same name take two places.
  uint32_t NameChanges = 0;       // and 8 server-name changes
  // Mirrors at parse time what a reset of the engine model does when the steps run. Six setting
  // ids count as taken from the start, so with room for 32 a scenario can name 26 others. It must
  // be called wherever an Engine.Reset step is queued, or the limits would count entries that the
  // reset has already dropped.
  void ResetEngine() {
    SettingIds = {0x00030005, 0x0003000A, 0x20, 0x21, 0x27, 0x7};
    ImageIds.clear();
    NameChanges = 0;
  }
};

// ---- Small value readers --------------------------------------------------------------------
EFI_STATUS ReadStatus(const JsonNode &Node) {
  // Names are tried before numbers. A number is used exactly as written, with no error bit added:
  // 7 stays 7, while "EFI_DEVICE_ERROR" gives the code 7 with the top bit set. To give an error by
  // number, the scenario has to include that bit.
  if (Node.IsString()) {
    if (std::optional<uint64_t> Status = StatusByName(Node.String())) return *Status;
    if (std::optional<uint64_t> Number = ParseUnsigned(Node.String())) return *Number;
    Node.Fail("expected an EFI status name such as \"EFI_DEVICE_ERROR\" or a number, got \"" + Node.String() + "\"");
  }
  return Node.Unsigned(0, UINT64_MAX);
}

uint32_t ReadKeyCode(const JsonNode &Node) {
  if (Node.IsString())
    if (std::optional<uint32_t> Key = KeyByName(Node.String())) return *Key;
  // Known key names have already returned above. A string that holds a number passes this test and
  // is left to U32 below, so only text that is neither a name nor a number is reported here.
  if (Node.IsString() && !ParseUnsigned(Node.String()))
    Node.Fail("expected a key: \"Enter\", \"Escape\", \"none\" or a key code number, got \"" + Node.String() + "\"");
  return Node.U32();
}

// Milliseconds to whole microseconds. Adding 0.5 before the cast rounds to the nearest: 2.5 ms
// gives 2500.5, cut to 2500, and 0.0007 ms gives 1.2, cut to 1. The limit is one day, 86,400,000
// ms, whose 86,400,000,000 microseconds do not fit in 32 bits.
sim::Micros ReadMs(const JsonNode &Node) { return static_cast<sim::Micros>(Node.Number(0, 86400000.0) * 1000.0 + 0.5); }

// MaxValue has to fit in T, because the cast would silently drop higher bits; the uint8_t callers
// pass 0xFF for this reason. No minimum length is asked for, so an empty array yields an empty
// list, in contrast to ReadSuccessive.
template <typename T>
std::vector<T> ReadList(const JsonNode &Node, size_t Max, uint64_t MaxValue) {
  std::vector<T> Out;
  for (const JsonNode &Item : Node.Array(Max)) Out.push_back(static_cast<T>(Item.Unsigned(0, MaxValue)));
  return Out;
}

// Successive values read in turn, the last repeating: 1 to 64 of them.
constexpr size_t MAX_SUCCESSIVE_READS = 64;
template <typename T>
std::vector<T> ReadSuccessive(const JsonNode &Node, uint64_t MaxValue) {
  // At least one value is required because SetRegisterReads indexes with size() - 1, which would
  // wrap to a huge number for an empty list.
  std::vector<T> Out;
  for (const JsonNode &Item : Node.Array(MAX_SUCCESSIVE_READS, 1))
    Out.push_back(static_cast<T>(Item.Unsigned(0, MaxValue)));
  return Out;
}

uint32_t ReadIpv4(const JsonNode &Node) {
  if (!Node.IsString()) return Node.U32();
  unsigned A, B, C, D;
  char Tail;
  if (std::sscanf(Node.String().c_str(), "%u.%u.%u.%u%c", &A, &B, &C, &D, &Tail) != 4 || A > 255 || B > 255 ||
      C > 255 || D > 255)
    Node.Fail("expected a dotted IPv4 address such as \"192.168.0.10\"");
  return A << 24 | B << 16 | C << 8 | D;
}

// A management command or kernel message, by name or code.
uint32_t ReadMessageCode(const JsonNode &Node) {
  // Names come from the engine core's own message table, so a message added there can be used in
  // scenarios without a change here. A string that is not in the table but holds a number falls
  // through to U32.
  if (Node.IsString()) {
    const std::string Name = Node.String();
    UINT32 Count = 0;
    const EngineMessage *Messages = EngineCoreMessages(&Count);
    for (UINT32 Index = 0; Index < Count; ++Index)
      if (Name == Messages[Index].Name) return Messages[Index].Code;
    if (!ParseUnsigned(Name))
      Node.Fail(
          "expected a kernel message or management command name such as \"ControlHostConfiguration\" or "
          "\"GetHostRequests\", or its code, got \"" +
          Name + "\"");
  }
  return Node.U32();
}

EFI_GUID ReadGuidOrName(const JsonNode &Node) {
  static const EFI_GUID *const KNOWN[] = {&gManageabilityBootActionProtocolGuid,
                                          &gBootUiProtocolGuid,
                                          &gManageabilityPolicyHobGuid,
                                          &gManageabilityStateHobGuid,
                                          &gEnginePciProtocolGuid,
                                          &gSmmEnginePciProtocolGuid,
                                          &gEngineMessageProtocolGuid,
                                          &gManagementClientProtocolGuid,
                                          &gManageabilityPolicyProtocolGuid,
                                          &gPlatformRecordStoreProtocolGuid,
                                          &gSetting7LockHobGuid,
                                          &gSetting7LockProtocolGuid,
                                          &gEfiSimpleFileSystemProtocolGuid,
                                          &gEfiDevicePathProtocolGuid,
                                          &gEfiStatusCodeRuntimeProtocolGuid,
                                          &gEfiSmmBase2ProtocolGuid,
                                          &gEfiLoadedImageProtocolGuid};
  const std::string Text = Node.String();
  std::string Names;
  // Accepts either the display name or the registry text of a known GUID, as the sim functions
  // produce them. The names seen on the way are collected for the error message, which is used
  // only if neither this loop nor the parse below returns.
  for (const EFI_GUID *Guid : KNOWN) {
    if (sim::GuidName(*Guid) == Text || sim::GuidText(*Guid) == Text) return *Guid;
    Names += (Names.empty() ? "" : ", ") + sim::GuidName(*Guid);
  }
  // Plain unsigned variables, because %x stores a whole unsigned int; reading straight into the
  // 16-bit and 8-bit GUID fields would overwrite their neighbours. The values are narrowed
  // afterwards, which loses nothing since the widths in the format limit the digits.
  unsigned A, B, C, D[8];
  // 38 characters are 32 hex digits, four hyphens and two braces. The length test turns away
  // longer text, which sscanf would not reveal, because its count stays at 11 whatever follows the
  // last digit pair.
  if (Text.size() == 38 && std::sscanf(Text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &A, &B, &C, &D[0],
                                       &D[1], &D[2], &D[3], &D[4], &D[5], &D[6], &D[7]) == 11) {
    EFI_GUID Guid{A, static_cast<UINT16>(B), static_cast<UINT16>(C), {}};
    for (int I = 0; I < 8; ++I) Guid.Data4[I] = static_cast<UINT8>(D[I]);
    return Guid;
  }
  // Fail does not return, so the function needs no return value on this path.
  Node.Fail("expected a GUID in registry form (\"{F82792C2-9381-4D12-BC8B-DFC4E73D5A91}\") or one of: " + Names);
}

// ---- Sections -------------------------------------------------------------------------------
void ParsePlatform(const JsonNode &N, Plan &Out) {
  N.ExpectObject({"smmBase2", "inSmm", "failLocate", "runBootActions", "continueAfterReset"});
  N.IfHas("runBootActions", [&](const JsonNode &V) {
    // The number of RunBootActions calls in the boot: 0 skips them, and 2 makes the driver face a
    // second call.
    const int Calls = static_cast<int>(V.Unsigned(0, 2));
    Out.BeforeBoot.push_back([Calls](RunState &S) { S.BootActionCalls = Calls; });
  });
  N.IfHas("continueAfterReset", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.ContinueAfterReset = On; });
  });
  N.IfHas("smmBase2", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.SmmBase2 = On; });
  });
  N.IfHas("inSmm", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.InSmm = On; });
  });
  N.IfHas("failLocate", [&](const JsonNode &V) {
    for (const JsonNode &Item : V.Array()) {
      Item.ExpectObject({"protocol", "status"});
      const EFI_GUID Guid = ReadGuidOrName(Item["protocol"]);
      // Without a status the lookup fails with EFI_NOT_FOUND, the result UEFI gives for a protocol
      // that is not installed.
      const EFI_STATUS Status = Item.Has("status") ? ReadStatus(Item["status"]) : EFI_NOT_FOUND;
      Out.BeforeBoot.push_back([Guid, Status](RunState &S) { S.P.FailLocate(Guid, Status); });
    }
  });
}

// What the location protocols report, any 64-bit values; null: the bus's engine location.
void ParseReportedLocation(const JsonNode &L, Plan &Out) {
  // Stays empty for null, and the step is queued all the same, so a later boot can cancel a
  // location reported in an earlier one. When an object is given, missing keys count as 0. The
  // values are not held to the PCI ranges, unlike those of "location".
  std::optional<std::array<uint64_t, 4>> At;
  if (!L.IsNull()) {
    L.ExpectObject({"segment", "bus", "device", "function"});
    At = std::array<uint64_t, 4>{};
    const char *Keys[] = {"segment", "bus", "device", "function"};
    for (size_t I = 0; I < 4; ++I) (*At)[I] = L.Has(Keys[I]) ? L[Keys[I]].Unsigned(0, UINT64_MAX) : 0;
  }
  Out.BeforeBoot.push_back([At](RunState &S) { S.P.ReportedLocation = At; });
}

// A register that answers successive values, one per read of the driver, the last repeating.
// Register 0x48 keeps its HostRequestsPending rule on top of them.
void SetRegisterReads(RunState &S, uint32_t Register, std::vector<uint32_t> Values) {
  // This register is answered from RunState, because its pending bit must be worked into each
  // value. The read position goes back to 0, so a new list starts at its first value even if an
  // older list was half read, and ApplyPendingBit puts the new list into effect at once.
  if (Register == ENGINE_FIRMWARE_STATUS2_REGISTER) {
    S.Status2Reads = std::move(Values);
    S.Status2Read = 0;
    S.ApplyPendingBit();
    return;
  }
  // The position sits behind a shared pointer because the closure is stored as a function object
  // that may be copied; the copies then advance one common position. It also lets a non-mutable
  // lambda change it. The index runs on past the end and is clamped on use: the list 1, 2 reads as
  // 1, 2, 2, 2.
  auto Next = std::make_shared<size_t>(0);
  S.P.Bus.SetEngineRegisterSource(
      Register, [Values = std::move(Values), Next]() { return Values[std::min((*Next)++, Values.size() - 1)]; });
}

void ParsePci(const JsonNode &N, Plan &Out) {
  N.ExpectObject({"registers", "registerReads", "hostRequestsPending", "location", "enginePciProtocol",
                  "smmEnginePciProtocol", "locationStatus", "otherFunctions", "exactPmTimer", "reportedLocation"});
  N.IfHas("reportedLocation", [&](const JsonNode &L) { ParseReportedLocation(L, Out); });
  N.IfHas("registers", [&](const JsonNode &Registers) {
    for (auto &[Key, Value] : Registers.Members()) {
      std::optional<uint64_t> Register = ParseUnsigned(Key);
      // Configuration space is read in aligned 32-bit words here. A PCI Express function has 4096
      // bytes of it, so 0xFFC is the last word.
      if (!Register || *Register > 0xFFC || (*Register & 3) != 0)
        Value.Fail("expected a register offset (a multiple of 4 from 0x0 to 0xFFC) as the key, got \"" + Key + "\"");
      const auto R = static_cast<uint32_t>(*Register);
      // A null value means the register is taken away rather than set to 0. The optional carries
      // that difference into the step.
      const std::optional<uint32_t> V = Value.IsNull() ? std::nullopt : std::optional<uint32_t>(Value.U32());
      Out.BeforeBoot.push_back([R, V](RunState &S) {
        // For the register with the pending bit, the fixed value is kept in RunState. Null becomes
        // all ones, which is what a PCI read returns when nothing answers. Clearing the successive
        // values is needed so that a list left from an earlier step does not take precedence over
        // the fixed value.
        if (R == ENGINE_FIRMWARE_STATUS2_REGISTER) {
          S.Status2 = V.value_or(0xFFFFFFFF);
          S.Status2Reads.clear();
        } else if (V) {
          S.P.Bus.SetEngineRegister(R, *V);
        } else {
          S.P.Bus.ClearEngineRegister(R);
        }
      });
    }
  });
  // Queued after "registers", so when one section names the same register under both keys, the
  // successive values are applied last.
  N.IfHas("registerReads", [&](const JsonNode &Registers) {
    for (auto &[Key, Value] : Registers.Members()) {
      std::optional<uint64_t> Register = ParseUnsigned(Key);
      if (!Register || *Register > 0xFFC || (*Register & 3) != 0)
        Value.Fail("expected a register offset (a multiple of 4 from 0x0 to 0xFFC) as the key, got \"" + Key + "\"");
      const auto R = static_cast<uint32_t>(*Register);
      const std::vector<uint32_t> Values = ReadSuccessive<uint32_t>(Value, UINT32_MAX);
      Out.BeforeBoot.push_back([R, Values](RunState &S) { SetRegisterReads(S, R, Values); });
    }
  });
  N.IfHas("hostRequestsPending", [&](const JsonNode &V) {
    // Takes true, false or the text "auto". For a string, Choice is called just to refuse other
    // words, and Bit keeps its initial Auto.
    PendingBit Bit = PendingBit::Auto;
    if (V.IsString())
      V.Choice({"auto"});
    else
      Bit = V.Bool() ? PendingBit::On : PendingBit::Off;
    Out.BeforeBoot.push_back([Bit](RunState &S) { S.Pending = Bit; });
  });
  // Shared by "location" and "otherFunctions", which allow different keys, so the callers check
  // the key list themselves. Missing parts keep the defaults of PciLocation. The limits 31 and 7
  // come from PCI addressing, with 5 bits for the device and 3 for the function.
  auto Location = [](const JsonNode &L) {
    sim::PciLocation At;
    L.IfHas("segment", [&](const JsonNode &V) { At.Segment = V.U16(); });
    L.IfHas("bus", [&](const JsonNode &V) { At.Bus = V.U8(); });
    L.IfHas("device", [&](const JsonNode &V) { At.Device = static_cast<uint32_t>(V.Unsigned(0, 31)); });
    L.IfHas("function", [&](const JsonNode &V) { At.Function = static_cast<uint32_t>(V.Unsigned(0, 7)); });
    return At;
  };
  N.IfHas("location", [&](const JsonNode &L) {
    L.ExpectObject({"segment", "bus", "device", "function"});
    const sim::PciLocation At = Location(L);
    Out.BeforeBoot.push_back([At](RunState &S) { S.P.Bus.MoveEngine(At.Segment, At.Bus, At.Device, At.Function); });
  });
  N.IfHas("enginePciProtocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.EnginePciProtocol = On; });
  });
  N.IfHas("smmEnginePciProtocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.SmmEnginePciProtocol = On; });
  });
  N.IfHas("locationStatus", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Out.BeforeBoot.push_back([Status](RunState &S) { S.P.EnginePciStatus = Status; });
  });
  N.IfHas("otherFunctions", [&](const JsonNode &V) {
    for (const JsonNode &F : V.Array()) {
      F.ExpectObject({"segment", "bus", "device", "function", "register", "value"});
      const sim::PciLocation At = Location(F);
      const uint64_t Register = F["register"].Unsigned(0, 0xFFC);
      if (Register & 3) F["register"].Fail("expected a multiple of 4");
      const uint32_t Value = F["value"].U32();
      Out.BeforeBoot.push_back([At, Register, Value](RunState &S) {
        S.P.Bus.SetConfigRegister(At, static_cast<uint32_t>(Register), Value);
      });
    }
  });
  N.IfHas("exactPmTimer", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Bus.SetExactPmTimer(On); });
  });
}

void ParseHobs(const JsonNode &N, Plan &Out, ParseState &State) {
  N.ExpectObject({"policyHob", "stateHob", "extra"});
  // Pointers to members let one lambda serve both HOBs. The steps copy these pointers along with
  // the value, because they run long after this lambda and its arguments are gone. "present" and
  // "flags" are queued separately, so giving one leaves the other as it was.
  auto Hob = [&](const char *Key, bool sim::PlatformOptions::*Present, uint8_t sim::PlatformOptions::*Flags) {
    N.IfHas(Key, [&](const JsonNode &H) {
      H.ExpectObject({"present", "flags"});
      H.IfHas("present", [&](const JsonNode &V) {
        const bool On = V.Bool();
        Out.BeforeBoot.push_back([On, Present](RunState &S) { S.P.Options.*Present = On; });
      });
      H.IfHas("flags", [&](const JsonNode &V) {
        const uint8_t F = V.U8();
        Out.BeforeBoot.push_back([F, Flags](RunState &S) { S.P.Options.*Flags = F; });
      });
    });
  };
  Hob("policyHob", &sim::PlatformOptions::PolicyHob, &sim::PlatformOptions::PolicyHobFlags);
  Hob("stateHob", &sim::PlatformOptions::StateHob, &sim::PlatformOptions::StateHobFlags);
  N.IfHas("extra", [&](const JsonNode &V) {
    for (const JsonNode &H : V.Array(32)) {
      const EFI_GUID Guid = ReadGuidOrName(H["guid"]);
      const Bytes Data = ReadByteSource(H, State.Sources, false, false, {"guid"}).Data;
      // A GUID HOB has a 24-byte header, 8 bytes of generic header and a 16-byte GUID, and its
      // length field has 16 bits. 65504 data bytes make 65528 in all, which still fits and is a
      // multiple of 8, as HOB lengths must be.
      if (Data.size() > 0xFFE0) H.Fail("expected at most 65504 data bytes");
      // Appends to the list, so several entries with the same GUID are kept side by side and in
      // the order given.
      Out.BeforeBoot.push_back([Guid, Data](RunState &S) { S.ExtraHobs.emplace_back(Guid, Data); });
    }
  });
}

void ParsePolicy(const JsonNode &N, Plan &Out, ParseState &State) {
  N.ExpectObject({"protocol", "configBlock", "flags", "extraBlocksBefore", "extraBlocksAfter", "rawTable"});
  N.IfHas("protocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.PolicyProtocol = On; });
  });
  N.IfHas("configBlock", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Policy.SetHasConfigBlock(On); });
  });
  N.IfHas("flags", [&](const JsonNode &V) {
    // An array of names is combined with OR, and an empty array gives 0. A number is taken as the
    // whole byte, which allows bits that have no name here. Either way the step sets the complete
    // byte, so flags from an earlier boot do not carry over unless they are named again.
    uint8_t Flags = 0;
    if (V.IsArray()) {
      for (const JsonNode &Name : V.Array()) {
        const std::string Flag =
            Name.Choice({"remoteAssistanceAllowed", "unconfigureRequested", "removableMediaProvisioning"});
        Flags |= Flag == "remoteAssistanceAllowed" ? POLICY_REMOTE_ASSISTANCE_ALLOWED
                 : Flag == "unconfigureRequested"  ? POLICY_UNCONFIGURE_REQUESTED
                                                   : POLICY_REMOVABLE_MEDIA_PROVISIONING;
      }
    } else {
      Flags = V.U8();
    }
    Out.BeforeBoot.push_back([Flags](RunState &S) { S.P.Policy.SetFlags(Flags); });
  });
  N.IfHas("extraBlocksBefore", [&](const JsonNode &V) {
    const int Count = static_cast<int>(V.Unsigned(0, 100));
    Out.BeforeBoot.push_back([Count](RunState &S) { S.P.Policy.SetExtraBlocksBefore(Count); });
  });
  N.IfHas("extraBlocksAfter", [&](const JsonNode &V) {
    const int Count = static_cast<int>(V.Unsigned(0, 100));
    Out.BeforeBoot.push_back([Count](RunState &S) { S.P.Policy.SetExtraBlocksAfter(Count); });
  });
  N.IfHas("rawTable", [&](const JsonNode &V) {
    // Null drops a raw table set by an earlier step. Without this form, a later boot could not get
    // back to the table made from the other keys of this section.
    if (V.IsNull()) {
      Out.BeforeBoot.push_back([](RunState &S) { S.P.Policy.ClearRawTable(); });
      return;
    }
    Bytes Table = ReadByteSource(V, State.Sources, false, false).Data;
    if (Table.size() > 65536) V.Fail("expected a table of at most 64 KiB");
    Out.BeforeBoot.push_back([Table](RunState &S) { S.P.Policy.SetRawTable(Table); });
  });
}

void ParseRecordStore(const JsonNode &N, Plan &Out, ParseState &State) {
  N.ExpectObject({"present", "record", "readFailure", "failedReadSize", "writeStatus"});
  N.IfHas("present", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.RecordStore = On; });
  });
  N.IfHas("record", [&](const JsonNode &V) {
    // Null means that there is no record at all, which differs from a record with zero bytes. The
    // step assigns the optional as a whole, so null also removes a record left by an earlier boot.
    std::optional<Bytes> Record;
    if (!V.IsNull()) Record = ReadByteSource(V, State.Sources, false, false).Data;
    Out.BeforeBoot.push_back([Record](RunState &S) { S.P.RecordStore.Record = Record; });
  });
  N.IfHas("readFailure", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Out.BeforeBoot.push_back([Status](RunState &S) { S.P.RecordStore.ReadFailure = Status; });
  });
  N.IfHas("failedReadSize", [&](const JsonNode &V) {
    // Not compared with the size of the record, so a failed read can report a size that has
    // nothing to do with the stored data.
    const uint64_t Size = V.Unsigned(0, UINT64_MAX);
    Out.BeforeBoot.push_back([Size](RunState &S) { S.P.RecordStore.FailedReadSize = Size; });
  });
  N.IfHas("writeStatus", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Out.BeforeBoot.push_back([Status](RunState &S) { S.P.RecordStore.WriteStatus = Status; });
  });
}

void ParseStatusCodes(const JsonNode &N, Plan &Out) {
  N.ExpectObject({"protocol", "result"});
  N.IfHas("protocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.StatusCodeProtocol = On; });
  });
  N.IfHas("result", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Out.BeforeBoot.push_back([Status](RunState &S) { S.P.StatusCodeResult = Status; });
  });
}

void ParseSetting7Lock(const JsonNode &N, Plan &Out) {
  N.ExpectObject({"hob", "protocol"});
  N.IfHas("hob", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.Setting7LockHob = On; });
  });
  N.IfHas("protocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Options.Setting7LockProtocol = On; });
  });
}

// ---- Engine ---------------------------------------------------------------------------------
void ParseInterface(const JsonNode &N, uint32_t Interface, Plan &Out) {
  N.ExpectObject({"ipv4", "ipv6"});
  N.IfHas("ipv4", [&](const JsonNode &V) {
    V.ExpectObject({"present", "address", "dhcp"});
    // The keys of one "ipv4" object are applied in a single call, so a missing key falls back to
    // its default here and does not keep an earlier boot's value. An object with just an address
    // means an interface that is present, with the DHCP word at 1.
    const bool Present = V.Has("present") ? V["present"].Bool() : true;
    const uint32_t Address = V.Has("address") ? ReadIpv4(V["address"]) : 0;
    // The raw JSON type is tested first because the key takes a boolean as shorthand for 1 or 0,
    // or any 32-bit number for values that a boolean cannot express.
    const uint32_t Dhcp =
        V.Has("dhcp") ? (V["dhcp"].Raw().is_boolean() ? (V["dhcp"].Bool() ? 1u : 0u) : V["dhcp"].U32()) : 1;
    Out.BeforeBoot.push_back([=](RunState &S) { S.P.Engine.SetIpv4(Interface, Present, Address, Dhcp); });
  });
  N.IfHas("ipv6", [&](const JsonNode &V) {
    V.ExpectObject({"status", "entries", "gateway", "reportedCount"});
    const uint32_t Status = V.Has("status") ? V["status"].U32() : 0;
    std::vector<sim::Ipv6Entry> Entries;
    if (V.Has("entries")) {
      // The longest text form of an IPv6 address has 45 characters, so 46 leaves room for all of
      // them. The text is not parsed here.
      for (const JsonNode &E : V["entries"].Array(10)) {
        E.ExpectObject({"address", "kind"});
        Entries.push_back({E["address"].String(46), E.Has("kind") ? E["kind"].U32() : 1});
      }
    }
    const std::string Gateway = V.Has("gateway") ? V["gateway"].String(46) : std::string();
    // Kept apart from the number of entries, so a scenario can have the engine announce a count
    // that differs from the list it sends. When absent, the optional passes that fact on.
    std::optional<uint32_t> Reported;
    if (V.Has("reportedCount")) Reported = V["reportedCount"].U32();
    Out.BeforeBoot.push_back([=](RunState &S) { S.P.Engine.SetIpv6(Interface, Status, Entries, Gateway, Reported); });
  });
}

// An override's damage to the reply's length and the request pattern it applies to.
void ReadOverrideShape(const JsonNode &O, sim::EngineOverride &Override) {
  if (O.Has("replyLength")) Override.ReplyLength = static_cast<uint32_t>(O["replyLength"].Unsigned(0, 4096));
  O.IfHas("match", [&](const JsonNode &M) {
    for (const JsonNode &P : M.Array(16, 1)) {
      P.ExpectObject({"offset", "hex"});
      const auto Offset = static_cast<size_t>(P["offset"].Unsigned(0, 4095));
      Bytes Raw = ParseHex(P["hex"]);
      // A pattern without bytes would compare nothing, so it is refused instead of being taken as
      // a condition.
      if (Raw.empty()) P["hex"].Fail("expected at least one byte");
      Override.RequestMatch.emplace_back(Offset, std::move(Raw));
    }
  });
}

// Adds one step to the plan; the engine's steps run before the boot, in the order read here.
using AddStep = std::function<void(Step)>;

// GetEngineMode and GetEngineStatus: the Nth calls (after "skip", "count" of them) or every
// call answer "returnStatus" and, when it succeeds, "value".
void ParseValueOverride(const JsonNode &O, const AddStep &Add) {
  O.ExpectObject({"message", "count", "skip", "always", "returnStatus", "value"});
  const std::string Function = O["message"].String();
  sim::ValueScript Script;
  Script.Always = O.Has("always") && O["always"].Bool();
  // "always" has no position in the run of calls, so combining it with a count or a skip would be
  // contradictory.
  if (Script.Always && (O.Has("count") || O.Has("skip"))) O.Fail("\"always\" takes no \"count\" or \"skip\"");
  Script.Skip = O.Has("skip") ? O["skip"].Unsigned(0, 1000000) : 0;
  // With "skip" 2 and "count" 3, calls 3, 4 and 5 are affected. With neither key, it is the next
  // call alone.
  Script.Count = O.Has("count") ? O["count"].Unsigned(1, 1000000) : 1;
  if (O.Has("returnStatus")) Script.Status = ReadStatus(O["returnStatus"]);
  if (O.Has("value")) Script.Value = O["value"].U32();
  // Both fields are optional in the script, and one that sets neither would use up calls without
  // changing an answer.
  if (!Script.Status && !Script.Value) O.Fail("give \"returnStatus\", \"value\" or both");
  Add([Function, Script](RunState &S) { S.P.Engine.ScriptValue(Function, Script); });
}

// The confirmation the engine asks for: wanted or not, its two lists, the reset request and
// the result byte answered to SendConfirmation.
void ParseEngineConfirmation(const JsonNode &V, const AddStep &Add) {
  V.ExpectObject({"wanted", "listA", "listB", "resetRequested", "sendResult"});
  // A "confirmation" object without "wanted" counts as wanted, so listing the ids is enough. Both
  // this key and "resetRequested" take a boolean or a raw byte, which allows values other than 0
  // and 1.
  const uint8_t Wanted = V.Has("wanted") ? (V["wanted"].Raw().is_boolean() ? V["wanted"].Bool() : V["wanted"].U8()) : 1;
  const std::vector<uint32_t> A =
      V.Has("listA") ? ReadList<uint32_t>(V["listA"], 8, 0xFFFFFFFF) : std::vector<uint32_t>{};
  const std::vector<uint32_t> B =
      V.Has("listB") ? ReadList<uint32_t>(V["listB"], 8, 0xFFFFFFFF) : std::vector<uint32_t>{};
  const uint8_t Reset = V.Has("resetRequested") ? (V["resetRequested"].Raw().is_boolean() ? V["resetRequested"].Bool()
                                                                                          : V["resetRequested"].U8())
                                                : 0;
  // Unlike the lists, which become empty when they are not given, the result byte is left alone
  // when absent. The optional records that difference until the step runs.
  const std::optional<uint8_t> SendResult =
      V.Has("sendResult") ? std::optional<uint8_t>(V["sendResult"].U8()) : std::nullopt;
  Add([=](RunState &S) {
    // The result byte is written after this call, so the scenario's value stands whatever
    // SetConfirmation leaves in that field.
    S.P.Engine.SetConfirmation(Wanted, A, B, Reset);
    if (SendResult) S.P.Engine.State().Confirmation.SendResult = *SendResult;
  });
}

// Unconfiguration: the result of starting it and the states the engine reports after.
void ParseEngineUnconfiguration(const JsonNode &V, const AddStep &Add) {
  V.ExpectObject({"startResult", "states"});
  V.IfHas("startResult", [&](const JsonNode &R) {
    const uint8_t Result = R.U8();
    Add([Result](RunState &S) { S.P.Engine.State().Unconfiguration.StartResult = Result; });
  });
  V.IfHas("states", [&](const JsonNode &R) {
    const std::vector<uint8_t> States = ReadList<uint8_t>(R, 64, 0xFF);
    Add([States](RunState &S) { S.P.Engine.SetUnconfigurationStates(States); });
  });
}

// Engine settings by id: at most ENGINE_SETTING_ROOM different ids over the whole scenario.
void ParseEngineSettings(const JsonNode &V, const AddStep &Add, ParseState &State) {
  for (auto &[Key, Value] : V.Members()) {
    std::optional<uint64_t> Id = ParseUnsigned(Key);
    if (!Id || *Id > 0xFFFFFFFF)
      Value.Fail("expected a setting id (such as \"0x20\" or \"0x00030005\") as the key, got \"" + Key + "\"");
    // The id is inserted before the size is tested, so an id that is already in the set never
    // trips the limit, even when the table is full. With six ids counted from the start, the 27th
    // new one fails if the room is 32.
    State.SettingIds.insert(static_cast<uint32_t>(*Id));
    if (State.SettingIds.size() > ENGINE_SETTING_ROOM)
      Value.Fail("the engine model holds at most " + std::to_string(ENGINE_SETTING_ROOM) + " settings");
    const uint32_t SettingId = static_cast<uint32_t>(*Id), SettingValue = Value.U32();
    Add([SettingId, SettingValue](RunState &S) { S.P.Engine.SetSetting(SettingId, SettingValue); });
  }
}

// When the engine reports switched on after the write: reads, virtual time, or never.
void ParseEngineSwitchOn(const JsonNode &V, const AddStep &Add) {
  V.ExpectObject({"afterReads", "afterMs", "never"});
  const uint32_t Reads = V.Has("afterReads") ? V["afterReads"].U32() : 0;
  const sim::Micros Delay = V.Has("afterMs") ? ReadMs(V["afterMs"]) : 0;
  const bool Never = V.Has("never") && V["never"].Bool();
  // "never" is applied after the delay, so it has the last word when both are given. Without any
  // of the keys, both delays are 0.
  Add([=](RunState &S) {
    S.P.Engine.SetSwitchOnDelay(Reads, Delay);
    if (Never) S.P.Engine.SetSwitchOnNeverReady();
  });
}

// ControlHostConfiguration: begun already, and whether a nested begin is refused.
void ParseEngineHostConfiguration(const JsonNode &V, const AddStep &Add) {
  V.ExpectObject({"begun", "refuseNestedBegin"});
  V.IfHas("begun", [&](const JsonNode &B) {
    const bool On = B.Bool();
    Add([On](RunState &S) { S.P.Engine.State().HostConfiguration.Begun = On; });
  });
  V.IfHas("refuseNestedBegin", [&](const JsonNode &B) {
    const bool On = B.Bool();
    Add([On](RunState &S) { S.P.Engine.State().HostConfiguration.RefuseNestedBegin = On; });
  });
}

// The provisioning state and the statuses of the mode changes.
void ParseEngineProvisioning(const JsonNode &V, const AddStep &Add) {
  V.ExpectObject({"state", "modeChangeStatuses"});
  V.IfHas("state", [&](const JsonNode &B) {
    const uint32_t Value = B.U32();
    Add([Value](RunState &S) { S.P.Engine.State().Provisioning.State = Value; });
  });
  V.IfHas("modeChangeStatuses", [&](const JsonNode &B) {
    const std::vector<uint32_t> Values = ReadList<uint32_t>(B, 64, 0xFFFFFFFF);
    Add([Values](RunState &S) { S.P.Engine.SetModeChangeStatuses(Values); });
  });
}

// The hash entries the engine holds: cleared, added, and the count it reports.
// A hash entry of the scenario: numbered as the engine numbers the entries added to it, or with
// the handle given, from which later entries are numbered on when it is higher.
void AddEngineHash(sim::Engine &Engine, bool BuiltIn, uint8_t Algorithm, const std::string &Name, const Bytes &Digest,
                   std::optional<uint32_t> Handle) {
  // This check is made when the step runs and not while parsing, because the handles in use depend
  // on the entries the engine holds by then. It comes before the entry is added, so a refused
  // handle leaves the table unchanged. The failure is an exception from the running plan, without
  // a position in the JSON.
  if (Handle) {
    for (const EngineHashEntry &Entry : Engine.Hashes())
      if (Entry.Handle == *Handle)
        throw std::invalid_argument("engine model: hash handle " + std::to_string(*Handle) + " is in use");
  }
  const uint32_t Made = Engine.AddHash(BuiltIn, Algorithm, Name, Digest);
  if (!Handle) return;
  EngineCoreState &State = Engine.State();
  // The engine numbers the new entry itself, so the entry is looked up by that number and then
  // renumbered with the handle from the scenario.
  EngineCoreFindHash(&State, Made)->Handle = *Handle;
  // Keeps automatic numbers clear of the given one: with the next number at 5, handle 40 moves it
  // to 41, while handle 2 leaves it at 5. The largest 32-bit handle is left out because adding 1
  // would wrap the next number to 0.
  if (*Handle >= State.Hashes.NextHandle && *Handle != UINT32_MAX) State.Hashes.NextHandle = *Handle + 1;
}

void ParseEngineHashes(const JsonNode &V, const AddStep &Add) {
  V.ExpectObject({"clear", "add", "reportedCount"});
  // Queued ahead of "add", so an object with both keys replaces the list. With false, no step is
  // queued and the entries stay.
  V.IfHas("clear", [&](const JsonNode &B) {
    if (B.Bool()) Add([](RunState &S) { S.P.Engine.ClearHashes(); });
  });
  V.IfHas("add", [&](const JsonNode &B) {
    for (const JsonNode &H : B.Array(ENGINE_HASH_ROOM)) {
      H.ExpectObject({"builtIn", "algorithm", "name", "digest", "handle"});
      const bool BuiltIn = H.Has("builtIn") && H["builtIn"].Bool();
      const uint8_t Algorithm = H.Has("algorithm") ? static_cast<uint8_t>(H["algorithm"].Unsigned(0, 255)) : 2;
      const std::string Name = H.Has("name") ? H["name"].String(ENGINE_HASH_NAME_ROOM) : std::string();
      Bytes Digest;
      if (H.Has("digest")) {
        Digest = ParseHex(H["digest"]);
        if (Digest.size() > 64) H["digest"].Fail("expected at most 64 bytes");
      }
      std::optional<uint32_t> Handle;
      if (H.Has("handle")) Handle = H["handle"].U32();
      Add([=](RunState &S) { AddEngineHash(S.P.Engine, BuiltIn, Algorithm, Name, Digest, Handle); });
    }
  });
  // Overrides just the number the engine reports. The entries themselves stay, so the two can
  // disagree.
  V.IfHas("reportedCount", [&](const JsonNode &B) {
    const uint32_t Count = B.U32();
    Add([Count](RunState &S) { S.P.Engine.State().Hashes.ReportedCount = Count; });
  });
}

// The FQDN: its text (the host part up to the first dot unless "hostLength" says), or only its
// lengths, and its two option words.
void ParseEngineFqdn(const JsonNode &F, const AddStep &Add) {
  F.ExpectObject({"text", "hostLength", "reportedLength", "option1", "option2"});
  // With a text, the name and both lengths are set in one call, and a missing "reportedLength" is
  // passed on as empty. Without a text, the given lengths are written into the state one by one
  // and the stored name is untouched.
  if (F.Has("text")) {
    const std::string Text = F["text"].String(255);
    const size_t Dot = Text.find('.');
    // For "pc7.example.org" the first dot is at index 3, so the host part has length 3. A name
    // without a dot is all host part, and an empty text gives 0. A length from the scenario is not
    // compared with the text, so it may be longer.
    const uint32_t Host = F.Has("hostLength") ? F["hostLength"].U32()
                                              : static_cast<uint32_t>(Dot == std::string::npos ? Text.size() : Dot);
    std::optional<uint32_t> Reported;
    if (F.Has("reportedLength")) Reported = F["reportedLength"].U32();
    Add([=](RunState &S) { S.P.Engine.SetFqdn(Text, Host, Reported); });
  } else {
    F.IfHas("hostLength", [&](const JsonNode &H) {
      const uint32_t Host = H.U32();
      Add([Host](RunState &S) { S.P.Engine.State().Network.Fqdn.HostLength = Host; });
    });
    F.IfHas("reportedLength", [&](const JsonNode &R) {
      const uint32_t Reported = R.U32();
      Add([Reported](RunState &S) { S.P.Engine.State().Network.Fqdn.ReportedLength = Reported; });
    });
  }
  F.IfHas("option1", [&](const JsonNode &O) {
    const uint32_t Value = O.U32();
    Add([Value](RunState &S) { S.P.Engine.State().Network.Fqdn.Option1 = Value; });
  });
  F.IfHas("option2", [&](const JsonNode &O) {
    const uint32_t Value = O.U32();
    Add([Value](RunState &S) { S.P.Engine.State().Network.Fqdn.Option2 = Value; });
  });
}

// The network settings: FQDN, wired IPv4 and gateway, and the two interfaces.
void ParseEngineNetwork(const JsonNode &V, const AddStep &Add, Plan &Out) {
  V.ExpectObject({"fqdn", "wiredIpv4", "wiredGateway", "wired", "wireless"});
  V.IfHas("fqdn", [&](const JsonNode &F) { ParseEngineFqdn(F, Add); });
  V.IfHas("wiredIpv4", [&](const JsonNode &W) {
    W.ExpectObject({"mode", "addresses"});
    W.IfHas("mode", [&](const JsonNode &M) {
      const uint32_t Mode = M.U32();
      Add([Mode](RunState &S) { S.P.Engine.State().Network.WiredIpv4.Mode = Mode; });
    });
    W.IfHas("addresses", [&](const JsonNode &A) {
      const Bytes Addresses = ParseHex(A);
      // The step copies all the parsed bytes into a fixed array. The size must match exactly: more
      // bytes would run past the array, and fewer would leave old addresses at its end.
      if (Addresses.size() != sizeof(EngineWiredIpv4::Addresses)) A.Fail("expected 20 bytes");
      Add([Addresses](RunState &S) {
        std::copy(Addresses.begin(), Addresses.end(), S.P.Engine.State().Network.WiredIpv4.Addresses);
      });
    });
  });
  V.IfHas("wiredGateway", [&](const JsonNode &G) {
    const uint32_t Gateway = ReadIpv4(G);
    Add([Gateway](RunState &S) { S.P.Engine.SetWiredGateway(Gateway); });
  });
  // The interface number is 0 for wired and 1 for wireless. ParseInterface gets the plan itself
  // instead of Add, but both append to the same BeforeBoot list, so the order of the steps is
  // kept.
  V.IfHas("wired", [&](const JsonNode &I) { ParseInterface(I, 0, Out); });
  V.IfHas("wireless", [&](const JsonNode &I) { ParseInterface(I, 1, Out); });
}

// Remote access: its state, how opening a connection goes, and the server name and its changes.
void ParseEngineRemote(const JsonNode &V, const AddStep &Add, ParseState &State) {
  V.ExpectObject({"remoteAccessState", "openStatuses", "openBusyForMs", "connecting", "stateBeforeOpen", "serverName",
                  "reportedNameLength", "nameChanges"});
  V.IfHas("remoteAccessState", [&](const JsonNode &B) {
    const uint32_t Value = B.U32();
    Add([Value](RunState &S) { S.P.Engine.State().Remote.RemoteAccessState = Value; });
  });
  V.IfHas("openStatuses", [&](const JsonNode &B) {
    const std::vector<uint32_t> Values = ReadList<uint32_t>(B, 64, 0xFFFFFFFF);
    Add([Values](RunState &S) { S.P.Engine.SetOpenStatuses(Values); });
  });
  V.IfHas("openBusyForMs", [&](const JsonNode &B) {
    const sim::Micros Busy = ReadMs(B);
    Add([Busy](RunState &S) { S.P.Engine.SetOpenBusyFor(Busy); });
  });
  V.IfHas("connecting", [&](const JsonNode &B) {
    B.ExpectObject({"reads", "ms", "final"});
    const uint32_t Reads = B.Has("reads") ? B["reads"].U32() : 0;
    const sim::Micros Duration = B.Has("ms") ? ReadMs(B["ms"]) : 0;
    // The default end state 2 means connected, the same numbering that
    // EngineFacts::ConnectionState uses. Another number makes the attempt end in that state.
    const uint32_t Final = B.Has("final") ? B["final"].U32() : 2;
    Add([=](RunState &S) { S.P.Engine.SetConnecting(Reads, Duration, Final); });
  });
  V.IfHas("stateBeforeOpen", [&](const JsonNode &B) {
    const uint32_t Value = B.U32();
    Add([Value](RunState &S) { S.P.Engine.State().Remote.StateBeforeOpen = Value; });
  });
  // The name and its reported length are set through one call of the engine, so both keys share a
  // step. Whichever is missing has to be filled in from the engine's current state when the step
  // runs, because earlier steps may have changed it.
  if (V.Has("serverName") || V.Has("reportedNameLength")) {
    std::optional<std::string> Name;
    if (V.Has("serverName")) Name = V["serverName"].String(255);
    std::optional<uint32_t> Reported;
    if (V.Has("reportedNameLength")) Reported = V["reportedNameLength"].U32();
    Add([=](RunState &S) {
      // Carries an existing length override across a change of name. If an earlier boot made the
      // engine report 300 and this one gives just a new name, 300 is passed again. The marker for
      // no override is turned back into an empty optional, so it is not taken for a real length.
      const uint32_t Kept = S.P.Engine.State().Remote.ReportedNameLength;
      S.P.Engine.SetServerName(Name.value_or(S.P.Engine.ServerName()), Reported ? Reported
                                                                       : Kept == ENGINE_NO_OVERRIDE
                                                                           ? std::nullopt
                                                                           : std::optional(Kept));
    });
  }
  V.IfHas("nameChanges", [&](const JsonNode &B) {
    for (const JsonNode &C : B.Array()) {
      C.ExpectObject({"name", "afterReads", "afterMs"});
      // The count includes the changes of earlier boots back to the last engine reset, whether or
      // not they have taken effect by then. With room for 8, the ninth is refused while parsing.
      if (++State.NameChanges > ENGINE_NAME_CHANGE_ROOM)
        C.Fail("the engine model holds at most " + std::to_string(ENGINE_NAME_CHANGE_ROOM) + " name changes");
      const std::string Name = C["name"].String(255);
      const uint32_t Reads = C.Has("afterReads") ? C["afterReads"].U32() : 0;
      const sim::Micros After = C.Has("afterMs") ? ReadMs(C["afterMs"]) : 0;
      Add([=](RunState &S) { S.P.Engine.ChangeServerName(Name, Reads, After); });
    }
  });
}

// The consent display: the image ids or steps (id and key) and the images themselves.
void ParseEngineConsent(const JsonNode &V, const AddStep &Add, ParseState &State) {
  V.ExpectObject({"ids", "steps", "images"});
  // Both keys describe the same sequence of displays, so giving the two together would leave it
  // unclear which one holds.
  if (V.Has("ids") && V.Has("steps")) V.Fail("give \"ids\" or \"steps\", not both");
  V.IfHas("ids", [&](const JsonNode &B) {
    const std::vector<uint32_t> Ids = ReadList<uint32_t>(B, ENGINE_CONSENT_STEP_ROOM, 0xFFFFFFFF);
    Add([Ids](RunState &S) { S.P.Engine.SetConsentIds(Ids); });
  });
  V.IfHas("steps", [&](const JsonNode &B) {
    std::vector<sim::ConsentStep> Steps;
    for (const JsonNode &Item : B.Array(ENGINE_CONSENT_STEP_ROOM)) {
      Item.ExpectObject({"id", "key"});
      // A step without a key gets the marker for any key, so the scenario names a key just where
      // the engine should insist on one.
      Steps.push_back({Item["id"].U32(), Item.Has("key") ? ReadKeyCode(Item["key"]) : ENGINE_ANY_KEY});
    }
    Add([Steps](RunState &S) { S.P.Engine.SetConsentSteps(Steps); });
  });
  V.IfHas("images", [&](const JsonNode &B) {
    for (const JsonNode &Image : B.Array()) {
      // Id 0 is refused. The same id may come back in a later boot with other data, and the set
      // then counts it once.
      const uint32_t Id = static_cast<uint32_t>(Image["id"].Unsigned(1, 0xFFFFFFFF));
      State.ImageIds.insert(Id);
      if (State.ImageIds.size() > ENGINE_IMAGE_ROOM)
        Image.Fail("the engine model holds at most " + std::to_string(ENGINE_IMAGE_ROOM) + " consent images");
      // The object of an image is also its byte source, so its own keys have to be named here as
      // extra ones beside those of the source.
      const Bytes Data = ReadByteSource(Image, State.Sources, false, true, {"id", "reportedSize", "chunkLength"}).Data;
      std::optional<uint32_t> Reported, Chunk;
      if (Image.Has("reportedSize")) Reported = Image["reportedSize"].U32();
      if (Image.Has("chunkLength")) Chunk = Image["chunkLength"].U32();
      Add([=](RunState &S) {
        // The image goes in first, because the reported size and the chunk length that follow
        // refer to it by its id. Either may disagree with the data, which lets a scenario give the
        // driver inconsistent sizes.
        S.P.Engine.SetImage(Id, Data);
        if (Reported) S.P.Engine.SetImageReportedSize(Id, *Reported);
        if (Chunk) S.P.Engine.SetImageChunkLength(Id, *Chunk);
      });
    }
  });
}

// One override of a message's reply (the value scripts of GetEngineMode and GetEngineStatus
// apart): the Nth replies after "skip", or every one, damaged as the keys say.
void ParseReplyOverride(const JsonNode &O, const AddStep &Add) {
  // These two calls are scripted by function name and not by message code, and they take other
  // keys. They are therefore handed over before the key list is checked and before ReadMessageCode
  // would search the message table for them.
  if (O.Has("message") && O["message"].IsString() &&
      (O["message"].String() == "GetEngineMode" || O["message"].String() == "GetEngineStatus")) {
    ParseValueOverride(O, Add);
    return;
  }
  O.ExpectObject({"message", "count", "skip", "always", "transportStatus", "engineStatus", "result", "header", "length",
                  "patch", "returnStatus", "replyLength", "match"});
  const uint32_t Code = ReadMessageCode(O["message"]);
  const bool Always = O.Has("always") && O["always"].Bool();
  if (Always && (O.Has("count") || O.Has("skip"))) O.Fail("\"always\" takes no \"count\" or \"skip\"");
  const unsigned Count = O.Has("count") ? static_cast<unsigned>(O["count"].Unsigned(1, 1000000)) : 1;
  const unsigned Skip = O.Has("skip") ? static_cast<unsigned>(O["skip"].Unsigned(0, 1000000)) : 0;
  sim::EngineOverride Override;
  if (O.Has("transportStatus")) Override.TransportStatus = ReadStatus(O["transportStatus"]);
  if (O.Has("engineStatus")) Override.EngineStatus = O["engineStatus"].U32();
  if (O.Has("result")) Override.Result = O["result"].U8();
  if (O.Has("header")) Override.Header = O["header"].U32();
  if (O.Has("length")) Override.Length = O["length"].U32();
  if (O.Has("returnStatus")) Override.ReturnStatus = ReadStatus(O["returnStatus"]);
  ReadOverrideShape(O, Override);
  if (O.Has("patch")) {
    std::vector<std::pair<uint32_t, Bytes>> Patches;
    for (const JsonNode &P : O["patch"].Array()) {
      P.ExpectObject({"offset", "hex"});
      Patches.emplace_back(static_cast<uint32_t>(P["offset"].Unsigned(0, 4096)), ParseHex(P["hex"]));
    }
    // The patches are applied in the order listed, so where two overlap the later one stays. The
    // closure owns a copy of them, because it is kept with the override and used long after
    // parsing.
    Override.Mutate = [Patches](std::vector<uint8_t> &Reply) {
      for (const auto &[Offset, Raw] : Patches) {
        // Growing the reply first keeps the copy inside the vector. For a reply of 8 bytes, a
        // patch of 2 bytes at offset 12 makes it 14 long, with bytes 8 to 11 set to zero.
        if (Reply.size() < Offset + Raw.size()) Reply.resize(Offset + Raw.size(), 0);
        std::copy(Raw.begin(), Raw.end(), Reply.begin() + Offset);
      }
    };
  }
  Add([=](RunState &S) {
    // "always" is a separate call without a count, while the other form is limited: "skip" 1 and
    // "count" 2 change the second and third replies.
    if (Always)
      S.P.Engine.OverrideAlways(Code, Override);
    else
      S.P.Engine.OverrideNext(Code, Override, Count, Skip);
  });
}

// The first keys of "engine": a reset of the model, whether the engine and its two protocols are
// there, its mode and status replies, and the host request word.
void ParseEngineBasics(const JsonNode &N, const AddStep &Add, ParseState &State) {
  // Handled before every other engine key, so that the reset does not wipe values set by the same
  // object, wherever the key stands in the JSON. The limits are reset now and the model when the
  // step runs. With false, nothing is queued.
  N.IfHas("reset", [&](const JsonNode &V) {
    if (!V.Bool()) return;
    State.ResetEngine();
    Add([](RunState &S) { S.P.Engine.Reset(); });
  });
  N.IfHas("present", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Add([On](RunState &S) { S.P.Options.EnginePresent = On; });
  });
  N.IfHas("messageProtocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Add([On](RunState &S) { S.P.Options.EngineMessageProtocol = On; });
  });
  N.IfHas("managementProtocol", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Add([On](RunState &S) { S.P.Options.ManagementClientProtocol = On; });
  });
  N.IfHas("mode", [&](const JsonNode &V) {
    const uint32_t Mode = V.U32();
    Add([Mode](RunState &S) { S.P.Engine.State().Mode = Mode; });
  });
  N.IfHas("modeCallStatus", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Add([Status](RunState &S) { S.P.Engine.State().ModeCallStatus = Status; });
  });
  N.IfHas("statuses", [&](const JsonNode &V) {
    const std::vector<uint32_t> Statuses = ReadList<uint32_t>(V, 64, 0xFFFFFFFF);
    // SetEngineStatuses takes the call status along with the list, so the current one is read back
    // and passed in again. It is read inside the step, since an earlier step may have changed it.
    // A "statusCallStatus" in the same object is queued after this and replaces it.
    Add([Statuses](RunState &S) {
      const EFI_STATUS Call = S.P.Engine.State().StatusCallStatus;
      S.P.Engine.SetEngineStatuses(Statuses, Call);
    });
  });
  N.IfHas("statusCallStatus", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Add([Status](RunState &S) { S.P.Engine.State().StatusCallStatus = Status; });
  });
  N.IfHas("hostRequests", [&](const JsonNode &V) {
    const uint32_t Word = V.U32();
    Add([Word](RunState &S) { S.P.Engine.State().HostRequestWord = Word; });
  });
}

// The "engine" object: each key sets one part of the engine model before the boot.
void ParseEngine(const JsonNode &N, Plan &Out, ParseState &State) {
  N.ExpectObject({"reset",         "present",           "messageProtocol", "managementProtocol",
                  "mode",          "modeCallStatus",    "statuses",        "statusCallStatus",
                  "hostRequests",  "confirmation",      "unconfiguration", "settings",
                  "manageability", "switchOn",          "credential",      "changeMismatchResult",
                  "flagBits",      "hostConfiguration", "provisioning",    "hashes",
                  "switchGuard",   "network",           "remote",          "consent",
                  "overrides",     "clearOverrides"});
  // Refers to the plan by reference, which holds because Add is used only while this function
  // runs. The steps given to it must not refer to parsing variables, and they copy what they need.
  const AddStep Add = [&](Step S) { Out.BeforeBoot.push_back(std::move(S)); };
  ParseEngineBasics(N, Add, State);
  N.IfHas("confirmation", [&](const JsonNode &V) { ParseEngineConfirmation(V, Add); });
  N.IfHas("unconfiguration", [&](const JsonNode &V) { ParseEngineUnconfiguration(V, Add); });
  N.IfHas("settings", [&](const JsonNode &V) { ParseEngineSettings(V, Add, State); });
  N.IfHas("manageability", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Add([On](RunState &S) { S.P.Engine.SetManageability(On); });
  });
  N.IfHas("switchOn", [&](const JsonNode &V) { ParseEngineSwitchOn(V, Add); });
  N.IfHas("credential", [&](const JsonNode &V) {
    const std::string Credential = V.String(32);
    // A credential of four or more characters joins the scenario's secrets while parsing, so the
    // list is filled before a boot starts. It stays there even if a later boot sets another
    // credential.
    if (Credential.size() >= 4) State.Sources.Secrets->push_back(Credential);
    Add([Credential](RunState &S) { S.P.Engine.SetCredential(Credential); });
  });
  N.IfHas("changeMismatchResult", [&](const JsonNode &V) {
    const uint8_t Result = V.U8();
    Add([Result](RunState &S) { S.P.Engine.State().ChangeMismatchResult = Result; });
  });
  N.IfHas("flagBits", [&](const JsonNode &V) {
    const uint32_t Bits = V.U32();
    Add([Bits](RunState &S) { S.P.Engine.State().FlagBits = Bits; });
  });
  N.IfHas("hostConfiguration", [&](const JsonNode &V) { ParseEngineHostConfiguration(V, Add); });
  N.IfHas("provisioning", [&](const JsonNode &V) { ParseEngineProvisioning(V, Add); });
  N.IfHas("hashes", [&](const JsonNode &V) { ParseEngineHashes(V, Add); });
  N.IfHas("switchGuard", [&](const JsonNode &V) {
    const uint32_t Value = V.U32();
    Add([Value](RunState &S) { S.P.Engine.State().SwitchGuard = Value; });
  });
  N.IfHas("network", [&](const JsonNode &V) { ParseEngineNetwork(V, Add, Out); });
  N.IfHas("remote", [&](const JsonNode &V) { ParseEngineRemote(V, Add, State); });
  N.IfHas("consent", [&](const JsonNode &V) { ParseEngineConsent(V, Add, State); });
  // Stands before "overrides", so an object with both keys drops the old overrides and then adds
  // its own. In the other order, it would remove the ones just given.
  N.IfHas("clearOverrides", [&](const JsonNode &V) {
    if (V.Bool()) Add([](RunState &S) { S.P.Engine.ClearOverrides(); });
  });
  N.IfHas("overrides", [&](const JsonNode &V) {
    for (const JsonNode &O : V.Array()) ParseReplyOverride(O, Add);
  });
}

// ---- Boot UI --------------------------------------------------------------------------------
void ParseUi(const JsonNode &N, Plan &Out) {
  N.ExpectObject(
      {"install", "keys", "keyWhenExhausted", "failWhenExhausted", "screen", "drawStatus", "resolutionStatus"});
  N.IfHas("install", [&](const JsonNode &V) {
    // The words are the ones BootUiInstallName returns, so a value printed by it can be used in a
    // scenario again.
    const std::string When = V.Choice({"before-entry", "after-entry", "never"});
    const BootUiInstall Install = When == "before-entry"  ? BootUiInstall::BeforeEntry
                                  : When == "after-entry" ? BootUiInstall::AfterEntry
                                                          : BootUiInstall::Never;
    Out.BeforeBoot.push_back([Install](RunState &S) { S.Install = Install; });
  });
  N.IfHas("keys", [&](const JsonNode &V) {
    std::vector<sim::KeyStep> Steps;
    for (const JsonNode &K : V.Array(100000)) {
      K.ExpectObject({"key", "afterMs", "fail"});
      sim::KeyStep Step;
      Step.After = K.Has("afterMs") ? ReadMs(K["afterMs"]) : 0;
      Step.Fail = K.Has("fail") && K["fail"].Bool();
      // A failed read delivers no key, so naming one is refused. For any other entry the key is
      // read from "key", where "none" stands for a read that finds no key.
      if (Step.Fail && K.Has("key")) K.Fail("a failed read (\"fail\": true) takes no \"key\"");
      if (!Step.Fail) Step.Code = ReadKeyCode(K["key"]);
      Steps.push_back(Step);
    }
    Out.BeforeBoot.push_back([Steps](RunState &S) { S.P.Ui.Keys(Steps); });
  });
  N.IfHas("keyWhenExhausted", [&](const JsonNode &V) {
    const uint32_t Key = ReadKeyCode(V);
    Out.BeforeBoot.push_back([Key](RunState &S) { S.P.Ui.KeyWhenExhausted = Key; });
  });
  N.IfHas("failWhenExhausted", [&](const JsonNode &V) {
    const bool On = V.Bool();
    Out.BeforeBoot.push_back([On](RunState &S) { S.P.Ui.FailWhenExhausted = On; });
  });
  N.IfHas("screen", [&](const JsonNode &V) {
    V.ExpectObject({"width", "height"});
    // Each dimension is optional by itself. A boot that gives just the height keeps the width it
    // had before.
    const std::optional<uint16_t> W = V.Has("width") ? std::optional<uint16_t>(V["width"].U16()) : std::nullopt;
    const std::optional<uint16_t> H = V.Has("height") ? std::optional<uint16_t>(V["height"].U16()) : std::nullopt;
    Out.BeforeBoot.push_back([W, H](RunState &S) {
      if (W) S.P.Ui.ScreenFirst = *W;
      if (H) S.P.Ui.ScreenSecond = *H;
    });
  });
  N.IfHas("drawStatus", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Out.BeforeBoot.push_back([Status](RunState &S) { S.P.Ui.DrawStatus = Status; });
  });
  N.IfHas("resolutionStatus", [&](const JsonNode &V) {
    const EFI_STATUS Status = ReadStatus(V);
    Out.BeforeBoot.push_back([Status](RunState &S) { S.P.Ui.ResolutionStatus = Status; });
  });
}

// ---- Volumes --------------------------------------------------------------------------------
void ParseVolumes(const JsonNode &N, Plan &Out, const ParseState &State) {
  for (const JsonNode &V : N.Array(16)) {
    V.ExpectObject({"name", "usb", "readOnly", "port", "devicePath", "hasDevicePath", "files"});
    // The name identifies the volume across boots: the step below looks for it and changes the
    // volume it finds, and adds one if there is none.
    const std::string Name = V["name"].String(32, 1);
    // The optionals tell a key that was left out from one set to false. For an existing volume a
    // missing key keeps the old setting, which a plain default value would overwrite.
    const std::optional<bool> Usb = V.Has("usb") ? std::optional<bool>(V["usb"].Bool()) : std::nullopt;
    const std::optional<bool> ReadOnly = V.Has("readOnly") ? std::optional<bool>(V["readOnly"].Bool()) : std::nullopt;
    const std::optional<uint8_t> Port = V.Has("port") ? std::optional<uint8_t>(V["port"].U8()) : std::nullopt;
    const std::optional<bool> HasPath =
        V.Has("hasDevicePath") ? std::optional<bool>(V["hasDevicePath"].Bool()) : std::nullopt;
    // Three cases need two layers. An empty outer optional means the key was not given and the
    // path stays. An empty inner one means null, so the volume loses its own path bytes. Otherwise
    // the inner one holds the bytes.
    std::optional<std::optional<Bytes>> DevicePath;
    if (V.Has("devicePath")) {
      const JsonNode P = V["devicePath"];
      // The null case must assign an empty optional of Bytes and not nullopt, because nullopt
      // would empty the outer layer and make null look like a missing key.
      DevicePath = P.IsNull() ? std::optional<Bytes>()
                              : std::optional<Bytes>(ReadByteSource(P, State.Sources, false, false).Data);
    }
    std::vector<std::pair<std::string, ByteSource>> Files;
    if (V.Has("files")) {
      for (auto &[FileName, Source] : V["files"].Members()) {
        if (FileName.empty() || FileName.size() > 255) Source.Fail("expected a file name of 1 to 255 characters");
        // Files are stored with a leading backslash, so "a.bin" and "\a.bin" name the same file
        // and a later boot can use either form to replace or delete it.
        std::string Stored = FileName[0] == '\\' ? FileName : "\\" + FileName;
        if (Source.IsNull()) {
          // Null deletes the file. The mark is a host path that is present but empty, which the
          // step can tell from an entry without a host path, whose content simply came from the
          // scenario.
          Files.emplace_back(Stored, ByteSource{});
          Files.back().second.HostPath = std::string();  // marks a deletion
          continue;
        }
        Files.emplace_back(Stored, ReadByteSource(Source, State.Sources, true, false));
      }
    }
    Out.BeforeBoot.push_back([=](RunState &S) {
      // The lookup happens when the step runs, because an earlier step may have added the volume.
      // A new volume is a writable USB volume unless the keys say otherwise. Files that are not
      // named here are left in place, so a boot sees what the ones before it left behind.
      sim::Volume *Volume = S.P.Files.Find(Name);
      if (Volume == nullptr)
        Volume = &S.P.Files.AddVolume(Name, Usb.value_or(true), ReadOnly.value_or(false));
      else if (Usb)
        Volume->Usb = *Usb;
      if (ReadOnly) Volume->ReadOnly = *ReadOnly;
      if (Port) Volume->Port = *Port;
      if (HasPath) Volume->HasDevicePath = *HasPath;
      if (DevicePath) Volume->DevicePath = *DevicePath;
      for (const auto &[FileName, Source] : Files) {
        // An empty host path is the deletion mark set while parsing. The file and its host path go
        // together, so that no path remains for a file that is gone.
        if (Source.HostPath && Source.HostPath->empty()) {
          Volume->Files.erase(FileName);
          Volume->HostPaths.erase(FileName);
          continue;
        }
        Volume->Files[FileName] = Source.Data;
        // The host path records which real file the content came from, and Runner::WriteBack deals
        // with such files. When the new content comes from elsewhere, the old path has to go, or
        // it would tie this content to a file it was not read from.
        if (Source.HostPath)
          Volume->HostPaths[FileName] = *Source.HostPath;
        else
          Volume->HostPaths.erase(FileName);
      }
    });
  }
}

// ---- Faults ---------------------------------------------------------------------------------
sim::FileOp ReadFileOp(const JsonNode &Node) {
  // The operations a scenario can name. The words come from FileOpName, so a new operation has to
  // be added to this table before it can be given a fault, and the error message then lists it
  // too.
  static constexpr sim::FileOp OPS[] = {sim::FileOp::OpenVolume,  sim::FileOp::Open,    sim::FileOp::Close,
                                        sim::FileOp::Read,        sim::FileOp::Write,   sim::FileOp::GetPosition,
                                        sim::FileOp::SetPosition, sim::FileOp::GetInfo, sim::FileOp::SetInfo,
                                        sim::FileOp::Flush,       sim::FileOp::Delete};
  const std::string Name = Node.String();
  std::string List;
  for (sim::FileOp Op : OPS) {
    if (Name == sim::FileOpName(Op)) return Op;
    List += std::string(List.empty() ? "\"" : ", \"") + sim::FileOpName(Op) + "\"";
  }
  Node.Fail("expected a file operation: one of " + List);
}

// The Nth allocation (or every one from the Nth) among those of a size range or pool type.
void ParseMatchingPoolFault(const JsonNode &V, Plan &Out) {
  // The comparison is true when both keys are given and when neither is, so exactly one gets
  // through.
  if (V.Has("failNth") == V.Has("failFrom")) V.Fail("give \"failNth\" or \"failFrom\"");
  const bool From = V.Has("failFrom");
  const uint64_t Nth = V[From ? "failFrom" : "failNth"].Unsigned(1, UINT64_MAX);
  const uint64_t Min = V.Has("minSize") ? V["minSize"].Unsigned(0, UINT64_MAX) : 0;
  // The lower limit of "maxSize" is the minimum just read, which refuses an empty range such as
  // 200 to 100. A missing limit leaves that side open.
  const uint64_t Max = V.Has("maxSize") ? V["maxSize"].Unsigned(Min, UINT64_MAX) : UINT64_MAX;
  std::optional<EFI_MEMORY_TYPE> Type;
  V.IfHas("poolType", [&](const JsonNode &T) {
    if (T.IsString()) {
      const std::string Name = T.Choice({"EfiLoaderData", "EfiBootServicesData", "EfiRuntimeServicesData"});
      Type = Name == "EfiLoaderData"         ? EfiLoaderData
             : Name == "EfiBootServicesData" ? EfiBootServicesData
                                             : EfiRuntimeServicesData;
    } else {
      // Numbers reach the memory types without a name here. 0 to 14 runs from
      // EfiReservedMemoryType to EfiPersistentMemory.
      Type = static_cast<EFI_MEMORY_TYPE>(T.Unsigned(0, 14));
    }
  });
  Out.AtBoot.push_back([=](RunState &S) { S.P.Pool.FailMatching(Nth, From, Min, Max, Type); });
}

// The result of the Nth call of a boot service, of one protocol when given.
void ParseCallFaults(const JsonNode &V, Plan &Out) {
  for (const JsonNode &F : V.Array()) {
    F.ExpectObject({"service", "protocol", "nth", "from", "status"});
    const std::string Service =
        F["service"].Choice({"CreateEvent", "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
                             "RegisterProtocolNotify", "LocateProtocol", "HandleProtocol", "LocateHandleBuffer",
                             "LocateHandle", "ReadKey"});
    std::optional<EFI_GUID> Guid;
    if (F.Has("protocol")) {
      if (Service == "CreateEvent" || Service == "ReadKey") F["protocol"].Fail(Service + " takes no protocol");
      Guid = ReadGuidOrName(F["protocol"]);
    }
    if (F.Has("nth") && F.Has("from")) F.Fail("give \"nth\" (one call) or \"from\" (every one from then on)");
    const bool From = F.Has("from");
    // The condition reads as "nth given, or from given". {"from": 3} means the third call and
    // those after it, {"nth": 3} the third call alone, and with neither key the first call fails.
    const uint64_t Nth = F.Has("nth") || From ? F[From ? "from" : "nth"].Unsigned(1, UINT64_MAX) : 1;
    const EFI_STATUS Status = F.Has("status") ? ReadStatus(F["status"]) : EFI_DEVICE_ERROR;
    Out.AtBoot.push_back([=](RunState &S) {
      // Key reads go through the boot UI and not through a boot service, so their results are
      // scripted there. The other names go to the platform with the optional protocol.
      if (Service == "ReadKey")
        S.P.Ui.ScriptReadResult(Nth, From, Status);
      else
        S.P.ScriptCallResult(Service, Guid, Nth, From, Status);
    });
  }
}

void ParseFaults(const JsonNode &N, Plan &Out) {
  N.ExpectObject({"pool", "files", "anyFileOperation", "calls"});
  N.IfHas("calls", [&](const JsonNode &V) { ParseCallFaults(V, Out); });
  N.IfHas("pool", [&](const JsonNode &V) {
    V.ExpectObject({"failNth", "failFrom", "minSize", "maxSize", "poolType"});
    // Any size limit or pool type selects the matching form, which counts just the allocations
    // that fit. The plain form below counts every allocation, and there "failNth" and "failFrom"
    // are separate steps that may be given together.
    if (V.Has("minSize") || V.Has("maxSize") || V.Has("poolType")) {
      ParseMatchingPoolFault(V, Out);
      return;
    }
    V.IfHas("failNth", [&](const JsonNode &B) {
      const uint64_t Nth = B.Unsigned(1, UINT64_MAX);
      Out.AtBoot.push_back([Nth](RunState &S) { S.P.Pool.FailNth(Nth); });
    });
    V.IfHas("failFrom", [&](const JsonNode &B) {
      const uint64_t From = B.Unsigned(1, UINT64_MAX);
      Out.AtBoot.push_back([From](RunState &S) { S.P.Pool.FailFrom(From); });
    });
  });
  N.IfHas("files", [&](const JsonNode &V) {
    for (const JsonNode &F : V.Array()) {
      F.ExpectObject({"op", "nth", "from", "status"});
      const sim::FileOp Op = ReadFileOp(F["op"]);
      // Unlike the call faults, there is no default here: one of the two keys has to be present,
      // and having both or neither is refused.
      if (F.Has("nth") == F.Has("from")) F.Fail("give \"nth\" (one operation) or \"from\" (every one from then on)");
      const bool From = F.Has("from");
      const uint64_t N2 = F[From ? "from" : "nth"].Unsigned(1, UINT64_MAX);
      const EFI_STATUS Status = F.Has("status") ? ReadStatus(F["status"]) : EFI_DEVICE_ERROR;
      Out.AtBoot.push_back([=](RunState &S) {
        if (From)
          S.P.Files.FailFrom(Op, N2, Status);
        else
          S.P.Files.FailNth(Op, N2, Status);
      });
    }
  });
  N.IfHas("anyFileOperation", [&](const JsonNode &V) {
    V.ExpectObject({"nth", "status"});
    const uint64_t Nth = V["nth"].Unsigned(1, UINT64_MAX);
    const EFI_STATUS Status = V.Has("status") ? ReadStatus(V["status"]) : EFI_DEVICE_ERROR;
    Out.AtBoot.push_back([=](RunState &S) { S.P.Files.FailNthAny(Nth, Status); });
  });
}

// ---- Actions: the platform changing during a boot -------------------------------------------
Action ReadAction(const JsonNode &A) {
  A.ExpectObject({"at", "afterMs", "afterExchange", "afterPostCode", "install", "uninstall", "register", "value",
                  "values", "engineMode", "hostRequests", "traceControl", "traceControlReads", "key"});
  Action Out;
  // Each Has counts as 0 or 1, so the sum is the number of triggers given. Exactly one is needed,
  // because an action has a single point in the boot.
  if (A.Has("at") + A.Has("afterMs") + A.Has("afterExchange") + A.Has("afterPostCode") != 1)
    A.Fail(
        "give one of \"at\" (a step of the boot), \"afterMs\" (a virtual time), \"afterExchange\" (the Nth engine "
        "exchange of a kind) or \"afterPostCode\" (the Nth write of a post code)");
  if (A.Has("afterExchange")) {
    const JsonNode &E = A["afterExchange"];
    E.ExpectObject({"message", "nth"});
    Out.At = ActionPoint::AfterExchange;
    // A code given as a number leaves the name empty and goes to ReadMessageCode. The two engine
    // calls below are matched by function name, like the value overrides, and have no code to look
    // up.
    const std::string Name = E["message"].IsString() ? E["message"].String() : "";
    if (Name == "GetEngineMode" || Name == "GetEngineStatus") {
      Out.Exchange = Name;
    } else {
      const uint32_t Code = ReadMessageCode(E["message"]);
      // The exchange is stored by its decoded name, so a scenario may give a code or a name and
      // end up with the same text. Codes from 0x04000000 on are looked up as management commands
      // and lower ones as kernel messages.
      Out.Exchange = Code >= 0x04000000 ? sim::enginedecode::CommandName(Code) : sim::enginedecode::KernelName(Code);
    }
    Out.Nth = E.Has("nth") ? E["nth"].Unsigned(1, UINT64_MAX) : 1;
  } else if (A.Has("afterPostCode")) {
    const JsonNode &C = A["afterPostCode"];
    C.ExpectObject({"code", "nth"});
    Out.At = ActionPoint::AfterPostCode;
    Out.PostCode = C["code"].U16();
    Out.Nth = C.Has("nth") ? C["nth"].Unsigned(1, UINT64_MAX) : 1;
  } else if (A.Has("at")) {
    const std::string At = A["at"].Choice({"before-entry", "after-entry", "before-boot-actions", "after-boot-actions"});
    Out.At = At == "before-entry"          ? ActionPoint::BeforeEntry
             : At == "after-entry"         ? ActionPoint::AfterEntry
             : At == "before-boot-actions" ? ActionPoint::BeforeBootActions
                                           : ActionPoint::AfterBootActions;
  } else {
    Out.At = ActionPoint::AtTime;
    Out.AfterUs = ReadMs(A["afterMs"]);
  }
  // Each effect handler below sets What and Do and would overwrite those of another. The count is
  // how the end of the function notices that none or more than one was given.
  int Effects = 0;
  A.IfHas("install", [&](const JsonNode &V) {
    ++Effects;
    const EFI_GUID Guid = ReadGuidOrName(V);
    const std::string Name = sim::GuidName(Guid);
    const bool Ui = Guid == gBootUiProtocolGuid;
    // An install needs an interface to publish. The boot UI comes from RunState, and for the other
    // protocols the platform must own one, so any other GUID is refused while parsing and not in
    // the middle of a boot.
    if (!Ui && !sim::Platform::OwnsProtocol(Guid))
      V.Fail(
          "an action installs \"BootUiProtocol\" or one of the platform's own protocols: "
          "\"EngineMessageProtocol\", \"ManagementClientProtocol\", \"EnginePciProtocol\", "
          "\"ManageabilityPolicyProtocol\", \"PlatformRecordStoreProtocol\", \"Setting7LockProtocol\", "
          "\"StatusCodeRuntimeProtocol\"");
    Out.What = "install " + Name;
    Out.Do = [Guid, Ui](RunState &S) {
      if (Ui)
        S.InstallBootUi();
      else
        S.P.Install(Guid, S.P.OwnInterface(Guid));
    };
  });
  A.IfHas("uninstall", [&](const JsonNode &V) {
    ++Effects;
    const EFI_GUID Guid = ReadGuidOrName(V);
    Out.What = "uninstall " + sim::GuidName(Guid);
    Out.Do = [Guid](RunState &S) { S.P.Uninstall(Guid); };
  });
  // The first test refuses a register without a value and a value without a register. The second
  // refuses "value" together with "values". What remains is a register with exactly one of them,
  // so the handlers below can read it.
  if (A.Has("register") != (A.Has("value") || A.Has("values")) || (A.Has("value") && A.Has("values")))
    A.Fail("\"register\" goes with \"value\" or with \"values\" (successive values read in turn)");
  A.IfHas("values", [&](const JsonNode &V) {
    ++Effects;
    const uint64_t Register = A["register"].Unsigned(0, 0xFFC);
    if (Register & 3) A["register"].Fail("expected a multiple of 4");
    const std::vector<uint32_t> Values = ReadSuccessive<uint32_t>(V, UINT32_MAX);
    // The text at its longest, for register 0xFFC and 64 values, has fewer than 50 characters, so
    // it is not cut.
    char Text[80];
    std::snprintf(Text, sizeof Text, "engine register 0x%X reads %zu values in turn", static_cast<unsigned>(Register),
                  Values.size());
    Out.What = Text;
    Out.Do = [Register, Values](RunState &S) { SetRegisterReads(S, static_cast<uint32_t>(Register), Values); };
  });
  // Runs on the key "value" but reads the register from the action, so the pair counts as one
  // effect. "register" has no handler of its own and would otherwise be counted twice.
  A.IfHas("value", [&](const JsonNode &) {
    ++Effects;
    const JsonNode &V = A["register"];
    const uint64_t Register = V.Unsigned(0, 0xFFC);
    if (Register & 3) V.Fail("expected a multiple of 4");
    const uint32_t Value = A["value"].U32();
    char Text[64];
    std::snprintf(Text, sizeof Text, "engine register 0x%X = 0x%08X", static_cast<unsigned>(Register), Value);
    Out.What = Text;
    Out.Do = [Register, Value](RunState &S) {
      // The stored value has to follow for this register, and the list of successive values has to
      // go, or a later update from RunState would bring back the old answer. The bus is then
      // written as well, so the change holds for reads in the running boot.
      if (Register == ENGINE_FIRMWARE_STATUS2_REGISTER) {
        S.Status2 = Value;
        S.Status2Reads.clear();
      }
      S.P.Bus.SetEngineRegister(static_cast<uint32_t>(Register), Value);
    };
  });
  A.IfHas("engineMode", [&](const JsonNode &V) {
    ++Effects;
    const uint32_t Mode = V.U32();
    Out.What = "engine mode " + std::to_string(Mode);
    Out.Do = [Mode](RunState &S) { S.P.Engine.State().Mode = Mode; };
  });
  A.IfHas("hostRequests", [&](const JsonNode &V) {
    ++Effects;
    const uint32_t Word = V.U32();
    Out.What = "engine host requests " + std::to_string(Word);
    Out.Do = [Word](RunState &S) { S.P.Engine.State().HostRequestWord = Word; };
  });
  A.IfHas("traceControl", [&](const JsonNode &V) {
    ++Effects;
    const uint8_t Byte = V.U8();
    Out.What = "trace control byte " + std::to_string(Byte);
    Out.Do = [Byte](RunState &S) { S.P.Bus.SetTraceControl(Byte); };
  });
  A.IfHas("traceControlReads", [&](const JsonNode &V) {
    ++Effects;
    const std::vector<uint8_t> Bytes = ReadSuccessive<uint8_t>(V, 0xFF);
    Out.What = "trace control byte reads " + std::to_string(Bytes.size()) + " values in turn";
    Out.Do = [Bytes](RunState &S) { S.P.Bus.SetTraceControlReads(Bytes); };
  });
  A.IfHas("key", [&](const JsonNode &V) {
    ++Effects;
    const uint32_t Key = ReadKeyCode(V);
    Out.What = "key pressed: " + std::to_string(Key);
    Out.Do = [Key](RunState &S) { S.P.Ui.PressKey(Key); };
  });
  // Zero effects are refused as well as several: "key" together with "engineMode" counts 2 and
  // fails. To change two things at the same point, a scenario lists two actions.
  if (Effects != 1)
    A.Fail(
        "give one effect: \"install\", \"uninstall\", \"register\" with \"value\" or \"values\", \"engineMode\", "
        "\"hostRequests\", \"traceControl\", \"traceControlReads\" or \"key\"");
  return Out;
}

void ParseActions(const JsonNode &N, Plan &Out) {
  for (const JsonNode &A : N.Array(256)) {
    Action Parsed = ReadAction(A);
    // Actions are queued as AtBoot steps and keep the order of the array. The trigger inside each
    // action decides when it takes effect.
    Out.AtBoot.push_back([Parsed](RunState &S) { S.Actions.push_back(Parsed); });
  }
}

// ---- Plans ----------------------------------------------------------------------------------
void ParseSections(const JsonNode &N, Plan &Out, ParseState &State) {
  // This order is the order in which the steps of a plan run. A section that relies on the work of
  // another must stand after it, since the order of the keys in the JSON has no influence.
  N.IfHas("platform", [&](const JsonNode &V) { ParsePlatform(V, Out); });
  N.IfHas("hobs", [&](const JsonNode &V) { ParseHobs(V, Out, State); });
  N.IfHas("policy", [&](const JsonNode &V) { ParsePolicy(V, Out, State); });
  N.IfHas("recordStore", [&](const JsonNode &V) { ParseRecordStore(V, Out, State); });
  N.IfHas("statusCodes", [&](const JsonNode &V) { ParseStatusCodes(V, Out); });
  N.IfHas("setting7Lock", [&](const JsonNode &V) { ParseSetting7Lock(V, Out); });
  N.IfHas("traceControl", [&](const JsonNode &V) {
    const uint8_t Byte = V.U8();
    Out.BeforeBoot.push_back([Byte](RunState &S) { S.P.Bus.SetTraceControl(Byte); });
  });
  // Follows "traceControl", so if both are given, the successive values are set after the fixed
  // byte.
  N.IfHas("traceControlReads", [&](const JsonNode &V) {
    const std::vector<uint8_t> Bytes = ReadSuccessive<uint8_t>(V, 0xFF);
    Out.BeforeBoot.push_back([Bytes](RunState &S) { S.P.Bus.SetTraceControlReads(Bytes); });
  });
  N.IfHas("pci", [&](const JsonNode &V) { ParsePci(V, Out); });
  N.IfHas("engine", [&](const JsonNode &V) { ParseEngine(V, Out, State); });
  N.IfHas("ui", [&](const JsonNode &V) { ParseUi(V, Out); });
  N.IfHas("volumes", [&](const JsonNode &V) { ParseVolumes(V, Out, State); });
  N.IfHas("faults", [&](const JsonNode &V) { ParseFaults(V, Out); });
  N.IfHas("actions", [&](const JsonNode &V) { ParseActions(V, Out); });
  N.IfHas("secrets", [&](const JsonNode &V) {
    // Added while parsing, not as a step, so a secret named in any boot is known for the whole
    // scenario. Empty strings are refused, since an empty text is found in every text.
    for (const JsonNode &S : V.Array()) State.Sources.Secrets->push_back(S.String(4096, 1));
  });
}

// The keys of an object that holds sections (the top level, a boot), beside its own.
std::vector<const char *> WithSections(std::vector<const char *> Keys) {
  // Must name the same sections as ParseSections: a section added there also belongs here, because
  // the callers use this list as the allowed keys.
  for (const char *Section :
       {"platform", "hobs", "policy", "recordStore", "statusCodes", "setting7Lock", "traceControl", "traceControlReads",
        "pci", "engine", "ui", "volumes", "faults", "secrets", "actions"})
    Keys.push_back(Section);
  return Keys;
}

}  // namespace

const char *BootUiInstallName(BootUiInstall Install) {
  switch (Install) {
    case BootUiInstall::BeforeEntry: return "before-entry";
    case BootUiInstall::AfterEntry: return "after-entry";
    case BootUiInstall::Never: return "never";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new enumerator is not handled above.
  return "?";
}

std::optional<uint64_t> StatusByName(const std::string &Name) {
  // Searches by producing the name of each code and comparing, so names are spelled as StatusName
  // spells them. Codes 0 to 4 cover success and the first warnings. The second loop tries 1 to 40
  // as errors: "EFI_DEVICE_ERROR" is found at 7, and the value returned includes the error bit.
  for (uint64_t Code = 0; Code <= 4; ++Code)
    if (sim::StatusName(Code) == Name) return Code;
  for (uint64_t Code = 1; Code <= 40; ++Code)
    if (sim::StatusName(EfiError(Code)) == Name) return EfiError(Code);
  return std::nullopt;
}

std::optional<uint32_t> KeyByName(const std::string &Name) {
  // The comparison is exact, so "enter" in lower case is not a key name. Returning nothing lets
  // ReadKeyCode try the text as a number.
  if (Name == "none") return KEY_NONE;
  if (Name == "Escape" || Name == "Esc") return KEY_ESCAPE;
  if (Name == "Enter") return KEY_ENTER;
  return std::nullopt;
}

Scenario ParseScenario(const std::string &Text, const std::string &File, const std::string &BaseDir) {
  const nlohmann::ordered_json Json = ParseJsonText(Text, File);
  const JsonNode Root(Json, File);
  Root.ExpectObject(WithSections({"name", "description", "boots"}));
  Scenario Out;
  Out.Source = File;
  ParseState State;
  // The secrets pointer leads into the result being built, so every section adds to the one list
  // of the scenario.
  State.Sources = {BaseDir, &Out.Secrets};
  State.ResetEngine();
  Root.IfHas("name", [&](const JsonNode &V) { Out.Name = V.String(200); });
  Root.IfHas("description", [&](const JsonNode &V) { Out.Description = V.String(4000); });
  // The setup is parsed before the boots, so the settings, images and name changes it uses are
  // already counted when a boot adds more.
  ParseSections(Root, Out.Setup, State);
  // A scenario without "boots" gets one boot with an empty plan, which runs on the setup alone.
  if (!Root.Has("boots")) {
    Out.Boots.emplace_back();
  } else if (Root["boots"].IsArray()) {
    for (const JsonNode &Boot : Root["boots"].Array(MAX_BOOTS, 1)) {
      Boot.ExpectObject(WithSections({"title", "description"}));
      // The reference stays valid through the loop body because no other boot is added until the
      // next pass.
      Plan &P = Out.Boots.emplace_back();
      Boot.IfHas("title", [&](const JsonNode &V) { P.Title = V.String(200); });
      Boot.IfHas("description", [&](const JsonNode &V) { P.Description = V.String(4000); });
      ParseSections(Boot, P, State);
    }
  } else {
    // A number asks for that many boots without steps of their own; 3 gives three empty plans.
    // Whatever differs between them comes from the state the previous boots left.
    const uint64_t Count = Root["boots"].Unsigned(1, MAX_BOOTS);
    Out.Boots.resize(Count);
  }
  return Out;
}

Scenario LoadScenarioFile(const std::string &Path) {
  std::string Text;
  try {
    Text = toolio::ReadInputText(Path, MAX_JSON_BYTES);
  } catch (const toolio::InputError &Error) {
    // Turns a read failure into the error type of the scenario code, so callers see one kind of
    // error for a file that cannot be read and for one that cannot be parsed. There is no file
    // position to give yet, so the first two texts are empty.
    throw ScenarioError("", "", Error.what());
  }
  // A scenario on standard input names its files from the current folder.
  const bool Standard = toolio::IsStandardStream(Path);
  // Files named in a scenario are looked up from its own folder: for "cases/one.json" the base is
  // "cases". A bare "one.json" has an empty parent path, and so does standard input, and both
  // become "." below.
  std::filesystem::path Base = Standard ? std::filesystem::path() : std::filesystem::path(Path).parent_path();
  return ParseScenario(Text, Standard ? "standard input" : Path, Base.empty() ? "." : Base.string());
}

// The built-in text goes through the same parser and the same checks as a file, with the current
// folder as its base.
Scenario DefaultScenario() { return ParseScenario(DefaultScenarioText(), "built-in scenario", "."); }

}  // namespace mbsim
