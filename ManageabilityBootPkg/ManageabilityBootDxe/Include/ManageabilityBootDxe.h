// SPDX-License-Identifier: BSD-2-Clause-Patent
// ManageabilityBootDxe: the driver's shared header. The GUIDs and layouts that other drivers
// produce or consume (protocols, HOBs, the policy block, the record store, the reset data) are
// ManageabilityBootPkg's public headers, included here; this header adds what is private to the
// driver: the engine message layouts, the driver-lifetime state and the operations that one
// subsystem calls in another.
#pragma once

#include "Library.h"

#include <Guid/GlobalReset.h>
#include <Guid/ManageabilityBootDxe.h>
#include <Guid/ManageabilityDxeConfig.h>
#include <Guid/ManageabilityHob.h>
#include <Protocol/BootUi.h>
#include <Protocol/EngineMessage.h>
#include <Protocol/EnginePci.h>
#include <Protocol/ManageabilityBootAction.h>
#include <Protocol/ManageabilityPolicy.h>
#include <Protocol/ManagementClient.h>
#include <Protocol/PlatformRecordStore.h>
#include <Protocol/Setting7Lock.h>

// The slots that the driver calls sit where the board's producers put them (slot times 8 bytes,
// compile-time constants).
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
static_assert(offsetof(EngineMessageProtocol, GetEngineStatus) == 7 * 8);
static_assert(offsetof(EngineMessageProtocol, GetEngineMode) == 8 * 8);
static_assert(offsetof(EnginePciProtocol, GetLocation) == 14 * 8);
static_assert(offsetof(PlatformRecordStoreProtocol, Read) == 2 * 8);
static_assert(offsetof(BootUiProtocol, ClearScreen) == 6 * 8);
// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)

#include "ProtocolBindings.h"

// ============================================================================================
// Engine PCI function (its default location: the PCDs PcdEngineDefaultSegment, ...Bus, ...Device)
// ============================================================================================
constexpr UINT32 ENGINE_FIRMWARE_STATUS1_REGISTER = 0x40;
constexpr UINT32 ENGINE_FIRMWARE_STATUS2_REGISTER = 0x48;
constexpr UINT32 ENGINE_FIRMWARE_STATUS3_REGISTER = 0x60;
constexpr UINT8 HOST_REQUESTS_PENDING = 1u << 3;  // low byte of EngineFirmwareStatus2
constexpr UINT32 ENGINE_STATUS_IGNORED_BITS = 0x180;

// ============================================================================================
// Engine kernel messages
// ============================================================================================
constexpr UINT8 ENGINE_CLIENT_ADDRESS = 7;
constexpr UINT32 KERNEL_HEADER_COMMAND_MASK = 0x7F00;
constexpr UINT32 KERNEL_HEADER_IS_RESPONSE = 0x8000;
constexpr UINT32 KERNEL_RESULT_LIMIT = 0x1000000;  // a valid header below this has Result 0

constexpr UINT32 KERNEL_GET_HOST_REQUESTS = 0x00000D00;
constexpr UINT32 KERNEL_REPORT_HOST_STATUS = 0x00000E00;
constexpr UINT32 KERNEL_CLEAR_HOST_REQUESTS = 0x00000F00;
constexpr UINT32 KERNEL_CHANGE_CREDENTIAL = 0x00000102;
constexpr UINT32 KERNEL_VERIFY_CREDENTIAL = 0x00000202;
constexpr UINT32 KERNEL_GET_ENGINE_SETTING = 0x00000203;
constexpr UINT32 KERNEL_SET_ENGINE_SETTING = 0x00000303;
constexpr UINT32 KERNEL_GET_CONFIRMATION_REQUEST = 0x000008FF;
constexpr UINT32 KERNEL_SEND_CONFIRMATION = 0x000009FF;
constexpr UINT32 KERNEL_START_UNCONFIGURATION = 0x00000DFF;
constexpr UINT32 KERNEL_GET_UNCONFIGURATION_STATE = 0x00000EFF;

constexpr UINT32 CHANGE_CREDENTIAL_BUFFER_SIZE = 76;
constexpr UINT32 VERIFY_CREDENTIAL_BUFFER_SIZE = 44;
constexpr UINT32 CREDENTIAL_MAX_LENGTH = 32;
constexpr UINT32 CONFIRMATION_REQUEST_SIZE = 66;

constexpr UINT32 SETTING_REMOTE_ASSISTANCE = 0x00030005;
constexpr UINT32 SETTING_CONSENT_IMAGE = 0x0003000A;
constexpr UINT32 SETTING_MANAGEABILITY_STATE = 0x00000020;
constexpr UINT32 SETTING_MANAGEABILITY_CONTROL = 0x00000021;
constexpr UINT32 SETTING_MANAGEABILITY_READY = 0x00000027;
constexpr UINT32 SETTING_7 = 0x00000007;

