// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

// Returns at once from each operation without using its arguments; only the handling of pending
// requests reports success, and it leaves the caller's boot action flags as they were.
EFI_STATUS HandlePendingEngineRequests(BOOLEAN, UINT32 *) { return EFI_SUCCESS; }
EFI_STATUS HandleConfirmationRequest(UINT32 *) { return EFI_UNSUPPORTED; }
// FALSE means not confirmed, the same answer as a failed key read.
BOOLEAN AskUserConfirmation(const UINT8 *, const UINT8 *) { return FALSE; }
VOID EFIAPI UnconfigureOnRequest(EFI_EVENT, VOID *) {}
EFI_STATUS RunUnconfiguration() { return EFI_UNSUPPORTED; }
EFI_STATUS ShowConsentScreen() { return EFI_UNSUPPORTED; }
// Width, height and pixel pointer stay unwritten, so a caller must check the status before using
// or freeing them.
EFI_STATUS FetchConsentImage(UINT16, UINT16, UINT32, UINT32 *, UINT32 *, UINT32 **) { return EFI_UNSUPPORTED; }
EFI_STATUS DecodeRle4Rows(UINT32 *, const UINT8 *, UINT32, UINT32, UINT32, const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS FlipRowsVertically(UINT32 *, UINT32, UINT32) { return EFI_UNSUPPORTED; }
