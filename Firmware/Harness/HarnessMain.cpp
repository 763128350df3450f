// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU test harness: boots as \EFI\BOOT\BOOTX64.EFI under OVMF and plays one scenario.
//  1. reads \scenario.txt from the ESP and connects every controller;
//  2. hooks ResetSystem, offers the scenario through FirmwareHarnessProtocol, loads and starts
//     the stand-in driver (\StandIns.efi), then the real driver (\ManageabilityBootDxe-qemu.efi);
//  3. calls RunBootActions when the driver installed ManageabilityBootActionProtocol;
//  4. logs every step on the serial port and ends QEMU through isa-debug-exit: pass when nothing
//     failed and the driver's entry status and the reset request are those the scenario expects.
#include "Harness.h"
#include "Core/Core.h"
#include "ParityLines.h"
#include "ScenarioFile.h"
#include "SerialLog.h"

namespace {

constinit ScenarioSettings mScenario;
constinit FirmwareHarnessProtocol mHarness = {
    FIRMWARE_HARNESS_PROTOCOL_REVISION, nullptr, 0, ReadEspFile, nullptr, nullptr, nullptr};

VOID EFIAPI ReportFailure(const CHAR8 *Reason) { HarnessFail("%a", Reason); }

BOOLEAN ReadHarnessScenario() {
  VOID *Text = nullptr;
  UINTN Size = 0;
  if (!ReadScenario(&mScenario, &Text, &Size)) return FALSE;
  mHarness.Scenario = static_cast<const CHAR8 *>(Text);
  mHarness.ScenarioSize = Size;
  SerialLog("INFO scenario %a", mScenario.Name);
  return TRUE;
}

BOOLEAN SameText(const CHAR8 *A, const CHAR8 *B) {
  const UINTN Length = AsciiStrnLenS(A, SCENARIO_TEXT_ROOM);
  return Length == AsciiStrnLenS(B, SCENARIO_TEXT_ROOM) && CompareMem(A, B, Length) == 0;
}

// The scenario's faults, for the calls from the driver's image, before its entry runs.
EFI_STATUS ArmFaults(EFI_HANDLE Image) {
  EFI_GUID Guid = gEfiLoadedImageProtocolGuid;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Image, &Guid, reinterpret_cast<VOID **>(&Loaded));
  if (!EFI_ERROR(Status)) Status = ArmDriverFaults(&mScenario.Faults, Loaded->ImageBase, Loaded->ImageSize);
  if (EFI_ERROR(Status)) HarnessFail("the scenario's faults cannot be set up");
  return Status;
}

// Loads and starts the driver, then runs its boot actions when it installed its protocol.
VOID RunDriver() {
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;
  const EFI_STATUS Loaded = LoadImageFromEsp(u"\\ManageabilityBootDxe-qemu.efi", &EntryStatus, ArmFaults);
  CHAR8 Text[24];
  if (EFI_ERROR(Loaded)) {
    ParityStatusText(Loaded, Text, sizeof(Text));
    HarnessFail("LoadImage of the driver: %a", Text);
    return;
  }
  ParityStatusText(EntryStatus, Text, sizeof(Text));
  SerialLog("LOAD driver %a", Text);
  if (!SameText(Text, mScenario.ExpectEntry)) HarnessFail("driver entry %a, expected %a", Text, mScenario.ExpectEntry);
  if (mHarness.AtBootStep != nullptr) mHarness.AtBootStep(ACTION_AFTER_ENTRY);
  if (mHarness.AfterDriverEntry != nullptr && EFI_ERROR(mHarness.AfterDriverEntry()))
    HarnessFail("the stand-ins' step after the driver's entry failed");

  RunInstalledBootActions(!EFI_ERROR(EntryStatus), mScenario.BootActionCalls, mHarness.AtBootStep);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (EFI_ERROR(ProcessLibraryConstructorList(ImageHandle, SystemTable))) HarnessExit();
  SerialLog("INFO harness started");
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  mHarness.ReportFailure = ReportFailure;
  if (EFI_ERROR(OpenEsp(ImageHandle))) {
    HarnessFail("the ESP cannot be opened");
    HarnessExit();
  }
  if (!ReadHarnessScenario()) HarnessExit();
  ConnectAllControllers();
  HookResetSystem();

  EFI_HANDLE Handle = nullptr;
  EFI_GUID HarnessGuid = gFirmwareHarnessProtocolGuid;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &HarnessGuid, EFI_NATIVE_INTERFACE, &mHarness))) {
    HarnessFail("FirmwareHarnessProtocol cannot be installed");
    HarnessExit();
  }
  EFI_STATUS StandInStatus = EFI_NOT_STARTED;
  const EFI_STATUS Loaded = LoadImageFromEsp(u"\\StandIns.efi", &StandInStatus);
  CHAR8 Text[24];
  ParityStatusText(EFI_ERROR(Loaded) ? Loaded : StandInStatus, Text, sizeof(Text));
  SerialLog("INFO stand-ins %a", Text);
  if (EFI_ERROR(Loaded) || EFI_ERROR(StandInStatus)) HarnessFail("the stand-in driver did not start: %a", Text);
  if (HarnessFailures() == 0) RunDriver();

  if (ResetRequested() != mScenario.ExpectReset)
    HarnessFail(mScenario.ExpectReset ? "no reset was requested" : "an unexpected reset was requested");
  HarnessExit();
}
