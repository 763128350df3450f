// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Sim/Platform.h"

namespace sim {

namespace {

// The text for a timeline event: the UTF-8 form, escaped as the timeline encodes its texts.
std::string Escaped(const std::u16string &Text) {
  std::string Utf8;
  for (char16_t C : Text) AppendUtf8(Utf8, C);
  return EscapeText(Utf8);
}

}  // namespace

// The protocol is the first member of the wrapper that also holds the object.
struct Console::Slots {
  static Console &Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<Wrapper *>(This)->Self; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    return Self(This).OutputString(String);
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return Self(This).ClearScreen(); }
};

Console::Console(Timeline &Timeline) : mTimeline(Timeline) {
  // Clears the whole table first, so the protocol functions not set below are null.
  mWrapper.Protocol = {};
  mWrapper.Protocol.OutputString = Slots::OutputString;
  mWrapper.Protocol.ClearScreen = Slots::ClearScreen;
  mWrapper.Protocol.Mode = mMode;
  mWrapper.Self = this;
}

EFI_STATUS Console::OutputString(const CHAR16 *String) {
  if (String == nullptr) {
    mTimeline.Add(EventKind::Console, "Print", "", "null string: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Text(String);
  mRaw += Text;
  mTimeline.Add(EventKind::Console, "Print", Escaped(Text));
  return EFI_SUCCESS;
}

EFI_STATUS Console::ClearScreen() {
  // The clear is kept as a form feed in the raw text, which lets Screen replay it in its place
  // among the output.
  mRaw += u'\f';
  mTimeline.Add(EventKind::Console, "ClearScreen");
  return EFI_SUCCESS;
}

std::string Console::Text() const {
  std::string Out;
  for (char16_t C : mRaw) AppendUtf8(Out, C);
  return Out;
}

// Replays the raw text on a grid of lines that grows as needed. A line feed moves down without
// touching the column, so "ab\ncd" puts "cd" under column 2, while "\r\n" starts at the left edge.
std::string Console::Screen() const {
  std::vector<std::u16string> Lines(1);
  size_t Row = 0, Column = 0;
  for (char16_t C : mRaw) {
    switch (C) {
      case u'\f':
        Lines.assign(1, u"");
        Row = Column = 0;
        break;
      case u'\n':
        Row++;
        if (Lines.size() <= Row) Lines.resize(Row + 1);
        break;
      case u'\r': Column = 0; break;
      case u'\b':
        // Backspace only moves the cursor; the next character overwrites, so "ab\bc" shows "ac".
        if (Column > 0) Column--;
        break;
      default: {
        std::u16string &Line = Lines[Row];
        // The cursor can stand beyond the end of a line, after a bare line feed for instance; the
        // gap is filled with spaces.
        if (Line.size() <= Column) Line.resize(Column + 1, u' ');
        Line[Column++] = C;
      }
    }
  }
  std::string Out;
  for (size_t I = 0; I < Lines.size(); I++) {
    // Works on a copy, because trailing spaces are trimmed for the result only. Empty lines at the
    // end are dropped after the loop, those in between are kept.
    std::u16string Line = Lines[I];
    while (!Line.empty() && Line.back() == u' ') Line.pop_back();
    for (char16_t C : Line) AppendUtf8(Out, C);
    if (I + 1 < Lines.size()) Out += '\n';
  }
  while (!Out.empty() && Out.back() == '\n') Out.pop_back();
  return Out;
}

}  // namespace sim
