// Where the engine's PCI function sits, as the platform's location protocol reports it.
#include "CoreInternal.h"

namespace {

enum class LocationField { Segment, Bus, Device };

EnginePciProtocol *LocateEnginePci() {
  VOID *Interface = nullptr;
  EFI_STATUS Status;
  if (gInSmm) {
    if (gSmst == nullptr) return nullptr;
    Status = gSmst->SmmLocateProtocol(const_cast<EFI_GUID *>(&gSmmEnginePciProtocolGuid), nullptr, &Interface);
  } else {
    Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEnginePciProtocolGuid), nullptr, &Interface);
  }
  if (EFI_ERROR(Status)) return nullptr;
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
