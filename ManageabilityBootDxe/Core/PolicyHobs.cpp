/*
 * Tests flag bits in a HOB's byte; HobLength and Offset both count from the HOB's start, so they
 * compare directly.
 */
#include "CoreInternal.h"

BOOLEAN GuidHobFlagSet(const EFI_GUID &Guid, UINT32 Offset, UINT8 Mask) {
  const UINT8 *Hob = static_cast<const UINT8 *>(GetFirstGuidHob(&Guid));
  if (Hob == nullptr) return FALSE;
  const UINT16 HobLength = ReadUnaligned16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
  if (Offset >= HobLength) return FALSE;
  return (Hob[Offset] & Mask) != 0;
}
