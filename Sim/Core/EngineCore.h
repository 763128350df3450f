// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine model's state machine: one kernel message or one management command at a time,
// the reply written over the request in the engine's wire layouts. Freestanding (the kit's base
// types only, fixed-size arrays, no host services), so the firmware harness compiles the same
// code. The message codes and layouts are written out here on their own, from the engine's
// interface, rather than taken from the driver's header: a wrong constant there then shows up
// as a refused or malformed request instead of agreeing with itself.
#pragma once

#include "Uefi.h"

// ---- Codes the engine answers ----------------------------------------------------------------
// Kernel messages: the low 16 bits of the request header (group | command << 8).
constexpr UINT32 ENGINE_KERNEL_GET_HOST_REQUESTS = 0x0D00;
constexpr UINT32 ENGINE_KERNEL_REPORT_HOST_STATUS = 0x0E00;
constexpr UINT32 ENGINE_KERNEL_CLEAR_HOST_REQUESTS = 0x0F00;
constexpr UINT32 ENGINE_KERNEL_CHANGE_CREDENTIAL = 0x0102;
constexpr UINT32 ENGINE_KERNEL_VERIFY_CREDENTIAL = 0x0202;
constexpr UINT32 ENGINE_KERNEL_GET_ENGINE_SETTING = 0x0203;
constexpr UINT32 ENGINE_KERNEL_SET_ENGINE_SETTING = 0x0303;
constexpr UINT32 ENGINE_KERNEL_GET_CONFIRMATION_REQUEST = 0x08FF;
constexpr UINT32 ENGINE_KERNEL_SEND_CONFIRMATION = 0x09FF;
constexpr UINT32 ENGINE_KERNEL_START_UNCONFIGURATION = 0x0DFF;
constexpr UINT32 ENGINE_KERNEL_GET_UNCONFIGURATION_STATE = 0x0EFF;

// Management commands.
constexpr UINT32 ENGINE_CMD_GET_WIRED_IPV4_SETTINGS = 0x04000006;
constexpr UINT32 ENGINE_CMD_SET_WIRED_IPV4_SETTINGS = 0x04000007;
constexpr UINT32 ENGINE_CMD_GET_PROVISIONING_STATE = 0x04000011;
constexpr UINT32 ENGINE_CMD_SET_FLAG_PAIR = 0x04000014;
constexpr UINT32 ENGINE_CMD_ENUMERATE_HASH_ENTRIES = 0x0400002C;
constexpr UINT32 ENGINE_CMD_GET_HASH_ENTRY = 0x0400002D;
constexpr UINT32 ENGINE_CMD_SET_TEXT_SETTING = 0x0400002F;
constexpr UINT32 ENGINE_CMD_SET_WORD_SETTING = 0x04000032;
constexpr UINT32 ENGINE_CMD_SET_HASH_ENTRY_STATE = 0x04000037;
constexpr UINT32 ENGINE_CMD_ADD_HASH_ENTRY = 0x04000038;
constexpr UINT32 ENGINE_CMD_DELETE_HASH_ENTRY = 0x04000039;
constexpr UINT32 ENGINE_CMD_SET_GUARDED_SWITCH = 0x0400003A;
constexpr UINT32 ENGINE_CMD_OPEN_REMOTE_CONNECTION = 0x04000044;
constexpr UINT32 ENGINE_CMD_CLOSE_REMOTE_CONNECTION = 0x04000045;
constexpr UINT32 ENGINE_CMD_GET_REMOTE_CONNECTION_STATUS = 0x04000046;
constexpr UINT32 ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS = 0x04000048;
constexpr UINT32 ENGINE_CMD_SET_BYTE_SETTING = 0x0400004B;
constexpr UINT32 ENGINE_CMD_SET_SERVER_ADDRESS = 0x0400004F;
constexpr UINT32 ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS = 0x04000052;
constexpr UINT32 ENGINE_CMD_SET_IPV6_SETTINGS = 0x04000054;
constexpr UINT32 ENGINE_CMD_GET_FQDN_SETTINGS = 0x04000056;
constexpr UINT32 ENGINE_CMD_SET_FQDN_SETTINGS = 0x04000057;
constexpr UINT32 ENGINE_CMD_GET_FLAG_BITS = 0x04000058;
constexpr UINT32 ENGINE_CMD_LEAVE_PROVISIONING_MODE = 0x0400005E;
constexpr UINT32 ENGINE_CMD_ENTER_PROVISIONING_MODE = 0x04000062;
constexpr UINT32 ENGINE_CMD_GET_MODE_CHANGE_STATUS = 0x04000068;
constexpr UINT32 ENGINE_CMD_CONTROL_HOST_CONFIGURATION = 0x0400006A;
constexpr UINT32 ENGINE_CMD_SET_TRI_STATE_PAIR = 0x0400006C;
constexpr UINT32 ENGINE_CMD_SET_ON_OFF_SETTING = 0x0400006E;
constexpr UINT32 ENGINE_CMD_GET_SWITCH_GUARD = 0x04000075;
constexpr UINT32 ENGINE_CMD_POLL_CONSENT_SCREEN = 0x04000077;
constexpr UINT32 ENGINE_CMD_GET_CONSENT_IMAGE_INFO = 0x04000078;
constexpr UINT32 ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK = 0x04000079;
constexpr UINT32 ENGINE_CMD_SET_BINARY_SETTING = 0x04000083;

// EngineStatus values the model answers with.
constexpr UINT32 ENGINE_CORE_STATUS_OK = 0;
constexpr UINT32 ENGINE_CORE_STATUS_REFUSED = 1;    // unknown command, malformed request, unknown handle or id
constexpr UINT32 ENGINE_CORE_STATUS_NOT_READY = 2;  // OpenRemoteConnection: no network yet
constexpr UINT32 ENGINE_CORE_STATUS_DISABLED = 16;  // OpenRemoteConnection: interface disabled
constexpr UINT32 ENGINE_CORE_STATUS_IN_PROVISIONING = 49;
constexpr UINT32 ENGINE_CORE_STATUS_BEGUN = 51;  // ControlHostConfiguration begin while begun
constexpr UINT32 ENGINE_CORE_STATUS_NO_REMOTE_CONFIG = 2057;
constexpr UINT32 ENGINE_CORE_STATUS_IPV6_NOTHING = 2066;
constexpr UINT32 ENGINE_CORE_STATUS_IPV6_UNAVAILABLE = 2500;
constexpr UINT32 ENGINE_CORE_STATUS_NO_INTERFACE = 2501;

// Kernel Result byte for an unknown or malformed kernel message.
constexpr UINT8 ENGINE_KERNEL_RESULT_MALFORMED = 0xFF;

// "No override" for the reported-length and reported-size fields below.
constexpr UINT32 ENGINE_NO_OVERRIDE = 0xFFFFFFFF;
// A consent step answered on the next poll whatever key it carries.
constexpr UINT32 ENGINE_ANY_KEY = 0xFFFFFFFF;

// ---- State ---------------------------------------------------------------------------------
// A scripted sequence: successive takes answer Values[0], Values[1], ...; the last repeats.
template <typename T, UINT32 N>
struct EngineSequence {
  T Values[N] = {};
  UINT32 Count = 0;  // 0: the fallback is answered
  UINT32 Next = 0;
  static constexpr UINT32 Capacity = N;

  T Take(T Fallback) {
    if (Count == 0) {
      return Fallback;
    }
    T Value = Values[Next < Count ? Next : Count - 1];
    if (Next < Count) {
      ++Next;
    }
    return Value;
  }
  VOID Set(const T *Source, UINT32 Length) {
    Count = Length < N ? Length : N;
    for (UINT32 Index = 0; Index < Count; ++Index) {
      Values[Index] = Source[Index];
    }
    Next = 0;
  }
  VOID SetOne(T Value) { Set(&Value, 1); }
};

struct EngineSetting {
  UINT32 Id = 0;
  UINT32 Value = 0;
};
constexpr UINT32 ENGINE_SETTING_ROOM = 32;

// Writing setting 0x21 with bit 2 turns the manageability feature on: setting 0x20 bit 2 at
// once, setting 0x27 bit 2 once both conditions below hold (or never).
struct EngineSwitchOn {
  UINT32 ReadyAfterReads = 0;   // readings of 0x27 that still answer bit 2 clear
  UINT64 ReadyAfterMicros = 0;  // virtual time after the write before 0x27 shows bit 2
  BOOLEAN NeverReady = FALSE;
  BOOLEAN Started = FALSE;  // set by the write
  UINT64 StartTime = 0;
  UINT32 ReadsSinceStart = 0;
};

