// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's host-configuration bracket around provisioning and remote assistance.
#include "Engine/Engine.h"
#include "UserMessages.h"
#include "Ui/BootUiClient.h"

EFI_STATUS BracketHostConfiguration(UINT32 Action) {
  UINT32 EngineStatus = 0;
  EFI_STATUS Status = SendManagementWords(CMD_CONTROL_HOST_CONFIGURATION, &Action, 1, &EngineStatus);
  if (EFI_ERROR(Status) && EngineStatus == ENGINE_STATUS_CONFIGURATION_BEGUN) Status = EFI_ALREADY_STARTED;

  if (Status == EFI_ALREADY_STARTED) {
    BootUiShowError(ERROR_CONFIGURATION_BEGUN);
  } else if (EFI_ERROR(Status)) {
    if (Action == 0) BootUiShowError(ERROR_BEGIN_CONFIGURATION);
    if (Action == 1) BootUiShowError(ERROR_END_CONFIGURATION);
  }
  return Status;
}
