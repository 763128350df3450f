// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-ins' state of the boot, their failure report (through the harness when it handed
// over the scenario, else on the serial port directly), and the engine state the scenario names.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

constinit StandInState gStandIn;

VOID StandInFail(const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  SerialLogFailure(gStandIn.Harness != nullptr ? gStandIn.Harness->ReportFailure : nullptr, Format, Marker);
  va_end(Marker);
}

EFI_STATUS RunStandInSteps(const StandInStep *Steps, UINT32 Count) {
  CalibrateClock();
  for (UINT32 Index = 0; Index < Count; Index++) {
    const EFI_STATUS Status = Steps[Index]();
    if (EFI_ERROR(Status)) {
      CHAR8 Text[24];
      ParityStatusText(Status, Text, sizeof(Text));
      StandInFail("stand-in set-up step %u failed: %a", Index + 1, Text);
      return EFI_SUCCESS;
    }
  }
  SerialLog("INFO stand-ins ready");
  return EFI_SUCCESS;
}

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
