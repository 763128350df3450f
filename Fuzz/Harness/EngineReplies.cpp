// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's replies as hostile input: one command function, kernel message or screen per run,
// against an engine whose state, reply bytes and transport results come from the input, with a
// key script that ends in failed reads. Besides the platform's checks (leaks, secrets, framing),
// outputs must stay within their bounds and be left as they were when a call fails, and the
// credential buffers must read as zeros afterwards. The engine may keep answering "no network
// yet" or "connecting" for good: every run must still end, on the strength of the failing key
// reads alone. An open whose reply fails its header check ends remote assistance.
//
// Input: operation byte, engine state, keys, overrides, then the operation's own arguments.
#include <cstring>
#include <functional>

#include "HarnessSupport.h"

namespace fuzz {

namespace {

constexpr uint8_t PATTERN = 0xA5;
// More engine requests than any run that ends sends: a loop that never ends stops here.
constexpr size_t REQUEST_BUDGET = 20000;

// A reply to OpenRemoteConnection that fails its header check is no open connection and no
// refusal to act on: nothing more of remote assistance follows it.
void ExpectDamagedOpenEndsRemoteAssistance(const sim::Platform &P, std::vector<std::string> &Problems) {
  bool Damaged = false;
  for (const sim::EngineRequest &Request : P.Engine.Requests()) {
    if (Damaged && (Request.Code == CMD_OPEN_REMOTE_CONNECTION || Request.Code == CMD_GET_REMOTE_CONNECTION_STATUS ||
                    Request.Code == CMD_CLOSE_REMOTE_CONNECTION)) {
      Problems.push_back(Request.Name + " was sent after an open whose reply failed its header check");
      return;
    }
    if (Request.Code == CMD_OPEN_REMOTE_CONNECTION &&
        ReplyFailsHeaderCheck(Request, EngineCoreManagementReplySize(CMD_OPEN_REMOTE_CONNECTION))) {
      Damaged = true;
    }
  }
}

struct Run {
  sim::Platform &P;
  PlatformTweaks &Tweaks;
  FuzzInput &In;
  std::vector<std::string> &Problems;
};

template <typename T>
void Fill(T *Out) {
  std::memset(static_cast<void *>(Out), PATTERN, sizeof(T));
}
template <typename T>
bool Untouched(const T *Out, size_t From = 0) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Out);
  for (size_t Index = From; Index < sizeof(T); ++Index)
    if (Bytes[Index] != PATTERN) return false;
  return true;
}

// A failed command function leaves its output as it was (From: bytes it clears beforehand).
template <typename T>
void ExpectUntouchedOnError(Run &R, const char *Name, EFI_STATUS Status, const T *Out, size_t From = 0) {
  if (EFI_ERROR(Status) && !Untouched(Out, From)) {
    R.Problems.push_back(std::string(Name) + " wrote its output although it returned " + sim::StatusName(Status));
  }
}

void ExpectZeros(Run &R, const char *Name, const uint8_t *Buffer, size_t Size) {
  for (size_t Index = 0; Index < Size; ++Index) {
    if (Buffer[Index] != 0) {
      R.Problems.push_back(std::string(Name) + " left byte " + std::to_string(Index) + " of its buffer nonzero");
      return;
    }
  }
}

// A buffer's bytes, never null (an empty one included), so a zero length reaches the driver.
const UINT8 *Pointer(const Bytes &Buffer) {
  static const UINT8 Empty = 0;
  return Buffer.empty() ? &Empty : Buffer.data();
}

// The first bytes of Target from the input, the rest zero.
template <typename T>
void FillFromInput(FuzzInput &In, T *Target) {
  const Bytes Raw = In.Bytes(sizeof(T));
  std::memset(static_cast<void *>(Target), 0, sizeof(T));
  std::copy(Raw.begin(), Raw.end(), reinterpret_cast<uint8_t *>(Target));
}

std::string Text(FuzzInput &In, size_t Max) {
  const Bytes Raw = In.SizedBytes(Max);
  return std::string(Raw.begin(), Raw.end());
}

