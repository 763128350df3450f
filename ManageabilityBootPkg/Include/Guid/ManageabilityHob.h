/** @file
  GUID HOBs that the platform's early phase builds for ManageabilityBootDxe. Offsets count
  from the start of the HOB (its EFI_HOB_GUID_TYPE header is 24 bytes); a HOB too short to hold
  a flag byte counts as that flag clear.

  - gManageabilityPolicyHobGuid: byte 52, bit 0 ManageabilityEnabled. Without it, or with the
    bit clear, the driver's entry returns EFI_UNSUPPORTED and the driver unloads.
  - gManageabilityStateHobGuid: byte 44, bit 2 FeaturesEnabled. Without it provisioning and
    remote assistance do not run.
  - gSetting7LockHobGuid: its presence alone says that engine setting 7 is locked
    (as Protocol/Setting7Lock.h).

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define MANAGEABILITY_POLICY_HOB_GUID \
  { 0x703EB2CD, 0x5CA8, 0x4233, { 0x9D, 0xA3, 0x0D, 0x2D, 0x57, 0xE6, 0x73, 0x34 } }

#define MANAGEABILITY_STATE_HOB_GUID \
  { 0x992C52C8, 0xBC01, 0x4ECD, { 0x20, 0xBF, 0xF9, 0x57, 0x16, 0x0E, 0x9E, 0xF7 } }

#define SETTING7_LOCK_HOB_GUID \
  { 0x247323AF, 0xC8F1, 0x4B8C, { 0x90, 0x87, 0xAA, 0x4B, 0xA7, 0xB7, 0x6D, 0x6A } }

#define POLICY_HOB_FLAGS_OFFSET           52
#define POLICY_HOB_MANAGEABILITY_ENABLED  0x01
#define STATE_HOB_FLAGS_OFFSET            44
#define STATE_HOB_FEATURES_ENABLED        0x04

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_GUID  gManageabilityPolicyHobGuid;
extern EFI_GUID  gManageabilityStateHobGuid;
extern EFI_GUID  gSetting7LockHobGuid;

#ifdef __cplusplus
}
#endif
