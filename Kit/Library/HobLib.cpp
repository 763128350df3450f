// SPDX-License-Identifier: BSD-2-Clause-Patent
// HobLib. The list is found in the configuration table at every call, so a platform that
// replaces the table between boots is seen at once.
#include "Library.h"

VOID *GetHobList() {
  if (gST == nullptr || gST->ConfigurationTable == nullptr) return nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++)
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid))
      return gST->ConfigurationTable[Index].VendorTable;
  return nullptr;
}

// Walks from HobStart to the end HOB. A HOB shorter than its own header ends the walk (a length
// of 0 would never advance), and only GUID HOBs long enough to hold their GUID match.
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  if (Guid == nullptr) return nullptr;
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  while (Hob != nullptr) {
    const UINT16 HobType = ReadUnaligned16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    const UINT16 HobLength = ReadUnaligned16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    if (HobType == EFI_HOB_TYPE_GUID_EXTENSION && HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareMem(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), Guid, sizeof(EFI_GUID)) == 0)
      return const_cast<UINT8 *>(Hob);
    Hob += HobLength;
  }
  return nullptr;
}

VOID *GetFirstGuidHob(const EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }
