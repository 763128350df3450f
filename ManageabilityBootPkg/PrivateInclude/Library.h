// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's interface for the driver's EDK II build (ManageabilityBootDxe.inf): the same names as
// Kit/Include/Library.h, served by MdePkg's and MdeModulePkg's headers and the library
// instances that the platform DSC maps. AutoGen.h, included before every source, has already
// brought in the PCD values; here are the UEFI and PI types (a BASE library's AutoGen.h has
// only Base.h), the library classes the driver calls and the few things of the kit's own that
// EDK II has no name for.
#pragma once

extern "C" {
#include <PiDxe.h>

#include <Guid/FileInfo.h>
#include <Guid/HobList.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiSmmCis.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/StatusCode.h>
}

// Base.h has OFFSET_OF; the driver uses the standard name, without the C library's header.
#define offsetof(TYPE, Field) __builtin_offsetof(TYPE, Field)

// The kit's GUID comparison, which the driver's format code uses (MdePkg's EFI_GUID is a plain
// C struct).
constexpr bool operator==(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; I++)
    if (A.Data4[I] != B.Data4[I]) return false;
  return true;
}

// u"" text is char16_t; EDK II's CHAR16 is unsigned short, of the same size and encoding.
inline const CHAR16 *Ucs2Text(const char16_t *Text) { return reinterpret_cast<const CHAR16 *>(Text); }
inline CHAR16 *Ucs2Text(char16_t *Text) { return reinterpret_cast<CHAR16 *>(Text); }

// The kit's SMM state: an image that the DXE core dispatches as a DXE_DRIVER never runs in
// SMRAM, so the SMM form of the engine location lookup is never taken here.
constexpr BOOLEAN gInSmm = FALSE;
constexpr EFI_SMM_SYSTEM_TABLE2 *gSmst = nullptr;

// Boot services are there for as long as the driver's code can run: it is a boot-service
// driver whose functions are called only by the platform's boot manager and by a boot-time
// protocol notification, never after ExitBootServices.
inline BOOLEAN BootServicesAvailable() { return gBS != nullptr ? TRUE : FALSE; }
