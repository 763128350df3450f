// SPDX-License-Identifier: BSD-2-Clause-Patent
// The runtime service ResetSystem replaced by a recorder, so a reset that the driver asks for
// is seen in full (type, status and the reset data) and the run goes on to its end.
#include "Harness.h"
#include "ParityLines.h"
#include "SerialLog.h"

namespace {

constinit BOOLEAN mResetRequested = FALSE;

VOID EFIAPI RecordResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  CHAR8 Line[PARITY_LINE_ROOM];
  ParityResetLine(Line, ResetType, ResetStatus, static_cast<const UINT8 *>(ResetData), DataSize);
  SerialLogLine(Line);
  mResetRequested = TRUE;
}

}  // namespace

VOID HookResetSystem() { gST->RuntimeServices->ResetSystem = RecordResetSystem; }

BOOLEAN ResetRequested() { return mResetRequested; }
