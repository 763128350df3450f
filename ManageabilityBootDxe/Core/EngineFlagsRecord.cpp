// The platform's copy of two engine flag bits, filled from the engine when the store has none.
#include "CoreInternal.h"

namespace {

constexpr UINT64 FLAGS_RECORD_SIZE = 4;

}  // namespace

VOID SyncEngineFlagsRecord() {
  UINT8 Record[FLAGS_RECORD_SIZE] = {};
  PlatformRecordStoreProtocol *Store;
  if (EFI_ERROR(LocateProtocol(&Store))) return;

  UINT64 Size = FLAGS_RECORD_SIZE;
  if (!EFI_ERROR(Store->Read(&Size, Record))) return;

  // Whatever a failed Read left in the record or in Size is not used: the record is rebuilt
  // from the engine's answer (all zeros when there is none) and written with its own size.
  ZeroMem(Record, sizeof(Record));
  UINT32 FlagBits = 0;
  if (!EFI_ERROR(ReadManagementWord(CMD_GET_FLAG_BITS, &FlagBits))) {
    Record[0] = FlagBits & 1;
    Record[1] = (FlagBits >> 1) & 1;
  }
  Store->Write(FLAGS_RECORD_SIZE, Record);
}
