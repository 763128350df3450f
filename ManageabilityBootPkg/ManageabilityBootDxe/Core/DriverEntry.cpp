// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's entry: the image's ENTRY_POINT, the load-time checks, then the boot-action
// protocol and the notify event for the boot UI.
#include "Core/CoreInternal.h"

#include "Engine/Engine.h"
#include "Platform/Platform.h"
#include "Requests/Requests.h"

#include <Guid/ManageabilityHob.h>

namespace {

constinit ManageabilityBootActionProtocol mBootActionProtocol = {MANAGEABILITY_BOOT_ACTION_PROTOCOL_REVISION,
                                                                 RunBootActions};

// The entry's refusal, with its reason in the debug log.
EFI_STATUS Refuse(const CHAR8 *Reason) {
  DEBUG((DEBUG_ERROR, "ManageabilityBootDxe: not loaded: %a\n", Reason));
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS ManageabilityBootDxeEntry() {
  if (MmioRead32(DefaultEngineRegisterAddress(ENGINE_FIRMWARE_STATUS1_REGISTER)) == 0xFFFFFFFF)
    return Refuse("no engine function at its default location");
  if (!CheckEngineFirmwareType()) return Refuse("the engine runs another firmware type");
  if (!GuidHobFlagSet(gManageabilityPolicyHobGuid, POLICY_HOB_FLAGS_OFFSET, POLICY_HOB_MANAGEABILITY_ENABLED))
    return Refuse("the policy HOB does not enable manageability");
  if (!WaitForEngineReady()) return Refuse("the engine did not become ready");

  // The statuses of the install and of CreateEvent are deliberately not examined: a failure of
  // either leaves its Handle or Event null. Only the notify registration decides the entry's
  // result (it fails on a null Event), and the clean-up below undoes only what exists.
  EFI_GUID *ProtocolGuid = const_cast<EFI_GUID *>(&gManageabilityBootActionProtocolGuid);
  EFI_HANDLE Handle = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&Handle, ProtocolGuid, static_cast<VOID *>(&mBootActionProtocol),
                                         static_cast<VOID *>(nullptr));

  EFI_EVENT Event = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UnconfigureOnRequest, nullptr, &Event);

  VOID *Registration = nullptr;
  const EFI_STATUS Status =
      gBS->RegisterProtocolNotify(const_cast<EFI_GUID *>(&gBootUiProtocolGuid), Event, &Registration);
  DEBUG((DEBUG_INFO, "ManageabilityBootDxe: version %a, PCI Express window at 0x%lx, boot-action protocol %a\n",
         MB_VERSION, PcdGet64(PcdPciExpressWindowBase), Handle != nullptr ? "installed" : "not installed"));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "ManageabilityBootDxe: boot UI notification not registered (status 0x%lx): not loaded\n",
           static_cast<UINT64>(Status)));
    // The image is unloaded after a failed entry: nothing installed may point into it.
    if (Handle != nullptr)
      gBS->UninstallMultipleProtocolInterfaces(Handle, ProtocolGuid, static_cast<VOID *>(&mBootActionProtocol),
                                               static_cast<VOID *>(nullptr));
    if (Event != nullptr) gBS->CloseEvent(Event);
  }
  return Status;
}

// Called by the module entry glue (EDK II's UefiDriverEntryPoint, or the kit's) once the library
// constructors have run; a failure then runs the destructors and the image is unloaded.
extern "C" EFI_STATUS EFIAPI ManageabilityBootDxeImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return ManageabilityBootDxeEntry();
}
