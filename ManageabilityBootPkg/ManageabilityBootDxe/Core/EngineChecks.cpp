// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's PCI function: where it sits, as the platform's location protocol reports it, and
// the load-time checks of its firmware type and readiness.
#include "Core/CoreInternal.h"

#include "Engine/Engine.h"

namespace {

constexpr UINT32 NO_FUNCTION = 0xFFFFFFFF;
constexpr UINT32 FIRMWARE_TYPE_MASK = 0x70;
constexpr UINT32 FIRMWARE_TYPE_SERVED = 0x30;
constexpr UINT32 ENGINE_STATUS_READY = 0;
constexpr UINT32 ENGINE_STATUS_STARTING = 1;
constexpr UINT32 ENGINE_STATUS_RECOVERING = 15;
constexpr UINT32 READY_WAIT_PASSES = 20;
constexpr UINTN READY_WAIT_STEP_US = 500000;

UINT32 MaskedEngineStatus(UINT32 Status) { return Status & ~ENGINE_STATUS_IGNORED_BITS; }

enum class LocationField { Segment, Bus, Device };

// The SMM form of the protocol has the same structure under a GUID of its own.
EnginePciProtocol *LocateEnginePci() {
  EnginePciProtocol *Pci;
  if (!gInSmm) return EFI_ERROR(LocateProtocol(&Pci)) ? nullptr : Pci;
  if (gSmst == nullptr) return nullptr;
  VOID *Interface;
  LocateProtocolInterfaceWith(gSmst->SmmLocateProtocol, &gSmmEnginePciProtocolGuid, &Interface);
  return static_cast<EnginePciProtocol *>(Interface);
}

// One query: the protocol is located afresh and asked for one number. The number starts at
// its default, so a protocol that is missing, or whose GetLocation fails without storing
// anything, yields the default location.
UINT64 QueryLocation(LocationField Field, UINTN Default) {
  EnginePciProtocol *Pci = LocateEnginePci();
  if (Pci == nullptr) return Default;
  UINTN Number = Default;
  Pci->GetLocation(Pci, Field == LocationField::Segment ? &Number : nullptr,
                   Field == LocationField::Bus ? &Number : nullptr, Field == LocationField::Device ? &Number : nullptr,
                   nullptr);
  return Number;
}

}  // namespace

UINT64 GetEngineSegmentNumber() {
  UINT64 Segment = QueryLocation(LocationField::Segment, PcdGet16(PcdEngineDefaultSegment));
  // A nonzero answer is asked for again; the second answer is the one used.
  if (Segment != 0) Segment = QueryLocation(LocationField::Segment, PcdGet16(PcdEngineDefaultSegment));
  return Segment;
}

UINT64 GetEngineBusNumber() { return QueryLocation(LocationField::Bus, PcdGet8(PcdEngineDefaultBus)); }

UINT64 GetEngineDeviceNumber() { return QueryLocation(LocationField::Device, PcdGet8(PcdEngineDefaultDevice)); }

BOOLEAN CheckEngineFirmwareType() {
  if (MmioRead32(DefaultEngineRegisterAddress(ENGINE_FIRMWARE_STATUS1_REGISTER)) == NO_FUNCTION) return FALSE;
  // The caller's share of each number: 16 bits of the segment, 8 of the bus, 5 of the device.
  const UINT16 Segment = static_cast<UINT16>(GetEngineSegmentNumber());
  const UINT8 Bus = static_cast<UINT8>(GetEngineBusNumber());
  const UINT64 Device = GetEngineDeviceNumber();
  const UINT32 Status3 = MmioRead32(EngineRegisterAddress(Segment, Bus, Device, ENGINE_FIRMWARE_STATUS3_REGISTER));
  DEBUG((DEBUG_INFO, "ManageabilityBootDxe: engine function at %u:%u:%lu.0, firmware status 3 0x%08x\n", Segment, Bus,
         Device, Status3));
  if (Status3 == NO_FUNCTION) return FALSE;
  return (Status3 & FIRMWARE_TYPE_MASK) == FIRMWARE_TYPE_SERVED;
}

BOOLEAN WaitForEngineReady() {
  EngineMessageProtocol *Engine;
  if (EFI_ERROR(LocateProtocol(&Engine))) return FALSE;

  UINT32 Mode = 0;
  if (EFI_ERROR(Engine->GetEngineMode(&Mode)) || Mode != 0) return FALSE;

  UINT32 Status = 0;
  if (EFI_ERROR(Engine->GetEngineStatus(&Status))) return FALSE;
  UINT32 Masked = MaskedEngineStatus(Status);
  if (Masked == ENGINE_STATUS_READY) return TRUE;
  if (Masked != ENGINE_STATUS_STARTING && Masked != ENGINE_STATUS_RECOVERING) return FALSE;

  // Once waiting, only ready against not ready matters.
  for (UINT32 Pass = 0; Pass < READY_WAIT_PASSES; Pass++) {
    if (EFI_ERROR(Engine->GetEngineStatus(&Status))) return FALSE;
    Masked = MaskedEngineStatus(Status);
    MicroSecondDelay(READY_WAIT_STEP_US);
    if (Masked == ENGINE_STATUS_READY) break;
  }
  return Masked == ENGINE_STATUS_READY;
}
