// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library constructors of the module, in dependency order, and the destructor that the
// entry glue runs when the driver's entry fails.
#include "Library.h"

namespace {

constinit EFI_EVENT mExitBootServicesEvent = nullptr;
constinit BOOLEAN mExitedBootServices = FALSE;

VOID EFIAPI OnExitBootServices(EFI_EVENT, VOID *) { mExitedBootServices = TRUE; }

EFI_STATUS TablePointersConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

// A missing SMM Base2 protocol, or one whose queries fail, means the code does not run in SMM.
VOID SmmStateConstructor() {
  gInSmm = FALSE;
  gSmst = nullptr;
  VOID *Found = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiSmmBase2ProtocolGuid), nullptr, &Found)) ||
      Found == nullptr)
    return;
  auto *SmmBase2 = static_cast<EFI_SMM_BASE2_PROTOCOL *>(Found);
  BOOLEAN InSmram = FALSE;
  if (EFI_ERROR(SmmBase2->InSmm(SmmBase2, &InSmram))) return;
  gInSmm = InSmram ? TRUE : FALSE;
  if (gInSmm) {
    EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
    if (!EFI_ERROR(SmmBase2->GetSmstLocation(SmmBase2, &Smst))) gSmst = Smst;
  }
}

// Like a release build of the EDK II glue, a failed CreateEvent does not stop the entry: boot
// services then simply count as available for the whole life of the image.
VOID ExitBootServicesConstructor() {
  mExitedBootServices = FALSE;
  mExitBootServicesEvent = nullptr;
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, OnExitBootServices, nullptr, &Event)))
    mExitBootServicesEvent = Event;
}

}  // namespace

EFI_STATUS ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = TablePointersConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  // The HOB list is looked up in the configuration table at each GetHobList call.
  SmmStateConstructor();
  ExitBootServicesConstructor();
  return EFI_SUCCESS;
}

VOID ProcessLibraryDestructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (mExitBootServicesEvent != nullptr && gBS != nullptr) {
    gBS->CloseEvent(mExitBootServicesEvent);
    mExitBootServicesEvent = nullptr;
  }
}

BOOLEAN BootServicesAvailable() { return (gBS != nullptr && !mExitedBootServices) ? TRUE : FALSE; }
