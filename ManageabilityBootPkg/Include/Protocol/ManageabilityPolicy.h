/** @file
  ManageabilityPolicyProtocol: the platform policy. The interface pointer points directly at
  a configuration block table (all fields little-endian, unaligned):

    table header, 36 bytes: offset 2, UINT16 TableLength (bytes, header included);
                            offset 30, UINT16 NumberOfBlocks
    blocks, back to back from offset 36, each a 28-byte block header followed by its data:
                            offset 2, UINT16 BlockLength (bytes, header included);
                            offset 8, EFI_GUID of the block

  ManageabilityBootDxe reads the block named gManageabilityDxeConfigGuid
  (Guid/ManageabilityDxeConfig.h). Without the protocol or the block, RunBootActions does
  nothing but its post codes, status codes and PrepareScreen.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define MANAGEABILITY_POLICY_PROTOCOL_GUID \
  { 0x6725E645, 0x4A7F, 0x9969, { 0x82, 0xEC, 0xD1, 0x87, 0x21, 0xDE, 0x5A, 0x57 } }

#define CONFIG_BLOCK_TABLE_HEADER_SIZE    36
#define CONFIG_BLOCK_TABLE_LENGTH_OFFSET  2
#define CONFIG_BLOCK_TABLE_COUNT_OFFSET   30
#define CONFIG_BLOCK_HEADER_SIZE          28
#define CONFIG_BLOCK_LENGTH_OFFSET        2
#define CONFIG_BLOCK_GUID_OFFSET          8

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_GUID  gManageabilityPolicyProtocolGuid;

#ifdef __cplusplus
}
#endif
