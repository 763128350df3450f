// SPDX-License-Identifier: BSD-2-Clause-Patent
// MemoryAllocationLib on the boot services' pool. Failures give null.
#include "Library.h"

namespace {

VOID *Allocate(EFI_MEMORY_TYPE Type, UINTN Size) {
  if (gBS == nullptr) return nullptr;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(Type, Size, &Buffer))) return nullptr;
  return Buffer;
}

}  // namespace

VOID *AllocatePool(UINTN AllocationSize) { return Allocate(EfiBootServicesData, AllocationSize); }

VOID *AllocateRuntimePool(UINTN AllocationSize) { return Allocate(EfiRuntimeServicesData, AllocationSize); }

VOID *AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != nullptr) ZeroMem(Buffer, AllocationSize);
  return Buffer;
}

// Freeing null does nothing.
VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr && gBS != nullptr) gBS->FreePool(Buffer);
}
