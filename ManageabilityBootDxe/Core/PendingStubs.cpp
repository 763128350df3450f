// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

EFI_STATUS ManageabilityBootDxeEntry() { return EFI_UNSUPPORTED; }
BOOLEAN CheckEngineFirmwareType() { return FALSE; }
BOOLEAN WaitForEngineReady() { return FALSE; }
UINT64 GetEngineSegmentNumber() { return 0; }
UINT64 GetEngineBusNumber() { return 0; }
UINT64 GetEngineDeviceNumber() { return 22; }
VOID EFIAPI RunBootActions() {}
EFI_STATUS FindConfigBlock(const UINT8 *, const UINT8 **) { return EFI_NOT_FOUND; }
EFI_STATUS BracketHostConfiguration(UINT32) { return EFI_UNSUPPORTED; }
VOID SyncEngineFlagsRecord() {}
VOID RequestGlobalReset() {}