// The engine's network view and remote-connection behaviour.
void ScriptNetwork(sim::Engine &E, FuzzInput &In) {
  static constexpr uint32_t IPV6_STATUSES[] = {0, 0, 2500, 2501, 2066, 1};
  static constexpr uint32_t ACCESS_STATES[] = {0, 2, 2, 1, 3};
  static constexpr uint32_t OPEN_STATUSES[] = {0, 2, 2, 16, 2057, 1, 0xFFFFFFFF};
  static constexpr uint32_t FINAL_STATES[] = {2, 0, 3, 0xFFFFFFFF};
  const uint8_t Flags = In.U8();
  if ((Flags & 1) != 0) {
    // Every value is read in its own statement: argument order is unspecified.
    const std::string Fqdn = Text(In, 256);
    const uint32_t HostLength = In.U8();
    const std::optional<uint32_t> Reported = (Flags & 2) != 0 ? std::optional<uint32_t>(In.U16() % 300) : std::nullopt;
    E.SetFqdn(Fqdn, HostLength, Reported);
  }
  for (uint32_t Interface = 0; Interface < 2; ++Interface) {
    const uint8_t Shape = In.U8();
    if ((Shape & 1) != 0) {
      const uint32_t Address = In.U32();
      const uint32_t Dhcp = In.U8() % 4;
      E.SetIpv4(Interface, (Shape & 2) != 0, Address, Dhcp);
    }
    if ((Shape & 4) != 0) {
      std::vector<sim::Ipv6Entry> Entries(In.U8() % 11);
      for (sim::Ipv6Entry &Entry : Entries) Entry = {Text(In, 46), In.U8() % 5u};
      const std::optional<uint32_t> Reported = (Shape & 8) != 0 ? std::optional<uint32_t>(In.U8() % 13) : std::nullopt;
      const uint32_t Status = In.Pick(IPV6_STATUSES);
      const std::string Gateway = Text(In, 46);
      E.SetIpv6(Interface, Status, Entries, Gateway, Reported);
    }
  }
  if ((Flags & 4) != 0) E.SetWiredGateway(In.U32());
  E.State().Remote.RemoteAccessState = In.Pick(ACCESS_STATES);
  // Opens end in an accepted one, or (flag 64) in "no network yet" for good; the engine stays
  // connecting for a few reads, or (flag 128) for good.
  std::vector<uint32_t> Opens(In.U8() % 6);
  for (uint32_t &Status : Opens) Status = In.Pick(OPEN_STATUSES);
  Opens.push_back((Flags & 64) != 0 ? 2 : 0);
  E.SetOpenStatuses(Opens);
  const uint32_t ConnectingReads = (Flags & 128) != 0 ? UINT32_MAX : In.U8() % 4;
  E.SetConnecting(ConnectingReads, 0, In.Pick(FINAL_STATES));
  if ((Flags & 8) != 0) {
    const std::string Name = Text(In, 256);
    E.SetServerName(Name, (Flags & 16) != 0 ? std::optional<uint32_t>(In.U16() % 300) : std::nullopt);
  }
  if ((Flags & 32) != 0) {
    const std::string Name = Text(In, 256);
    E.ChangeServerName(Name, In.U8() % 3);
  }
}

void ScriptKernel(sim::Engine &E, FuzzInput &In) {
  E.State().HostRequestWord = In.U32();
  std::vector<uint8_t> States(In.U8() % 6);
  for (uint8_t &State : States) State = In.U8();
  States.push_back(2);
  E.SetUnconfigurationStates(States);
  std::vector<uint32_t> ListA(8), ListB(8);
  const uint8_t Lists = In.U8();
  ListA[Lists & 7] = (Lists & 8) ? 1 : 0;
  ListB[(Lists >> 4) & 7] = (Lists & 0x80) ? 1 : 0;
  const uint8_t Wanted = In.U8() % 3;
  E.SetConfirmation(Wanted, ListA, ListB, In.U8() % 2);
  E.SetSetting(SETTING_CONSENT_IMAGE, In.U8() % 3);
  E.SetSetting(SETTING_REMOTE_ASSISTANCE, In.U8() % 4);
}

