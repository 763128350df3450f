/** @file
  EnginePciProtocol and its SMM form: where the engine's PCI function sits. Both have the
  shape of EFI_PCI_IO_PROTOCOL up to its slot 14, GetLocation, which is the only slot read;
  a board may install its engine function's PCI I/O interface under these GUIDs. Without the
  protocol the driver uses PcdEngineDefaultSegment, PcdEngineDefaultBus and
  PcdEngineDefaultDevice.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define ENGINE_PCI_PROTOCOL_GUID \
  { 0x3A5AAB32, 0xD5A7, 0x4CE8, { 0x88, 0xE2, 0xED, 0x8F, 0x7B, 0x43, 0x23, 0x9D } }

#define SMM_ENGINE_PCI_PROTOCOL_GUID \
  { 0x5DA6182C, 0xF679, 0x49EB, { 0x96, 0xF5, 0xE6, 0x24, 0x9B, 0x54, 0x0B, 0x96 } }

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EnginePciProtocol EnginePciProtocol;

/** Any output pointer may be NULL; the driver asks for one number per call. **/
typedef EFI_STATUS (EFIAPI *ENGINE_PCI_GET_LOCATION)(
  EnginePciProtocol  *This,
  UINTN              *SegmentNumber,
  UINTN              *BusNumber,
  UINTN              *DeviceNumber,
  UINTN              *FunctionNumber
  );

struct EnginePciProtocol {
  VOID                       *Unused[14];
  ENGINE_PCI_GET_LOCATION    GetLocation;   // slot 14, offset 112
};

extern EFI_GUID  gEnginePciProtocolGuid;
extern EFI_GUID  gSmmEnginePciProtocolGuid;

#ifdef __cplusplus
}
#endif
