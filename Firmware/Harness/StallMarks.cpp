// SPDX-License-Identifier: BSD-2-Clause-Patent
// gBS->Stall between two markers in the logged BAR while RunBootActions runs. OVMF's own waits
// (its USB and disk drivers stall through it while the driver reads and writes files, and so
// does the stand-ins' hold for the screenshot) read the ACPI PM timer just as the driver's
// MicroSecondDelay does; the markers let the test leave them out of the boot actions' count.
#include "Harness.h"

namespace {

constinit decltype(EFI_BOOT_SERVICES::Stall) mFirmwareStall = nullptr;

EFI_STATUS EFIAPI MarkedStall(UINTN MicroSeconds) {
  MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_STALL_BEGINS);
  const EFI_STATUS Status = mFirmwareStall(MicroSeconds);
  MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_STALL_ENDS);
  return Status;
}

}  // namespace

VOID MarkStalls() {
  mFirmwareStall = gBS->Stall;
  gBS->Stall = MarkedStall;
}

VOID UnmarkStalls() { gBS->Stall = mFirmwareStall; }
