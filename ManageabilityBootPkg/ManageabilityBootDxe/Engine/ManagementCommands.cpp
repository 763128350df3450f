// SPDX-License-Identifier: BSD-2-Clause-Patent
// The management commands that have a function of their own: several callers use them or their
// reply needs unpacking. Each builds its request in a zero-filled local, sends it through
// SendManagementCommand and copies out only what the reply's own limits allow.
#include "Engine/Engine.h"

namespace {

// Buffer room for a command: the larger of what the request writes and what the reply fills.
constexpr UINT32 Room(UINT32 RequestBytes, UINT32 ReceiveLength) {
  return RequestBytes > ReceiveLength ? RequestBytes : ReceiveLength;
}

constexpr UINT32 REPLY_STATUS_ONLY = ManagementReceiveLength(0);
constexpr UINT32 REPLY_ONE_WORD = ManagementReceiveLength(4);

// A block's bytes, for copies at fixed offsets into packed structures.
template <typename T>
UINT8 *BytesOf(T *Block) {
  return reinterpret_cast<UINT8 *>(Block);
}
template <typename T>
const UINT8 *BytesOf(const T *Block) {
  return reinterpret_cast<const UINT8 *>(Block);
}

// GetHashEntry: the reply payload is a HashEntry.
constexpr UINT32 HASH_ENTRY_ALGORITHM = offsetof(HashEntry, Algorithm);
constexpr UINT32 HASH_ENTRY_NAME_LENGTH = offsetof(HashEntry, NameLength);
constexpr UINT32 HASH_ENTRY_NAME = offsetof(HashEntry, Name);

// AddHashEntry request payload.
constexpr UINT32 ADD_HASH_FLAG = 0;
constexpr UINT32 ADD_HASH_DIGEST = 4;
constexpr UINT32 ADD_HASH_ALGORITHM = 68;
constexpr UINT32 ADD_HASH_NAME_LENGTH = 69;
constexpr UINT32 ADD_HASH_NAME = 71;
constexpr UINT32 ADD_HASH_SEND_LENGTH = ManagementSendLength(ADD_HASH_NAME + HASH_ADD_NAME_ROOM);
static_assert(ADD_HASH_SEND_LENGTH == 275);
// Digest bytes per algorithm; any other algorithm carries none.
constexpr UINT8 DIGEST_BYTES[] = {16, 20, 32, 48};

// SetTextSetting request payload: 16-bit length, then the text.
constexpr UINT32 TEXT_SETTING_LENGTH = 0;
constexpr UINT32 TEXT_SETTING_TEXT = 2;

// SetServerAddress request payload.
constexpr UINT32 SERVER_PORT = 0;
constexpr UINT32 SERVER_ADDRESS_TEXT = 2;
constexpr UINT32 SERVER_NAME_LENGTH = 48;
constexpr UINT32 SERVER_NAME = 50;
constexpr UINT32 SERVER_ADDRESS_SEND_LENGTH = ManagementSendLength(SERVER_NAME + SERVER_NAME_ROOM);
static_assert(SERVER_ADDRESS_SEND_LENGTH == 318);

// RemoteConnectionStatus: the first 12 bytes are three 32-bit values in both forms.
constexpr UINT32 CONNECTION_VALUES_BYTES = offsetof(RemoteConnectionStatus, NameLength);
constexpr UINT32 CONNECTION_NAME_LENGTH = offsetof(RemoteConnectionStatus, NameLength);
constexpr UINT32 CONNECTION_NAME = offsetof(RemoteConnectionStatus, ServerName);

// Ipv6InterfaceSettings: the 138-byte head of three address texts, Count, then the entries.
constexpr UINT32 IPV6_HEAD_BYTES = offsetof(Ipv6InterfaceSettings, Count);
constexpr UINT32 IPV6_ENTRIES = offsetof(Ipv6InterfaceSettings, Entries);
static_assert(IPV6_HEAD_BYTES == 138 && IPV6_ENTRIES == 142 && sizeof(Ipv6AddressEntry) == 54);

// FqdnSettings.
constexpr UINT32 FQDN_LENGTH = offsetof(FqdnSettings, FqdnLength);
constexpr UINT32 FQDN_TEXT = offsetof(FqdnSettings, Text);
static_assert(FQDN_LENGTH == 20 && FQDN_TEXT == 22);

// WiredIpv4Settings: the 16-bit value at block offset 24 lengthens the request.
constexpr UINT32 WIRED_EXTENSION = offsetof(WiredIpv4Settings, Rest);
constexpr UINT32 WIRED_SEND_LENGTH = 228;

// The getters whose reply payload is one fixed block: the command goes without payload and, on
// success only, the block is copied out whole.
template <typename T>
EFI_STATUS ReadReplyBlock(UINT32 CommandCode, T *Block) {
  constexpr UINT32 ReceiveLength = ManagementReceiveLength(sizeof(T));
  alignas(4) UINT8 Buffer[ReceiveLength] = {};
  const EFI_STATUS Status = SendManagementCommand(Buffer, CommandCode, ManagementSendLength(0), ReceiveLength);
  if (EFI_ERROR(Status)) return Status;
  CopyMem(Block, Buffer + MANAGEMENT_REPLY_PAYLOAD, sizeof(T));
  return Status;
}

}  // namespace