using Operation = void (*)(Run &R);

void OpGetHostRequests(Run &R) {
  UINT32 Word;
  Fill(&Word);
  ExpectUntouchedOnError(R, "GetHostRequests", GetHostRequests(&Word), &Word);
}

void OpGetEngineSetting(Run &R) {
  static constexpr uint32_t IDS[] = {SETTING_REMOTE_ASSISTANCE,   SETTING_CONSENT_IMAGE,
                                     SETTING_MANAGEABILITY_STATE, SETTING_MANAGEABILITY_CONTROL,
                                     SETTING_MANAGEABILITY_READY, SETTING_7};
  UINT32 Value;
  Fill(&Value);
  ExpectUntouchedOnError(R, "GetEngineSetting", GetEngineSetting(R.In.Pick(IDS), &Value), &Value);
}

void OpGetConfirmationRequest(Run &R) {
  ConfirmationRequest Request;
  Fill(&Request);
  ExpectUntouchedOnError(R, "GetConfirmationRequest", GetConfirmationRequest(reinterpret_cast<UINT8 *>(&Request)),
                         &Request);
}

void OpGetUnconfigurationState(Run &R) {
  UINT8 State = PATTERN;
  ExpectUntouchedOnError(R, "GetUnconfigurationState", GetUnconfigurationState(&State), &State);
}

void OpCredentials(Run &R) {
  const Bytes Current = R.In.SizedBytes(34);
  const Bytes New = R.In.SizedBytes(34);
  RegisterCredential(R.P.Pool, Current);
  uint8_t Verify[VERIFY_CREDENTIAL_BUFFER_SIZE];
  std::memset(Verify, PATTERN, sizeof Verify);
  VerifyCredentialInBuffer(Verify, static_cast<UINT8>(Current.size()), Pointer(Current));
  ExpectZeros(R, "VerifyCredential", Verify, sizeof Verify);
  uint8_t Change[CHANGE_CREDENTIAL_BUFFER_SIZE];
  std::memset(Change, PATTERN, sizeof Change);
  ChangeCredentialInBuffer(Change, static_cast<UINT8>(Current.size()), Pointer(Current), static_cast<UINT8>(New.size()),
                           Pointer(New));
  ExpectZeros(R, "ChangeCredential", Change, sizeof Change);
}

void OpStatusOnlyKernel(Run &R) {
  switch (R.In.U8() % 5) {
    case 0: SendConfirmation(); break;
    case 1: StartUnconfiguration(); break;
    case 2: ReportHostStatus(R.In.U32()); break;
    case 3: ClearHostRequests(R.In.U32()); break;
    default: {
      const UINT32 Id = R.In.U32();
      SetEngineSetting(Id, R.In.U32());
      break;
    }
  }
}

void OpGetWiredIpv4Settings(Run &R) {
  WiredIpv4Settings Settings;
  Fill(&Settings);
  ExpectUntouchedOnError(R, "GetWiredIpv4Settings", GetWiredIpv4Settings(&Settings), &Settings);
}

void OpReplyWords(Run &R) {
  UINT32 Value;
  Fill(&Value);
  if (R.In.Bool())
    ExpectUntouchedOnError(R, "GetProvisioningState", GetProvisioningState(&Value), &Value);
  else
    ExpectUntouchedOnError(R, "GetModeChangeStatus", GetModeChangeStatus(&Value), &Value);
}

void OpEnumerateHashEntries(Run &R) {
  UINT32 Count;
  UINT32 Handles[HASH_HANDLE_ROOM];
  Fill(&Count);
  Fill(&Handles);
  const EFI_STATUS Status = EnumerateHashEntries(&Count, Handles);
  ExpectUntouchedOnError(R, "EnumerateHashEntries", Status, &Count);
  ExpectUntouchedOnError(R, "EnumerateHashEntries", Status, &Handles);
  if (!EFI_ERROR(Status) && Count > HASH_HANDLE_ROOM) R.Problems.push_back("EnumerateHashEntries listed more than 33");
}

