// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine: its PCI function's registers, the kernel messages (EngineMessageProtocol), the
// management commands (ManagementClientProtocol) with their layouts, and the host-configuration
// bracket built on them.
#pragma once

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

// Action 0 begins and 1 ends the engine's host-configuration bracket. EFI_ALREADY_STARTED when
// the engine refuses because a configuration has begun; every failure of either is shown.
EFI_STATUS BracketHostConfiguration(UINT32 Action);
