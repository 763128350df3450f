// SPDX-License-Identifier: BSD-2-Clause-Patent
// Framing of management commands: the header is written here, the caller lays out the payload,
// and the reply, written over the request, is checked before anyone reads it.
#include "Engine/Engine.h"

namespace {

constexpr UINT32 VERSION_OFFSET = 0;
constexpr UINT32 COMMAND_OFFSET = 4;
constexpr UINT32 LENGTH_OFFSET = 8;

// The reply's Command and Length checks; EngineStatus is judged by the callers.
BOOLEAN ReplyHeaderValid(const UINT8 *Bytes, UINT32 CommandCode, UINT32 ReceiveLength) {
  return ReadUnaligned32(Bytes + COMMAND_OFFSET) == (CommandCode | MANAGEMENT_REPLY_BIT) &&
         ReadUnaligned32(Bytes + LENGTH_OFFSET) <= ReceiveLength - MANAGEMENT_HEADER_SIZE;
}

}  // namespace

UINT32 ManagementRefusal(EFI_STATUS Status, const VOID *Buffer, UINT32 CommandCode, UINT32 ReceiveLength) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  if (Status != EFI_ABORTED || Bytes == nullptr || ReceiveLength < MANAGEMENT_REPLY_PAYLOAD ||
      !ReplyHeaderValid(Bytes, CommandCode, ReceiveLength)) {
    return 0;
  }
  return ReadUnaligned32(Bytes + MANAGEMENT_ENGINE_STATUS_OFFSET);
}

EFI_STATUS SendManagementCommand(VOID *Buffer, UINT32 CommandCode, UINT32 SendLength, UINT32 ReceiveLength) {
  // The reply is read up to EngineStatus at offset 12, so a caller must offer at least 16
  // bytes; a request shorter than its own 12-byte header cannot be framed.
  if (Buffer == nullptr || ReceiveLength < MANAGEMENT_REPLY_PAYLOAD || SendLength < MANAGEMENT_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }

  ManagementClientProtocol *Protocol;
  EFI_STATUS Status = LocateProtocol(&Protocol);
  if (EFI_ERROR(Status)) return Status;

  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  WriteUnaligned32(Bytes + VERSION_OFFSET, MANAGEMENT_COMMAND_VERSION);
  WriteUnaligned32(Bytes + LENGTH_OFFSET, SendLength - MANAGEMENT_HEADER_SIZE);
  WriteUnaligned32(Bytes + COMMAND_OFFSET, CommandCode);

  // The transport may update its copy of the length; the checks below use the caller's.
  UINT32 ReplyRoom = ReceiveLength;
  EFI_GUID ClientGuid = gManagementClientGuid;
  Status = Protocol->SendReceive(0, Buffer, SendLength, &ReplyRoom, &ClientGuid);
  if (EFI_ERROR(Status)) return Status;

  if (!ReplyHeaderValid(Bytes, CommandCode, ReceiveLength) ||
      ReadUnaligned32(Bytes + MANAGEMENT_ENGINE_STATUS_OFFSET) != 0) {
    return EFI_ABORTED;
  }
  return Status;
}
