/** @file
  The FILE_GUID of ManageabilityBootDxe. It is the caller id of the driver's status codes and
  the origin GUID of its trace messages, so that a status code listener or a trace decoder can
  tell the driver's reports from others.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define MANAGEABILITY_BOOT_DXE_FILE_GUID \
  { 0x90DADB68, 0xB868, 0x4D62, { 0xA0, 0x7F, 0x09, 0xB3, 0xB6, 0x4D, 0xA0, 0x39 } }

/** Post codes (PcdPostCodePort, 16-bit writes) around RunBootActions. **/
#define POST_CODE_BOOT_ACTIONS_ENTRY  0x0E07
#define POST_CODE_BOOT_ACTIONS_EXIT   0x0E27

/** Status code values: two progress codes at a normal end, one error code before a reset. **/
#define STATUS_CODE_PROGRESS_1     0x03008000
#define STATUS_CODE_PROGRESS_2     0x03001002
#define STATUS_CODE_RESET_ERROR    0x0300800A

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_GUID  gManageabilityBootDxeFileGuid;

#ifdef __cplusplus
}
#endif
