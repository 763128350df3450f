// SPDX-License-Identifier: BSD-2-Clause-Patent
// The timeline's text encoding: what the console and the trace write, the reports and the parity
// test read back. Every byte must come back as it was, and an escape no writer makes must read
// the same in every reader.
#include <gtest/gtest.h>

#include <string>

#include "Sim/Timeline.h"

namespace {

using namespace std::string_literals;

TEST(TimelineText, EveryByteRoundTripsAloneAndBetweenText) {
  for (int Byte = 0; Byte < 256; ++Byte) {
    SCOPED_TRACE(Byte);
    const std::string Alone(1, static_cast<char>(Byte));
    const std::string Escaped = sim::EscapeText(Alone);
    EXPECT_EQ(sim::UnescapeText(Escaped), Alone);
    for (unsigned char C : Escaped) EXPECT_TRUE(C >= 0x20 && C < 0x7F) << "an escaped byte is printable ASCII";
    const std::string Between = "a\\" + Alone + "x0";
    EXPECT_EQ(sim::UnescapeText(sim::EscapeText(Between)), Between);
  }
}

struct TextCase {
  std::string Bytes;
  std::string Escaped;
};

TEST(TimelineText, WritesTheEscapesOfTheEncoding) {
  const TextCase CASES[] = {
      {"plain text", "plain text"},
      {"line\r\n", "line\\r\\n"},
      {"back\\slash", "back\\\\slash"},
      {"\t", "\\x09"},
      {"\x7F", "\\x7F"},
      {"\0"s, "\\x00"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},       // UTF-8 stands as it is
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},     // also in three bytes
      {"\xC3", "\\xC3"},                    // a lead byte without its continuation
      {"\x80\xFF", "\\x80\\xFF"},           // bytes that start no sequence
      {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},  // a sequence cut short
  };
  for (const TextCase &Case : CASES) {
    SCOPED_TRACE(Case.Escaped);
    EXPECT_EQ(sim::EscapeText(Case.Bytes), Case.Escaped);
    EXPECT_EQ(sim::UnescapeText(Case.Escaped), Case.Bytes);
  }
}

TEST(TimelineText, AnEscapeNoWriterMakesStandsAsWritten) {
  const TextCase CASES[] = {
      {"\\t", "\\t"},                          // not an escape of the encoding
      {"\\x4", "\\x4"},                        // \x without two hex digits
      {"\\xZ1", "\\xZ1"}, {"end\\", "end\\"},  // a backslash at the end
      {"\x41", "\\x41"},                       // a hex escape of a printable byte still reads back
      {"\xAB", "\\xab"},                       // lower-case digits too
  };
  for (const TextCase &Case : CASES) {
    SCOPED_TRACE(Case.Escaped);
    EXPECT_EQ(sim::UnescapeText(Case.Escaped), Case.Bytes);
  }
}

}  // namespace
