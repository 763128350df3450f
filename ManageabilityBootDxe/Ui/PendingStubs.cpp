// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

VOID BootUiPrepareScreen(BOOLEAN) {}
VOID BootUiShowMessage(UINT32) {}
VOID BootUiShowError(UINT32) {}
VOID BootUiClearScreen() {}
EFI_STATUS BootUiReadKey(UINT32 *) { return EFI_NOT_FOUND; }
EFI_STATUS BootUiDrawImage(UINT32 *, UINT32, UINT32) { return EFI_NOT_FOUND; }
EFI_STATUS BootUiGetScreenResolution(UINT16 *, UINT16 *) { return EFI_NOT_FOUND; }
