// SPDX-License-Identifier: BSD-2-Clause-Patent
// IoLib and CpuPause for the host build: every access goes to the bus that the simulated
// platform installed. Without one, reads return all-ones (nothing answers) and writes vanish.
#include "HostBus.h"
#include "Library.h"

// Routes the fixed-width port and memory accessors through four templates to callbacks in one
// shared HOST_BUS, passing the bus its own Context and the access width in bytes. The pointer is
// constant-initialised, so code that runs before a bus is set, even a static constructor, finds
// null and not garbage. Each access reads the pointer afresh, so a newly set bus serves the next
// one.
constinit HOST_BUS *gHostBus = nullptr;

namespace {

template <typename T>
T BusIoRead(UINTN Port) {
  // For UINT8, ~T{0} is computed as int and gives -1; the cast brings it back to 0xFF.
  if (gHostBus == nullptr) return static_cast<T>(~T{0});
  // The port is cut to 16 bits, so 0x10070 reaches the bus as 0x70.
  return static_cast<T>(gHostBus->IoRead(gHostBus->Context, static_cast<UINT16>(Port), sizeof(T)));
}

template <typename T>
T BusIoWrite(UINTN Port, T Value) {
  if (gHostBus != nullptr) gHostBus->IoWrite(gHostBus->Context, static_cast<UINT16>(Port), sizeof(T), Value);
  // Returns the value passed in, not a read-back.
  return Value;
}

template <typename T>
T BusMmioRead(UINTN Address) {
  if (gHostBus == nullptr) return static_cast<T>(~T{0});
  return static_cast<T>(gHostBus->MmioRead(gHostBus->Context, Address, sizeof(T)));
}

template <typename T>
T BusMmioWrite(UINTN Address, T Value) {
  if (gHostBus != nullptr) gHostBus->MmioWrite(gHostBus->Context, Address, sizeof(T), Value);
  return Value;
}

}  // namespace

UINT8 IoRead8(UINTN Port) { return BusIoRead<UINT8>(Port); }
UINT16 IoRead16(UINTN Port) { return BusIoRead<UINT16>(Port); }
UINT32 IoRead32(UINTN Port) { return BusIoRead<UINT32>(Port); }
// T is deduced from Value, so the parameter's type sets the access width.
UINT8 IoWrite8(UINTN Port, UINT8 Value) { return BusIoWrite(Port, Value); }
UINT16 IoWrite16(UINTN Port, UINT16 Value) { return BusIoWrite(Port, Value); }
UINT32 IoWrite32(UINTN Port, UINT32 Value) { return BusIoWrite(Port, Value); }
UINT8 MmioRead8(UINTN Address) { return BusMmioRead<UINT8>(Address); }
UINT16 MmioRead16(UINTN Address) { return BusMmioRead<UINT16>(Address); }
UINT32 MmioRead32(UINTN Address) { return BusMmioRead<UINT32>(Address); }
UINT64 MmioRead64(UINTN Address) { return BusMmioRead<UINT64>(Address); }
UINT8 MmioWrite8(UINTN Address, UINT8 Value) { return BusMmioWrite(Address, Value); }
UINT16 MmioWrite16(UINTN Address, UINT16 Value) { return BusMmioWrite(Address, Value); }
UINT32 MmioWrite32(UINTN Address, UINT32 Value) { return BusMmioWrite(Address, Value); }
UINT64 MmioWrite64(UINTN Address, UINT64 Value) { return BusMmioWrite(Address, Value); }

VOID CpuPause() {
  // A bus may leave CpuPause null, but must set the four access callbacks.
  if (gHostBus != nullptr && gHostBus->CpuPause != nullptr) gHostBus->CpuPause(gHostBus->Context);
}
