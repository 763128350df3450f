// The stand-in driver's entry: takes the scenario from the harness, then serves the engine
// registers and the trace control byte, publishes the HOBs and installs the protocols a board
// would have installed before ManageabilityBootDxe is dispatched.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

constinit StandInState gStandIn;

VOID StandInFail(const CHAR8 *Format, ...) {
  CHAR8 Reason[PARITY_LINE_ROOM - 8];
  va_list Marker;
  va_start(Marker, Format);
  AsciiVSPrint(Reason, sizeof(Reason), Format, Marker);
  va_end(Marker);
  if (gStandIn.Harness != nullptr)
    gStandIn.Harness->ReportFailure(Reason);
  else
    SerialLog("FAIL %a", Reason);
}

namespace {

// The engine-state file named by the scenario, over the engine its lines gave.
EFI_STATUS TakeEngineStateFile() {
  const CHAR8 *FileName = gStandIn.Scenario.EngineStateFile;
  if (FileName[0] == 0) return EFI_SUCCESS;
  CHAR16 Name[SCENARIO_TEXT_ROOM + 1] = {u'\\'};
  for (UINT32 C = 0; C < SCENARIO_TEXT_ROOM - 1 && FileName[C] != 0; C++)
    Name[C + 1] = static_cast<CHAR16>(FileName[C]);
  VOID *Bytes = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(gStandIn.Harness->ReadEspFile(Name, &Bytes, &Size))) {
    StandInFail("engine state %a cannot be read from the ESP", FileName);
    return EFI_NOT_FOUND;
  }
  const auto *Header = static_cast<const ScenarioEngineStateHeader *>(Bytes);
  const BOOLEAN Fits = Size == sizeof(ScenarioEngineStateHeader) + sizeof(EngineCoreState) &&
                       Header->Magic == SCENARIO_ENGINE_STATE_MAGIC && Header->Size == sizeof(EngineCoreState);
  if (Fits) CopyMem(&gStandIn.Parsed, Header + 1, sizeof(EngineCoreState));
  gBS->FreePool(Bytes);
  if (!Fits) {
    StandInFail("engine state %a: %lu bytes, not an engine state of this build", FileName, Size);
    return EFI_INVALID_PARAMETER;
  }
  for (EngineImage &Image : gStandIn.Parsed.Consent.Images) Image.Data = nullptr;
  return EFI_SUCCESS;
}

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
  if (!ParseScenario(Harness->Scenario, Harness->ScenarioSize, &gStandIn.Scenario, &gStandIn.Parsed, &Error)) {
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
  using Step = EFI_STATUS (*)();
  // The steps that can fail for want of something come before any protocol is installed.
  constexpr Step Steps[] = {TakeScenario,           SetUpEngineRegisters, SetUpPersistentState,
                            SetUpTraceControl,      PublishHobs,          WatchStatusCodes,
                            InstallPolicyProtocols, InstallBootUi,        InstallEngineProtocols};
  CalibrateClock();
  for (UINT32 Index = 0; Index < sizeof(Steps) / sizeof(Steps[0]); Index++) {
    Status = Steps[Index]();
    if (EFI_ERROR(Status)) {
      // The image stays loaded even so: what the earlier steps installed (a status-code callback,
      // protocols) must not point into freed memory. The reported failure fails the run.
      CHAR8 Text[24];
      ParityStatusText(Status, Text, sizeof(Text));
      StandInFail("stand-in set-up step %u failed: %a", Index + 1, Text);
      return EFI_SUCCESS;
    }
  }
  SerialLog("INFO stand-ins ready");
  return EFI_SUCCESS;
}
