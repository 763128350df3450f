// SPDX-License-Identifier: BSD-2-Clause-Patent
// docs/integration.md's tables of the message ids and error codes that the board's boot screen
// shows: the same ids, with the same English texts, as the simulator's boot UI, so that the
// document follows the one table in the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "Core/BootUiCore.h"

namespace {

// The rows "| <number> | <text> |" of the first table after Heading (header rows skipped).
std::map<uint32_t, std::string> DocumentedTexts(const std::string &Heading) {
  std::ifstream In(std::string(MB_SOURCE_DIR) + "/docs/integration.md");
  const std::string Doc((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t At = Doc.find(Heading);
  EXPECT_NE(At, std::string::npos) << Heading;
  std::map<uint32_t, std::string> Rows;
  if (At == std::string::npos) return Rows;
  std::istringstream Lines(Doc.substr(At + Heading.size()));
  std::string Line;
  while (std::getline(Lines, Line) && Line.rfind('|', 0) != 0) {
  }
  do {
    if (Line.rfind('|', 0) != 0) break;
    const size_t Bar = Line.find(" | ", 2);
    const std::string Id = Line.substr(2, Bar - 2);
    if (Bar == std::string::npos || Id.empty() || Id.find_first_not_of("0123456789") != std::string::npos) continue;
    Rows[static_cast<uint32_t>(std::stoul(Id))] = Line.substr(Bar + 3, Line.size() - Bar - 5);
  } while (std::getline(Lines, Line));
  return Rows;
}

TEST(IntegrationDoc, MessageTableHasEveryBootUiMessageWithItsText) {
  const auto Documented = DocumentedTexts("#### Message ids");
  std::map<uint32_t, std::string> InCode;
  for (uint32_t Id = 0; Id < 0x10000; ++Id)
    if (const char *Text = sim::BootUiMessageText(Id)) InCode[Id] = Text;
  EXPECT_FALSE(InCode.empty());
  EXPECT_EQ(Documented, InCode);
}

TEST(IntegrationDoc, ErrorTableHasEveryBootUiErrorWithItsText) {
  const auto Documented = DocumentedTexts("#### Error codes");
  std::map<uint32_t, std::string> InCode;
  for (uint32_t Code = 0; Code < 0x80000; ++Code) {
    char Text[128];
    sim::BootUiErrorText(Code, Text, sizeof Text);
    // A code without a text of its own is shown as "Error <code>".
    if (Text != "Error " + std::to_string(Code)) InCode[Code] = Text;
  }
  EXPECT_FALSE(InCode.empty());
  EXPECT_EQ(Documented, InCode);
  char Composed[128];
  sim::BootUiErrorText(0x80203, Composed, sizeof Composed);
  EXPECT_STREQ(Composed, "Unknown provisioning entry 2.3");
}

}  // namespace