EFI_STATUS GetWiredIpv4Settings(WiredIpv4Settings *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  return ReadReplyBlock(CMD_GET_WIRED_IPV4_SETTINGS, Settings);
}

EFI_STATUS SetWiredIpv4Settings(const WiredIpv4Settings *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  // The value at offset 24 would make the request longer than the block itself; the driver
  // always leaves it 0 and its meaning otherwise is the engine's, so a nonzero value is refused.
  if (ReadUnaligned16(BytesOf(Settings) + WIRED_EXTENSION) != 0) return EFI_INVALID_PARAMETER;
  constexpr UINT32 RequestBytes = ManagementSendLength(sizeof(WiredIpv4Settings));
  alignas(4) UINT8 Buffer[Room(RequestBytes, REPLY_STATUS_ONLY)] = {};
  CopyMem(Buffer + MANAGEMENT_REQUEST_PAYLOAD, Settings, sizeof(WiredIpv4Settings));
  return SendManagementCommand(Buffer, CMD_SET_WIRED_IPV4_SETTINGS, WIRED_SEND_LENGTH, REPLY_STATUS_ONLY);
}

EFI_STATUS GetProvisioningState(UINT32 *State) { return ReadManagementWord(CMD_GET_PROVISIONING_STATE, State); }

EFI_STATUS GetModeChangeStatus(UINT32 *Value) { return ReadManagementWord(CMD_GET_MODE_CHANGE_STATUS, Value); }

EFI_STATUS EnumerateHashEntries(UINT32 *Count, UINT32 *Handles) {
  if (Count == nullptr || Handles == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 ReceiveLength = ManagementReceiveLength(4 + 4 * HASH_HANDLE_ROOM);
  static_assert(ReceiveLength == 152);
  alignas(4) UINT8 Buffer[ReceiveLength] = {};
  EFI_STATUS Status = SendManagementCommand(Buffer, CMD_ENUMERATE_HASH_ENTRIES, ManagementSendLength(0), ReceiveLength);
  if (EFI_ERROR(Status)) return Status;
  // The reply and the caller's array have room for 33 handles; a larger Count is refused
  // before anything is copied.
  UINT32 Listed = ReadUnaligned32(Buffer + ManagementReplyWord(0));
  if (Listed > HASH_HANDLE_ROOM) return EFI_BUFFER_TOO_SMALL;
  *Count = Listed;
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): Listed <= HASH_HANDLE_ROOM: fits.
  CopyMem(Handles, Buffer + ManagementReplyWord(1), Listed * 4);
  return Status;
}

EFI_STATUS GetHashEntry(UINT32 Handle, HashEntry *Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 ReceiveLength = ManagementReceiveLength(sizeof(HashEntry));
  alignas(4) UINT8 Buffer[ReceiveLength] = {};
  WriteUnaligned32(Buffer + ManagementRequestWord(0), Handle);
  EFI_STATUS Status = SendManagementCommand(Buffer, CMD_GET_HASH_ENTRY, ManagementSendLength(4), ReceiveLength);
  if (EFI_ERROR(Status)) return Status;

  const UINT8 *Reply = Buffer + MANAGEMENT_REPLY_PAYLOAD;
  UINT16 NameLength = ReadUnaligned16(Reply + HASH_ENTRY_NAME_LENGTH);
  // The name field holds 33 bytes; a longer name is refused before anything is copied.
  if (NameLength > HASH_NAME_ROOM) return EFI_BUFFER_TOO_SMALL;
  UINT8 *Out = BytesOf(Entry);
  CopyMem(Out, Reply, HASH_ENTRY_ALGORITHM);
  CopyMem(Out + HASH_ENTRY_NAME, Reply + HASH_ENTRY_NAME, NameLength);
  WriteUnaligned16(Out + HASH_ENTRY_NAME_LENGTH, NameLength);
  Out[HASH_ENTRY_ALGORITHM] = Reply[HASH_ENTRY_ALGORITHM];
  return Status;
}

