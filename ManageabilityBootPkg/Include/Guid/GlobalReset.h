/** @file
  The platform-specific global reset. ManageabilityBootDxe calls ResetSystem with
  EfiResetPlatformSpecific, EFI_SUCCESS and 36 bytes of reset data: the UCS-2 string
  GLOBAL_RESET_NAME with its terminator (20 bytes), followed at offset 20 by gGlobalResetGuid.
  This is the layout that ResetUtilityLib's GetResetPlatformSpecificGuid reads, so a reset
  filter or handler finds the GUID with it. The platform's handler performs a global reset
  (host and engine); should ResetSystem return, the driver continues its boot.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define GLOBAL_RESET_GUID \
  { 0x9DB31B4C, 0xF5EF, 0x48BB, { 0x94, 0x2B, 0x18, 0x1F, 0x7E, 0x3A, 0x3E, 0x40 } }

#define GLOBAL_RESET_NAME       L"QRZ_RESET"
#define GLOBAL_RESET_DATA_SIZE  36

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_GUID  gGlobalResetGuid;

#ifdef __cplusplus
}
#endif
