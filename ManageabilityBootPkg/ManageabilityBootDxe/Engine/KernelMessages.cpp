// SPDX-License-Identifier: BSD-2-Clause-Patent
// Engine kernel messages: short fixed-layout requests to the engine's kernel client (address 7)
// through EngineMessageProtocol.SendAndReceive, answered in the same buffer.
#include "Guards.h"
#include "Engine/Engine.h"

namespace {

// One message: its request header, the bytes sent and the room offered for the reply. The
// buffer holds the larger of the two, since the reply is written over the request.
struct KernelMessage {
  UINT32 Header;
  UINT32 RequestBytes;
  UINT32 Capacity;
  constexpr UINT32 BufferBytes() const { return RequestBytes > Capacity ? RequestBytes : Capacity; }
};

constexpr KernelMessage GET_HOST_REQUESTS = {KERNEL_GET_HOST_REQUESTS, 4, 8};
constexpr KernelMessage REPORT_HOST_STATUS = {KERNEL_REPORT_HOST_STATUS, 8, 4};
constexpr KernelMessage CLEAR_HOST_REQUESTS = {KERNEL_CLEAR_HOST_REQUESTS, 8, 4};
constexpr KernelMessage CHANGE_CREDENTIAL = {KERNEL_CHANGE_CREDENTIAL, CHANGE_CREDENTIAL_BUFFER_SIZE, 8};
constexpr KernelMessage VERIFY_CREDENTIAL = {KERNEL_VERIFY_CREDENTIAL, VERIFY_CREDENTIAL_BUFFER_SIZE, 12};
constexpr KernelMessage GET_ENGINE_SETTING = {KERNEL_GET_ENGINE_SETTING, 8, 13};
constexpr KernelMessage SET_ENGINE_SETTING = {KERNEL_SET_ENGINE_SETTING, 13, 8};
constexpr KernelMessage GET_CONFIRMATION_REQUEST = {KERNEL_GET_CONFIRMATION_REQUEST, 4, 70};
constexpr KernelMessage SEND_CONFIRMATION = {KERNEL_SEND_CONFIRMATION, 5, 4};
constexpr KernelMessage START_UNCONFIGURATION = {KERNEL_START_UNCONFIGURATION, 4, 4};
constexpr KernelMessage GET_UNCONFIGURATION_STATE = {KERNEL_GET_UNCONFIGURATION_STATE, 4, 4};

static_assert(CHANGE_CREDENTIAL.BufferBytes() == CHANGE_CREDENTIAL_BUFFER_SIZE);
static_assert(VERIFY_CREDENTIAL.BufferBytes() == VERIFY_CREDENTIAL_BUFFER_SIZE);
static_assert(GET_CONFIRMATION_REQUEST.Capacity - 4 == CONFIRMATION_REQUEST_SIZE);

// Request and response field offsets.
constexpr UINT32 HOST_REQUEST_WORD_OFFSET = 4;
constexpr UINT32 VALUE_OFFSET = 4;
constexpr UINT32 VALUE_MESSAGE_BYTES = 8;
static_assert(REPORT_HOST_STATUS.BufferBytes() == VALUE_MESSAGE_BYTES &&
              CLEAR_HOST_REQUESTS.BufferBytes() == VALUE_MESSAGE_BYTES);
constexpr UINT32 SETTING_ID_OFFSET = 4;
constexpr UINT32 SETTING_DATA_LENGTH_OFFSET = 8;
constexpr UINT32 SETTING_VALUE_OFFSET = 9;
constexpr UINT8 SETTING_DATA_LENGTH = 4;
constexpr UINT32 CONFIRMATION_VALUE_OFFSET = 4;
constexpr UINT32 CONFIRMATION_REPLY_OFFSET = 4;
constexpr UINT32 CHANGE_CURRENT_LENGTH_OFFSET = 10;
constexpr UINT32 CHANGE_CURRENT_OFFSET = 11;
constexpr UINT32 CHANGE_NEW_LENGTH_OFFSET = 43;
constexpr UINT32 CHANGE_NEW_OFFSET = 44;
constexpr UINT32 VERIFY_LENGTH_OFFSET = 11;
constexpr UINT32 VERIFY_STRING_OFFSET = 12;
constexpr UINT32 VERIFY_REFUSAL_OFFSET = 8;
constexpr UINT32 VERIFY_REFUSED = 1;
constexpr UINT32 RESULT_SHIFT = 24;

// ChangeCredential's own failure number for bad arguments, a failed transport or a reply that
// is not a response to it.
constexpr UINT32 CHANGE_CREDENTIAL_FAILED = 5;

// The setting messages and the unconfiguration-state query are sent only in the normal mode.
BOOLEAN EngineInNormalMode(EngineMessageProtocol *Protocol) {
  UINT32 Mode = 0;
  return !EFI_ERROR(Protocol->GetEngineMode(&Mode)) && Mode == 0;
}

// Zero-fills the whole buffer and sets the header; the caller adds the request fields.
VOID BeginMessage(UINT8 *Buffer, const KernelMessage &Message) {
  ZeroMem(Buffer, Message.BufferBytes());
  WriteUnaligned32(Buffer, Message.Header);
}

EFI_STATUS Exchange(EngineMessageProtocol *Protocol, UINT8 *Buffer, const KernelMessage &Message) {
  UINT32 ReceiveLength = Message.Capacity;
  return Protocol->SendAndReceive(0, Buffer, Message.RequestBytes, &ReceiveLength, 0, ENGINE_CLIENT_ADDRESS);
}

// The command and the response bit must match; the group is never compared.
BOOLEAN IsValidResponse(const UINT8 *Buffer, const KernelMessage &Message) {
  UINT32 Header = ReadUnaligned32(Buffer);
  return (Header & KERNEL_HEADER_COMMAND_MASK) == (Message.Header & KERNEL_HEADER_COMMAND_MASK) &&
         (Header & KERNEL_HEADER_IS_RESPONSE) != 0;
}

BOOLEAN IsSuccessfulResponse(const UINT8 *Buffer, const KernelMessage &Message) {
  return IsValidResponse(Buffer, Message) && ReadUnaligned32(Buffer) < KERNEL_RESULT_LIMIT;
}

// For the messages that succeed only on a valid response with Result 0.
EFI_STATUS ExchangeForSuccess(EngineMessageProtocol *Protocol, UINT8 *Buffer, const KernelMessage &Message) {
  if (EFI_ERROR(Exchange(Protocol, Buffer, Message)) || !IsSuccessfulResponse(Buffer, Message)) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// ReportHostStatus and ClearHostRequests: the header and one 32-bit value at offset 4; the
// response is not examined.
EFI_STATUS SendValueMessage(const KernelMessage &Message, UINT32 Value) {
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Buffer[VALUE_MESSAGE_BYTES];
  BeginMessage(Buffer, Message);
  WriteUnaligned32(Buffer + VALUE_OFFSET, Value);
  return Exchange(Protocol, Buffer, Message);
}

}  // namespace

EFI_STATUS GetHostRequests(UINT32 *HostRequestWord) {
  if (HostRequestWord == nullptr) return EFI_INVALID_PARAMETER;
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Buffer[GET_HOST_REQUESTS.BufferBytes()];
  BeginMessage(Buffer, GET_HOST_REQUESTS);
  Status = Exchange(Protocol, Buffer, GET_HOST_REQUESTS);
  if (!EFI_ERROR(Status) && IsSuccessfulResponse(Buffer, GET_HOST_REQUESTS)) {
    *HostRequestWord = ReadUnaligned32(Buffer + HOST_REQUEST_WORD_OFFSET);
  }
  return Status;
}

EFI_STATUS ReportHostStatus(UINT32 Value) { return SendValueMessage(REPORT_HOST_STATUS, Value); }

EFI_STATUS ClearHostRequests(UINT32 HostRequestWord) { return SendValueMessage(CLEAR_HOST_REQUESTS, HostRequestWord); }

UINT32 ChangeCredentialInBuffer(UINT8 *Buffer, UINT8 CurrentLength, const UINT8 *Current, UINT8 NewLength,
                                const UINT8 *New) {
  if (Buffer == nullptr) return CHANGE_CREDENTIAL_FAILED;
  // The buffer carries both secrets and the engine's reply: it reads zero on every return.
  WipeGuard Wipe(Buffer, CHANGE_CREDENTIAL_BUFFER_SIZE);
  if (Current == nullptr || New == nullptr || CurrentLength > CREDENTIAL_MAX_LENGTH ||
      NewLength > CREDENTIAL_MAX_LENGTH) {
    return CHANGE_CREDENTIAL_FAILED;
  }

  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) {
    // The lookup's code in 32 bits; an error whose low half is 0 must still read as failure.
    UINT32 Code = static_cast<UINT32>(Status);
    return Code != 0 ? Code : CHANGE_CREDENTIAL_FAILED;
  }

