// SPDX-License-Identifier: BSD-2-Clause-Patent
// BaseLib's string lengths and safe string copies, with their constraint checks in the EDK II
// order. A failed check writes nothing to the destination.
#include "Library.h"

namespace {

// True when the two byte ranges share a byte.
bool Overlaps(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2) {
  const UINTN Start1 = reinterpret_cast<UINTN>(Base1);
  const UINTN Start2 = reinterpret_cast<UINTN>(Base2);
  // Subtracting the lower start from the higher avoids computing an end address, which could wrap.
  // Ranges that only touch do not overlap: 4 bytes at 0x100 and a range at 0x104 differ by 4,
  // which is not below 4.
  return (Start1 >= Start2 && Start1 - Start2 < Size2) || (Start2 >= Start1 && Start2 - Start1 < Size1);
}

}  // namespace

UINTN StrLen(const CHAR16 *String) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (String[Length] != 0) Length++;
  return Length;
}

UINTN AsciiStrLen(const CHAR8 *String) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (String[Length] != 0) Length++;
  return Length;
}

// Gives MaxSize when no terminator lies within the first MaxSize characters, which the copies
// below take as "does not fit". The bound is tested before each read.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) return 0;
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) Length++;
  return Length;
}

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) return 0;
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) Length++;
  return Length;
}

RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  if (Destination == nullptr || Source == nullptr) return RETURN_INVALID_PARAMETER;
  if (DestMax == 0 || DestMax > RSIZE_MAX) return RETURN_INVALID_PARAMETER;
  const UINTN SourceLen = StrnLenS(Source, DestMax);
  // The terminator needs a place too: with DestMax 4, "abc" gives 3 and fits, "abcd" gives 4 and
  // is refused.
  if (DestMax <= SourceLen) return RETURN_BUFFER_TOO_SMALL;
  // Sizes are in bytes, and the destination counts with its whole capacity, not just the part to
  // be written.
  if (Overlaps(Destination, DestMax * sizeof(CHAR16), Source, (SourceLen + 1) * sizeof(CHAR16)))
    return RETURN_ACCESS_DENIED;
  for (UINTN Index = 0; Index < SourceLen; Index++) Destination[Index] = Source[Index];
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

RETURN_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  if (Destination == nullptr || Source == nullptr) return RETURN_INVALID_PARAMETER;
  if (DestMax == 0 || DestMax > ASCII_RSIZE_MAX || Length > ASCII_RSIZE_MAX) return RETURN_INVALID_PARAMETER;
  // Source needs no terminator within Length characters. With DestMax 4 and Length 2, "abcdef"
  // scans to 2 and yields "ab"; with Length 4 it scans to 4 and is refused below.
  UINTN SourceLen = AsciiStrnLenS(Source, DestMax < Length ? DestMax : Length);
  // Only a copy that may need DestMax characters or more can be too big for the destination.
  if (Length >= DestMax && DestMax <= SourceLen) return RETURN_BUFFER_TOO_SMALL;
  if (SourceLen > Length) SourceLen = Length;
  if (Overlaps(Destination, DestMax, Source, SourceLen + 1)) return RETURN_ACCESS_DENIED;
  for (UINTN Index = 0; Index < SourceLen; Index++) Destination[Index] = Source[Index];
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

RETURN_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  if (Destination == nullptr || Source == nullptr) return RETURN_INVALID_PARAMETER;
  if (DestMax == 0 || DestMax > RSIZE_MAX) return RETURN_INVALID_PARAMETER;
  const UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  if (DestMax <= SourceLen) return RETURN_BUFFER_TOO_SMALL;
  // Only the destination is scaled: DestMax counts CHAR16s, while source characters are single
  // bytes.
  if (Overlaps(Destination, DestMax * sizeof(CHAR16), Source, SourceLen + 1)) return RETURN_ACCESS_DENIED;
  // Going through UINT8 prevents sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (UINTN Index = 0; Index < SourceLen; Index++)
    Destination[Index] = static_cast<CHAR16>(static_cast<UINT8>(Source[Index]));
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}