struct EngineConfirmation {
  UINT8 ConfirmationWanted = 0;
  UINT32 ListA[8] = {};
  UINT32 ListB[8] = {};
  UINT8 ResetRequested = 0;
  UINT8 SendResult = 0;  // Result byte answered to SendConfirmation
  UINT32 Sent = 0;       // SendConfirmation messages answered with Result 0
  UINT8 LastValue = 0;   // the byte SendConfirmation carried
};

struct EngineUnconfiguration {
  UINT8 StartResult = 0;  // Result byte answered to StartUnconfiguration
  BOOLEAN Started = FALSE;
  EngineSequence<UINT8, 64> States;  // answered by GetUnconfigurationState; empty: 2
  BOOLEAN Finished = FALSE;          // a state 2 or 3 was answered; the configuration was cleared
};

constexpr UINT32 ENGINE_HASH_ROOM = 33;
constexpr UINT32 ENGINE_HASH_NAME_ROOM = 192;
struct EngineHashEntry {
  BOOLEAN InUse = FALSE;
  UINT32 Handle = 0;
  UINT32 Default = 0;  // nonzero: built in
  UINT32 State = 1;    // SetHashEntryState
  UINT8 Algorithm = 0;
  UINT8 Digest[64] = {};
  UINT16 NameLength = 0;  // as reported; only the first 33 bytes fit the reply
  UINT8 Name[ENGINE_HASH_NAME_ROOM] = {};
};

struct EngineHashTable {
  EngineHashEntry Entries[ENGINE_HASH_ROOM] = {
      {TRUE, 1, 1, 1, 2, {0x11, 0x22, 0x33}, 9, "BuiltIn-1"},
      {TRUE, 2, 1, 1, 3, {0x44, 0x55, 0x66}, 9, "BuiltIn-2"},
  };
  UINT32 NextHandle = 0x10;                   // handle of the next added entry
  UINT32 ReportedCount = ENGINE_NO_OVERRIDE;  // Count answered by EnumerateHashEntries
};

struct EngineHostConfiguration {
  BOOLEAN Begun = FALSE;
  BOOLEAN RefuseNestedBegin = TRUE;  // begin while begun answers EngineStatus 51
  UINT32 Begins = 0;
  UINT32 Ends = 0;
};

struct EngineProvisioning {
  UINT32 State = 0;                               // 0, 1 (in provisioning mode), 2 (provisioned)
  EngineSequence<UINT32, 64> ModeChangeStatuses;  // GetModeChangeStatus; empty: 0
  UINT32 Enters = 0;
  UINT32 Leaves = 0;
};

// Values that the Set* commands store, each with a flag that it was received.
struct EngineStoredSettings {
  BOOLEAN TextSet = FALSE;
  UINT16 TextLength = 0;
  UINT8 Text[224] = {};
  BOOLEAN WordSet = FALSE;
  UINT32 Word = 0;
  BOOLEAN ByteSet = FALSE;
  UINT32 Byte = 0;
  BOOLEAN OnOffSet = FALSE;
  UINT32 OnOff = 0;
  BOOLEAN TriStateSet = FALSE;
  UINT32 TriStateFirst = 0;
  UINT32 TriStateSecond = 0;
  BOOLEAN FlagPairSet = FALSE;
  UINT32 FlagBit0 = 0;
  UINT32 FlagBit1 = 0;
  BOOLEAN ServerAddressSet = FALSE;
  UINT16 ServerPort = 0;
  CHAR8 ServerAddress[46] = {};
  UINT16 ServerNameLength = 0;
  UINT8 ServerName[256] = {};
  BOOLEAN Ipv6Set = FALSE;
  UINT32 Ipv6Mode = 0;
  UINT8 Ipv6Settings[209] = {};  // the Ipv6Settings block as received
  BOOLEAN BinarySet = FALSE;
  UINT8 Binary[16] = {};
  BOOLEAN GuardedSwitchSet = FALSE;
  UINT32 GuardedSwitch = 0;
  BOOLEAN FqdnSet = FALSE;       // SetFqdnSettings replaced Network.Fqdn
  BOOLEAN WiredIpv4Set = FALSE;  // SetWiredIpv4Settings replaced Network.WiredIpv4
};