EFI_STATUS SetTextSetting(UINT16 Length, const UINT8 *Text) {
  if (Text == nullptr || Length > TEXT_SETTING_MAX) return EFI_INVALID_PARAMETER;
  constexpr UINT32 RequestBytes = ManagementSendLength(TEXT_SETTING_TEXT + TEXT_SETTING_MAX);
  alignas(4) UINT8 Buffer[Room(RequestBytes, REPLY_STATUS_ONLY)] = {};
  UINT8 *Payload = Buffer + MANAGEMENT_REQUEST_PAYLOAD;
  WriteUnaligned16(Payload + TEXT_SETTING_LENGTH, Length);
  CopyMem(Payload + TEXT_SETTING_TEXT, Text, Length);
  return SendManagementCommand(Buffer, CMD_SET_TEXT_SETTING, ManagementSendLength(TEXT_SETTING_TEXT + Length),
                               REPLY_STATUS_ONLY);
}

EFI_STATUS AddHashEntry(UINT32 Flag, const UINT8 *Digest, UINT8 Algorithm, UINT16 NameLength, const UINT8 *Name) {
  if (Digest == nullptr || Name == nullptr || NameLength > HASH_ADD_NAME_ROOM) return EFI_INVALID_PARAMETER;
  alignas(4) UINT8 Buffer[Room(ADD_HASH_SEND_LENGTH, REPLY_ONE_WORD)] = {};
  UINT8 *Payload = Buffer + MANAGEMENT_REQUEST_PAYLOAD;
  WriteUnaligned32(Payload + ADD_HASH_FLAG, Flag);
  if (Algorithm < sizeof(DIGEST_BYTES)) CopyMem(Payload + ADD_HASH_DIGEST, Digest, DIGEST_BYTES[Algorithm]);
  Payload[ADD_HASH_ALGORITHM] = Algorithm;
  WriteUnaligned16(Payload + ADD_HASH_NAME_LENGTH, NameLength);
  CopyMem(Payload + ADD_HASH_NAME, Name, NameLength);
  return SendManagementCommand(Buffer, CMD_ADD_HASH_ENTRY, ADD_HASH_SEND_LENGTH, REPLY_ONE_WORD);
}