  BeginMessage(Buffer, CHANGE_CREDENTIAL);
  Buffer[CHANGE_CURRENT_LENGTH_OFFSET] = CurrentLength;
  if (CurrentLength != 0) CopyMem(Buffer + CHANGE_CURRENT_OFFSET, Current, CurrentLength);
  Buffer[CHANGE_NEW_LENGTH_OFFSET] = NewLength;
  if (NewLength != 0) CopyMem(Buffer + CHANGE_NEW_OFFSET, New, NewLength);

  if (EFI_ERROR(Exchange(Protocol, Buffer, CHANGE_CREDENTIAL)) || !IsValidResponse(Buffer, CHANGE_CREDENTIAL)) {
    return CHANGE_CREDENTIAL_FAILED;
  }
  return ReadUnaligned32(Buffer) >> RESULT_SHIFT;
}

UINT32 ChangeCredential(UINT8 CurrentLength, const UINT8 *Current, UINT8 NewLength, const UINT8 *New) {
  UINT8 Buffer[CHANGE_CREDENTIAL_BUFFER_SIZE];
  return ChangeCredentialInBuffer(Buffer, CurrentLength, Current, NewLength, New);
}

EFI_STATUS VerifyCredentialInBuffer(UINT8 *Buffer, UINT8 Length, const UINT8 *Credential) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The buffer carries the secret and the engine's reply: it reads zero on every return.
  WipeGuard Wipe(Buffer, VERIFY_CREDENTIAL_BUFFER_SIZE);
  if (Credential == nullptr || Length > CREDENTIAL_MAX_LENGTH) return EFI_INVALID_PARAMETER;

  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  BeginMessage(Buffer, VERIFY_CREDENTIAL);
  Buffer[VERIFY_LENGTH_OFFSET] = Length;
  if (Length != 0) CopyMem(Buffer + VERIFY_STRING_OFFSET, Credential, Length);

  if (EFI_ERROR(ExchangeForSuccess(Protocol, Buffer, VERIFY_CREDENTIAL)) ||
      ReadUnaligned32(Buffer + VERIFY_REFUSAL_OFFSET) == VERIFY_REFUSED) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VerifyCredential(UINT8 Length, const UINT8 *Credential) {
  UINT8 Buffer[VERIFY_CREDENTIAL_BUFFER_SIZE];
  return VerifyCredentialInBuffer(Buffer, Length, Credential);
}

