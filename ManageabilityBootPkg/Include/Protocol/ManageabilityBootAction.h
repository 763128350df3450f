/** @file
  ManageabilityBootActionProtocol: installed by ManageabilityBootDxe on a new handle when its
  load-time checks pass. The platform calls RunBootActions once per boot, from its boot manager
  before the boot options are processed, with the console and BootUiProtocol available.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define MANAGEABILITY_BOOT_ACTION_PROTOCOL_GUID \
  { 0xCC9D5C0B, 0x9010, 0x45F1, { 0x99, 0x3C, 0x83, 0x27, 0x67, 0xF1, 0x67, 0x77 } }

#define MANAGEABILITY_BOOT_ACTION_PROTOCOL_REVISION  1

#ifdef __cplusplus
extern "C" {
#endif

/**
  Serves the engine's queued requests, provisions from removable media and runs remote
  assistance as the policy allows. May reset the platform (EfiResetPlatformSpecific with
  gGlobalResetGuid) and then does not return.
**/
typedef VOID (EFIAPI *RUN_BOOT_ACTIONS)(VOID);

typedef struct ManageabilityBootActionProtocol ManageabilityBootActionProtocol;
struct ManageabilityBootActionProtocol {
  UINT64              Revision;
  RUN_BOOT_ACTIONS    RunBootActions;
};

extern EFI_GUID  gManageabilityBootActionProtocolGuid;

#ifdef __cplusplus
}
#endif
