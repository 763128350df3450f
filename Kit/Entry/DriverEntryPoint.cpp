// The image entry of a UEFI driver: library constructors, the driver's entry, and on failure the
// destructors, so that nothing a constructor created outlives the unloaded image.
#include "Library.h"

EFI_STATUS ManageabilityBootDxeEntry();

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ProcessLibraryConstructorList(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  Status = ManageabilityBootDxeEntry();
  if (EFI_ERROR(Status)) ProcessLibraryDestructorList(ImageHandle, SystemTable);
  return Status;
}
