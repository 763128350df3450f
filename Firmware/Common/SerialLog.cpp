// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialLog.h"

#include "Library.h"
#include "ParityLines.h"

namespace {

constexpr UINT16 COM1_BASE = 0x3F8;
constexpr UINT16 COM1_LINE_STATUS = COM1_BASE + 5;
constexpr UINT8 LINE_STATUS_TRANSMIT_EMPTY = 0x20;
constexpr UINT32 TRANSMIT_SPIN_LIMIT = 100000;  // a UART that never drains must not hang the run

constinit CHAR8 mLastLine[PARITY_LINE_ROOM] = {};

VOID PutByte(UINT8 Byte) {
  // Polls until the transmitter is empty. After TRANSMIT_SPIN_LIMIT reads the byte is written
  // regardless, so a stuck UART costs lost output and not a hang.
  for (UINT32 Spin = 0; Spin < TRANSMIT_SPIN_LIMIT; Spin++)
    if ((IoRead8(COM1_LINE_STATUS) & LINE_STATUS_TRANSMIT_EMPTY) != 0) break;
  IoWrite8(COM1_BASE, Byte);
}

VOID PutText(const CHAR8 *Text) {
  for (; *Text != 0; Text++) PutByte(static_cast<UINT8>(*Text));
}

}  // namespace

VOID SerialLogLine(const CHAR8 *Line) {
  // Capped one below the room so the terminator at mLastLine[Length] stays inside the array. A
  // longer line is cut, and the cut text is what gets compared, kept and sent. As mLastLine starts
  // empty, an empty first line counts as a repeat.
  const UINTN Length = AsciiStrnLenS(Line, PARITY_LINE_ROOM - 1);
  if (AsciiStrnLenS(mLastLine, PARITY_LINE_ROOM) == Length && CompareMem(mLastLine, Line, Length) == 0) return;
  CopyMem(mLastLine, Line, Length);
  mLastLine[Length] = 0;
  PutText("\r\n@MB ");
  PutText(mLastLine);
  PutText("\r\n");
}

VOID SerialLog(const CHAR8 *Format, ...) {
  CHAR8 Line[PARITY_LINE_ROOM];
  va_list Marker;
  va_start(Marker, Format);
  AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  va_end(Marker);
  SerialLogLine(Line);
}

VOID SerialLogFailure(VOID(EFIAPI *Report)(const CHAR8 *Reason), const CHAR8 *Format, va_list Marker) {
  CHAR8 Reason[PARITY_LINE_ROOM - 8];
  AsciiVSPrint(Reason, sizeof(Reason), Format, Marker);
  if (Report != nullptr)
    Report(Reason);
  else
    SerialLog("FAIL %a", Reason);
}
