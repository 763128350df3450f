// SPDX-License-Identifier: BSD-2-Clause-Patent
// The unconfiguration that the platform policy requests: tell the user, unconfigure the
// engine, wait for it and reset the platform, at most once per boot.
#include "Requests/Requests.h"
#include "Requests/UnconfigurationState.h"

#include "Engine/Engine.h"
#include "Platform/Platform.h"
#include "Ui/BootUiClient.h"
#include "UserMessages.h"

#include <Guid/ManageabilityDxeConfig.h>

constinit RequestsState gRequestsState;

namespace {

constexpr UINT32 UNCONFIGURATION_COUNTDOWN = 60;

}  // namespace

VOID EFIAPI UnconfigureOnRequest(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  if (gRequestsState.UnconfigurationDone) return;

  // From RunBootActions the event is null and the call fails; either way the result is of no
  // interest.
  gBS->CloseEvent(Event);
  // Set before the work, so that a signal arriving during it finds the step done.
  gRequestsState.UnconfigurationDone = TRUE;

  ManageabilityPolicyProtocol *PolicyTable;
  if (EFI_ERROR(LocateProtocol(&PolicyTable))) return;
  const UINT8 *Config = nullptr;
  if (EFI_ERROR(FindConfigBlock(reinterpret_cast<const UINT8 *>(PolicyTable), &Config))) return;
  if ((Config[DXE_CONFIG_FLAGS_OFFSET] & POLICY_UNCONFIGURE_REQUESTED) == 0) return;

  BootUiClearScreen();
  BootUiPrepareScreen(FALSE);
  BootUiShowMessage(MSG_UNCONFIGURING);
  MicroSecondDelay(ONE_SECOND);

  // Success, refusal, failure and time-out all end in the reset.
  RunUnconfiguration();
  ReportStatusCodeValue(EFI_ERROR_CODE, STATUS_CODE_RESET_ERROR);
  RequestGlobalReset();
  BootUiPrepareScreen(TRUE);
}

EFI_STATUS RunUnconfiguration() {
  EngineMessageProtocol *Messages;
  EFI_STATUS Status = LocateProtocol(&Messages);
  if (EFI_ERROR(Status)) return Status;

  if (EFI_ERROR(StartUnconfiguration())) return EFI_DEVICE_ERROR;

  // Every unfinished poll is followed by a one-second stall; the engine is polled 61 times at
  // most, about 61 s in all.
  for (UINT32 Countdown = UNCONFIGURATION_COUNTDOWN;; Countdown--) {
    UINT8 State = 0;
    Status = ShowErrorIfFailed(GetUnconfigurationState(&State), ERR_UNCONFIGURATION_STATE);
    if (EFI_ERROR(Status)) return Status;
    if (State == UNCONFIGURATION_FAILED) return EFI_ABORTED;
    if (State == UNCONFIGURATION_FINISHED || State == UNCONFIGURATION_FINISHED_RESET) return EFI_SUCCESS;
    MicroSecondDelay(ONE_SECOND);
    if (Countdown == 0) return EFI_TIMEOUT;
  }
}
