// SPDX-License-Identifier: BSD-2-Clause-Patent
// BootUiProtocol as a board's boot-screen driver would offer it, for the firmware tests: numbered
// messages and errors are printed as English text on the console (which OVMF also sends to the
// serial port), images are drawn to the GOP (centred, and scaled down by a whole factor when
// they do not fit), and keys come from the scenario's key script on the real clock, or from the
// console when a person at the screen presses them. Every call is logged in the form of the
// host simulator's boot UI.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

namespace {

constexpr UINT32 COMPOSED_ERROR_FIRST = 0x80000;
constexpr UINT32 COMPOSED_ERROR_LAST = 0x8FFFF;
constexpr UINT64 IMAGE_PIXEL_LIMIT = 64ULL * 1024 * 1024;
// The driver's shortest wait between two key reads is 1 ms: a read that comes less than half of
// it after an empty one (outside the stand-ins' own calls) follows no wait.
constexpr UINT64 NO_WAIT_MICROS = 500;

EFI_STATUS EFIAPI UiPrepareScreen(BootUiProtocol *, BOOLEAN HandBack) {
  const StandInCall Call;
  SerialLog("UI PrepareScreen(%u)", HandBack);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UiShowMessage(BootUiProtocol *, UINT32 Id) {
  const StandInCall Call;
  SerialLog("UI ShowMessage(%u)", Id);
  const CHAR8 *Text = sim::BootUiMessageText(Id);
  AsciiPrint("[boot ui] message %u: %a\r\n", Id, Text != nullptr ? Text : "(no text)");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UiShowError(BootUiProtocol *, UINT32 Code, UINT32 Reserved) {
  const StandInCall Call;
  if (Code >= COMPOSED_ERROR_FIRST && Code <= COMPOSED_ERROR_LAST)
    SerialLog("UI ShowError(0x%X,%u)", Code, Reserved);
  else
    SerialLog("UI ShowError(%u,%u)", Code, Reserved);
  CHAR8 Text[96];
  sim::BootUiErrorText(Code, Text, sizeof(Text));
  AsciiPrint("[boot ui] error %u: %a\r\n", Code, Text);
  return EFI_SUCCESS;
}

VOID OpenScreen();

// The screen is opened on first use when there was none at installation: a stand-in dispatched
// from the firmware volume is installed before any graphics driver has started.
BOOLEAN ScreenSize(UINT32 *Width, UINT32 *Height) {
  if (gStandIn.Gop == nullptr) OpenScreen();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = gStandIn.Gop;
  if (Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->Info == nullptr) return FALSE;
  *Width = Gop->Mode->Info->HorizontalResolution;
  *Height = Gop->Mode->Info->VerticalResolution;
  return TRUE;
}

// Draws the picture centred on a cleared screen; a picture larger than the screen is scaled
// down by the smallest whole factor that makes it fit (nearest pixel).
EFI_STATUS DrawToScreen(UINT32 *Pixels, UINT32 Width, UINT32 Height) {
  UINT32 ScreenWidth = 0, ScreenHeight = 0;
  if (!ScreenSize(&ScreenWidth, &ScreenHeight) || ScreenWidth == 0 || ScreenHeight == 0) return EFI_UNSUPPORTED;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = gStandIn.Gop;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  Gop->Blt(Gop, &Black, EfiBltVideoFill, 0, 0, 0, 0, ScreenWidth, ScreenHeight, 0);
  UINT32 Factor = 1;
  while (Width / Factor > ScreenWidth || Height / Factor > ScreenHeight) Factor++;
  const UINT32 OutWidth = Width / Factor, OutHeight = Height / Factor;
  if (OutWidth == 0 || OutHeight == 0) return EFI_SUCCESS;
  auto *Source = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Pixels);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Scaled = nullptr;
  if (Factor > 1) {
    Scaled = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(
        AllocatePool(static_cast<UINTN>(OutWidth) * OutHeight * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
    if (Scaled == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINT32 Y = 0; Y < OutHeight; Y++)
      for (UINT32 X = 0; X < OutWidth; X++)
        Scaled[static_cast<UINTN>(Y) * OutWidth + X] = Source[static_cast<UINTN>(Y) * Factor * Width + X * Factor];
    Source = Scaled;
  }
  const EFI_STATUS Status =
      Gop->Blt(Gop, Source, EfiBltBufferToVideo, 0, 0, (ScreenWidth - OutWidth) / 2, (ScreenHeight - OutHeight) / 2,
               OutWidth, OutHeight, static_cast<UINTN>(OutWidth) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  FreePool(Scaled);
  return Status;
}

EFI_STATUS EFIAPI UiDrawImage(BootUiProtocol *, UINT32 *Pixels, UINT32 Width, UINT32 Height) {
  const StandInCall Call;
  SerialLog("UI DrawImage(%u,%u)", Width, Height);
  if (Pixels == nullptr) return EFI_INVALID_PARAMETER;
  if (static_cast<UINT64>(Width) * Height > IMAGE_PIXEL_LIMIT) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = DrawToScreen(Pixels, Width, Height);
  if (EFI_ERROR(Status)) StandInFail("DrawImage(%u,%u) could not draw to the screen", Width, Height);
  if (gStandIn.Scenario.HoldAfterDrawMs != 0) {
    SerialLog("INFO screen ready: holding %u ms", gStandIn.Scenario.HoldAfterDrawMs);
    gBS->Stall(static_cast<UINTN>(gStandIn.Scenario.HoldAfterDrawMs) * 1000);
  }
  return EFI_SUCCESS;
}

// A key pressed on the console in the boot UI's codes: 1 Escape, 2 Enter, 0 none; any other
// key is its character, or 0x100 plus its scan code when it has none (beyond 2 either way).
UINT32 ConsoleKey() {
  auto *ConIn = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(gST->ConIn);
  EFI_INPUT_KEY Pressed = {};
  if (ConIn == nullptr || EFI_ERROR(ConIn->ReadKeyStroke(ConIn, &Pressed))) return 0;
  if (Pressed.ScanCode == SCAN_ESC) return 1;
  if (Pressed.UnicodeChar == CHAR_CARRIAGE_RETURN) return 2;
  if (Pressed.UnicodeChar > 2) return Pressed.UnicodeChar;
  return 0x100u + Pressed.ScanCode;
}

EFI_STATUS EFIAPI UiReadKey(BootUiProtocol *, UINT32 *Key) {
  const StandInCall Call;
  if (Key == nullptr) {
    SerialLog("UI ReadKey() -> no key pointer: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  ScenarioSettings &S = gStandIn.Scenario;
  RunDueActions();
  EFI_STATUS Injected;
  if (DriverCallFails(&S.Faults, FAULT_READ_KEY, nullptr, &Injected)) {
    CHAR8 Text[24];
    ParityStatusText(Injected, Text, sizeof(Text));
    SerialLog("UI ReadKey() -> %a", Text);
    return Injected;
  }
  gStandIn.Keys.KeyWhenExhausted = S.KeyWhenExhausted;
  gStandIn.Keys.FailWhenExhausted = S.FailWhenExhausted != FALSE;
  UINT32 Code = 0;
  if (TakePressedKey(&Code)) {
    gStandIn.LastReadEmpty = FALSE;
    gStandIn.LastReadTime = NowMicros();
  } else if (S.KeysFromConsole) {
    Code = ConsoleKey();
  } else {
    // A prompt that polls without waiting, as on the simulator: the user's next key comes at
    // once, at its due time.
    UINT64 Due = 0;
    const UINT64 Now = NowMicros();
    if (gStandIn.LastReadEmpty && Now - gStandIn.LastReadTime < NO_WAIT_MICROS &&
        gStandIn.Keys.NextDue(S.Keys, S.KeyCount, &Due) && Due > Now)
      SkipClock(Due - Now);
    const sim::KeyRead Read = gStandIn.Keys.Read(S.Keys, S.KeyCount, NowMicros(), &Code);
    gStandIn.LastReadTime = NowMicros();
    gStandIn.LastReadEmpty = Read == sim::KeyRead::None;
    if (Read == sim::KeyRead::Key)
      SerialLog("INFO key step %lu taken at %lu us", gStandIn.Keys.StepsTaken(), gStandIn.LastReadTime);
    if (Read == sim::KeyRead::Failed) {
      SerialLog("UI ReadKey() -> EFI_DEVICE_ERROR");
      return EFI_DEVICE_ERROR;
    }
  }
  *Key = Code;
  CHAR8 Name[32];
  sim::BootUiKeyName(Code, Name, sizeof(Name));
  SerialLog("UI ReadKey() -> %a", Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UiGetScreenResolution(BootUiProtocol *, UINT16 *First, UINT16 *Second) {
  const StandInCall Call;
  if (First == nullptr || Second == nullptr) {
    SerialLog("UI GetScreenResolution() -> null pointer: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Width = gStandIn.Scenario.ScreenWidth, Height = gStandIn.Scenario.ScreenHeight;
  ScreenSize(&Width, &Height);
  *First = static_cast<UINT16>(Width);
  *Second = static_cast<UINT16>(Height);
  SerialLog("UI GetScreenResolution() -> %u,%u", *First, *Second);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UiClearScreen(BootUiProtocol *) {
  const StandInCall Call;
  SerialLog("UI ClearScreen()");
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
  return EFI_SUCCESS;
}

constinit BootUiProtocol mBootUi = {UiPrepareScreen, UiShowMessage,         UiShowError,  UiDrawImage,
                                    UiReadKey,       UiGetScreenResolution, UiClearScreen};

// The console's GOP (the console splitter's, which reaches every screen) or else the first one,
// switched to the scenario's resolution when the screen offers it.
VOID OpenScreen() {
  EFI_GUID Guid = gEfiGraphicsOutputProtocolGuid;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (gST->ConsoleOutHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &Guid, reinterpret_cast<VOID **>(&Gop))))
    Gop = nullptr;
  if (Gop == nullptr && EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Gop)))) Gop = nullptr;
  if (Gop == nullptr || Gop->Mode == nullptr) {
    SerialLog("INFO no graphics output (yet): images are not drawn");
    return;
  }
  gStandIn.Gop = Gop;
  const ScenarioSettings &S = gStandIn.Scenario;
  UINT32 Width = 0, Height = 0;
  ScreenSize(&Width, &Height);
  if (Width != S.ScreenWidth || Height != S.ScreenHeight) {
    for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
      UINTN InfoSize = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
      if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, &Info)) || Info == nullptr) continue;
      const BOOLEAN Match = Info->HorizontalResolution == S.ScreenWidth && Info->VerticalResolution == S.ScreenHeight;
      FreePool(Info);
      if (Match) {
        Gop->SetMode(Gop, Mode);
        break;
      }
    }
  }
  ScreenSize(&Width, &Height);
  SerialLog("INFO screen %ux%u (GOP mode %u of %u)", Width, Height, Gop->Mode->Mode, Gop->Mode->MaxMode);
}

EFI_STATUS EFIAPI InstallBootUiNow() {
  OpenScreen();
  gStandIn.Keys.Restart();
  gStandIn.LastReadEmpty = FALSE;
  EFI_GUID Guid = gBootUiProtocolGuid;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &mBootUi);
}

}  // namespace

EFI_STATUS InstallBootUi() {
  switch (gStandIn.Scenario.BootUiInstall) {
    case SCENARIO_BOOT_UI_BEFORE_ENTRY: return InstallBootUiNow();
    case SCENARIO_BOOT_UI_AFTER_ENTRY: gStandIn.Harness->AfterDriverEntry = InstallBootUiNow; return EFI_SUCCESS;
    default: return EFI_SUCCESS;
  }
}
