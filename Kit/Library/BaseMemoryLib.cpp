// SPDX-License-Identifier: BSD-2-Clause-Patent
// BaseMemoryLib. The copies go through the compiler's builtins: libc on the host, the kit's
// C runtime functions in the firmware build.
#include "Library.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0 || Destination == Source) return Destination;
  return __builtin_memmove(Destination, Source, Length);
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return Buffer;
  return __builtin_memset(Buffer, Value, Length);
}

// Also wipes secrets: the empty asm that takes the buffer and clobbers memory makes the stores
// observable, so the compiler cannot drop them as dead before a FreePool or a return.
VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  if (Length == 0) return Buffer;
  __builtin_memset(Buffer, 0, Length);
  __asm__ __volatile__("" : : "r"(Buffer) : "memory");
  return Buffer;
}

INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  const UINT8 *Destination = static_cast<const UINT8 *>(DestinationBuffer);
  const UINT8 *Source = static_cast<const UINT8 *>(SourceBuffer);
  for (UINTN Index = 0; Index < Length; Index++)
    if (Destination[Index] != Source[Index]) return static_cast<INTN>(Destination[Index]) - Source[Index];
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}
