// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

// Every body here ignores its arguments and gives a fixed answer: FALSE from the BOOLEAN ones, an
// error status from the EFI_STATUS ones, nothing from the VOID ones. Output parameters such as the
// header, the file size or the enter flag therefore keep what the caller put there, and
// ShowErrorAndWait returns at once.
BOOLEAN FindProvisioningFile(ProvisioningContext *) { return FALSE; }
VOID RunProvisioning(ProvisioningContext *) {}
BOOLEAN ReadProvisioningHeader(EFI_FILE_PROTOCOL *, UINT8 *, UINT64 *) { return FALSE; }
BOOLEAN LoadNextRecord(EFI_FILE_PROTOCOL *, ProvisioningContext *) { return FALSE; }
VOID ConsumeRecord(ProvisioningContext *, const UINT8 *) {}
EFI_STATUS ApplyProvisioningRecord(UINT8 *, UINT32) { return EFI_UNSUPPORTED; }
VOID ShowErrorAndWait(UINT32) {}
EFI_STATUS FormatIpAddress(CHAR8 *, const UINT8 *, BOOLEAN) { return EFI_ABORTED; }
BOOLEAN IsSetting7Locked() { return FALSE; }
EFI_STATUS ApplyGuardedSwitch(const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS ApplyAddedHashAction(const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS ApplyDefaultHashState(const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS ApplyIpv6Config(const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS ApplyProvisioningModeRequest(const UINT8 *, UINT8 *) { return EFI_UNSUPPORTED; }
