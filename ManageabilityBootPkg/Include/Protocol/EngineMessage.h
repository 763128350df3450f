/** @file
  EngineMessageProtocol: the board's transport of kernel messages to the manageability engine.
  ManageabilityBootDxe's dependency expression waits for it. No function takes the protocol
  instance.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define ENGINE_MESSAGE_PROTOCOL_GUID \
  { 0x3C7BC880, 0x41F8, 0x4869, { 0xAE, 0xFC, 0x87, 0x0A, 0x3E, 0xD2, 0x82, 0x99 } }

#ifdef __cplusplus
extern "C" {
#endif

/**
  Sends Length bytes of Buffer to the engine client at EngineClientAddress and receives the
  reply into the same Buffer; *ReceiveLength holds the room on entry and the reply's length on
  return.
**/
typedef EFI_STATUS (EFIAPI *ENGINE_MESSAGE_SEND_AND_RECEIVE)(
  UINT32  Device,
  VOID    *Buffer,
  UINT32  Length,
  UINT32  *ReceiveLength,
  UINT8   HostAddress,
  UINT8   EngineClientAddress
  );

/** The engine's status word: 0 ready, 1 starting, 15 recovering (bits 7 and 8 ignored). **/
typedef EFI_STATUS (EFIAPI *ENGINE_MESSAGE_GET_ENGINE_STATUS)(UINT32 *Status);

/** The engine's operating mode: 0 is the normal mode. **/
typedef EFI_STATUS (EFIAPI *ENGINE_MESSAGE_GET_ENGINE_MODE)(UINT32 *Mode);

typedef struct EngineMessageProtocol EngineMessageProtocol;
struct EngineMessageProtocol {
  ENGINE_MESSAGE_SEND_AND_RECEIVE     SendAndReceive;
  VOID                                *Unused[6];
  ENGINE_MESSAGE_GET_ENGINE_STATUS    GetEngineStatus;   // slot 7, offset 56
  ENGINE_MESSAGE_GET_ENGINE_MODE      GetEngineMode;     // slot 8, offset 64
};

extern EFI_GUID  gEngineMessageProtocolGuid;

#ifdef __cplusplus
}
#endif
