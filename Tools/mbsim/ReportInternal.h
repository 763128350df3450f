// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers of the two reports (not part of mbsim's interface).
#pragma once

#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Timeline.h"

namespace mbsim {

// The fields of a File event: "Read(\setup.bin, off=512, len=512)" with
// "usb0: EFI_SUCCESS, 512 bytes".
struct FileEventFields {
  std::string Path, Volume, Status;
  std::optional<uint64_t> Offset, Length, Bytes;
};
FileEventFields ParseFileEvent(const sim::Event &Event);

// The number an argument list starts with ("97,0" -> 97, "0x80301,0" -> 0x80301).
std::optional<uint32_t> LeadingNumber(const std::string &Text);

// "1000 ms", "1.5 ms", "18 us" for a time in microseconds.
std::string Duration(sim::Micros Micros);

// An event as the readable timeline shows it: the column after the time ("engine", "screen",
// "keyboard", ...) and the text; TraceText is the decoded message of a trace event.
struct EventLine {
  std::string Label, Text;
};
EventLine DescribeEvent(const sim::Event &Event, const std::string &TraceText);
// What an engine request or platform service is for, or null.
const char *EventGloss(const sim::Event &Event);

// The screen as a grid of lines with a cursor, as a console applies line feed, carriage
// return and backspace.
class ConsoleScreen {
 public:
  void Put(const std::u16string &Text) {
    for (char16_t C : Text) {
      if (C == u'\n') {
        ++mRow;
      } else if (C == u'\r') {
        mColumn = 0;
      } else if (C == u'\b') {
        if (mColumn > 0) --mColumn;
      } else {
        Line().resize(std::max(Line().size(), mColumn + 1), u' ');
        Line()[mColumn++] = C;
      }
    }
  }
  // A line of the boot UI: on a line of its own.
  void PutLine(const std::string &Text) {
    if (mColumn != 0 || (mRow < mLines.size() && !mLines[mRow].empty())) NewLine();
    Put(std::u16string(Text.begin(), Text.end()));
    NewLine();
  }
  void NewLine() {
    ++mRow;
    mColumn = 0;
  }
  bool Empty() const {
    for (const std::u16string &L : mLines)
      if (!L.empty()) return false;
    return true;
  }
  // The lines as they stand, in UTF-8, trailing blanks dropped.
  std::vector<std::string> Lines() const {
    std::vector<std::string> Out;
    for (std::u16string L : mLines) {
      while (!L.empty() && L.back() == u' ') L.pop_back();
      std::string Line;
      for (char16_t C : L) sim::AppendUtf8(Line, C);
      Out.push_back(std::move(Line));
    }
    return Out;
  }
  std::string Take() {
    std::string Out;
    for (std::u16string &L : mLines) {
      while (!L.empty() && L.back() == u' ') L.pop_back();
      for (char16_t C : L) sim::AppendUtf8(Out, C);
      Out += '\n';
    }
    while (Out.size() >= 2 && Out[Out.size() - 1] == '\n' && Out[Out.size() - 2] == '\n') Out.pop_back();
    mLines.clear();
    mRow = mColumn = 0;
    return Out;
  }

 private:
  std::u16string &Line() {
    if (mLines.size() <= mRow) mLines.resize(mRow + 1);
    return mLines[mRow];
  }
  std::vector<std::u16string> mLines;
  size_t mRow = 0, mColumn = 0;
};

}  // namespace mbsim
