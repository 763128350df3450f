// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's PCI registers and the trace addresses at the driver's addresses, served by QEMU
// devices placed through the platform's ECAM (PlatformEcam.cpp; memory decode off, BAR
// written, decode on):
// - the ivshmem-plain device with the largest BAR2 (512 MiB) holds the engine function's
//   registers, written here from the scenario and read by the driver as configuration
//   registers: its BAR2 is put at the driver's PCI Express window (PLATFORM_PCIE_BASE,
//   0xC0000000) wherever PCI enumeration placed it, after checking that no other BAR of bus 0
//   lies there. Debian's OVMF starts its 32-bit PCI window there and enumeration puts the BAR
//   there itself; upstream OVMF's window runs from 0x80000000 to its ECAM at 0xE0000000 and
//   fills it from the bottom, so the window's top 512 MiB stay free for it;
// - a second ivshmem-plain device's 1 MiB BAR2 is moved to 0xFE100000, so the byte at
//   0xFE1000E8 is the trace control byte;
// - a pci-testdev's memory BAR0 is moved to 0xFE270000, so the trace channel window at
//   0xFE270380 lies in it. It is a register BAR, not memory: QEMU's write trace of that region
//   logs every write to the window (address, value, one byte at a time), which the test
//   compares with the simulator's writes.
#include "PlatformConfig.h"
#include "SerialLog.h"
#include "StandIns.h"