void OpGetHashEntry(Run &R) {
  HashEntry Entry;
  Fill(&Entry);
  const EFI_STATUS Status = GetHashEntry(R.In.U32() % 0x20, &Entry);
  ExpectUntouchedOnError(R, "GetHashEntry", Status, &Entry);
  if (!EFI_ERROR(Status) && Entry.NameLength > HASH_NAME_ROOM) R.Problems.push_back("GetHashEntry name beyond 33");
}

void OpGetRemoteConnectionStatus(Run &R) {
  RemoteConnectionStatus Status;
  Fill(&Status);
  const EFI_STATUS Result = GetRemoteConnectionStatus(&Status);
  ExpectUntouchedOnError(R, "GetRemoteConnectionStatus", Result, &Status);
  if (!EFI_ERROR(Result) && std::memchr(Status.ServerName, 0, sizeof Status.ServerName) == nullptr) {
    R.Problems.push_back("GetRemoteConnectionStatus left the server name unterminated");
  }
}

void OpGetIpv4InterfaceSettings(Run &R) {
  Ipv4InterfaceSettings Settings;
  Fill(&Settings);
  const bool Probe = R.In.Bool();
  const EFI_STATUS Status = GetIpv4InterfaceSettings(Probe ? nullptr : &Settings, R.In.U8() % 3);
  ExpectUntouchedOnError(R, "GetIpv4InterfaceSettings", Status, &Settings);
  if (Probe && !Untouched(&Settings)) R.Problems.push_back("the GetIpv4InterfaceSettings probe wrote an output");
}

void OpGetIpv6InterfaceSettings(Run &R) {
  Ipv6InterfaceSettings Settings;
  Fill(&Settings);
  const EFI_STATUS Status = GetIpv6InterfaceSettings(R.In.U8() % 3, &Settings);
  ExpectUntouchedOnError(R, "GetIpv6InterfaceSettings", Status, &Settings);
  if (!EFI_ERROR(Status) && Settings.Count > IPV6_ENTRY_ROOM)
    R.Problems.push_back("GetIpv6InterfaceSettings beyond 10");
}

void OpGetFqdnSettings(Run &R) {
  FqdnSettings Settings;
  Fill(&Settings);
  const EFI_STATUS Status = GetFqdnSettings(&Settings);
  // The first 20 bytes are never written on failure; the rest is cleared before sending.
  if (EFI_ERROR(Status) && !Untouched(&Settings) &&
      !(std::all_of(reinterpret_cast<uint8_t *>(&Settings), reinterpret_cast<uint8_t *>(&Settings) + 20,
                    [](uint8_t B) { return B == PATTERN; }) &&
        std::all_of(reinterpret_cast<uint8_t *>(&Settings) + 20, reinterpret_cast<uint8_t *>(&Settings + 1),
                    [](uint8_t B) { return B == 0; }))) {
    R.Problems.push_back("GetFqdnSettings wrote its output although it failed");
  }
}

void OpSetters(Run &R) {
  switch (R.In.U8() % 5) {
    case 0: {
      FqdnSettings Settings;
      FillFromInput(R.In, &Settings);
      SetFqdnSettings(&Settings);
      break;
    }
    case 1: {
      WiredIpv4Settings Settings;
      FillFromInput(R.In, &Settings);
      SetWiredIpv4Settings(&Settings);
      break;
    }
    case 2: {
      CHAR8 Address[ADDRESS_TEXT_SIZE];
      FillFromInput(R.In, &Address);
      const UINT16 Port = R.In.U16();
      const Bytes Name = R.In.SizedBytes(300);
      SetServerAddress(Port, Address, static_cast<UINT16>(Name.size()), Pointer(Name));
      break;
    }
    case 3: {
      const UINT8 Algorithm = R.In.U8() % 6;
      Bytes Digest = R.In.Bytes(64);
      Digest.resize(64, 0);
      const Bytes Name = R.In.SizedBytes(200);
      AddHashEntry(R.In.U32(), Digest.data(), Algorithm, static_cast<UINT16>(Name.size()), Pointer(Name));
      break;
    }
    default: {
      // Its callers send 1 to 224 bytes (the engine refuses other lengths as malformed).
      Bytes Text = R.In.SizedBytes(TEXT_SETTING_MAX);
      if (Text.empty()) Text.push_back('t');
      SetTextSetting(static_cast<UINT16>(Text.size()), Text.data());
      break;
    }
  }
}

