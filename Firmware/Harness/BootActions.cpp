// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's boot actions, run as the platform's boot manager would: when its entry installed
// ManageabilityBootActionProtocol, RunBootActions is called as often as the scenario says (once
// by default), between the markers the trace filter counts the driver's waits by, with the
// firmware's own stalls marked apart.
#include "Harness.h"
#include "Core/Core.h"
#include "ScenarioFile.h"
#include "SerialLog.h"

VOID RunInstalledBootActions(BOOLEAN EntrySucceeded, UINT32 Calls, VOID(EFIAPI *AtBootStep)(UINT8 Point)) {
  EFI_GUID Guid = gManageabilityBootActionProtocolGuid;
  ManageabilityBootActionProtocol *Actions = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Actions))) || Actions == nullptr) {
    SerialLog("PROTOCOL ManageabilityBootActionProtocol absent");
    if (EntrySucceeded) HarnessFail("the entry succeeded but installed no ManageabilityBootActionProtocol");
    return;
  }
  SerialLog("PROTOCOL ManageabilityBootActionProtocol installed");
  if (!EntrySucceeded) HarnessFail("the entry failed but ManageabilityBootActionProtocol is installed");
  if (Actions->Revision != MANAGEABILITY_BOOT_ACTION_PROTOCOL_REVISION)
    HarnessFail("ManageabilityBootActionProtocol revision %lu", Actions->Revision);
  if (AtBootStep != nullptr && Calls > 0) AtBootStep(ACTION_BEFORE_BOOT_ACTIONS);
  // A reset request ends the calls (the first is made whatever the entry did, as the test's
  // simulator twin makes it).
  for (UINT32 Call = 0; Call < Calls && (Call == 0 || !ResetRequested()); Call++) {
    SerialLog("RUN RunBootActions");
    MarkStalls();
    MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_RUN);
    Actions->RunBootActions();
    MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_RETURNED);
    UnmarkStalls();
    SerialLog("RETURNED RunBootActions");
  }
  if (AtBootStep != nullptr) AtBootStep(ACTION_AFTER_BOOT_ACTIONS);
}