struct EngineFqdn {
  UINT32 Option1 = 0;
  UINT32 Option2 = 0;
  UINT32 HostLength = 6;
  UINT32 ReportedLength = ENGINE_NO_OVERRIDE;  // FqdnLength answered; default: the text's length
  CHAR8 Text[256] = "engine.example.com";
};

struct EngineWiredIpv4 {
  UINT32 Mode = 1;
  // Block offsets 4..23; the 32-bit value at block offset 12 (bytes 8..11 here) is the gateway.
  UINT8 Addresses[20] = {0x0A, 0x00, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8, 0xC0};
};

constexpr UINT32 ENGINE_IPV6_ENTRY_ROOM = 10;
struct EngineIpv6Entry {
  CHAR8 Address[46] = {};
  UINT32 Kind = 0;
};

struct EngineInterface {
  BOOLEAN Ipv4Present = FALSE;  // absent: EngineStatus 2501
  UINT32 Ipv4Address = 0;       // first octet in bits 31..24
  UINT32 DhcpFlag = 0;
  UINT32 Ipv6Status = ENGINE_CORE_STATUS_NO_INTERFACE;  // 0: present; else the EngineStatus answered
  CHAR8 Ipv6Gateway[46] = {};
  UINT32 Ipv6Count = 0;  // as reported; may exceed the 10 entries that fit the reply
  EngineIpv6Entry Ipv6Entries[ENGINE_IPV6_ENTRY_ROOM] = {};
};

struct EngineNetwork {
  EngineFqdn Fqdn;
  EngineWiredIpv4 WiredIpv4;
  EngineInterface Interfaces[2] = {
      {TRUE,
       0xC0A8000A,
       1,
       0,
       "FE80:0000:0000:0000:0000:0000:0000:0001",
       1,
       {{"FE80:0000:0000:0000:0211:22FF:FE33:4455", 1}}},
      {},
  };
};

constexpr UINT32 ENGINE_NAME_CHANGE_ROOM = 8;
struct EngineNameChange {
  BOOLEAN InUse = FALSE;
  UINT32 AfterStatusReads = 0;  // GetRemoteConnectionStatus reads before it applies
  UINT64 AfterMicros = 0;       // virtual time after the accepted open before it applies
  CHAR8 Name[256] = {};
};

struct EngineRemote {
  UINT32 RemoteAccessState = 2;
  EngineSequence<UINT32, 64> OpenStatuses;  // EngineStatus of successive opens; empty: 0
  UINT64 OpenBusyFor = 0;                   // opens answer 2 until this long after the first open
  UINT32 Opens = 0;
  UINT64 FirstOpenTime = 0;
  BOOLEAN Accepted = FALSE;  // an open was answered 0 or 2057
  UINT64 AcceptedTime = 0;
  // ConnectionState: 1 (connecting) while fewer than ConnectingReads status reads have been
  // answered or less than ConnectingFor has passed since the accepted open, then FinalState.
  UINT32 ConnectingReads = 0;
  UINT64 ConnectingFor = 0;
  UINT32 FinalState = 2;
  UINT32 StateBeforeOpen = 0;  // ConnectionState answered before any accepted open
  CHAR8 ServerName[256] = "presence.example.com";
  UINT32 ReportedNameLength = ENGINE_NO_OVERRIDE;  // default: the name's length
  EngineNameChange NameChanges[ENGINE_NAME_CHANGE_ROOM] = {};
  UINT32 StatusReads = 0;
  UINT32 Closes = 0;
  BOOLEAN Closed = FALSE;  // ConnectionState then answers 0
};

constexpr UINT32 ENGINE_CONSENT_STEP_ROOM = 32;
constexpr UINT32 ENGINE_IMAGE_ROOM = 8;
struct EngineConsentStep {
  UINT32 Id = 1;
  UINT32 Key = ENGINE_ANY_KEY;  // this step is answered only to a poll carrying this key
};

struct EngineImage {
  UINT32 Id = 0;                // 0: slot unused
  const UINT8 *Data = nullptr;  // owned by whoever set the state
  UINT32 Size = 0;
  UINT32 ReportedSize = ENGINE_NO_OVERRIDE;  // size answered by GetConsentImageInfo
  UINT32 ChunkLength = ENGINE_NO_OVERRIDE;   // length answered by every chunk (hostile tests)
};