void OpShowNetworkStatus(Run &) { ShowNetworkStatus(); }
void OpRunRemoteAssistance(Run &) { RunRemoteAssistance(); }

void OpConnectToPresenceServer(Run &R) {
  RemoteConnectionStatus Status;
  std::memset(&Status, 0, sizeof Status);
  Status.RemoteAccessState = 2;
  Status.ConnectionState = R.In.U8() % 4;
  const Bytes Name = R.In.Bytes(R.In.U8());
  std::copy(Name.begin(), Name.end(), reinterpret_cast<uint8_t *>(Status.ServerName));
  ConnectToPresenceServer(&Status);
}

void OpPendingRequests(Run &R) {
  UINT32 Flags = 0;
  HandlePendingEngineRequests(R.In.Bool(), &Flags);
}

void OpRunUnconfiguration(Run &) { RunUnconfiguration(); }

// A whole boot whose policy allows remote assistance (and, by input, more).
void OpBoot(Run &R) {
  const uint8_t Flags = R.In.U8();
  R.P.Policy.SetFlags(static_cast<uint8_t>(POLICY_REMOTE_ASSISTANCE_ALLOWED | (Flags & POLICY_UNCONFIGURE_REQUESTED)));
  if ((Flags & 4) != 0) R.P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, HOST_REQUESTS_PENDING);
  if ((Flags & 8) != 0) R.P.RecordStore.Record.reset();
  R.P.Boot();
  R.Tweaks.AfterBoot();
  R.P.InstallBootUi();
  if (!EFI_ERROR(R.P.RunEntry())) R.P.RunBootActions();
}

constexpr Operation kOperations[] = {
    OpGetHostRequests,
    OpGetEngineSetting,
    OpGetConfirmationRequest,
    OpGetUnconfigurationState,
    OpCredentials,
    OpStatusOnlyKernel,
    OpGetWiredIpv4Settings,
    OpReplyWords,
    OpEnumerateHashEntries,
    OpGetHashEntry,
    OpGetRemoteConnectionStatus,
    OpGetIpv4InterfaceSettings,
    OpGetIpv6InterfaceSettings,
    OpGetFqdnSettings,
    OpSetters,
    OpShowNetworkStatus,
    OpRunRemoteAssistance,
    OpConnectToPresenceServer,
    OpPendingRequests,
    OpRunUnconfiguration,
    OpBoot,
};

}  // namespace

Outcome RunEngineReplies(const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  sim::Platform P;
  PlatformTweaks Tweaks(P);
  Tweaks.AfterBoot();
  P.InstallBootUi();
  const Operation Op = In.Pick(kOperations);
  ScriptNetwork(P.Engine, In);
  ScriptKernel(P.Engine, In);
  P.Ui.Keys(KeyScript(In, 10, false));
  P.Ui.FailWhenExhausted = true;
  std::vector<uint32_t> Codes = KernelCodes();
  Codes.insert(Codes.end(), ManagementCodes().begin(), ManagementCodes().end());
  ScriptOverrides(P.Engine, In, Codes, 10);

  P.Engine.SetRequestLimit(REQUEST_BUDGET);

  std::vector<std::string> Problems;
  Run R{P, Tweaks, In, Problems};
  Op(R);
  if (P.Engine.RequestLimitReached()) {
    Problems.push_back("the run did not end: the driver sent more than " + std::to_string(REQUEST_BUDGET) +
                       " engine requests");
  }
  ExpectDamagedOpenEndsRemoteAssistance(P, Problems);
  return Finish(P, std::move(Problems));
}

}  // namespace fuzz
