/** @file
  PlatformRecordStoreProtocol: the platform's non-volatile copy of two engine flag bits, a
  4-byte record (byte 0: flag bit 0, byte 1: flag bit 1, bytes 2 and 3: zero). When Read fails
  the driver rebuilds the record from the engine and writes it. Neither slot takes the
  interface pointer.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define PLATFORM_RECORD_STORE_PROTOCOL_GUID \
  { 0xB2B63AA3, 0x6C0C, 0x44A4, { 0xA0, 0x52, 0x2C, 0x0D, 0x85, 0xE0, 0x1C, 0x96 } }

#define PLATFORM_RECORD_STORE_RECORD_SIZE  4

#ifdef __cplusplus
extern "C" {
#endif

/** Stores Size bytes of Record; the driver writes the whole 4-byte record and never examines
    the result. **/
typedef EFI_STATUS (EFIAPI *PLATFORM_RECORD_STORE_WRITE)(UINT64 Size, VOID *Record);
/** *Size holds the room on entry. **/
typedef EFI_STATUS (EFIAPI *PLATFORM_RECORD_STORE_READ)(UINT64 *Size, VOID *Record);

typedef struct PlatformRecordStoreProtocol PlatformRecordStoreProtocol;
struct PlatformRecordStoreProtocol {
  VOID                           *Unused;
  PLATFORM_RECORD_STORE_WRITE    Write;
  PLATFORM_RECORD_STORE_READ     Read;
};

extern EFI_GUID  gPlatformRecordStoreProtocolGuid;

#ifdef __cplusplus
}
#endif