namespace {

constexpr UINT16 IVSHMEM_VENDOR = 0x1AF4;
constexpr UINT16 IVSHMEM_DEVICE = 0x1110;
constexpr UINT32 PCI_COMMAND = 0x04;
constexpr UINT16 PCI_COMMAND_MEMORY = 0x0002;
constexpr UINT32 PCI_BAR2 = 0x18;
constexpr UINT32 PCI_BAR3 = 0x1C;
constexpr UINT64 TRACE_CONTROL_BAR_ADDRESS = 0xFE100000;
constexpr UINT16 TESTDEV_VENDOR = 0x1B36;
constexpr UINT16 TESTDEV_DEVICE = 0x0005;
constexpr UINT32 PCI_BAR0 = 0x10;
constexpr UINT32 PCI_BAR5 = 0x24;
constexpr UINT32 PCI_HEADER_TYPE = 0x0E;
constexpr UINT8 PCI_MULTI_FUNCTION = 0x80;
constexpr UINT32 PCI_BAR_IO = 0x1;
constexpr UINT32 PCI_BAR_64BIT = 0x4;
constexpr UINT64 ENGINE_WINDOW_SIZE = 512 * 1024 * 1024;  // two segments of 256 MiB
constexpr UINT32 TRACE_WINDOW_BAR_ROOM = 0x400;           // the window's 64 bytes at 0x380 of the BAR
// Bus 16 of the window: no configuration register the driver reads lies there.
constexpr UINT64 PERSISTENT_STATE_OFFSET = 0x01000000;
constexpr UINT32 PERSISTENT_STATE_MAGIC = 0x5453424D;  // "MBST"

constexpr UINT32 ENGINE_DEFAULT_STATUS1 = 0x90000255;  // the simulated platform's defaults
constexpr UINT32 ENGINE_DEFAULT_STATUS2 = 0x00000000;
constexpr UINT32 ENGINE_DEFAULT_STATUS3 = 0x00000030;

UINT64 Ecam(UINT32 Device, UINT32 Register, UINT32 Function = 0) {
  return PlatformEcamBase() + (static_cast<UINT64>(Device) << 15) + (static_cast<UINT64>(Function) << 12) + Register;
}

BOOLEAN IsIvshmem(UINT32 Device) {
  const UINT32 Id = MmioRead32(Ecam(Device, 0));
  return (Id & 0xFFFF) == IVSHMEM_VENDOR && (Id >> 16) == IVSHMEM_DEVICE;
}

UINT64 Bar2(UINT32 Device) {
  return (MmioRead32(Ecam(Device, PCI_BAR2)) & ~0xFULL) |
         (static_cast<UINT64>(MmioRead32(Ecam(Device, PCI_BAR3))) << 32);
}

VOID EnableMemoryDecode(UINT32 Device, BOOLEAN On) {
  const UINT16 Command = MmioRead16(Ecam(Device, PCI_COMMAND));
  MmioWrite16(Ecam(Device, PCI_COMMAND),
              static_cast<UINT16>(On ? (Command | PCI_COMMAND_MEMORY) : (Command & ~PCI_COMMAND_MEMORY)));
}

// A memory BAR of a function: where it is and how many bytes it decodes (sized with decode off,
// then restored). Bar is the register; a 64-bit BAR also takes the next one.
struct MemoryBar {
  UINT64 Base;
  UINT64 Size;
  BOOLEAN Wide;
};

MemoryBar SizeMemoryBar(UINT32 Device, UINT32 Function, UINT32 Bar) {
  MemoryBar Result = {0, 0, FALSE};
  const UINT32 Low = MmioRead32(Ecam(Device, Bar, Function));
  if ((Low & PCI_BAR_IO) != 0) return Result;
  Result.Wide = (Low & PCI_BAR_64BIT) != 0 && Bar < PCI_BAR5;
  const UINT32 High = Result.Wide ? MmioRead32(Ecam(Device, Bar + 4, Function)) : 0;
  const UINT16 Command = MmioRead16(Ecam(Device, PCI_COMMAND, Function));
  MmioWrite16(Ecam(Device, PCI_COMMAND, Function), static_cast<UINT16>(Command & ~PCI_COMMAND_MEMORY));
  MmioWrite32(Ecam(Device, Bar, Function), 0xFFFFFFFF);
  if (Result.Wide) MmioWrite32(Ecam(Device, Bar + 4, Function), 0xFFFFFFFF);
  const UINT64 LowMask = MmioRead32(Ecam(Device, Bar, Function)) & ~0xFULL;
  const UINT64 HighMask = Result.Wide ? MmioRead32(Ecam(Device, Bar + 4, Function)) : (LowMask == 0 ? 0 : 0xFFFFFFFF);
  const UINT64 Mask = LowMask | (HighMask << 32);
  MmioWrite32(Ecam(Device, Bar, Function), Low);
  if (Result.Wide) MmioWrite32(Ecam(Device, Bar + 4, Function), High);
  MmioWrite16(Ecam(Device, PCI_COMMAND, Function), Command);
  Result.Base = (Low & ~0xFULL) | (static_cast<UINT64>(High) << 32);
  Result.Size = Mask == 0 ? 0 : ~Mask + 1;
  return Result;
}

// The bus-0 ivshmem device with the largest BAR2: the engine window's.
BOOLEAN FindEngineIvshmem(UINT32 *Found, UINT64 *Size) {
  *Size = 0;
  for (UINT32 Device = 0; Device < 32; Device++) {
    if (!IsIvshmem(Device)) continue;
    const MemoryBar Bar = SizeMemoryBar(Device, 0, PCI_BAR2);
    if (Bar.Size > *Size) {
      *Found = Device;
      *Size = Bar.Size;
    }
  }
  return *Size != 0;
}

// Whether a memory BAR of another function of bus 0 overlaps [Base, Base + Size).
BOOLEAN WindowTaken(UINT32 Skip, UINT64 Base, UINT64 Size) {
  for (UINT32 Device = 0; Device < 32; Device++) {
    const UINT32 Functions = (MmioRead8(Ecam(Device, PCI_HEADER_TYPE)) & PCI_MULTI_FUNCTION) != 0 ? 8 : 1;
    for (UINT32 Function = 0; Function < Functions && Device != Skip; Function++) {
      if (MmioRead16(Ecam(Device, 0, Function)) == 0xFFFF ||
          (MmioRead8(Ecam(Device, PCI_HEADER_TYPE, Function)) & 0x7F) != 0)
        continue;
      for (UINT32 Register = PCI_BAR0; Register <= PCI_BAR5; Register += 4) {
        const MemoryBar Bar = SizeMemoryBar(Device, Function, Register);
        if (Bar.Wide) Register += 4;
        if (Bar.Base != 0 && Bar.Size != 0 && Bar.Base < Base + Size && Base < Bar.Base + Bar.Size) {
          StandInFail("device %u.%u's BAR at 0x%lX (0x%lX bytes) lies where the engine window goes", Device, Function,
                      Bar.Base, Bar.Size);
          return TRUE;
        }
      }
    }
  }
  return FALSE;
}

// The engine window's ivshmem BAR2 at the driver's PCI Express window.
EFI_STATUS PlaceEngineWindow(UINT32 *Device) {
  UINT64 Size = 0;
  if (!FindEngineIvshmem(Device, &Size)) {
    StandInFail("no ivshmem device: the engine registers cannot be served");
    return EFI_NOT_FOUND;
  }
  const UINT64 From = Bar2(*Device);
  if (Size < ENGINE_WINDOW_SIZE) {
    StandInFail("the ivshmem device's BAR2 (0x%lX bytes) cannot hold the engine window", Size);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (From == PLATFORM_PCIE_BASE) return EFI_SUCCESS;
  if (WindowTaken(*Device, PLATFORM_PCIE_BASE, Size)) return EFI_ACCESS_DENIED;
  EnableMemoryDecode(*Device, FALSE);
  MmioWrite32(Ecam(*Device, PCI_BAR2), static_cast<UINT32>(PLATFORM_PCIE_BASE));
  MmioWrite32(Ecam(*Device, PCI_BAR3), static_cast<UINT32>(PLATFORM_PCIE_BASE >> 32));
  if (Bar2(*Device) != PLATFORM_PCIE_BASE) {
    StandInFail("the ivshmem device's BAR2 does not take 0x%lX", PLATFORM_PCIE_BASE);
    return EFI_DEVICE_ERROR;
  }
  SerialLog("INFO engine window: ivshmem device %u (%lu MiB) moved from 0x%lX to 0x%lX", *Device, Size >> 20, From,
            PLATFORM_PCIE_BASE);
  return EFI_SUCCESS;
}

// The bus-0 ivshmem device whose BAR2 is not at Address.
BOOLEAN FindOtherIvshmem(UINT64 Address, UINT32 *Found) {
  for (UINT32 Device = 0; Device < 32; Device++) {
    if (IsIvshmem(Device) && Bar2(Device) != Address) {
      *Found = Device;
      return TRUE;
    }
  }
  return FALSE;
}

// The pci-testdev's BAR0 at the trace window's page, when the test gave QEMU one.
EFI_STATUS SetUpTraceWindow() {
  for (UINT32 Device = 0; Device < 32; Device++) {
    const UINT32 Id = MmioRead32(Ecam(Device, 0));
    if ((Id & 0xFFFF) != TESTDEV_VENDOR || (Id >> 16) != TESTDEV_DEVICE) continue;
    EnableMemoryDecode(Device, FALSE);
    MmioWrite32(Ecam(Device, PCI_BAR0), 0xFFFFFFFF);
    const UINT32 Room = ~(MmioRead32(Ecam(Device, PCI_BAR0)) & ~0xFu) + 1;
    MmioWrite32(Ecam(Device, PCI_BAR0), static_cast<UINT32>(HARNESS_TRACE_WINDOW_PAGE));
    EnableMemoryDecode(Device, TRUE);
    if (Room < TRACE_WINDOW_BAR_ROOM || (MmioRead32(Ecam(Device, PCI_BAR0)) & ~0xFu) != HARNESS_TRACE_WINDOW_PAGE) {
      StandInFail("the pci-testdev BAR0 (0x%X bytes) cannot hold the trace window", Room);
      return EFI_DEVICE_ERROR;
    }
    SerialLog("INFO trace window at 0x%lX (pci-testdev, device %u)", HARNESS_TRACE_WINDOW_PAGE + 0x380, Device);
    return EFI_SUCCESS;
  }
  SerialLog("INFO no pci-testdev: trace window writes go nowhere");
  return EFI_SUCCESS;
}

UINT64 EngineRegisterAddress(UINT32 Register) {
  return PLATFORM_PCIE_BASE + (static_cast<UINT64>(ENGINE_DEFAULT_BUS) << 20) +
         (static_cast<UINT64>(ENGINE_DEFAULT_DEVICE) << 15) + Register;
}

}  // namespace

EFI_STATUS SetUpEngineRegisters() {
  if (PlatformEcamBase() == 0) return EFI_NOT_FOUND;
  UINT32 Device = 0;
  const EFI_STATUS Status = PlaceEngineWindow(&Device);
  if (EFI_ERROR(Status)) return Status;
  EnableMemoryDecode(Device, TRUE);
  // An absent engine function reads all-ones everywhere, as an empty PCI slot does.
  if (!gStandIn.Scenario.EnginePresent)
    for (UINT32 Register = 0; Register < 0x1000; Register += 4)
      MmioWrite32(EngineRegisterAddress(Register), 0xFFFFFFFF);
  UINT32 Values[3] = {ENGINE_DEFAULT_STATUS1, ENGINE_DEFAULT_STATUS2, ENGINE_DEFAULT_STATUS3};
  constexpr UINT32 Registers[3] = {ENGINE_FIRMWARE_STATUS1_REGISTER, ENGINE_FIRMWARE_STATUS2_REGISTER,
                                   ENGINE_FIRMWARE_STATUS3_REGISTER};
  for (UINT32 Index = 0; Index < 3; Index++) MmioWrite32(EngineRegisterAddress(Registers[Index]), Values[Index]);
  const ScenarioSettings &S = gStandIn.Scenario;
  for (UINT32 Index = 0; Index < S.RegisterCount; Index++)
    MmioWrite32(EngineRegisterAddress(S.Registers[Index].Register), S.Registers[Index].Value);
  for (UINT32 Index = 0; Index < S.RegisterCount; Index++) {
    const UINT32 Read = MmioRead32(EngineRegisterAddress(S.Registers[Index].Register));
    if (Read != S.Registers[Index].Value) {
      StandInFail("engine register 0x%X reads 0x%08X, not 0x%08X", S.Registers[Index].Register, Read,
                  S.Registers[Index].Value);
      return EFI_DEVICE_ERROR;
    }
  }
  SerialLog("INFO engine registers at 0x%lX (device %u): 0x40=%08X 0x48=%08X 0x60=%08X", EngineRegisterAddress(0),
            Device, MmioRead32(EngineRegisterAddress(0x40)), MmioRead32(EngineRegisterAddress(0x48)),
            MmioRead32(EngineRegisterAddress(0x60)));
  return EFI_SUCCESS;
}

EFI_STATUS SetUpTraceControl() {
  const UINT8 Control = gStandIn.Scenario.TraceControl;
  UINT32 Device = 0;
  if (PlatformEcamBase() == 0) return EFI_NOT_FOUND;
  if (!FindOtherIvshmem(PLATFORM_PCIE_BASE, &Device)) {
    if (Control == 0xFF) {
      SerialLog("INFO no trace device: tracing stays off");
      return EFI_SUCCESS;
    }
    StandInFail("the scenario turns tracing on, but there is no second ivshmem device");
    return EFI_NOT_FOUND;
  }
  EnableMemoryDecode(Device, FALSE);
  MmioWrite32(Ecam(Device, PCI_BAR2), static_cast<UINT32>(TRACE_CONTROL_BAR_ADDRESS));
  MmioWrite32(Ecam(Device, PCI_BAR3), static_cast<UINT32>(TRACE_CONTROL_BAR_ADDRESS >> 32));
  EnableMemoryDecode(Device, TRUE);
  MmioWrite8(PLATFORM_TRACE_CONTROL_ADDRESS, Control);
  const UINT8 Read = MmioRead8(PLATFORM_TRACE_CONTROL_ADDRESS);
  if (Bar2(Device) != TRACE_CONTROL_BAR_ADDRESS || Read != Control) {
    StandInFail("trace control byte at 0x%lX reads 0x%02X, not 0x%02X", PLATFORM_TRACE_CONTROL_ADDRESS, Read, Control);
    return EFI_DEVICE_ERROR;
  }
  SerialLog("INFO trace control byte 0x%02X at 0x%lX (device %u)", Control, PLATFORM_TRACE_CONTROL_ADDRESS, Device);
  return SetUpTraceWindow();
}

EFI_STATUS SetUpPersistentState() {
  auto *P = reinterpret_cast<PersistentState *>(PLATFORM_PCIE_BASE + PERSISTENT_STATE_OFFSET);
  gStandIn.Persistent = P;
  gStandIn.Engine = &P->Engine;
  if (P->Magic == PERSISTENT_STATE_MAGIC && P->Size == sizeof(PersistentState)) {
    P->Boots++;
    if (gStandIn.Scenario.EngineStateFile[0] != 0) {
      P->Engine = gStandIn.Parsed;
      SerialLog("INFO boot %u: engine state from %a, record store kept", P->Boots, gStandIn.Scenario.EngineStateFile);
      return EFI_SUCCESS;
    }
    SerialLog("INFO boot %u: engine state and record store kept from the boot before", P->Boots);
    return EFI_SUCCESS;
  }
  ZeroMem(P, sizeof(PersistentState));
  P->Engine = gStandIn.Parsed;
  P->Size = sizeof(PersistentState);
  P->Boots = 1;
  P->Magic = PERSISTENT_STATE_MAGIC;
  SerialLog("INFO boot 1: engine state from the scenario, record store empty");
  return EFI_SUCCESS;
}
