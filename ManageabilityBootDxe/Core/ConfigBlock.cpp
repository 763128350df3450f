// Lookup of the driver's block in the platform's configuration block table.
#include "CoreInternal.h"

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
