// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in driver's entry: takes the scenario from the harness, then serves the engine
// registers and the trace control byte, publishes the HOBs and installs the protocols a board
// would have installed before ManageabilityBootDxe is dispatched.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

namespace {

EFI_STATUS TakeScenario() {
  EFI_GUID Guid = gFirmwareHarnessProtocolGuid;
  FirmwareHarnessProtocol *Harness = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Harness))) || Harness == nullptr ||
      Harness->Revision != FIRMWARE_HARNESS_PROTOCOL_REVISION) {
    StandInFail("the stand-ins were started without the harness protocol");
    return EFI_NOT_FOUND;
  }
  gStandIn.Harness = Harness;
  ScenarioError Error;
  if (!ParseScenario(Harness->Scenario, Harness->ScenarioSize, &gStandIn.Scenario, &Error)) {
    StandInFail("scenario line %u: %a", Error.Line, Error.Reason);
    return EFI_INVALID_PARAMETER;
  }
  SerialLog("INFO scenario %a", gStandIn.Scenario.Name);
  return TakeEngineStateFile();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI StandInsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ProcessLibraryConstructorList(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  // The steps that can fail for want of something come before any protocol is installed.
  constexpr StandInStep Steps[] = {TakeScenario,           SetUpEngineRegisters,   SetUpPersistentState,
                                   SetUpEngineOverrides,   SetUpTraceControl,      PublishHobs,
                                   WatchStatusCodes,       InstallPolicyProtocols, InstallBootUi,
                                   InstallEngineProtocols, LeaveOutFirmwareTime,   ArmActions};
  return RunStandInSteps(Steps, sizeof(Steps) / sizeof(Steps[0]));
}