EFI_STATUS GetRemoteConnectionStatus(RemoteConnectionStatus *Status) {
  if (Status == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 ReceiveLength = ManagementReceiveLength(sizeof(RemoteConnectionStatus));
  alignas(4) UINT8 Buffer[ReceiveLength] = {};
  EFI_STATUS Result =
      SendManagementCommand(Buffer, CMD_GET_REMOTE_CONNECTION_STATUS, ManagementSendLength(0), ReceiveLength);
  if (EFI_ERROR(Result)) return Result;

  const UINT8 *Reply = Buffer + MANAGEMENT_REPLY_PAYLOAD;
  UINT16 NameLength = ReadUnaligned16(Reply + CONNECTION_NAME_LENGTH);
  // Room must remain for the terminating zero within the 256-byte name field.
  if (NameLength >= SERVER_NAME_ROOM) return EFI_BUFFER_TOO_SMALL;
  UINT8 *Out = BytesOf(Status);
  CopyMem(Out, Reply, CONNECTION_VALUES_BYTES);
  const UINT8 *Name = Reply + CONNECTION_NAME;
  UINT32 Copied = 0;
  while (Copied < NameLength && Name[Copied] != 0) {
    Out[CONNECTION_NAME + Copied] = Name[Copied];
    Copied++;
  }
  Out[CONNECTION_NAME + Copied] = 0;
  UINTN TerminatedLength = AsciiStrnLenS(reinterpret_cast<const CHAR8 *>(Name), SERVER_NAME_ROOM);
  WriteUnaligned16(Out + CONNECTION_NAME_LENGTH, static_cast<UINT16>(TerminatedLength));
  return Result;
}

EFI_STATUS GetIpv4InterfaceSettings(Ipv4InterfaceSettings *Settings, UINT32 Interface) {
  constexpr UINT32 ReceiveLength = ManagementReceiveLength(sizeof(Ipv4InterfaceSettings));
  alignas(4) UINT8 Buffer[ReceiveLength] = {};
  WriteUnaligned32(Buffer + ManagementRequestWord(0), Interface);
  EFI_STATUS Status =
      SendManagementCommand(Buffer, CMD_GET_IPV4_INTERFACE_SETTINGS, ManagementSendLength(4), ReceiveLength);
  if (ManagementRefusal(Status, Buffer, CMD_GET_IPV4_INTERFACE_SETTINGS, ReceiveLength) == ENGINE_STATUS_NO_INTERFACE) {
    return EFI_NO_MEDIA;
  }
  if (EFI_ERROR(Status)) return Status;
  // A null output makes the call a probe whether the interface exists.
  if (Settings != nullptr) CopyMem(Settings, Buffer + MANAGEMENT_REPLY_PAYLOAD, sizeof(Ipv4InterfaceSettings));
  return Status;
}

EFI_STATUS SetServerAddress(UINT16 Port, const CHAR8 *AddressText, UINT16 NameLength, const UINT8 *Name) {
  if (AddressText == nullptr || Name == nullptr || NameLength > SERVER_NAME_ROOM) return EFI_INVALID_PARAMETER;
  alignas(4) UINT8 Buffer[Room(SERVER_ADDRESS_SEND_LENGTH, REPLY_STATUS_ONLY)] = {};
  UINT8 *Payload = Buffer + MANAGEMENT_REQUEST_PAYLOAD;
  WriteUnaligned16(Payload + SERVER_PORT, Port);
  CopyMem(Payload + SERVER_ADDRESS_TEXT, AddressText, ADDRESS_TEXT_SIZE);
  WriteUnaligned16(Payload + SERVER_NAME_LENGTH, NameLength);
  CopyMem(Payload + SERVER_NAME, Name, NameLength);
  return SendManagementCommand(Buffer, CMD_SET_SERVER_ADDRESS, SERVER_ADDRESS_SEND_LENGTH, REPLY_STATUS_ONLY);
}

EFI_STATUS GetIpv6InterfaceSettings(UINT32 Interface, Ipv6InterfaceSettings *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 ReceiveLength = ManagementReceiveLength(sizeof(Ipv6InterfaceSettings));
  alignas(4) UINT8 Buffer[ReceiveLength] = {};
  WriteUnaligned32(Buffer + ManagementRequestWord(0), Interface);
  EFI_STATUS Status =
      SendManagementCommand(Buffer, CMD_GET_IPV6_INTERFACE_SETTINGS, ManagementSendLength(4), ReceiveLength);
  const UINT32 Refusal = ManagementRefusal(Status, Buffer, CMD_GET_IPV6_INTERFACE_SETTINGS, ReceiveLength);
  if (Refusal == ENGINE_STATUS_IPV6_UNAVAILABLE || Refusal == ENGINE_STATUS_NO_INTERFACE ||
      Refusal == ENGINE_STATUS_IPV6_NOTHING) {
    return EFI_NOT_STARTED;
  }
  if (EFI_ERROR(Status)) return Status;

  const UINT8 *Reply = Buffer + MANAGEMENT_REPLY_PAYLOAD;
  UINT32 Count = ReadUnaligned32(Reply + IPV6_HEAD_BYTES);
  if (Count > IPV6_ENTRY_ROOM) return EFI_BUFFER_TOO_SMALL;
  UINT8 *Out = BytesOf(Settings);
  CopyMem(Out, Reply, IPV6_HEAD_BYTES);
  WriteUnaligned32(Out + IPV6_HEAD_BYTES, Count);
  CopyMem(Out + IPV6_ENTRIES, Reply + IPV6_ENTRIES, Count * sizeof(Ipv6AddressEntry));
  return Status;
}

EFI_STATUS GetFqdnSettings(FqdnSettings *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  ZeroMem(BytesOf(Settings) + FQDN_LENGTH, sizeof(FqdnSettings) - FQDN_LENGTH);
  return ReadReplyBlock(CMD_GET_FQDN_SETTINGS, Settings);
}

EFI_STATUS SetFqdnSettings(const FqdnSettings *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 SendLength = ManagementSendLength(sizeof(FqdnSettings));
  alignas(4) UINT8 Buffer[Room(SendLength, REPLY_STATUS_ONLY)] = {};
  UINT8 *Payload = Buffer + MANAGEMENT_REQUEST_PAYLOAD;
  CopyMem(Payload, Settings, sizeof(FqdnSettings));
  // The text's own length, counted within its field: a text without a zero gives 256.
  UINTN TextLength = AsciiStrnLenS(reinterpret_cast<const CHAR8 *>(Payload + FQDN_TEXT), FQDN_TEXT_SIZE);
  WriteUnaligned16(Payload + FQDN_LENGTH, static_cast<UINT16>(TextLength));
  return SendManagementCommand(Buffer, CMD_SET_FQDN_SETTINGS, SendLength, REPLY_STATUS_ONLY);
}
