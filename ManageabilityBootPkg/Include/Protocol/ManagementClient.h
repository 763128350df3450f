/** @file
  ManagementClientProtocol: the board's transport of management commands to the engine's
  management client, gManagementClientGuid. No function takes the protocol instance.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define MANAGEMENT_CLIENT_PROTOCOL_GUID \
  { 0x1498D127, 0x123C, 0x4E52, { 0x84, 0x00, 0xCC, 0x3C, 0x9F, 0x79, 0xC4, 0x0E } }

/** The engine client that every management command addresses (ClientGuid of SendReceive). **/
#define MANAGEMENT_CLIENT_GUID \
  { 0x12F80028, 0xB4B7, 0x4B2D, { 0xAC, 0xA8, 0x46, 0xE0, 0xFF, 0x65, 0x81, 0x4C } }

#ifdef __cplusplus
extern "C" {
#endif

/**
  Sends SendLength bytes of Buffer to the client ClientGuid and receives the reply into the
  same Buffer; *ReceiveLength holds the room on entry and the reply's length on return.
**/
typedef EFI_STATUS (EFIAPI *MANAGEMENT_CLIENT_SEND_RECEIVE)(
  UINT32    Device,
  VOID      *Buffer,
  UINT32    SendLength,
  UINT32    *ReceiveLength,
  EFI_GUID  *ClientGuid
  );

typedef struct ManagementClientProtocol ManagementClientProtocol;
struct ManagementClientProtocol {
  MANAGEMENT_CLIENT_SEND_RECEIVE    SendReceive;
};

extern EFI_GUID  gManagementClientProtocolGuid;
extern EFI_GUID  gManagementClientGuid;

#ifdef __cplusplus
}
#endif
