// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform-specific global reset that ends a boot whose actions need one.
#include "Platform/Platform.h"

#include <Guid/GlobalReset.h>

namespace {

constexpr char16_t RESET_NAME[] = u"QRZ_RESET";
constexpr UINTN RESET_NAME_BYTES = sizeof(RESET_NAME);  // with the terminator
constexpr UINTN RESET_DATA_SIZE = RESET_NAME_BYTES + sizeof(EFI_GUID);
static_assert(RESET_DATA_SIZE == GLOBAL_RESET_DATA_SIZE);

}  // namespace

VOID RequestGlobalReset() {
  // The string followed directly by the GUID, laid out as bytes.
  UINT8 ResetData[RESET_DATA_SIZE];
  CopyMem(ResetData + RESET_NAME_BYTES, &gGlobalResetGuid, sizeof(EFI_GUID));
  for (UINTN Index = 0; Index < RESET_NAME_BYTES / sizeof(char16_t); Index++)
    WriteUnaligned16(ResetData + Index * sizeof(char16_t), static_cast<UINT16>(RESET_NAME[Index]));
  // Read at call time: a harness may hook the service.
  gRT->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, RESET_DATA_SIZE, ResetData);
}