constexpr UINT32 HOST_STATUS_ACKNOWLEDGE = 0x1000;

// Each kernel message locates EngineMessageProtocol first and returns the lookup's status when it
// is missing. GetHostRequests, GetEngineSetting and GetUnconfigurationState return the
// transport's status: a response that they cannot use still gives EFI_SUCCESS and leaves the
// output as it was.
EFI_STATUS GetHostRequests(UINT32 *HostRequestWord);
// The two value messages: the response is not examined, only the transport's status returned.
EFI_STATUS ReportHostStatus(UINT32 Value);
EFI_STATUS ClearHostRequests(UINT32 HostRequestWord);
// Returns the engine's Result (0: changed); 5 for a length above 32, a null credential, a failed
// exchange or a reply that is not its response; the lookup's status (its low 32 bits, 5 when
// they are 0) when the lookup fails.
UINT32 ChangeCredential(UINT8 CurrentLength, const UINT8 *Current, UINT8 NewLength, const UINT8 *New);
// EFI_SUCCESS only for a successful response that does not refuse the credential, which is
// otherwise EFI_DEVICE_ERROR; EFI_INVALID_PARAMETER for a null credential or one above 32 bytes.
EFI_STATUS VerifyCredential(UINT8 Length, const UINT8 *Credential);
// The setting messages are sent only while the engine is in its normal mode: EFI_UNSUPPORTED
// otherwise, and also when the mode cannot be read.
EFI_STATUS GetEngineSetting(UINT32 SettingId, UINT32 *Value);
EFI_STATUS SetEngineSetting(UINT32 SettingId, UINT32 Value);
// Copies the 66-byte request (a ConfirmationRequest) to Reply only from a successful response;
// EFI_DEVICE_ERROR for a failed exchange or any other response.
EFI_STATUS GetConfirmationRequest(UINT8 *Reply);
// Sends the user's confirmation; EFI_DEVICE_ERROR unless the engine's response is successful.
EFI_STATUS SendConfirmation();
// EFI_DEVICE_ERROR unless the engine's response is successful.
EFI_STATUS StartUnconfiguration();
// The state is the Result byte of any valid response; EFI_UNSUPPORTED outside the normal mode.
EFI_STATUS GetUnconfigurationState(UINT8 *State);
// The credential operations on a buffer that the caller provides (76 and 44 bytes), so that a
// test can read the buffer after the call; the public operations pass a local.
UINT32 ChangeCredentialInBuffer(UINT8 *Buffer, UINT8 CurrentLength, const UINT8 *Current, UINT8 NewLength,
                                const UINT8 *New);
EFI_STATUS VerifyCredentialInBuffer(UINT8 *Buffer, UINT8 Length, const UINT8 *Credential);

// ============================================================================================
// Management commands
// ============================================================================================
constexpr UINT32 MANAGEMENT_COMMAND_VERSION = 0x00000101;
constexpr UINT32 MANAGEMENT_REPLY_BIT = 0x00800000;
constexpr UINT32 MANAGEMENT_HEADER_SIZE = 12;
constexpr UINT32 MANAGEMENT_REQUEST_PAYLOAD = 12;  // request payload offset in the buffer
constexpr UINT32 MANAGEMENT_REPLY_PAYLOAD = 16;    // reply payload offset, behind EngineStatus
constexpr UINT32 MANAGEMENT_ENGINE_STATUS_OFFSET = 12;
// Framing arithmetic for commands built in place: SendLength and ReceiveLength from the payload
// sizes, and the buffer offset of 32-bit payload word Index of a request or of a reply.
constexpr UINT32 ManagementSendLength(UINT32 PayloadBytes) { return MANAGEMENT_HEADER_SIZE + PayloadBytes; }
constexpr UINT32 ManagementReceiveLength(UINT32 PayloadBytes) { return MANAGEMENT_REPLY_PAYLOAD + PayloadBytes; }
constexpr UINT32 ManagementRequestWord(UINT32 Index) { return MANAGEMENT_REQUEST_PAYLOAD + 4 * Index; }
constexpr UINT32 ManagementReplyWord(UINT32 Index) { return MANAGEMENT_REPLY_PAYLOAD + 4 * Index; }