EFI_STATUS GetEngineSetting(UINT32 SettingId, UINT32 *Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;
  if (!EngineInNormalMode(Protocol)) return EFI_UNSUPPORTED;

  UINT8 Buffer[GET_ENGINE_SETTING.BufferBytes()];
  BeginMessage(Buffer, GET_ENGINE_SETTING);
  WriteUnaligned32(Buffer + SETTING_ID_OFFSET, SettingId);
  Status = Exchange(Protocol, Buffer, GET_ENGINE_SETTING);
  // A refused request still succeeds; the caller's value then stays as it was.
  if (!EFI_ERROR(Status) && IsSuccessfulResponse(Buffer, GET_ENGINE_SETTING)) {
    *Value = ReadUnaligned32(Buffer + SETTING_VALUE_OFFSET);
  }
  return Status;
}

EFI_STATUS SetEngineSetting(UINT32 SettingId, UINT32 Value) {
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;
  if (!EngineInNormalMode(Protocol)) return EFI_UNSUPPORTED;

  UINT8 Buffer[SET_ENGINE_SETTING.BufferBytes()];
  BeginMessage(Buffer, SET_ENGINE_SETTING);
  WriteUnaligned32(Buffer + SETTING_ID_OFFSET, SettingId);
  Buffer[SETTING_DATA_LENGTH_OFFSET] = SETTING_DATA_LENGTH;
  WriteUnaligned32(Buffer + SETTING_VALUE_OFFSET, Value);
  return Exchange(Protocol, Buffer, SET_ENGINE_SETTING);
}

EFI_STATUS GetConfirmationRequest(UINT8 *Reply) {
  if (Reply == nullptr) return EFI_INVALID_PARAMETER;
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Buffer[GET_CONFIRMATION_REQUEST.BufferBytes()];
  BeginMessage(Buffer, GET_CONFIRMATION_REQUEST);
  Status = ExchangeForSuccess(Protocol, Buffer, GET_CONFIRMATION_REQUEST);
  if (!EFI_ERROR(Status)) CopyMem(Reply, Buffer + CONFIRMATION_REPLY_OFFSET, CONFIRMATION_REQUEST_SIZE);
  return Status;
}

EFI_STATUS SendConfirmation() {
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Buffer[SEND_CONFIRMATION.BufferBytes()];
  BeginMessage(Buffer, SEND_CONFIRMATION);
  Buffer[CONFIRMATION_VALUE_OFFSET] = 1;
  return ExchangeForSuccess(Protocol, Buffer, SEND_CONFIRMATION);
}

EFI_STATUS StartUnconfiguration() {
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Buffer[START_UNCONFIGURATION.BufferBytes()];
  BeginMessage(Buffer, START_UNCONFIGURATION);
  return ExchangeForSuccess(Protocol, Buffer, START_UNCONFIGURATION);
}

EFI_STATUS GetUnconfigurationState(UINT8 *State) {
  if (State == nullptr) return EFI_INVALID_PARAMETER;
  EngineMessageProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;
  if (!EngineInNormalMode(Protocol)) return EFI_UNSUPPORTED;

  UINT8 Buffer[GET_UNCONFIGURATION_STATE.BufferBytes()];
  BeginMessage(Buffer, GET_UNCONFIGURATION_STATE);
  Status = Exchange(Protocol, Buffer, GET_UNCONFIGURATION_STATE);
  // The Result byte is the state itself, so any valid response carries one.
  if (!EFI_ERROR(Status) && IsValidResponse(Buffer, GET_UNCONFIGURATION_STATE)) {
    *State = static_cast<UINT8>(ReadUnaligned32(Buffer) >> RESULT_SHIFT);
  }
  return Status;
}
