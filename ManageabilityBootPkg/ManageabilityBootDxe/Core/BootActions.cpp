// SPDX-License-Identifier: BSD-2-Clause-Patent
// RunBootActions: the driver's main line, called by the platform through the boot-action
// protocol.
#include "Core/CoreInternal.h"

#include "Engine/Engine.h"
#include "Platform/Platform.h"
#include "Provisioning/Provisioning.h"
#include "RemoteAssistance/RemoteAssistance.h"
#include "Requests/Requests.h"
#include "Ui/BootUiClient.h"

#include <Guid/ManageabilityDxeConfig.h>
#include <Guid/ManageabilityHob.h>

namespace {

constexpr UINT8 REMOTE_ASSISTANCE_SETTING_ENABLED = 1u << 1;

// Remote assistance, when the engine's setting allows it, inside the configuration bracket.
VOID RunRemoteAssistanceIfEnabled() {
  UINT32 Setting = 0;
  if (EFI_ERROR(GetEngineSetting(SETTING_REMOTE_ASSISTANCE, &Setting))) return;
  if ((Setting & REMOTE_ASSISTANCE_SETTING_ENABLED) == 0) return;
  if (EFI_ERROR(BracketHostConfiguration(0))) return;
  DEBUG((DEBUG_VERBOSE, "ManageabilityBootDxe: boot action: remote assistance\n"));
  BootUiPrepareScreen(FALSE);
  RunRemoteAssistance();
  BracketHostConfiguration(1);
}

// The actions that the configuration block enables. Returns the BootActionFlags; nonzero
// means the platform must be reset.
UINT32 RunConfiguredActions(const UINT8 *ConfigBlock) {
  UINT32 BootActionFlags = 0;
  DEBUG((DEBUG_VERBOSE, "ManageabilityBootDxe: boot action: unconfiguration, if the engine asks for it\n"));
  UnconfigureOnRequest(nullptr, nullptr);

  const BOOLEAN FeaturesEnabled =
      GuidHobFlagSet(gManageabilityStateHobGuid, STATE_HOB_FLAGS_OFFSET, STATE_HOB_FEATURES_ENABLED);

  if ((MmioRead8(DefaultEngineRegisterAddress(ENGINE_FIRMWARE_STATUS2_REGISTER)) & HOST_REQUESTS_PENDING) != 0) {
    DEBUG((DEBUG_VERBOSE, "ManageabilityBootDxe: boot action: the engine's pending requests\n"));
    HandlePendingEngineRequests(FeaturesEnabled, &BootActionFlags);
    if (BootActionFlags != 0) return BootActionFlags;
  }

  if (FeaturesEnabled) {
    const UINT8 PolicyFlags = ConfigBlock[DXE_CONFIG_FLAGS_OFFSET];
    SyncEngineFlagsRecord();
    ProvisioningContext Context;
    ZeroMem(&Context, sizeof(Context));
    if ((PolicyFlags & POLICY_REMOVABLE_MEDIA_PROVISIONING) != 0 && FindProvisioningFile(&Context)) {
      DEBUG((DEBUG_VERBOSE, "ManageabilityBootDxe: boot action: provisioning from removable media\n"));
      RunProvisioning(&Context);
    } else if ((PolicyFlags & POLICY_REMOTE_ASSISTANCE_ALLOWED) != 0) {
      RunRemoteAssistanceIfEnabled();
    }
  }
  return 0;
}

}  // namespace

VOID EFIAPI RunBootActions() {
  PostCode(POST_CODE_BOOT_ACTIONS_ENTRY);

  UINT32 BootActionFlags = 0;
  ManageabilityPolicyProtocol *Table;
  const UINT8 *ConfigBlock = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Table)) &&
      !EFI_ERROR(FindConfigBlock(reinterpret_cast<const UINT8 *>(Table), &ConfigBlock))) {
    BootActionFlags = RunConfiguredActions(ConfigBlock);
  } else {
    DEBUG((DEBUG_ERROR, "ManageabilityBootDxe: no policy configuration block: no boot actions\n"));
  }

  if (BootActionFlags != 0) {
    DEBUG((DEBUG_VERBOSE, "ManageabilityBootDxe: boot action: global reset (flags 0x%x)\n", BootActionFlags));
    ReportStatusCodeValue(EFI_ERROR_CODE, STATUS_CODE_RESET_ERROR);
    RequestGlobalReset();
  } else {
    ReportStatusCodeValue(EFI_PROGRESS_CODE, STATUS_CODE_PROGRESS_1);
    ReportStatusCodeValue(EFI_PROGRESS_CODE, STATUS_CODE_PROGRESS_2);
  }
  BootUiPrepareScreen(TRUE);
  PostCode(POST_CODE_BOOT_ACTIONS_EXIT);
}
