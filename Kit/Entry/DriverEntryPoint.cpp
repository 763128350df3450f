// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry of a UEFI driver, as EDK II's UefiDriverEntryPoint: library constructors, the
// module's ENTRY_POINT, and on failure the destructors, so that nothing a constructor created
// outlives the unloaded image.
#include "Library.h"

extern "C" EFI_STATUS EFIAPI ManageabilityBootDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ProcessLibraryConstructorList(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  Status = ManageabilityBootDxeImageEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) ProcessLibraryDestructorList(ImageHandle, SystemTable);
  return Status;
}
