// SPDX-License-Identifier: BSD-2-Clause-Patent
// DebugLib for the host build: each DEBUG() message, formatted as EDK II's BaseDebugLibSerialPort
// formats it (PrintLib, at most 256 characters), goes to the bus that the simulated platform
// installed, which shows it on its timeline. Without one it vanishes.
#include "HostBus.h"
#include "Library.h"

namespace {
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 0x100;
}

VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if (gHostBus == nullptr || gHostBus->DebugMessage == nullptr) return;
  CHAR8 Text[MAX_DEBUG_MESSAGE_LENGTH];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Text, sizeof Text, Format, Marker);
  VA_END(Marker);
  gHostBus->DebugMessage(gHostBus->Context, ErrorLevel, Text);
}
