// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in driver's entry as a firmware-volume module (Firmware/StandIns otherwise). The DXE
// core runs it before PCI enumeration and before OVMF installs its ACPI tables: it finds ECAM
// in the MCFG table of the tables QEMU hands the firmware (fw_cfg etc/acpi/tables), places the
// windows, and sets them up again once PCI enumeration has assigned every BAR (the engine
// window, the trace control byte's device and the trace window's pci-testdev moved back to
// their places). The boot's scenario, its engine state and the consent images come from fw_cfg files,
// offered to the stand-ins through a FirmwareHarnessProtocol of this module (also installed),
// whose failure report counts for the verdict. The boot manager's hook calls RunBootActions,
// which the stand-ins observe, and the run ends when the boot manager is about to boot
// (BootActionObserver.cpp): no boot application takes part.
#include "Harness.h"
#include "ParityLines.h"
#include "PlatformConfig.h"
#include "SerialLog.h"
#include "StandIns.h"
#include "StandInsDxe.h"

namespace {

// {30CFE3E7-3DE1-4586-BE20-DEABA1B3B793}: installed by the PCI bus driver when every BAR is set.
constexpr EFI_GUID gEfiPciEnumerationCompleteProtocolGuid = {
    0x30CFE3E7, 0x3DE1, 0x4586, {0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93}};

constexpr UINTN FW_CFG_NAME_ROOM = 56;

constinit CHAR8 mScenarioFile[] = "opt/mb/scenario.txt";
constinit CHAR8 mAcpiTablesFile[] = "etc/acpi/tables";
constinit VOID *mPciRegistration = nullptr;

// QEMU's ACPI tables, which OVMF installs only once the PCI root bridges are connected.
EFI_STATUS ReadQemuAcpiTables(VOID **Tables, UINTN *Size) { return ReadFwCfgFile(mAcpiTablesFile, Tables, Size); }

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

VOID EFIAPI ReportFailure(const CHAR8 *Reason) { HarnessFail("%a", Reason); }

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
  gStandIn.ReadFirmwareAcpiTables = ReadQemuAcpiTables;
  // As in Firmware/StandIns: the steps that can fail for want of something come first.
  constexpr StandInStep Steps[] = {TakeScenario,           SetUpEngineRegisters, SetUpPersistentState,
                                   SetUpTraceControl,      WatchPciEnumeration,  WatchBootActionProtocol,
                                   EndRunAtReadyToBoot,    PublishHobs,          WatchStatusCodes,
                                   InstallPolicyProtocols, InstallBootUi,        InstallEngineProtocols,
                                   OfferHarnessProtocol};
  return RunStandInSteps(Steps, sizeof(Steps) / sizeof(Steps[0]));
}
