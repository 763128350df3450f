// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in driver's entry as a firmware-volume module (Firmware/StandIns otherwise). The DXE
// core runs it before PCI enumeration, so it first places the engine window's ivshmem BAR at
// the reference PCI Express base itself, and sets the windows up again once PCI enumeration has
// assigned every BAR (the engine window lands at the same place in the test firmware's layout;
// the trace control byte's device and the trace window's pci-testdev are moved back to their
// pages). The boot's scenario, its engine state and the consent images come from fw_cfg files,
// offered to the stand-ins through a FirmwareHarnessProtocol of this module, which is also
// installed: the harness application finds there the step to run after the driver's entry.
#include "ParityLines.h"
#include "PlatformConfig.h"
#include "SerialLog.h"
#include "StandIns.h"
#include "StandInsDxe.h"

namespace {

// {30CFE3E7-3DE1-4586-BE20-DEABA1B3B793}: installed by the PCI bus driver when every BAR is set.
constexpr EFI_GUID gEfiPciEnumerationCompleteProtocolGuid = {
    0x30CFE3E7, 0x3DE1, 0x4586, {0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93}};

constexpr UINT64 Q35_ECAM_BASE = 0xB0000000;
constexpr UINT32 IVSHMEM_ID = 0x11101AF4;  // device 0x1110, vendor 0x1AF4
constexpr UINT32 PCI_COMMAND = 0x04;
constexpr UINT16 PCI_COMMAND_MEMORY = 0x0002;
constexpr UINT32 PCI_BAR2 = 0x18;
constexpr UINT32 PCI_BAR3 = 0x1C;
constexpr UINTN FW_CFG_NAME_ROOM = 56;

constinit CHAR8 mScenarioFile[] = "opt/mb/scenario.txt";
constinit VOID *mPciRegistration = nullptr;

UINT64 Ecam(UINT32 Device, UINT32 Register) { return Q35_ECAM_BASE + (static_cast<UINT64>(Device) << 15) + Register; }

// Bytes decoded by the device's 64-bit BAR2 (the BAR is sized with decode off and restored).
UINT64 Bar2Size(UINT32 Device) {
  const UINT16 Command = MmioRead16(Ecam(Device, PCI_COMMAND));
  MmioWrite16(Ecam(Device, PCI_COMMAND), static_cast<UINT16>(Command & ~PCI_COMMAND_MEMORY));
  const UINT32 Low = MmioRead32(Ecam(Device, PCI_BAR2)), High = MmioRead32(Ecam(Device, PCI_BAR3));
  MmioWrite32(Ecam(Device, PCI_BAR2), 0xFFFFFFFF);
  MmioWrite32(Ecam(Device, PCI_BAR3), 0xFFFFFFFF);
  const UINT64 Mask =
      (MmioRead32(Ecam(Device, PCI_BAR2)) & ~0xFULL) | (static_cast<UINT64>(MmioRead32(Ecam(Device, PCI_BAR3))) << 32);
  MmioWrite32(Ecam(Device, PCI_BAR2), Low);
  MmioWrite32(Ecam(Device, PCI_BAR3), High);
  MmioWrite16(Ecam(Device, PCI_COMMAND), Command);
  return Mask == 0 ? 0 : ~Mask + 1;
}

// The largest ivshmem BAR2 of bus 0 moved to the reference PCI Express base; the stand-ins'
// set-up then finds it there as it would after enumeration.
EFI_STATUS PlaceEngineWindow() {
  UINT32 Best = 0;
  UINT64 BestSize = 0;
  for (UINT32 Device = 0; Device < 32; Device++) {
    if (MmioRead32(Ecam(Device, 0)) != IVSHMEM_ID) continue;
    const UINT64 Size = Bar2Size(Device);
    if (Size > BestSize) {
      Best = Device;
      BestSize = Size;
    }
  }
  if (BestSize == 0) {
    StandInFail("no ivshmem device: the engine registers cannot be served");
    return EFI_NOT_FOUND;
  }
  MmioWrite32(Ecam(Best, PCI_BAR2), static_cast<UINT32>(PLATFORM_PCIE_BASE));
  MmioWrite32(Ecam(Best, PCI_BAR3), static_cast<UINT32>(PLATFORM_PCIE_BASE >> 32));
  SerialLog("INFO engine window: ivshmem device %u (%lu MiB) placed at 0x%lX before PCI enumeration", Best,
            BestSize >> 20, PLATFORM_PCIE_BASE);
  return EFI_SUCCESS;
}

// FirmwareHarnessProtocol.ReadEspFile on fw_cfg: "\name" is the file opt/mb/name.
EFI_STATUS EFIAPI ReadFwCfgAsEspFile(const CHAR16 *Name, VOID **Buffer, UINTN *Size) {
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  CHAR8 FileName[FW_CFG_NAME_ROOM] = {};
  UINTN At = sizeof(FW_CFG_FILE_PREFIX) - 1;
  CopyMem(FileName, FW_CFG_FILE_PREFIX, At);
  for (const CHAR16 *C = Name[0] == u'\\' ? Name + 1 : Name; *C != 0; C++) {
    if (*C > 0x7E || At + 1 >= sizeof(FileName)) return EFI_INVALID_PARAMETER;
    FileName[At++] = static_cast<CHAR8>(*C);
  }
  return ReadFwCfgFile(FileName, Buffer, Size);
}

VOID EFIAPI ReportFailure(const CHAR8 *Reason) { SerialLog("FAIL %a", Reason); }

constinit FirmwareHarnessProtocol mFwCfgHarness = {
    FIRMWARE_HARNESS_PROTOCOL_REVISION, nullptr, 0, ReadFwCfgAsEspFile, ReportFailure, nullptr, nullptr};

EFI_STATUS TakeScenario() {
  VOID *Text = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadFwCfgFile(mScenarioFile, &Text, &Size))) {
    StandInFail("no fw_cfg file %a: QEMU was started without the scenario", mScenarioFile);
    return EFI_NOT_FOUND;
  }
  mFwCfgHarness.Scenario = static_cast<const CHAR8 *>(Text);
  mFwCfgHarness.ScenarioSize = Size;
  gStandIn.Harness = &mFwCfgHarness;
  ScenarioError Error;
  if (!ParseScenario(mFwCfgHarness.Scenario, Size, &gStandIn.Scenario, &Error)) {
    StandInFail("scenario line %u: %a", Error.Line, Error.Reason);
    return EFI_INVALID_PARAMETER;
  }
  SerialLog("INFO scenario %a (from fw_cfg)", gStandIn.Scenario.Name);
  return TakeEngineStateFile();
}

