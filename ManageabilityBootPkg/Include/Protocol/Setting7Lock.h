/** @file
  Setting7Lock: a board that has locked engine setting 7 installs this protocol (any
  interface) or builds gSetting7LockHobGuid (Guid/ManageabilityHob.h); provisioning then
  leaves the setting alone.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define SETTING7_LOCK_PROTOCOL_GUID \
  { 0x8D9B3387, 0x73DB, 0x456F, { 0x88, 0x9D, 0x6F, 0xFE, 0x90, 0x82, 0x64, 0x09 } }

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_GUID  gSetting7LockProtocolGuid;

#ifdef __cplusplus
}
#endif
