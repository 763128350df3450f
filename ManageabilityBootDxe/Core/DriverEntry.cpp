// The driver's entry: load-time checks, then the boot-action protocol and the notify event
// for the boot UI.
#include "CoreInternal.h"

namespace {

constinit ManageabilityBootActionProtocol mBootActionProtocol = {MANAGEABILITY_BOOT_ACTION_PROTOCOL_REVISION,
                                                                 RunBootActions};

}  // namespace

EFI_STATUS ManageabilityBootDxeEntry() {
  if (MmioRead32(DefaultEngineRegisterAddress(ENGINE_FIRMWARE_STATUS1_REGISTER)) == 0xFFFFFFFF) return EFI_UNSUPPORTED;
  if (!CheckEngineFirmwareType()) return EFI_UNSUPPORTED;
  if (!GuidHobFlagSet(gManageabilityPolicyHobGuid, POLICY_HOB_FLAGS_OFFSET, POLICY_HOB_MANAGEABILITY_ENABLED))
    return EFI_UNSUPPORTED;
  if (!WaitForEngineReady()) return EFI_UNSUPPORTED;

  EFI_GUID *ProtocolGuid = const_cast<EFI_GUID *>(&gManageabilityBootActionProtocolGuid);
  EFI_HANDLE Handle = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&Handle, ProtocolGuid, static_cast<VOID *>(&mBootActionProtocol),
                                         static_cast<VOID *>(nullptr));

  EFI_EVENT Event = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UnconfigureOnRequest, nullptr, &Event);

  VOID *Registration = nullptr;
  const EFI_STATUS Status =
      gBS->RegisterProtocolNotify(const_cast<EFI_GUID *>(&gBootUiProtocolGuid), Event, &Registration);
  if (EFI_ERROR(Status)) {
    // The image is unloaded after a failed entry: nothing installed may point into it.
    if (Handle != nullptr)
      gBS->UninstallMultipleProtocolInterfaces(Handle, ProtocolGuid, static_cast<VOID *>(&mBootActionProtocol),
                                               static_cast<VOID *>(nullptr));
    if (Event != nullptr) gBS->CloseEvent(Event);
  }
  return Status;
}
