// The platform's copy of two engine flag bits, filled from the engine when the store has none.
#include "CoreInternal.h"

namespace {

constexpr UINT32 GET_FLAG_BITS_SEND_LENGTH = 12;
constexpr UINT32 GET_FLAG_BITS_RECEIVE_LENGTH = 20;
constexpr UINT64 FLAGS_RECORD_SIZE = 4;

}  // namespace

VOID SyncEngineFlagsRecord() {
  UINT8 Record[FLAGS_RECORD_SIZE] = {};
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gPlatformRecordStoreProtocolGuid), nullptr, &Interface)))
    return;
  PlatformRecordStoreProtocol *Store = static_cast<PlatformRecordStoreProtocol *>(Interface);

  UINT64 Size = FLAGS_RECORD_SIZE;
  if (!EFI_ERROR(Store->Read(&Size, Record))) return;

  // Whatever a failed Read left in the record or in Size is not used: the record is rebuilt
  // from the engine's answer (all zeros when there is none) and written with its own size.
  ZeroMem(Record, sizeof(Record));
  alignas(4) UINT8 Buffer[GET_FLAG_BITS_RECEIVE_LENGTH] = {};
  if (!EFI_ERROR(SendManagementCommand(Buffer, CMD_GET_FLAG_BITS, GET_FLAG_BITS_SEND_LENGTH,
                                       GET_FLAG_BITS_RECEIVE_LENGTH))) {
    const UINT32 FlagBits = ReadUnaligned32(Buffer + MANAGEMENT_REPLY_PAYLOAD);
    Record[0] = FlagBits & 1;
    Record[1] = (FlagBits >> 1) & 1;
  }
  Store->Write(FLAGS_RECORD_SIZE, Record);
}
