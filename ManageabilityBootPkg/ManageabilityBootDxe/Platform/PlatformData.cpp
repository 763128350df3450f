// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the platform hands the driver: its block in the configuration block table, the flags of
// the policy and state HOBs, and the record store's copy of two engine flag bits, filled from the
// engine when the store has none.
#include "Platform/Platform.h"

#include "Engine/Engine.h"

#include <Guid/ManageabilityDxeConfig.h>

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

EFI_STATUS FindConfigBlock(const UINT8 *Table, const UINT8 **Block) {
  if (Table == nullptr || Block == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 TableLength = ReadUnaligned16(Table + CONFIG_BLOCK_TABLE_LENGTH_OFFSET);
  const UINT32 NumberOfBlocks = ReadUnaligned16(Table + CONFIG_BLOCK_TABLE_COUNT_OFFSET);
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&gManageabilityDxeConfigGuid);

  // Every block header looked at, and the flag byte behind it, lies inside TableLength. A
  // BlockLength of 0 advances by nothing; the index bound still ends the walk.
  UINT32 Offset = 0;
  for (UINT32 Index = 0; Index < NumberOfBlocks; Index++) {
    if (static_cast<UINT64>(CONFIG_BLOCK_TABLE_HEADER_SIZE) + Offset + DXE_CONFIG_FLAGS_OFFSET + 1 > TableLength)
      return EFI_NOT_FOUND;
    const UINT8 *Candidate = Table + CONFIG_BLOCK_TABLE_HEADER_SIZE + Offset;
    if (ReadUnaligned64(Candidate + CONFIG_BLOCK_GUID_OFFSET) == ReadUnaligned64(Guid) &&
        ReadUnaligned64(Candidate + CONFIG_BLOCK_GUID_OFFSET + 8) == ReadUnaligned64(Guid + 8)) {
      *Block = Candidate;
      return EFI_SUCCESS;
    }
    Offset += ReadUnaligned16(Candidate + CONFIG_BLOCK_LENGTH_OFFSET);
  }
  return EFI_NOT_FOUND;
}

BOOLEAN GuidHobFlagSet(const EFI_GUID &Guid, UINT32 Offset, UINT8 Mask) {
  const UINT8 *Hob = static_cast<const UINT8 *>(GetFirstGuidHob(&Guid));
  if (Hob == nullptr) return FALSE;
  const UINT16 HobLength = ReadUnaligned16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
  if (Offset >= HobLength) return FALSE;
  return (Hob[Offset] & Mask) != 0;
}
