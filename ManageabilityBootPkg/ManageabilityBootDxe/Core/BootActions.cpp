// SPDX-License-Identifier: BSD-2-Clause-Patent
// RunBootActions: the driver's main line, called by the platform through the boot-action
// protocol; the engine's host-configuration bracket around provisioning and remote assistance,
// and the platform-specific global reset that ends a boot whose actions need one.
#include "CoreInternal.h"

namespace {

constexpr UINT32 ERROR_BEGIN_CONFIGURATION = 73;
constexpr UINT32 ERROR_END_CONFIGURATION = 74;
constexpr UINT32 ERROR_CONFIGURATION_BEGUN = 75;

constexpr char16_t RESET_NAME[] = u"QRZ_RESET";
constexpr UINTN RESET_NAME_BYTES = sizeof(RESET_NAME);  // with the terminator
constexpr UINTN RESET_DATA_SIZE = RESET_NAME_BYTES + sizeof(EFI_GUID);
static_assert(RESET_DATA_SIZE == GLOBAL_RESET_DATA_SIZE);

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

VOID RequestGlobalReset() {
  // The string followed directly by the GUID, laid out as bytes.
  UINT8 ResetData[RESET_DATA_SIZE];
  CopyMem(ResetData + RESET_NAME_BYTES, &gGlobalResetGuid, sizeof(EFI_GUID));
  for (UINTN Index = 0; Index < RESET_NAME_BYTES / sizeof(char16_t); Index++)
    WriteUnaligned16(ResetData + Index * sizeof(char16_t), static_cast<UINT16>(RESET_NAME[Index]));
  // Read at call time: a harness may hook the service.
  gRT->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, RESET_DATA_SIZE, ResetData);
}
