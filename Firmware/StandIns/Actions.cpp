// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scenario's actions during a boot (ScenarioFile.h): at a step of the boot (the stand-ins'
// set-up end before the driver's entry; the harness calls AtBootStep for the others), or once
// the stand-ins' clock has reached their time, taken at the stand-ins' next call, since their
// effects (a key pressed, the engine's mode or queued requests) are only seen through them.
#include "SerialLog.h"
#include "StandIns.h"

namespace {

struct ActionState {
  BOOLEAN Done[SCENARIO_ACTION_ROOM];
  UINT32 Pressed[SCENARIO_ACTION_ROOM];  // keys pressed and not read yet, oldest first
  UINT32 PressedCount;
};
constinit ActionState mActions = {};

VOID Apply(const ScenarioAction &A) {
  switch (A.Effect) {
    case ACTION_KEY: mActions.Pressed[mActions.PressedCount++] = A.Value; break;
    case ACTION_ENGINE_MODE: gStandIn.Engine->Mode = A.Value; break;
    default: gStandIn.Engine->HostRequestWord = A.Value; break;
  }
  SerialLog("INFO action %u (%u)", A.Effect, A.Value);
}

VOID RunActions(UINT8 Point, UINT64 Now) {
  const ScenarioSettings &S = gStandIn.Scenario;
  for (UINT32 Index = 0; Index < S.ActionCount; Index++) {
    const ScenarioAction &A = S.Actions[Index];
    if (mActions.Done[Index] || A.At != Point || (Point == ACTION_AT_TIME && A.AfterUs > Now)) continue;
    mActions.Done[Index] = TRUE;
    Apply(A);
  }
}

VOID EFIAPI AtBootStep(UINT8 Point) { RunActions(Point, 0); }

}  // namespace

EFI_STATUS ArmActions() {
  gStandIn.Harness->AtBootStep = AtBootStep;
  RunActions(ACTION_BEFORE_ENTRY, 0);
  return EFI_SUCCESS;
}

VOID RunDueActions() {
  if (gStandIn.Scenario.ActionCount > 0) RunActions(ACTION_AT_TIME, NowMicros());
}

BOOLEAN TakePressedKey(UINT32 *Code) {
  if (mActions.PressedCount == 0) return FALSE;
  *Code = mActions.Pressed[0];
  mActions.PressedCount--;
  CopyMem(mActions.Pressed, mActions.Pressed + 1, mActions.PressedCount * sizeof(UINT32));
  return TRUE;
}
