// The management commands that provisioning builds in place, having no command function of
// their own: small fixed payloads and, at most, one reply word.
#include "Provisioning/ProvisioningInternal.h"

namespace {

// The largest in-place request payload: SetIpv6Settings, the mode word and the 209-byte block.
constexpr UINT32 MAX_PAYLOAD = 4 + sizeof(Ipv6Settings);
constexpr UINT32 BUFFER_SIZE = (MANAGEMENT_HEADER_SIZE + MAX_PAYLOAD + 3) & ~3u;

}  // namespace

EFI_STATUS SendBytesCommand(UINT32 CommandCode, const UINT8 *Payload, UINT32 PayloadBytes, UINT32 *EngineStatus) {
  if ((Payload == nullptr && PayloadBytes != 0) || PayloadBytes > MAX_PAYLOAD) return EFI_INVALID_PARAMETER;
  alignas(4) UINT8 Buffer[BUFFER_SIZE] = {};
  if (PayloadBytes != 0) CopyMem(Buffer + MANAGEMENT_REQUEST_PAYLOAD, Payload, PayloadBytes);
  const EFI_STATUS Status =
      SendManagementCommand(Buffer, CommandCode, ManagementSendLength(PayloadBytes), ManagementReceiveLength(0));
  if (EngineStatus != nullptr) *EngineStatus = ReadUnaligned32(Buffer + MANAGEMENT_ENGINE_STATUS_OFFSET);
  return Status;
}

EFI_STATUS SendWordsCommand(UINT32 CommandCode, const UINT32 *Words, UINT32 Count, UINT32 *EngineStatus) {
  constexpr UINT32 MAX_WORDS = 4;
  if ((Words == nullptr && Count != 0) || Count > MAX_WORDS) return EFI_INVALID_PARAMETER;
  UINT8 Payload[4 * MAX_WORDS] = {};
  for (UINT32 Index = 0; Index < Count; ++Index) WriteUnaligned32(Payload + 4 * Index, Words[Index]);
  return SendBytesCommand(CommandCode, Payload, 4 * Count, EngineStatus);
}

EFI_STATUS ReadWordCommand(UINT32 CommandCode, UINT32 *Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  alignas(4) UINT8 Buffer[ManagementReceiveLength(4)] = {};
  const EFI_STATUS Status =
      SendManagementCommand(Buffer, CommandCode, ManagementSendLength(0), ManagementReceiveLength(4));
  if (!EFI_ERROR(Status)) *Value = ReadUnaligned32(Buffer + ManagementReplyWord(0));
  return Status;
}
