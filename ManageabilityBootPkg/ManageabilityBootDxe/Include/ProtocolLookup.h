// SPDX-License-Identifier: BSD-2-Clause-Patent
// Typed protocol lookup: each protocol structure is bound once to its GUID, and
// LocateProtocol(&Interface) / HandleProtocol(Handle, &Interface) find it. A service that
// succeeds with a null interface counts as the protocol not found (EFI_NOT_FOUND), so no caller
// can call through null; the interface is null after every failure.
#pragma once

#include "Library.h"

// Specialised once per protocol structure, Value() giving its GUID; an unbound structure does
// not compile.
template <typename Interface>
struct ProtocolGuid;

// The shape of LocateProtocol in the boot-services and the SMM services tables.
using ProtocolLocator = EFI_STATUS(EFIAPI *)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

// The out-of-line cores: one copy of the calls and checks for every lookup in the image. Each
// returns the service's error, or EFI_NOT_FOUND for a null interface, and leaves *Interface null
// after any failure. LocateProtocolInterface uses gBS->LocateProtocol; the With form takes the
// locator (the SMM services table's); HandleProtocolInterface uses gBS->HandleProtocol.
EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface);
EFI_STATUS LocateProtocolInterfaceWith(ProtocolLocator Locate, const EFI_GUID *Guid, VOID **Interface);
EFI_STATUS HandleProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface);

// The typed forms: the GUID bound to Interface, the same statuses, *Found null after a failure.
template <typename Interface>
EFI_STATUS LocateProtocol(Interface **Found) {
  VOID *Raw;
  const EFI_STATUS Status = LocateProtocolInterface(ProtocolGuid<Interface>::Value(), &Raw);
  *Found = static_cast<Interface *>(Raw);
  return Status;
}

template <typename Interface>
EFI_STATUS HandleProtocol(EFI_HANDLE Handle, Interface **Found) {
  VOID *Raw;
  const EFI_STATUS Status = HandleProtocolInterface(Handle, ProtocolGuid<Interface>::Value(), &Raw);
  *Found = static_cast<Interface *>(Raw);
  return Status;
}

// The UEFI and PI protocols that the driver looks up.
template <>
struct ProtocolGuid<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> {
  static const EFI_GUID *Value() { return &gEfiSimpleFileSystemProtocolGuid; }
};
template <>
struct ProtocolGuid<EFI_DEVICE_PATH_PROTOCOL> {
  static const EFI_GUID *Value() { return &gEfiDevicePathProtocolGuid; }
};
template <>
struct ProtocolGuid<EFI_STATUS_CODE_PROTOCOL> {
  static const EFI_GUID *Value() { return &gEfiStatusCodeRuntimeProtocolGuid; }
};