struct EngineConsent {
  EngineConsentStep Steps[ENGINE_CONSENT_STEP_ROOM] = {};
  UINT32 StepCount = 0;  // 0: every poll answers 1
  UINT32 Next = 0;
  UINT32 CurrentId = 1;  // answered while the next step waits for its key
  EngineImage Images[ENGINE_IMAGE_ROOM] = {};
  UINT32 Polls = 0;
  UINT32 LastKey = 0;
  UINT32 LastShownId = 0;  // the id the last poll said was on screen
};

struct EngineCoreState {
  // EngineMessageProtocol.GetEngineMode / GetEngineStatus
  UINT32 Mode = 0;
  EFI_STATUS ModeCallStatus = EFI_SUCCESS;
  EngineSequence<UINT32, 64> Statuses;  // successive GetEngineStatus answers; empty: 0
  EFI_STATUS StatusCallStatus = EFI_SUCCESS;
  UINT32 StatusReads = 0;
  UINT32 ModeReads = 0;

  // Host requests
  UINT32 HostRequestWord = 0;
  UINT32 ClearedWord = 0;  // OR of every word that ClearHostRequests handed back
  UINT32 Clears = 0;
  UINT32 HostStatus = 0;  // last ReportHostStatus value
  UINT32 HostStatusReports = 0;
  EngineConfirmation Confirmation;
  EngineUnconfiguration Unconfiguration;

  // Settings by id, and the credential
  EngineSetting Settings[ENGINE_SETTING_ROOM] = {
      {0x00030005, 0x2}, {0x0003000A, 0x0}, {0x20, 0x4}, {0x21, 0x4}, {0x27, 0x4}, {0x7, 0x0},
  };
  UINT32 SettingCount = 6;
  EngineSwitchOn SwitchOn;
  UINT8 Credential[32] = {'E', 'n', 'g', 'i', 'n', 'e', '-', 'A', 'd', 'm', 'i', 'n', '1'};
  UINT8 CredentialLength = 13;
  UINT32 Verifies = 0;
  UINT32 VerifyRefusals = 0;
  UINT32 Changes = 0;
  UINT8 ChangeMismatchResult = 1;  // Result byte when ChangeCredential's current string is wrong

  // Management
  UINT32 FlagBits = 0;
  EngineHostConfiguration HostConfiguration;
  EngineProvisioning Provisioning;
  EngineHashTable Hashes;
  UINT32 SwitchGuard = 0;
  EngineStoredSettings Stored;
  EngineNetwork Network;
  EngineRemote Remote;
  EngineConsent Consent;

  // Requests the engine could not parse (wrong length, framing, code): a driver fault.
  UINT32 Malformed = 0;
};

// ---- Operations ----------------------------------------------------------------------------
// One kernel message: Buffer holds Length request bytes and has room for *ReceiveLength bytes.
// On success the reply is written over the request and *ReceiveLength set to its length.
// EFI_BUFFER_TOO_SMALL (nothing written) when the reply does not fit the room.
EFI_STATUS EngineCoreKernel(EngineCoreState *State, UINT8 *Buffer, UINT32 Length, UINT32 *ReceiveLength, UINT64 Now);
// One management command, framed as the transport carries it (12-byte header, payload).
EFI_STATUS EngineCoreManagement(EngineCoreState *State, UINT8 *Buffer, UINT32 SendLength, UINT32 *ReceiveLength,
                                UINT64 Now);
EFI_STATUS EngineCoreGetStatus(EngineCoreState *State, UINT32 *Status);
EFI_STATUS EngineCoreGetMode(EngineCoreState *State, UINT32 *Mode);

// The transport's addressing: kernel messages go to device 0, host 0, engine client 7;
// management commands to device 0 and the management client GUID.
BOOLEAN EngineCoreKernelTarget(UINT32 Device, UINT8 HostAddress, UINT8 EngineClientAddress);
BOOLEAN EngineCoreManagementTarget(UINT32 Device, const EFI_GUID *ClientGuid);

// Reply size (header included) of a known code, 0 for an unknown one.
UINT32 EngineCoreKernelReplySize(UINT32 Code);
UINT32 EngineCoreManagementReplySize(UINT32 Code);

// ---- The message table -----------------------------------------------------------------------
// One row per message that the engine answers: what it is, its layouts, its handler in the model
// and what it is for. The decoder of the records, mbsim's report, the scenario reader and the fuzz
// harness all read this table; adding a message is one row and its handler.
enum class EngineMessageKind : UINT8 { Kernel, Management };

