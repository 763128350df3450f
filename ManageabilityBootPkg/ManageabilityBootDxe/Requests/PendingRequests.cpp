// SPDX-License-Identifier: BSD-2-Clause-Patent
// The requests that the engine queues for the host: the wait for a running unconfiguration,
// the user confirmation, the consent image and the engine's reset request.
#include "Requests/Requests.h"
#include "Requests/UnconfigurationState.h"

#include "Engine/Engine.h"
#include "Ui/BootUiClient.h"
#include "UserMessages.h"

namespace {

constexpr UINT32 UNCONFIGURATION_WAIT_BUDGET = 60;
constexpr UINTN KEY_POLL_INTERVAL = 1000;

BOOLEAN AnyWordSet(const UINT8 *List) {
  for (UINTN Index = 0; Index < 8; Index++) {
    if (ReadUnaligned32(List + Index * 4) != 0) return TRUE;
  }
  return FALSE;
}

// Waits for the engine's running unconfiguration; ORs UnconfigurationNeedsReset into the flags
// when it finishes with state 3.
VOID WaitForUnconfiguration(UINT32 *BootActionFlags) {
  // State 1 (running) is polled again after a second. States 0 and 4..0x7F (and a reply
  // without a state) are treated alike: one second apart and against the same budget, so the
  // wait is bounded at 60 polls whatever the engine answers.
  for (UINT32 Budget = UNCONFIGURATION_WAIT_BUDGET; Budget > 0; Budget--) {
    UINT8 State = 0;
    if (EFI_ERROR(GetUnconfigurationState(&State))) return;
    if (State == UNCONFIGURATION_FINISHED || State >= UNCONFIGURATION_FAILED) return;
    if (State == UNCONFIGURATION_FINISHED_RESET) {
      *BootActionFlags |= BOOT_ACTION_UNCONFIGURATION_NEEDS_RESET;
      return;
    }
    MicroSecondDelay(ONE_SECOND);
  }
}

}  // namespace

EFI_STATUS HandlePendingEngineRequests(BOOLEAN FeaturesEnabled, UINT32 *BootActionFlags) {
  if (BootActionFlags == nullptr) return EFI_INVALID_PARAMETER;

  UINT32 HostRequestWord = 0;
  BOOLEAN Acknowledge = FALSE;
  if (EFI_ERROR(GetHostRequests(&HostRequestWord))) HostRequestWord = 0;

  if ((HostRequestWord & HOST_REQUEST_UNCONFIGURATION) != 0) {
    WaitForUnconfiguration(BootActionFlags);
    Acknowledge = TRUE;
  }

  if ((HostRequestWord & HOST_REQUEST_CONFIRMATION) != 0) {
    HandleConfirmationRequest(BootActionFlags);
    Acknowledge = TRUE;
  }

  if (FeaturesEnabled && (HostRequestWord & HOST_REQUEST_CONSENT_IMAGE) != 0) {
    UINT32 Value = 0;
    if (!EFI_ERROR(GetEngineSetting(SETTING_CONSENT_IMAGE, &Value)) && Value == 1 && *BootActionFlags == 0) {
      BootUiPrepareScreen(FALSE);
      ShowConsentScreen();
    }
  }

  if ((HostRequestWord & HOST_REQUEST_RESET) != 0) *BootActionFlags |= BOOT_ACTION_ENGINE_ASKED_RESET;

  if (HostRequestWord != 0) ClearHostRequests(HostRequestWord);
  if (Acknowledge) ReportHostStatus(HOST_STATUS_ACKNOWLEDGE);

  BootUiPrepareScreen(TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS HandleConfirmationRequest(UINT32 *BootActionFlags) {
  if (BootActionFlags == nullptr) return EFI_INVALID_PARAMETER;

  ConfirmationRequest Request;
  ZeroMem(&Request, sizeof(Request));
  EFI_STATUS Status = GetConfirmationRequest(reinterpret_cast<UINT8 *>(&Request));
  if (EFI_ERROR(Status)) return Status;

  if (Request.ConfirmationWanted == 1) {
    BootUiPrepareScreen(FALSE);
    if (AskUserConfirmation(Request.ListA, Request.ListB)) {
      Status = SendConfirmation();
      if (EFI_ERROR(Status)) return Status;
      *BootActionFlags |= BOOT_ACTION_CONFIRMATION_SENT;
    }
  }

  if (Request.ResetRequested != 0) *BootActionFlags |= BOOT_ACTION_CONFIRMATION_NEEDS_RESET;
  return EFI_SUCCESS;
}

BOOLEAN AskUserConfirmation(const UINT8 *ListA, const UINT8 *ListB) {
  if (ListA == nullptr || ListB == nullptr) return FALSE;

  const BOOLEAN AnyA = AnyWordSet(ListA);
  const BOOLEAN AnyB = AnyWordSet(ListB);
  BootUiShowMessage(MSG_CONFIRM_INTRO);
  if (AnyA) {
    BootUiShowMessage(MSG_CONFIRM_LIST_A_1);
    BootUiShowMessage(MSG_CONFIRM_LIST_A_2);
  }
  if (AnyB) BootUiShowMessage(MSG_CONFIRM_LIST_B);
  BootUiShowMessage(MSG_CONFIRM_PROMPT_1);
  BootUiShowMessage(MSG_CONFIRM_PROMPT_2);

  // Only Enter confirms; there is no key that declines, so the prompt waits for Enter or
  // for a failed read.
  for (;;) {
    UINT32 KeyCode = KEY_NONE;
    if (EFI_ERROR(BootUiReadKey(&KeyCode))) return FALSE;
    if (KeyCode == KEY_ENTER) return TRUE;
    MicroSecondDelay(KEY_POLL_INTERVAL);
  }
}
