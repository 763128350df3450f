// SPDX-License-Identifier: BSD-2-Clause-Patent
// The management commands that callers build in place, having no command function of their
// own: a few request words or bytes, no reply payload or a single reply word. Each is framed in
// a zero-filled local and sent through SendManagementCommand.
#include "Engine/Engine.h"

namespace {

// The largest in-place request payload: SetIpv6Settings, the mode word and the 209-byte block.
constexpr UINT32 MAX_PAYLOAD = 4 + sizeof(Ipv6Settings);
constexpr UINT32 BUFFER_SIZE = (ManagementSendLength(MAX_PAYLOAD) + 3) & ~3u;
constexpr UINT32 MAX_REPLY_BYTES = BUFFER_SIZE - MANAGEMENT_REPLY_PAYLOAD;

// Both builds are little-endian, so an array of 32-bit words is already its wire form.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// One exchange: Payload as the request, room for ReplyBytes (at most MAX_REPLY_BYTES) of reply
// payload. EngineStatus and ReplyWord may be null; ReplyWord is written only after success.
EFI_STATUS Exchange(UINT32 CommandCode, const VOID *Payload, UINT32 PayloadBytes, UINT32 ReplyBytes,
                    UINT32 *EngineStatus, UINT32 *ReplyWord) {
  if ((Payload == nullptr && PayloadBytes != 0) || PayloadBytes > MAX_PAYLOAD) return EFI_INVALID_PARAMETER;
  alignas(4) UINT8 Buffer[BUFFER_SIZE] = {};
  if (PayloadBytes != 0) CopyMem(Buffer + MANAGEMENT_REQUEST_PAYLOAD, Payload, PayloadBytes);
  const UINT32 ReceiveLength = ManagementReceiveLength(ReplyBytes);
  const EFI_STATUS Status =
      SendManagementCommand(Buffer, CommandCode, ManagementSendLength(PayloadBytes), ReceiveLength);
  if (EngineStatus != nullptr) *EngineStatus = ManagementRefusal(Status, Buffer, CommandCode, ReceiveLength);
  if (ReplyWord != nullptr && !EFI_ERROR(Status)) *ReplyWord = ReadUnaligned32(Buffer + ManagementReplyWord(0));
  return Status;
}

// Payload bytes of Count words; a count that no request can hold gives a length that Exchange
// refuses.
constexpr UINT32 WordBytes(UINT32 Count) { return Count > MAX_PAYLOAD / 4 ? MAX_PAYLOAD + 1 : 4 * Count; }

}  // namespace

EFI_STATUS SendManagementBytes(UINT32 CommandCode, const UINT8 *Payload, UINT32 PayloadBytes, UINT32 *EngineStatus) {
  return Exchange(CommandCode, Payload, PayloadBytes, 0, EngineStatus, nullptr);
}

EFI_STATUS SendManagementWords(UINT32 CommandCode, const UINT32 *Words, UINT32 Count, UINT32 *EngineStatus) {
  return Exchange(CommandCode, Words, WordBytes(Count), 0, EngineStatus, nullptr);
}

EFI_STATUS QueryManagementWord(UINT32 CommandCode, const UINT32 *Words, UINT32 Count, UINT32 ReplyBytes,
                               UINT32 *Value) {
  if (Value == nullptr || ReplyBytes < 4 || ReplyBytes > MAX_REPLY_BYTES) return EFI_INVALID_PARAMETER;
  return Exchange(CommandCode, Words, WordBytes(Count), ReplyBytes, nullptr, Value);
}

EFI_STATUS ReadManagementWord(UINT32 CommandCode, UINT32 *Value) {
  return QueryManagementWord(CommandCode, nullptr, 0, 4, Value);
}
