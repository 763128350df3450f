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

EFI_STATUS GetHostRequests(UINT32 *HostRequestWord);
EFI_STATUS ReportHostStatus(UINT32 Value);
EFI_STATUS ClearHostRequests(UINT32 HostRequestWord);
UINT32 ChangeCredential(UINT8 CurrentLength, const UINT8 *Current, UINT8 NewLength, const UINT8 *New);
EFI_STATUS VerifyCredential(UINT8 Length, const UINT8 *Credential);
EFI_STATUS GetEngineSetting(UINT32 SettingId, UINT32 *Value);
EFI_STATUS SetEngineSetting(UINT32 SettingId, UINT32 Value);
EFI_STATUS GetConfirmationRequest(UINT8 *Reply);  // 66 bytes
EFI_STATUS SendConfirmation();
EFI_STATUS StartUnconfiguration();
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

EFI_STATUS GetWiredIpv4Settings(WiredIpv4Settings *Settings);
EFI_STATUS SetWiredIpv4Settings(const WiredIpv4Settings *Settings);
EFI_STATUS GetProvisioningState(UINT32 *State);
EFI_STATUS GetModeChangeStatus(UINT32 *Value);
EFI_STATUS EnumerateHashEntries(UINT32 *Count, UINT32 *Handles);  // Handles: room for 33
EFI_STATUS GetHashEntry(UINT32 Handle, HashEntry *Entry);
EFI_STATUS SetTextSetting(UINT16 Length, const UINT8 *Text);
EFI_STATUS AddHashEntry(UINT32 Flag, const UINT8 *Digest, UINT8 Algorithm, UINT16 NameLength, const UINT8 *Name);
EFI_STATUS GetRemoteConnectionStatus(RemoteConnectionStatus *Status);
EFI_STATUS GetIpv4InterfaceSettings(Ipv4InterfaceSettings *Settings, UINT32 Interface);
EFI_STATUS SetServerAddress(UINT16 Port, const CHAR8 *AddressText, UINT16 NameLength, const UINT8 *Name);
EFI_STATUS GetIpv6InterfaceSettings(UINT32 Interface, Ipv6InterfaceSettings *Settings);
EFI_STATUS GetFqdnSettings(FqdnSettings *Settings);
EFI_STATUS SetFqdnSettings(const FqdnSettings *Settings);

// ============================================================================================
// Boot UI (client side). Each call locates BootUiProtocol afresh; a missing protocol skips the
// call, and the operations whose result callers examine then return the lookup's status.
// ============================================================================================
VOID BootUiPrepareScreen(BOOLEAN HandBack);
VOID BootUiShowMessage(UINT32 MessageId);
VOID BootUiShowError(UINT32 ErrorCode);
VOID BootUiClearScreen();
EFI_STATUS BootUiReadKey(UINT32 *KeyCode);
EFI_STATUS BootUiDrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height);
EFI_STATUS BootUiGetScreenResolution(UINT16 *First, UINT16 *Second);

// ============================================================================================
// Platform services: post codes, status codes, the busy wait, trace output
// ============================================================================================
// Not PostCodeLib's PostCode: a function of the driver's own (C++ linkage), so it never meets a
// platform's PostCodeLib. The delays are TimerLib's MicroSecondDelay.
UINT32 PostCode(UINT32 Value);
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

VOID EFIAPI TraceString(const CHAR8 *Format, ...);
TraceHandle *GetTraceHandle();
VOID WriteTraceString(TraceHandle *Handle, UINT16 Length, const CHAR8 *Text);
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
EFI_STATUS ManageabilityBootDxeEntry();
BOOLEAN CheckEngineFirmwareType();
BOOLEAN WaitForEngineReady();
UINT64 GetEngineSegmentNumber();
UINT64 GetEngineBusNumber();
UINT64 GetEngineDeviceNumber();

VOID EFIAPI RunBootActions();
EFI_STATUS FindConfigBlock(const UINT8 *Table, const UINT8 **Block);
EFI_STATUS BracketHostConfiguration(UINT32 Action);
VOID SyncEngineFlagsRecord();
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

EFI_STATUS HandlePendingEngineRequests(BOOLEAN FeaturesEnabled, UINT32 *BootActionFlags);
EFI_STATUS HandleConfirmationRequest(UINT32 *BootActionFlags);
BOOLEAN AskUserConfirmation(const UINT8 *ListA, const UINT8 *ListB);

VOID EFIAPI UnconfigureOnRequest(EFI_EVENT Event, VOID *Context);
EFI_STATUS RunUnconfiguration();

EFI_STATUS ShowConsentScreen();
EFI_STATUS FetchConsentImage(UINT16 ScreenValue1, UINT16 ScreenValue2, UINT32 ImageId, UINT32 *Width, UINT32 *Height,
                             UINT32 **Pixels);
// Decodes the bottom-up RLE4 rows straight into screen order: the data's first row lands in the
// last row of Pixels, so the buffer is ready for DrawImage, top row first.
EFI_STATUS DecodeRle4Rows(UINT32 *Pixels, const UINT8 *Data, UINT32 DataLength, UINT32 Width, UINT32 Height,
                          const UINT8 *ColourTable);

// ============================================================================================
// Provisioning from removable media
// ============================================================================================
BOOLEAN FindProvisioningFile(ProvisioningContext *Context);
VOID RunProvisioning(ProvisioningContext *Context);
BOOLEAN ReadProvisioningHeader(EFI_FILE_PROTOCOL *File, UINT8 *Header, UINT64 *FileSize);
BOOLEAN LoadNextRecord(EFI_FILE_PROTOCOL *File, ProvisioningContext *Context);
VOID ConsumeRecord(ProvisioningContext *Context, const UINT8 *WorkingRecord);
// RecordBytes: the size of the buffer that the caller holds; the interpreter never reads or
// writes beyond it.
EFI_STATUS ApplyProvisioningRecord(UINT8 *Record, UINT32 RecordBytes);

VOID ShowErrorAndWait(UINT32 ErrorCode);
EFI_STATUS FormatIpAddress(CHAR8 *Text, const UINT8 *Address, BOOLEAN Ipv6);
BOOLEAN IsSetting7Locked();
EFI_STATUS ApplyGuardedSwitch(const UINT8 *Entry);
EFI_STATUS ApplyAddedHashAction(const UINT8 *Entry);
EFI_STATUS ApplyDefaultHashState(const UINT8 *Entry);
EFI_STATUS ApplyIpv6Config(const UINT8 *Entry);
EFI_STATUS ApplyProvisioningModeRequest(const UINT8 *Entry, UINT8 *EnterFlag);

// ============================================================================================
// Remote assistance
// ============================================================================================
EFI_STATUS RunRemoteAssistance();
BOOLEAN WaitForNetwork(UINT32 *FailedReads);
EFI_STATUS ConnectToPresenceServer(RemoteConnectionStatus *Status);
EFI_STATUS ShowNetworkStatus();
VOID ShowIpv4Status(UINT32 Interface);
VOID ShowIpv6Status(UINT32 Interface);
