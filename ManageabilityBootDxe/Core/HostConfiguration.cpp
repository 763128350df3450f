// The engine's host-configuration bracket around provisioning and remote assistance.
#include "CoreInternal.h"

namespace {

constexpr UINT32 ERROR_BEGIN_CONFIGURATION = 73;
constexpr UINT32 ERROR_END_CONFIGURATION = 74;
constexpr UINT32 ERROR_CONFIGURATION_BEGUN = 75;

}  // namespace

EFI_STATUS BracketHostConfiguration(UINT32 Action) {
  UINT32 EngineStatus = 0;
  EFI_STATUS Status = SendManagementWords(CMD_CONTROL_HOST_CONFIGURATION, &Action, 1, &EngineStatus);
  // A refusal saying that configuration has already begun gets its own status, so callers can tell
  // it from other failures; EngineStatus counts only when the send failed.
  if (EFI_ERROR(Status) && EngineStatus == ENGINE_STATUS_CONFIGURATION_BEGUN) Status = EFI_ALREADY_STARTED;

  if (Status == EFI_ALREADY_STARTED) {
    BootUiShowError(ERROR_CONFIGURATION_BEGUN);
  } else if (EFI_ERROR(Status)) {
    // Action 0 begins the bracket and 1 ends it; with any other value this failure is returned
    // without a message.
    if (Action == 0) BootUiShowError(ERROR_BEGIN_CONFIGURATION);
    if (Action == 1) BootUiShowError(ERROR_END_CONFIGURATION);
  }
  return Status;
}