constexpr UINT32 CMD_GET_WIRED_IPV4_SETTINGS = 0x04000006;
constexpr UINT32 CMD_SET_WIRED_IPV4_SETTINGS = 0x04000007;
constexpr UINT32 CMD_GET_PROVISIONING_STATE = 0x04000011;
constexpr UINT32 CMD_SET_FLAG_PAIR = 0x04000014;
constexpr UINT32 CMD_ENUMERATE_HASH_ENTRIES = 0x0400002C;
constexpr UINT32 CMD_GET_HASH_ENTRY = 0x0400002D;
constexpr UINT32 CMD_SET_TEXT_SETTING = 0x0400002F;
constexpr UINT32 CMD_SET_WORD_SETTING = 0x04000032;
constexpr UINT32 CMD_SET_HASH_ENTRY_STATE = 0x04000037;
constexpr UINT32 CMD_ADD_HASH_ENTRY = 0x04000038;
constexpr UINT32 CMD_DELETE_HASH_ENTRY = 0x04000039;
constexpr UINT32 CMD_SET_GUARDED_SWITCH = 0x0400003A;
constexpr UINT32 CMD_OPEN_REMOTE_CONNECTION = 0x04000044;
constexpr UINT32 CMD_CLOSE_REMOTE_CONNECTION = 0x04000045;
constexpr UINT32 CMD_GET_REMOTE_CONNECTION_STATUS = 0x04000046;
constexpr UINT32 CMD_GET_IPV4_INTERFACE_SETTINGS = 0x04000048;
constexpr UINT32 CMD_SET_BYTE_SETTING = 0x0400004B;
constexpr UINT32 CMD_SET_SERVER_ADDRESS = 0x0400004F;
constexpr UINT32 CMD_GET_IPV6_INTERFACE_SETTINGS = 0x04000052;
constexpr UINT32 CMD_SET_IPV6_SETTINGS = 0x04000054;
constexpr UINT32 CMD_GET_FQDN_SETTINGS = 0x04000056;
constexpr UINT32 CMD_SET_FQDN_SETTINGS = 0x04000057;
constexpr UINT32 CMD_GET_FLAG_BITS = 0x04000058;
constexpr UINT32 CMD_LEAVE_PROVISIONING_MODE = 0x0400005E;
constexpr UINT32 CMD_ENTER_PROVISIONING_MODE = 0x04000062;
constexpr UINT32 CMD_GET_MODE_CHANGE_STATUS = 0x04000068;
constexpr UINT32 CMD_CONTROL_HOST_CONFIGURATION = 0x0400006A;
constexpr UINT32 CMD_SET_TRI_STATE_PAIR = 0x0400006C;
constexpr UINT32 CMD_SET_ON_OFF_SETTING = 0x0400006E;
constexpr UINT32 CMD_GET_SWITCH_GUARD = 0x04000075;
constexpr UINT32 CMD_POLL_CONSENT_SCREEN = 0x04000077;
constexpr UINT32 CMD_GET_CONSENT_IMAGE_INFO = 0x04000078;
constexpr UINT32 CMD_GET_CONSENT_IMAGE_CHUNK = 0x04000079;
constexpr UINT32 CMD_SET_BINARY_SETTING = 0x04000083;

// EngineStatus values that callers single out.
constexpr UINT32 ENGINE_STATUS_NETWORK_NOT_READY = 2;
constexpr UINT32 ENGINE_STATUS_INTERFACE_DISABLED = 16;
constexpr UINT32 ENGINE_STATUS_ALREADY_PROVISIONING = 49;
constexpr UINT32 ENGINE_STATUS_CONFIGURATION_BEGUN = 51;
constexpr UINT32 ENGINE_STATUS_REMOTE_CONFIG_MISSING = 2057;
constexpr UINT32 ENGINE_STATUS_IPV6_NOTHING = 2066;
constexpr UINT32 ENGINE_STATUS_IPV6_UNAVAILABLE = 2500;
constexpr UINT32 ENGINE_STATUS_NO_INTERFACE = 2501;

constexpr UINT32 HASH_HANDLE_ROOM = 33;
constexpr UINT32 HASH_NAME_ROOM = 33;
constexpr UINT32 IPV6_ENTRY_ROOM = 10;
constexpr UINT32 ADDRESS_TEXT_SIZE = 46;
constexpr UINT32 FQDN_TEXT_SIZE = 256;
constexpr UINT32 SERVER_NAME_ROOM = 256;
constexpr UINT32 TEXT_SETTING_MAX = 224;
constexpr UINT32 HASH_ADD_NAME_ROOM = 192;        // name room of the AddHashEntry request
constexpr UINT32 CONSENT_IMAGE_CHUNK_MAX = 1024;  // byte count of one GetConsentImageChunk

#pragma pack(push, 1)
struct WiredIpv4Settings {
  UINT32 Mode;
  UINT8 Addresses[20];  // value of WiredIpv4Parameters; bytes 8..11 are the default gateway
  UINT8 Rest[194];      // the 16-bit value at block offset 24 stays 0
};
static_assert(sizeof(WiredIpv4Settings) == 218);

