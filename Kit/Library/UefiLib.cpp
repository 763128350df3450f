// SPDX-License-Identifier: BSD-2-Clause-Patent
// UefiLib's console print.
#include "Library.h"

// The text is formatted into a local buffer of PRINT_MAX_CHARACTERS characters plus the
// terminator rather than a pool buffer, so printing cannot fail for lack of memory.
UINTN EFIAPI AsciiPrint(const CHAR8 *Format, ...) {
  CHAR16 Buffer[PRINT_MAX_CHARACTERS + 1];
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = UnicodeVSPrintAsciiFormat(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  if (Count > 0 && gST != nullptr && gST->ConOut != nullptr && gST->ConOut->OutputString != nullptr)
    gST->ConOut->OutputString(gST->ConOut, Buffer);
  return Count;
}
