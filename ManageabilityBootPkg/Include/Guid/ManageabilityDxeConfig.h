/** @file
  ManageabilityDxeConfig: the driver's block in the configuration block table of
  ManageabilityPolicyProtocol (Protocol/ManageabilityPolicy.h). Byte 28 of the block (the first
  byte after its 28-byte header) holds the policy flags below; the table's TableLength must
  cover it.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define MANAGEABILITY_DXE_CONFIG_GUID \
  { 0x3F12AB6B, 0xB04D, 0x4824, { 0xBF, 0xB6, 0x3E, 0xE7, 0x5D, 0x02, 0x0B, 0x84 } }

#define DXE_CONFIG_FLAGS_OFFSET               28
/** The user may start a remote-assistance connection. **/
#define POLICY_REMOTE_ASSISTANCE_ALLOWED      0x01
/** The engine is to be unconfigured at this boot (once; the platform then resets). **/
#define POLICY_UNCONFIGURE_REQUESTED          0x02
/** \setup.bin on a USB volume provisions the engine. **/
#define POLICY_REMOVABLE_MEDIA_PROVISIONING   0x10

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_GUID  gManageabilityDxeConfigGuid;

#ifdef __cplusplus
}
#endif