struct Ipv4InterfaceSettings {
  UINT32 Unused0;
  UINT32 Address;
  UINT32 DhcpFlag;
  UINT8 Unused12[8];
};
static_assert(sizeof(Ipv4InterfaceSettings) == 20);

struct Ipv6AddressEntry {
  CHAR8 Address[ADDRESS_TEXT_SIZE];
  UINT32 Kind;
  UINT8 Unused[4];
};
struct Ipv6InterfaceSettings {
  CHAR8 Addresses[3][ADDRESS_TEXT_SIZE];  // the first is the default gateway
  UINT32 Count;
  Ipv6AddressEntry Entries[IPV6_ENTRY_ROOM];
};
static_assert(sizeof(Ipv6InterfaceSettings) == 682);

struct Ipv6Settings {
  UINT32 Value1;
  UINT32 Value2;
  UINT8 Bytes[17];
  CHAR8 Addresses[4][ADDRESS_TEXT_SIZE];
};
static_assert(sizeof(Ipv6Settings) == 209);

struct FqdnSettings {
  UINT32 Option1;
  UINT32 Option2;
  UINT8 Zero[8];
  UINT32 HostLength;
  UINT16 FqdnLength;
  CHAR8 Text[FQDN_TEXT_SIZE];
};
static_assert(sizeof(FqdnSettings) == 278);

struct HashEntry {
  UINT32 Default;
  UINT32 Unused;
  UINT8 Digest[64];
  UINT8 Algorithm;
  UINT16 NameLength;
  UINT8 Name[HASH_NAME_ROOM];
};
static_assert(sizeof(HashEntry) == 108);

struct RemoteConnectionStatus {
  UINT32 RemoteAccessState;
  UINT32 ConnectionState;
  UINT32 Unused;
  UINT16 NameLength;
  CHAR8 ServerName[SERVER_NAME_ROOM];
};
static_assert(sizeof(RemoteConnectionStatus) == 270);

struct ConfirmationRequest {
  UINT8 ConfirmationWanted;
  UINT8 ListA[32];  // eight u32
  UINT8 ListB[32];  // eight u32
  UINT8 ResetRequested;
};
static_assert(sizeof(ConfirmationRequest) == CONFIRMATION_REQUEST_SIZE);

struct ProvisioningContext {
  UINT8 Found;
  UINT8 *RecordBuffer;
  UINT32 RecordBytes;
  EFI_FILE_PROTOCOL *File;
};
static_assert(sizeof(ProvisioningContext) == 21);
#pragma pack(pop)

// Writes the header over Buffer's first 12 bytes, sends SendLength bytes and receives the reply
// into the same Buffer (ReceiveLength bytes of room). EFI_INVALID_PARAMETER for a null Buffer,
// less than 16 bytes of room or less than the header to send; the lookup's or the transport's
// failure as it stands; EFI_ABORTED for a reply whose Command or Length does not fit, or whose
// EngineStatus is not 0 (ManagementRefusal tells these apart).
EFI_STATUS SendManagementCommand(VOID *Buffer, UINT32 CommandCode, UINT32 SendLength, UINT32 ReceiveLength);
// The EngineStatus of a refusal: nonzero only when SendManagementCommand gave EFI_ABORTED for a
// reply whose header checks out. Success, a failure before any reply and a damaged reply give 0,
// which no caller takes for a refusal it singles out.
UINT32 ManagementRefusal(EFI_STATUS Status, const VOID *Buffer, UINT32 CommandCode, UINT32 ReceiveLength);

// Commands built in place. SendManagementBytes and SendManagementWords send the payload (at most
// 213 bytes, 53 words) and expect no reply payload; EngineStatus (may be null) receives the
// ManagementRefusal of the exchange. QueryManagementWord sends Count words, offers ReplyBytes (4
// to 212) of reply room and reads the first reply word; ReadManagementWord is its form without
// request payload and with one reply word. Value is written only on success.
EFI_STATUS SendManagementBytes(UINT32 CommandCode, const UINT8 *Payload, UINT32 PayloadBytes, UINT32 *EngineStatus);
EFI_STATUS SendManagementWords(UINT32 CommandCode, const UINT32 *Words, UINT32 Count, UINT32 *EngineStatus);
EFI_STATUS QueryManagementWord(UINT32 CommandCode, const UINT32 *Words, UINT32 Count, UINT32 ReplyBytes, UINT32 *Value);
EFI_STATUS ReadManagementWord(UINT32 CommandCode, UINT32 *Value);

