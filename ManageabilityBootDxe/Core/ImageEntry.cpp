// The image's ENTRY_POINT, called by the module entry glue (EDK II's UefiDriverEntryPoint, or
// the kit's) once the library constructors have run; a failure then runs the destructors and
// the image is unloaded.
#include "ManageabilityBootDxe.h"

extern "C" EFI_STATUS EFIAPI ManageabilityBootDxeImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return ManageabilityBootDxeEntry();
}