EFI_STATUS OfferHarnessProtocol() {
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Guid = gFirmwareHarnessProtocolGuid;
  return gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &mFwCfgHarness);
}

VOID EFIAPI PciEnumerated(EFI_EVENT Event, VOID *) {
  VOID *Interface = nullptr;
  EFI_GUID Guid = gEfiPciEnumerationCompleteProtocolGuid;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, mPciRegistration, &Interface))) return;
  gBS->CloseEvent(Event);
  SerialLog("INFO PCI enumeration complete: the windows are set up again");
  if (!EFI_ERROR(SetUpEngineRegisters())) SetUpTraceControl();
}

EFI_STATUS WatchPciEnumeration() {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PciEnumerated, nullptr, &Event);
  if (EFI_ERROR(Status)) return Status;
  EFI_GUID Guid = gEfiPciEnumerationCompleteProtocolGuid;
  return gBS->RegisterProtocolNotify(&Guid, Event, &mPciRegistration);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI StandInsDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ProcessLibraryConstructorList(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  SerialLog("INFO stand-ins dispatched from the firmware volume");
  // As in Firmware/StandIns: the steps that can fail for want of something come first.
  constexpr StandInStep Steps[] = {TakeScenario,         PlaceEngineWindow,      SetUpEngineRegisters,
                                   SetUpPersistentState, SetUpTraceControl,      WatchPciEnumeration,
                                   PublishHobs,          WatchStatusCodes,       InstallPolicyProtocols,
                                   InstallBootUi,        InstallEngineProtocols, OfferHarnessProtocol};
  return RunStandInSteps(Steps, sizeof(Steps) / sizeof(Steps[0]));
}