// The command functions return SendManagementCommand's status, EFI_INVALID_PARAMETER for a null
// pointer, and write their output only on success unless said otherwise.
EFI_STATUS GetWiredIpv4Settings(WiredIpv4Settings *Settings);
// EFI_INVALID_PARAMETER, nothing sent, when the 16-bit value at block offset 24 is not 0.
EFI_STATUS SetWiredIpv4Settings(const WiredIpv4Settings *Settings);
EFI_STATUS GetProvisioningState(UINT32 *State);
EFI_STATUS GetModeChangeStatus(UINT32 *Value);
// Handles has room for 33; EFI_BUFFER_TOO_SMALL, nothing copied, when the reply lists more.
EFI_STATUS EnumerateHashEntries(UINT32 *Count, UINT32 *Handles);
// EFI_BUFFER_TOO_SMALL, nothing copied, when the reply's NameLength exceeds the 33-byte name field;
// the name bytes beyond NameLength are left as they were.
EFI_STATUS GetHashEntry(UINT32 Handle, HashEntry *Entry);
// EFI_INVALID_PARAMETER for a null Text or one longer than 224 bytes.
EFI_STATUS SetTextSetting(UINT16 Length, const UINT8 *Text);
// Sends the digest bytes of the Algorithm (16, 20, 32 or 48 bytes for 0 to 3, none for any
// other); EFI_INVALID_PARAMETER for a null pointer or a name longer than 192 bytes.
EFI_STATUS AddHashEntry(UINT32 Flag, const UINT8 *Digest, UINT8 Algorithm, UINT16 NameLength, const UINT8 *Name);
// Copies the server name up to its first zero or NameLength, always terminated, and sets
// NameLength to the length of the reply's name up to its first zero (at most 256);
// EFI_BUFFER_TOO_SMALL, nothing copied, for a NameLength of 256 or more.
EFI_STATUS GetRemoteConnectionStatus(RemoteConnectionStatus *Status);
// EFI_NO_MEDIA when the engine refuses with status 2501 (no such interface); a null Settings
// makes the call a probe whether the interface exists.
EFI_STATUS GetIpv4InterfaceSettings(Ipv4InterfaceSettings *Settings, UINT32 Interface);
// AddressText: the 46-byte address field as it stands; EFI_INVALID_PARAMETER for a null pointer
// or a name longer than 256 bytes.
EFI_STATUS SetServerAddress(UINT16 Port, const CHAR8 *AddressText, UINT16 NameLength, const UINT8 *Name);
// EFI_NOT_STARTED when the engine refuses with status 2500, 2501 or 2066 (no IPv6 on the
// interface); EFI_BUFFER_TOO_SMALL, nothing copied, for a Count above 10.
EFI_STATUS GetIpv6InterfaceSettings(UINT32 Interface, Ipv6InterfaceSettings *Settings);
// Zero-fills the block from FqdnLength onwards before the command, also when it then fails.
EFI_STATUS GetFqdnSettings(FqdnSettings *Settings);
// Sends the block with FqdnLength set to the text's length within its 256-byte field.
EFI_STATUS SetFqdnSettings(const FqdnSettings *Settings);

// ============================================================================================
// Boot UI (client side). Each call locates BootUiProtocol afresh; a missing protocol skips the
// call, and the operations whose result callers examine then return the lookup's status.
// ============================================================================================
VOID BootUiPrepareScreen(BOOLEAN HandBack);
VOID BootUiShowMessage(UINT32 MessageId);
VOID BootUiShowError(UINT32 ErrorCode);
// Shows ErrorCode when Status is an error; gives Status back either way.
EFI_STATUS ShowErrorIfFailed(EFI_STATUS Status, UINT32 ErrorCode);
VOID BootUiClearScreen();
// Reads the key pressed, if any, without waiting: KEY_NONE when there is none.
EFI_STATUS BootUiReadKey(UINT32 *KeyCode);
EFI_STATUS BootUiDrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height);
EFI_STATUS BootUiGetScreenResolution(UINT16 *First, UINT16 *Second);

// ============================================================================================
// Platform services: post codes, status codes, the busy wait, trace output
// ============================================================================================
// Not PostCodeLib's PostCode: a function of the driver's own (C++ linkage), so it never meets a
// platform's PostCodeLib. The delays are TimerLib's MicroSecondDelay.
// Writes the low 16 bits of Value to the post code port and sends it as a trace line; returns
// Value.
UINT32 PostCode(UINT32 Value);
// Reports progress and error codes only: EFI_UNSUPPORTED for any other type, after
// ExitBootServices or while the status code protocol cannot be found; else the protocol's status.
EFI_STATUS ReportStatusCodeValue(UINT32 Type, UINT32 Value);

