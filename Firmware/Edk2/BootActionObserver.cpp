// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test firmware's boot manager calls RunBootActions itself, through the hook that
// docs/integration.md gives (in the test's copy of OVMF's PlatformBootManagerLib). The stand-ins
// watch for ManageabilityBootActionProtocol and, once the driver's entry has installed it, put
// an observer in its RunBootActions slot: when the hook calls it, the observer logs the lines
// the QEMU harness logs around its own call (the entry's outcome, the protocol), runs the
// stand-ins' step after the entry, records ResetSystem, marks the call and the firmware's
// stalls for the trace filter, and calls the driver's RunBootActions.
// The run ends when the boot manager is about to boot (ReadyToBoot): when the hook made no call
// (the protocol is absent), the entry's outcome is logged then, the driver's image looked up
// among the loaded images by its firmware-volume file node (the DXE core dispatched it; an
// image whose entry failed is unloaded again), the status itself being in the DXE core's debug
// log, which the test script reads. QEMU ends through isa-debug-exit as Firmware/Harness does.
#include "Harness.h"
#include "Core/Core.h"
#include "SerialLog.h"
#include "StandIns.h"
#include "StandInsDxe.h"

namespace {

// {7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B}
constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINTN FW_FILE_NODE_LENGTH = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);
// Replaced by the test script with the status of the DXE core's "start failed" line.
constexpr CHAR8 FV_ENTRY_FAILED[] = "entry failed (status in the debug log)";

using CreateEventExFunction = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                   const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                                   EFI_EVENT *Event);

constinit VOID *mRegistration = nullptr;
constinit RUN_BOOT_ACTIONS mDriverRunBootActions = nullptr;
constinit BOOLEAN mCalled = FALSE;

BOOLEAN ExpectedEntry(const CHAR8 *Entry) {
  const UINTN Length = AsciiStrnLenS(Entry, SCENARIO_TEXT_ROOM);
  return AsciiStrnLenS(gStandIn.Scenario.ExpectEntry, SCENARIO_TEXT_ROOM) == Length &&
         CompareMem(gStandIn.Scenario.ExpectEntry, Entry, Length) == 0;
}

// In the order of Firmware/Harness: the entry's outcome, the stand-ins' step after the entry
// (installing the boot UI then can start the driver's unconfiguration, which resets), the
// protocol, the call.
VOID EFIAPI ObservedRunBootActions() {
  mCalled = TRUE;
  HookResetSystem();
  SerialLog("LOAD driver EFI_SUCCESS");
  if (!ExpectedEntry("EFI_SUCCESS"))
    StandInFail("driver entry EFI_SUCCESS, expected %a", gStandIn.Scenario.ExpectEntry);
  if (gStandIn.Harness->AfterDriverEntry != nullptr && EFI_ERROR(gStandIn.Harness->AfterDriverEntry()))
    StandInFail("the stand-ins' step after the driver's entry failed");
  SerialLog("PROTOCOL ManageabilityBootActionProtocol installed");
  SerialLog("RUN RunBootActions");
  MarkStalls();
  MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_RUN);
  mDriverRunBootActions();
  MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_RETURNED);
  UnmarkStalls();
  SerialLog("RETURNED RunBootActions");
}

VOID EFIAPI BootActionInstalled(EFI_EVENT Event, VOID *) {
  EFI_GUID Guid = gManageabilityBootActionProtocolGuid;
  ManageabilityBootActionProtocol *Actions = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, mRegistration, reinterpret_cast<VOID **>(&Actions))) || Actions == nullptr)
    return;
  gBS->CloseEvent(Event);
  if (Actions->Revision != MANAGEABILITY_BOOT_ACTION_PROTOCOL_REVISION)
    StandInFail("ManageabilityBootActionProtocol revision %lu", Actions->Revision);
  mDriverRunBootActions = Actions->RunBootActions;
  Actions->RunBootActions = ObservedRunBootActions;
}

// The loaded image whose file path is the firmware-volume file of the driver's GUID.
BOOLEAN DriverLoadedFromFv(VOID **ImageBase) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_GUID LoadedImageGuid = gEfiLoadedImageProtocolGuid;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &LoadedImageGuid, nullptr, &Count, &Handles))) return FALSE;
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &LoadedImageGuid, reinterpret_cast<VOID **>(&Loaded))) ||
        Loaded == nullptr || Loaded->FilePath == nullptr)
      continue;
    const UINT8 *Node = reinterpret_cast<const UINT8 *>(Loaded->FilePath);
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE_DP &&
        ReadUnaligned16(Node + 2) == FW_FILE_NODE_LENGTH &&
        CompareGuid(reinterpret_cast<const EFI_GUID *>(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL)),
                    &gManageabilityBootDxeFileGuid)) {
      *ImageBase = Loaded->ImageBase;
      Found = TRUE;
    }
  }
  FreePool(Handles);
  return Found;
}

// The entry's outcome when the hook made no call (else the observer logged it).
VOID ReportEntryWithoutCall() {
  EFI_GUID Guid = gManageabilityBootActionProtocolGuid;
  VOID *Actions = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Actions))) {
    StandInFail("ManageabilityBootActionProtocol is installed, but the boot manager did not call RunBootActions");
    return;
  }
  VOID *ImageBase = nullptr;
  if (DriverLoadedFromFv(&ImageBase)) {
    SerialLog("INFO driver dispatched from the firmware volume, image at 0x%lX", ImageBase);
    SerialLog("LOAD driver EFI_SUCCESS");
    StandInFail("the entry succeeded but installed no ManageabilityBootActionProtocol");
  } else {
    SerialLog("LOAD driver %a", FV_ENTRY_FAILED);
    if (ExpectedEntry("EFI_SUCCESS"))
      StandInFail("the driver was not dispatched or its entry failed, expected EFI_SUCCESS");
  }
  SerialLog("PROTOCOL ManageabilityBootActionProtocol absent");
}

VOID EFIAPI EndOfRun(EFI_EVENT, VOID *) {
  if (!mCalled) ReportEntryWithoutCall();
  HarnessExit();
}

}  // namespace

EFI_STATUS WatchBootActionProtocol() {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BootActionInstalled, nullptr, &Event);
  if (EFI_ERROR(Status)) return Status;
  EFI_GUID Guid = gManageabilityBootActionProtocolGuid;
  return gBS->RegisterProtocolNotify(&Guid, Event, &mRegistration);
}

EFI_STATUS EndRunAtReadyToBoot() {
  EFI_EVENT Event = nullptr;
  const auto CreateEventEx = reinterpret_cast<CreateEventExFunction>(gBS->CreateEventEx);
  return CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfRun, nullptr, &gEfiEventReadyToBootGuid, &Event);
}
