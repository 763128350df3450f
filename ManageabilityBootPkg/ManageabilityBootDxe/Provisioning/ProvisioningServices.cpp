// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two small services of the provisioning run: an error that waits for a key, and IPv4 and
// IPv6 addresses as text; and the check whether engine setting 7 may be written.
#include "Provisioning/ProvisioningInternal.h"

#include <Guid/ManageabilityHob.h>

VOID ShowErrorAndWait(UINT32 ErrorCode) {
  BootUiShowError(ErrorCode);
  BootUiShowMessage(PROV_MSG_PRESS_A_KEY);
  // A failed read counts as no key; after PROV_MAX_FAILED_KEY_READS failures in a row the wait
  // gives up instead of reading for ever.
  UINT32 FailedReads = 0;
  for (;;) {
    UINT32 Key = KEY_NONE;
    if (EFI_ERROR(BootUiReadKey(&Key))) {
      BootUiShowError(PROV_ERR_KEY_READ);
      if (++FailedReads >= PROV_MAX_FAILED_KEY_READS) return;
      Key = KEY_NONE;
    } else {
      FailedReads = 0;
    }
    if (Key != KEY_NONE) return;
    MicroSecondDelay(PROV_KEY_POLL_DELAY);
  }
}

EFI_STATUS ShowErrorAndWaitIfFailed(EFI_STATUS Status, UINT32 ErrorCode) {
  if (EFI_ERROR(Status)) ShowErrorAndWait(ErrorCode);
  return Status;
}

EFI_STATUS FormatIpAddress(CHAR8 *Text, const UINT8 *Address, BOOLEAN Ipv6) {
  if (Text == nullptr || Address == nullptr) return EFI_ABORTED;
  // The address is stored least significant byte first; the text starts with the last byte.
  if (Ipv6) {
    UINT32 B[16];
    for (UINT32 Index = 0; Index < 16; ++Index) B[Index] = Address[15 - Index];
    AsciiSPrint(Text, ADDRESS_TEXT_SIZE, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
  } else {
    AsciiSPrint(Text, ADDRESS_TEXT_SIZE, "%d.%d.%d.%d", static_cast<UINT32>(Address[3]),
                static_cast<UINT32>(Address[2]), static_cast<UINT32>(Address[1]), static_cast<UINT32>(Address[0]));
  }
  return EFI_SUCCESS;
}

BOOLEAN IsSetting7Locked() {
  if (GetFirstGuidHob(&gSetting7LockHobGuid) != nullptr) return TRUE;
  // The lock protocol is a marker: its presence locks, whatever its interface (often null).
  VOID *Interface = nullptr;
  EFI_GUID LockGuid = gSetting7LockProtocolGuid;
  return !EFI_ERROR(gBS->LocateProtocol(&LockGuid, nullptr, &Interface));
}