struct TraceHandle;
struct TraceOutputOps {
  EFI_STATUS (*Init)(TraceHandle *Handle, const UINT32 *PlatformData);
  VOID (*Release)(TraceHandle *Handle);
  VOID (*WriteMessage)(TraceHandle *Handle, const UINT8 *Program, const UINT8 *Record);
  VOID (*WriteHeader)(TraceHandle *Handle, UINT32 Value);
  VOID (*Write32At18)(TraceHandle *Handle, UINT32 Value);
  VOID (*Write8)(TraceHandle *Handle, UINT8 Value);
  VOID (*Write16)(TraceHandle *Handle, UINT16 Value);
  VOID (*Write32)(TraceHandle *Handle, UINT32 Value);
  VOID (*Write64)(TraceHandle *Handle, UINT64 Value);
  VOID (*Write8At10)(TraceHandle *Handle, UINT8 Value);
  VOID (*EndMessage)(TraceHandle *Handle);
  VOID *PlatformData;
};
struct TraceHandle {
  TraceOutputOps *Ops;
  UINT32 Flags;
  UINT32 Tag;
  EFI_GUID Origin;
  UINT32 Master;
  UINT32 Channel;
  UINT64 WindowAddress;
};

// Formats a line (at most 255 characters) and sends it as one trace message, when the trace
// control byte turns tracing on and a trace window exists; otherwise nothing is written.
// Line ends, here and in the console's AsciiPrint, are "%a" arguments: every PrintLib copies
// an argument as it stands, while MdePkg's BasePrintLib turns "\n" and "\n\r" in a format
// into "\r\n".
VOID EFIAPI TraceString(const CHAR8 *Format, ...);
// The driver's trace handle, made on the first call (from pool, or the static one when the pool
// has no room); null while the handle has no trace window, which then stays so for the boot.
TraceHandle *GetTraceHandle();
// Builds the string message (origin GUID when the tag asks for it, length, text) and the write
// program for it, and hands both to the handle's WriteMessage.
VOID WriteTraceString(TraceHandle *Handle, UINT16 Length, const CHAR8 *Text);
// The default WriteMessage: the header, then each step of Program (operation, Record offset,
// count) up to its end step, then the end of the message. Unknown operations are skipped.
VOID RunWriteProgram(TraceHandle *Handle, const UINT8 *Program, const UINT8 *Record);

// ============================================================================================
// Driver-lifetime state. Constant-initialised, so a simulated boot can start afresh by
// assigning a default-constructed value.
// ============================================================================================
struct ManageabilityGlobals {
  BOOLEAN UnconfigurationDone = FALSE;
  UINT32 LastShownConsentImageId = 0;
  BOOLEAN ShowWaitBanner = TRUE;
  EFI_STATUS_CODE_PROTOCOL *StatusCodeProtocol = nullptr;
  TraceHandle *Trace = nullptr;
  TraceOutputOps StaticTraceOps = {};
  TraceHandle StaticTraceHandle = {};
};
extern constinit ManageabilityGlobals gManageability;

// ============================================================================================
// Driver core
// ============================================================================================
// The INF's ENTRY_POINT: ManageabilityBootDxeEntry behind the entry point's signature.
extern "C" EFI_STATUS EFIAPI ManageabilityBootDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// EFI_UNSUPPORTED, nothing installed, when the engine function is absent, its firmware is not
// the type served, the policy HOB does not enable manageability or the engine does not become
// ready. Otherwise installs the boot-action protocol and the boot UI notify; a failed notify
// registration undoes both and is returned.
EFI_STATUS ManageabilityBootDxeEntry();
// TRUE when the engine function's firmware status 3 names the firmware type that the driver
// serves; FALSE when it or the function at the default location reads all ones.
BOOLEAN CheckEngineFirmwareType();
// TRUE when the engine, in its normal mode, is ready, or becomes ready within 20 reads half a
// second apart after it reported starting or recovering; FALSE on any failed read or without
// EngineMessageProtocol.
BOOLEAN WaitForEngineReady();
// The engine function's location from EnginePciProtocol (its SMM form in SMM), or the default
// PCD when the protocol is missing or does not answer. A nonzero segment is asked for twice and
// the second answer used.
UINT64 GetEngineSegmentNumber();
UINT64 GetEngineBusNumber();
UINT64 GetEngineDeviceNumber();

// The boot-action protocol's function: the unconfiguration check, the engine's queued requests,
// then provisioning or remote assistance as the policy block allows; a boot action flag set on
// the way ends in RequestGlobalReset. Without the policy block only the post codes, the status
// codes and PrepareScreen remain.
VOID EFIAPI RunBootActions();
// Finds the driver's block (gManageabilityDxeConfigGuid) in the configuration block table.
// EFI_INVALID_PARAMETER for a null pointer; EFI_NOT_FOUND when no block has the GUID, or a block
// header, with the flag byte behind it, would lie beyond TableLength.
EFI_STATUS FindConfigBlock(const UINT8 *Table, const UINT8 **Block);
// Action 0 begins and 1 ends the engine's host-configuration bracket. EFI_ALREADY_STARTED when
// the engine refuses because a configuration has begun; every failure of either is shown.
EFI_STATUS BracketHostConfiguration(UINT32 Action);
// Writes the engine's two flag bits (zeros when the engine does not answer) to the platform
// record store when its Read fails; nothing when the store is missing or reads back.
VOID SyncEngineFlagsRecord();
// Resets the platform with the platform-specific reset data; does not return on a platform
// whose ResetSystem resets.
VOID RequestGlobalReset();

