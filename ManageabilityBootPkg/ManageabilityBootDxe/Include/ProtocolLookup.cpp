// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cores of the typed protocol lookup.
#include "ProtocolLookup.h"

EFI_STATUS LocateProtocolInterfaceWith(ProtocolLocator Locate, const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  VOID *Found = nullptr;
  // The services take a non-const GUID but do not change it.
  const EFI_STATUS Status = Locate(const_cast<EFI_GUID *>(Guid), nullptr, &Found);
  if (EFI_ERROR(Status)) return Status;
  if (Found == nullptr) return EFI_NOT_FOUND;
  *Interface = Found;
  return Status;
}

EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface) {
  return LocateProtocolInterfaceWith(gBS->LocateProtocol, Guid, Interface);
}

EFI_STATUS HandleProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  VOID *Found = nullptr;
  const EFI_STATUS Status = gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(Guid), &Found);
  if (EFI_ERROR(Status)) return Status;
  if (Found == nullptr) return EFI_NOT_FOUND;
  *Interface = Found;
  return Status;
}