// How a field of a request or a reply reads in the records.
enum class EngineFieldForm : UINT8 {
  Dec8,            // the byte at Offset, in decimal
  Dec16,           // the 16-bit value at Offset, in decimal
  Dec32,           // the 32-bit value at Offset, in decimal
  Hex32,           // the 32-bit value at Offset, as 0x...
  Ipv4,            // the 32-bit value at Offset as a dotted address, first octet in bits 31..24
  Bytes,           // Size bytes at Offset as hex digits
  Text,            // at most Size bytes of text at Offset, cut at the first NUL, quoted
  CountedText,     // Text of as many bytes as the 16-bit value at CountAt says, at most Size
  Secret,          // a credential at Offset (Size bytes of room), its length the byte at CountAt:
                   // shown as its length only, unless secrets are shown on purpose
  AnySet,          // "set" when any of the Size bytes at Offset is nonzero, else "zero"
  List32,          // as many 32-bit values at Offset as the 32-bit count at CountAt, at most Size
  Dec8UnlessFour,  // the byte at Offset, in decimal, shown only when it is not 4 (a data length)
  ResultHex,       // a kernel reply's Result byte, which is the answer itself: no "Result=" then
};

// Offsets count from the start of a kernel message, and from the payload of a management command
// (behind the 12-byte header of a request, behind EngineStatus in a reply).
struct EngineField {
  const CHAR8 *Name;
  EngineFieldForm Form;
  UINT16 Offset;
  UINT16 Size;     // Bytes, Text, CountedText, Secret, AnySet, List32
  UINT16 CountAt;  // CountedText, Secret, List32
};

struct EngineLayout {
  const EngineField *Fields = nullptr;
  UINT32 Count = 0;
};

// A request whose length depends on a 16-bit count in it: Base + the count at CountAt, with the
// count within MinCount..MaxCount.
struct EngineVariableLength {
  UINT32 Base = 0;
  UINT16 CountAt = 0;
  UINT16 MinCount = 0;
  UINT16 MaxCount = 0;
};

// A handler's answer: the kernel Result byte, or the EngineStatus and the reply payload's length
// (ENGINE_WHOLE_REPLY: all of it; counted only when EngineStatus is 0).
struct EngineAnswer {
  UINT32 Status;
  UINT32 PayloadBytes;
};
constexpr UINT32 ENGINE_WHOLE_REPLY = 0xFFFFFFFF;

// A kernel handler reads the whole request and fills the zeroed reply behind its header; a
// management handler reads the request payload and fills the zeroed reply payload.
using EngineHandler = EngineAnswer (*)(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64 Now);

struct EngineMessage {
  EngineMessageKind Kind;
  UINT32 Code;
  const CHAR8 *Name;
  UINT32 RequestBytes;  // header included; 0: Variable says
  UINT32 ReplyBytes;    // header included: the room the driver offers for the reply
  EngineHandler Handler;
  EngineLayout Request;
  EngineLayout Reply;
  const CHAR8 *Gloss;  // what the message is for, said beside its first use in mbsim's report
  EngineVariableLength Variable = {};
};

// The table, and the row of a code (null for a code the engine does not know).
const EngineMessage *EngineCoreMessages(UINT32 *Count);
const EngineMessage *EngineCoreFindMessage(EngineMessageKind Kind, UINT32 Code);

// Settings by id: Get answers 0 for an id never set.
UINT32 EngineCoreGetSetting(const EngineCoreState *State, UINT32 Id);
BOOLEAN EngineCoreHasSetting(const EngineCoreState *State, UINT32 Id);
BOOLEAN EngineCoreSetSetting(EngineCoreState *State, UINT32 Id, UINT32 Value);  // FALSE: table full

// Hash table: adds an entry (built in when Default != 0) and returns its handle, 0 when full.
UINT32 EngineCoreAddHash(EngineCoreState *State, UINT32 Default, UINT8 Algorithm, const UINT8 *Digest,
                         UINT32 DigestLength, const UINT8 *Name, UINT16 NameLength);
EngineHashEntry *EngineCoreFindHash(EngineCoreState *State, UINT32 Handle);
UINT32 EngineCoreHashCount(const EngineCoreState *State);

// The ConnectionState the engine would answer now (no read counted).
UINT32 EngineCoreConnectionState(const EngineCoreState *State, UINT64 Now);