// ============================================================================================
// Engine requests at boot
// ============================================================================================
constexpr UINT32 HOST_REQUEST_CONFIRMATION = 0x002;
constexpr UINT32 HOST_REQUEST_UNCONFIGURATION = 0x080;
constexpr UINT32 HOST_REQUEST_CONSENT_IMAGE = 0x100;
constexpr UINT32 HOST_REQUEST_RESET = 0x200;
constexpr UINT32 BOOT_ACTION_UNCONFIGURATION_NEEDS_RESET = 0x01;
constexpr UINT32 BOOT_ACTION_CONFIRMATION_SENT = 0x04;
constexpr UINT32 BOOT_ACTION_CONFIRMATION_NEEDS_RESET = 0x08;
constexpr UINT32 BOOT_ACTION_ENGINE_ASKED_RESET = 0x20;

// Serves the requests in the engine's host request word (unconfiguration wait, confirmation,
// consent image when FeaturesEnabled, reset), ORs BOOT_ACTION_* flags into BootActionFlags (any
// one set resets the platform), then clears the requests read and acknowledges. EFI_SUCCESS
// unless BootActionFlags is null; a failed request read counts as no request.
EFI_STATUS HandlePendingEngineRequests(BOOLEAN FeaturesEnabled, UINT32 *BootActionFlags);
// Asks the user when the engine wants a confirmation and sends it on Enter; the status of the
// request read or of the sending when either fails, else EFI_SUCCESS.
EFI_STATUS HandleConfirmationRequest(UINT32 *BootActionFlags);
// Shows the confirmation messages (the lists' ones only when a list has a nonzero word) and
// waits for Enter: TRUE on Enter, FALSE on a failed key read or a null list.
BOOLEAN AskUserConfirmation(const UINT8 *ListA, const UINT8 *ListB);

// The boot UI notify and RunBootActions' first step, run once per boot: when the policy block
// asks for it, unconfigures the engine and then resets the platform, whatever the outcome.
VOID EFIAPI UnconfigureOnRequest(EFI_EVENT Event, VOID *Context);
// EFI_SUCCESS when the engine finishes (state 2 or 3), EFI_ABORTED when it reports failure,
// EFI_TIMEOUT after 61 polls a second apart, EFI_DEVICE_ERROR when it will not start; a failed
// state read is shown and returned.
EFI_STATUS RunUnconfiguration();

// Polls the engine for its consent screens, draws each new image and passes the user's keys on,
// until the engine's end id or its answer to Escape (EFI_SUCCESS). EFI_DEVICE_ERROR when a poll,
// the screen size, an image or its drawing fails; a failed key read or lookup returns its status.
EFI_STATUS ShowConsentScreen();
// Fetches image ImageId and decodes it into a pool buffer of Width x Height pixels that the
// caller frees. EFI_ABORTED when a query fails; EFI_INVALID_PARAMETER for a size of 0, beyond
// what the screen can show or shorter than the headers; EFI_OUT_OF_RESOURCES for a side above
// 16384 or no pool; EFI_DEVICE_ERROR when the scratch row cannot be had; the decoder's failure.
EFI_STATUS FetchConsentImage(UINT16 ScreenValue1, UINT16 ScreenValue2, UINT32 ImageId, UINT32 *Width, UINT32 *Height,
                             UINT32 **Pixels);
// Decodes the bottom-up RLE4 rows straight into screen order: the data's first row lands in the
// last row of Pixels, so the buffer is ready for DrawImage, top row first. EFI_ABORTED for a run
// beyond the row's end, a row ended short, delta or absolute mode, an end of bitmap before the
// last row, or data that runs out first.
EFI_STATUS DecodeRle4Rows(UINT32 *Pixels, const UINT8 *Data, UINT32 DataLength, UINT32 Width, UINT32 Height,
                          const UINT8 *ColourTable);

