// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's PCI registers and the trace addresses at the reference addresses, served by
// QEMU devices placed through q35's ECAM (memory decode off, BAR written, decode on):
// - the ivshmem-plain device whose 512 MiB BAR2 OVMF placed at 0xC0000000 (the reference PCI
//   Express window) holds the engine function's registers at 0xC00B0040/48/60; they are written
//   here from the scenario and read by the driver as configuration registers;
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

constexpr UINT64 Q35_ECAM_BASE = 0xB0000000;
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
constexpr UINT32 TRACE_WINDOW_BAR_ROOM = 0x400;  // the window's 64 bytes at 0x380 of the BAR
// Bus 16 of the window: no configuration register the driver reads lies there.
constexpr UINT64 PERSISTENT_STATE_OFFSET = 0x01000000;
constexpr UINT32 PERSISTENT_STATE_MAGIC = 0x5453424D;  // "MBST"

constexpr UINT32 ENGINE_DEFAULT_STATUS1 = 0x90000255;  // the simulated platform's defaults
constexpr UINT32 ENGINE_DEFAULT_STATUS2 = 0x00000000;
constexpr UINT32 ENGINE_DEFAULT_STATUS3 = 0x00000030;

UINT64 Ecam(UINT32 Device, UINT32 Register) { return Q35_ECAM_BASE + (static_cast<UINT64>(Device) << 15) + Register; }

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

// The bus-0 ivshmem device whose BAR2 is (or is not, with Want FALSE) at Address.
BOOLEAN FindIvshmem(UINT64 Address, BOOLEAN Want, UINT32 *Found) {
  for (UINT32 Device = 0; Device < 32; Device++) {
    if (IsIvshmem(Device) && ((Bar2(Device) == Address) == (Want != FALSE))) {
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
  UINT32 Device = 0;
  if (!FindIvshmem(PLATFORM_PCIE_BASE, TRUE, &Device)) {
    StandInFail("no ivshmem device with its BAR2 at 0x%lX: the engine registers cannot be served", PLATFORM_PCIE_BASE);
    return EFI_NOT_FOUND;
  }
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
  if (!FindIvshmem(PLATFORM_PCIE_BASE, FALSE, &Device)) {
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
