// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU test harness for firmware that carries the driver and the stand-ins in its DXE
// firmware volume: booted as \EFI\BOOT\BOOTX64.EFI, it loads nothing itself. It reads
// \scenario.txt, connects every controller, hooks ResetSystem, finds the driver's image among
// the loaded images by its firmware-volume file node (the DXE core dispatched it; an image
// whose entry failed is unloaded again, so a present image is an entry that succeeded), calls
// the stand-ins' step after the entry when their FirmwareHarnessProtocol has one (the boot UI
// installed after the entry), RunBootActions, and ends QEMU through isa-debug-exit as
// Firmware/Harness does. The stand-ins log their own failures ("FAIL ..."), which the test
// script counts.
#include "Harness.h"
#include "Core/Core.h"
#include "ParityLines.h"
#include "ScenarioFile.h"
#include "SerialLog.h"

#include <Guid/ManageabilityBootDxe.h>

namespace {

constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINTN FW_FILE_NODE_LENGTH = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);

constinit ScenarioSettings mScenario;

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

VOID RunDriver() {
  VOID *ImageBase = nullptr;
  const BOOLEAN Loaded = DriverLoadedFromFv(&ImageBase);
  const CHAR8 *Entry = Loaded ? "EFI_SUCCESS" : "not dispatched or its entry failed";
  if (Loaded) SerialLog("INFO driver dispatched from the firmware volume, image at 0x%lX", ImageBase);
  SerialLog("LOAD driver %a", Entry);
  if (AsciiStrnLenS(mScenario.ExpectEntry, SCENARIO_TEXT_ROOM) != AsciiStrnLenS(Entry, SCENARIO_TEXT_ROOM) ||
      CompareMem(mScenario.ExpectEntry, Entry, AsciiStrnLenS(Entry, SCENARIO_TEXT_ROOM)) != 0)
    HarnessFail("driver entry %a, expected %a", Entry, mScenario.ExpectEntry);
  EFI_GUID HarnessGuid = gFirmwareHarnessProtocolGuid;
  FirmwareHarnessProtocol *StandIns = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&HarnessGuid, nullptr, reinterpret_cast<VOID **>(&StandIns))) &&
      StandIns != nullptr && StandIns->AfterDriverEntry != nullptr && EFI_ERROR(StandIns->AfterDriverEntry()))
    HarnessFail("the stand-ins' step after the driver's entry failed");

  RunInstalledBootActions(Loaded);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FvHarnessEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (EFI_ERROR(ProcessLibraryConstructorList(ImageHandle, SystemTable))) HarnessExit();
  SerialLog("INFO harness started (driver and stand-ins from the firmware volume)");
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  if (EFI_ERROR(OpenEsp(ImageHandle))) {
    HarnessFail("the ESP cannot be opened");
    HarnessExit();
  }
  VOID *Text = nullptr;
  UINTN Size = 0;
  if (!ReadScenario(&mScenario, &Text, &Size)) HarnessExit();
  FreePool(Text);
  ConnectAllControllers();
  HookResetSystem();
  RunDriver();
  if (ResetRequested() != mScenario.ExpectReset)
    HarnessFail(mScenario.ExpectReset ? "no reset was requested" : "an unexpected reset was requested");
  HarnessExit();
}