// ============================================================================================
// Provisioning from removable media
// ============================================================================================
// Looks on the USB file systems, in the firmware's order, for a provisioning file with a valid
// header and a record to run; TRUE with the file and the record held in Context.
BOOLEAN FindProvisioningFile(ProvisioningContext *Context);
// Runs the held record inside the host-configuration bracket and consumes it in the file
// (ConsumeRecord); the file and the record (wiped) are released on every path.
VOID RunProvisioning(ProvisioningContext *Context);
// Reads the file's header and its size; FALSE on a null pointer, a short read or file
// information that cannot be had.
BOOLEAN ReadProvisioningHeader(EFI_FILE_PROTOCOL *File, UINT8 *Header, UINT64 *FileSize);
// Loads the record that the header names into a pool buffer held by Context; FALSE, nothing
// held, for a header that fails its check, no pool or a short read.
BOOLEAN LoadNextRecord(EFI_FILE_PROTOCOL *File, ProvisioningContext *Context);
// Writes the slot back cleared and advances the header's consumed count, unless the header
// cannot be read or has no record left, the record is still pending, the file keeps its records
// or the slot no longer matches the record held.
VOID ConsumeRecord(ProvisioningContext *Context, const UINT8 *WorkingRecord);
// Runs the record once the user consents (EFI_SUCCESS, nothing done, otherwise) and writes it
// back, no longer pending, when the run completes. RecordBytes: the size of the buffer that the
// caller holds; the interpreter never reads or writes beyond it. EFI_ABORTED for a record that
// fails its check; EFI_OUT_OF_RESOURCES; or the status with which a step ended the run.
EFI_STATUS ApplyProvisioningRecord(UINT8 *Record, UINT32 RecordBytes);

// Shows ErrorCode and waits for a key; after 10 failed key reads in a row it stops waiting.
VOID ShowErrorAndWait(UINT32 ErrorCode);
// ShowErrorAndWait(ErrorCode) when Status is an error; gives Status back either way.
EFI_STATUS ShowErrorAndWaitIfFailed(EFI_STATUS Status, UINT32 ErrorCode);
// Text (46 bytes of room) gets the address, stored least significant byte first, as dotted
// decimal or as eight groups of four hex digits; EFI_ABORTED for a null pointer.
EFI_STATUS FormatIpAddress(CHAR8 *Text, const UINT8 *Address, BOOLEAN Ipv6);
// TRUE when the lock HOB exists or the lock protocol is installed.
BOOLEAN IsSetting7Locked();
// The entry handlers take the whole entry. Each returns EFI_INVALID_PARAMETER for a null entry,
// EFI_ABORTED for a value that fails its check, and the failing command's status, each failure
// shown with its error.
// Sets the guarded switch unless the engine's guard is locked (EFI_SUCCESS, nothing sent).
EFI_STATUS ApplyGuardedSwitch(const UINT8 *Entry);
// Deletes, or sets the state of, each hash entry that is not a default.
EFI_STATUS ApplyAddedHashAction(const UINT8 *Entry);
// Sets the state of each default hash entry.
EFI_STATUS ApplyDefaultHashState(const UINT8 *Entry);
// Sends the IPv6 settings; an engine without the interface is no failure.
EFI_STATUS ApplyIpv6Config(const UINT8 *Entry);
// Value 1 sets EnterFlag for the interpreter; any other value leaves provisioning mode when the
// engine is in it and waits for the mode change, a change that stays pending being no failure.
EFI_STATUS ApplyProvisioningModeRequest(const UINT8 *Entry, UINT8 *EnterFlag);

// ============================================================================================
// Remote assistance
// ============================================================================================
// Opens the engine's connection, waiting for the network while the user lets it, then shows the
// network status or follows the connection, as the engine's remote-access state says.
// EFI_SUCCESS when the user gives up the wait or the interface is disabled; EFI_DEVICE_ERROR,
// shown, for a refusal or a failure without one; a failed status query, shown, returns its
// status; EFI_UNSUPPORTED for a state that has nothing to show or a connection without its
// remote-access configuration.
EFI_STATUS RunRemoteAssistance();
// One second of the network wait (the banner first when due): TRUE to ask the engine again,
// FALSE when the user aborts (Escape, then Escape at the prompt that follows) or key reads fail
// (shown).
BOOLEAN WaitForNetwork(UINT32 *FailedReads);
// Follows the connection while the engine connects, then lets the user keep or close it.
// EFI_INVALID_PARAMETER for a null Status; a failed state read (shown) or failing key reads
// return their status; a close that fails is shown and returned.
EFI_STATUS ConnectToPresenceServer(RemoteConnectionStatus *Status);
// Shows the FQDN and both interfaces' addresses and waits for Enter; a failed FQDN query is
// shown and returned, a failed key read returned.
EFI_STATUS ShowNetworkStatus();
// Shows the interface's IPv4 block: nothing for an interface that does not exist, a cleared
// block when the query fails.
VOID ShowIpv4Status(UINT32 Interface);
// Shows the interface's IPv6 addresses: nothing when it has no IPv6, an error when the query
// fails.
VOID ShowIpv6Status(UINT32 Interface);
