// SPDX-License-Identifier: BSD-2-Clause-Patent
// PrintLib and AsciiPrint: the format semantics the driver's screens and engine texts rely on.
#include <cstring>
#include <string>

#include "KitFixture.h"

namespace {

// Checks format results through three thin wrappers, one for each pairing of narrow or wide format
// and output used here, and then through AsciiPrint. The wrappers also verify that the returned
// count equals the length of the text without its terminator. Their buffers hold 256 characters,
// ample for the cases passed to them, so the tests of cut output call the print functions directly
// with small sizes. The AsciiPrint tests run on the KitTest fixture, since they inspect the
// strings its console recorded.
template <typename... Args>
std::string Ascii(const char *Format, Args... Arguments) {
  char Buffer[256];
  const UINTN Count = AsciiSPrint(Buffer, sizeof(Buffer), Format, Arguments...);
  EXPECT_EQ(Count, std::strlen(Buffer)) << Format;
  return Buffer;
}

// The size passed is in bytes, 512 here, while the returned count is in characters.
template <typename... Args>
std::u16string Unicode(const char16_t *Format, Args... Arguments) {
  char16_t Buffer[256];
  const UINTN Count = UnicodeSPrint(Buffer, sizeof(Buffer), Format, Arguments...);
  EXPECT_EQ(Count, std::u16string(Buffer).size());
  return Buffer;
}

template <typename... Args>
std::u16string UnicodeFromAscii(const char *Format, Args... Arguments) {
  char16_t Buffer[256];
  const UINTN Count = UnicodeSPrintAsciiFormat(Buffer, sizeof(Buffer), Format, Arguments...);
  EXPECT_EQ(Count, std::u16string(Buffer).size());
  return Buffer;
}

TEST(PrintLib, HexDigitsAreUpperCaseForLowerAndUpperX) {
  EXPECT_EQ(Ascii("%x", 0xABCDEFu), "ABCDEF");
  EXPECT_EQ(Ascii("%X", 0xabcdefu), "ABCDEF");
  EXPECT_EQ(Ascii("%02x", 0xFu), "0F");
  // Width is a minimum: three digits are not cut to two.
  EXPECT_EQ(Ascii("%02x", 0x1ABu), "1AB");
  EXPECT_EQ(Ascii("%08x", 0xDEADu), "0000DEAD");
  EXPECT_EQ(Ascii("%08X", 0xBEEFu), "0000BEEF");
  // %X pads with zeros even without the 0 flag, whereas %4x on the next line pads with spaces.
  EXPECT_EQ(Ascii("%4X", 0xAu), "000A") << "%X zero-pads to its width as in EDK II";
  EXPECT_EQ(Ascii("%4x", 0xAu), "   A");
  EXPECT_EQ(Ascii("%-4x|", 0xAu), "A   |");
  EXPECT_EQ(Ascii("%02x:%02x", 0xA0u, 0x0Bu), "A0:0B");
  EXPECT_EQ(UnicodeFromAscii("%02x", 0xCu), u"0C");
  EXPECT_EQ(Unicode(u"%x", 0xFACEu), u"FACE");
}

TEST(PrintLib, IntegersAreIntUnlessMarkedLong) {
  EXPECT_EQ(Ascii("%d", -42), "-42");
  // The smallest int has no positive counterpart in its type, so negating it as an int before
  // printing would overflow. The 64-bit case below tests the same edge.
  EXPECT_EQ(Ascii("%d", static_cast<int>(0x80000000)), "-2147483648");
  EXPECT_EQ(Ascii("%u", 0xFFFFFFFFu), "4294967295");
  // Without the l mark only 32 bits count; a sign-extended -1 would print sixteen F digits.
  EXPECT_EQ(Ascii("%x", -1), "FFFFFFFF");
  EXPECT_EQ(Ascii("%lx", 0x1234567890ABCDEFULL), "1234567890ABCDEF");
  EXPECT_EQ(Ascii("%Lu", 18446744073709551615ULL), "18446744073709551615");
  EXPECT_EQ(Ascii("%ld", static_cast<INT64>(-5000000000LL)), "-5000000000");
  EXPECT_EQ(Ascii("%ld", static_cast<INT64>(0x8000000000000000ULL)), "-9223372036854775808");
  EXPECT_EQ(Ascii("%d|%d", 0, 7), "0|7");
}

TEST(PrintLib, WidthFlagsAndOtherTypes) {
  // The sign uses up one place of the width and comes before the zeros: -42 in five places is
  // -0042.
  EXPECT_EQ(Ascii("%5d|%-5d|%05d", -42, -42, -42), "  -42|-42  |-0042");
  EXPECT_EQ(Ascii("%03d.%03d", 7, 1234), "007.1234");
  // A star takes its width from the arguments, ahead of the value: 6 puts five spaces before the
  // 7.
  EXPECT_EQ(Ascii("%*d|%-*a|", static_cast<UINTN>(6), 7, static_cast<UINTN>(4), "x"), "     7|x   |");
  EXPECT_EQ(Ascii("%,d", 1234567), "1,234,567");
  EXPECT_EQ(Ascii("%c%c", 'O', 'K'), "OK");
  EXPECT_EQ(Ascii("100%%"), "100%");
  EXPECT_EQ(Ascii("%p", reinterpret_cast<void *>(0xC00B0040)), "C00B0040");
  EXPECT_EQ(Ascii("%q"), "q") << "an unknown type prints itself";
  // A percent sign that ends the format prints nothing.
  EXPECT_EQ(Ascii("end%"), "end");
}

TEST(PrintLib, PercentSIsUcs2AndPercentAIsAscii) {
  // The argument's character type follows from the letter alone, whatever the width of the format
  // or the output.
  EXPECT_EQ(Ascii("%s|%a", u"wide", "narrow"), "wide|narrow");
  EXPECT_EQ(Unicode(u"%s|%a", u"wide", "narrow"), u"wide|narrow");
  EXPECT_EQ(UnicodeFromAscii("%s|%a", u"wide\u263A", "narrow"), u"wide\u263A|narrow");
  // Precision caps the characters taken from a string, for narrow and wide arguments alike.
  EXPECT_EQ(Ascii("%.3a|%.2s", "abcdef", u"uvwxyz"), "abc|uv");
  EXPECT_EQ(Ascii("[%8a][%-8s]", "r", u"l"), "[       r][l       ]");
  EXPECT_EQ(Ascii("%a", static_cast<const char *>(nullptr)), "<null string>");
  EXPECT_EQ(Ascii("%s", static_cast<const char16_t *>(nullptr)), "<null string>");
  // An argument's own line feeds are copied unchanged.
  EXPECT_EQ(Ascii("%a", "a\nb"), "a\nb");
}

// As MdePkg's BasePrintLib: every line end of a format becomes "\r\n" but a lone "\r"; text
// passed as an argument keeps its own (above).
TEST(PrintLib, FormatLineEndsBecomeCrLfAsInBasePrintLib) {
  // A "\n" directly followed by "\r" counts as one line end. So "a\n\r\nb" splits into the pair
  // "\n\r" and a single "\n", giving two "\r\n", and "a\n\n\r" also gives two.
  const struct {
    const char *Format;
    const char *Printed;
  } Cases[] = {
      {"a\nb", "a\r\nb"},   {"a\n\rb", "a\r\nb"},       {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\rb"},     {"a\n\nb", "a\r\n\r\nb"},   {"a\n\n\r", "a\r\n\r\n"},
      {"a\r\rb", "a\r\rb"}, {"a\n\r\nb", "a\r\n\r\nb"}, {"\n", "\r\n"},
  };
  for (const auto &Case : Cases) EXPECT_EQ(Ascii(Case.Format), Case.Printed) << Case.Format;
  EXPECT_EQ(Unicode(u"a\n\rb"), u"a\r\nb");
  // The first "\n\r" comes from an argument and stays; the second belongs to the format and is
  // rewritten.
  EXPECT_EQ(UnicodeFromAscii("%a%a\n\r", "x\n\r", "y"), u"x\n\ry\r\n");
  // A full buffer cuts a rewritten line end after its "\r".
  char Cut[3];
  EXPECT_EQ(AsciiSPrint(Cut, sizeof Cut, "a\n"), 2u);
  EXPECT_STREQ(Cut, "a\r");
}

TEST(PrintLib, OutputIsCutToTheBufferAndAlwaysTerminated) {
  char Ascii8[12];
  std::memset(Ascii8, '#', sizeof(Ascii8));
  // Six bytes hold five characters and the terminator at index 5, so the filler at index 6 must
  // survive.
  EXPECT_EQ(AsciiSPrint(Ascii8, 6, "hello world"), 5u);
  EXPECT_STREQ(Ascii8, "hello");
  EXPECT_EQ(Ascii8[6], '#') << "nothing written past BufferSize";

  std::memset(Ascii8, '#', sizeof(Ascii8));
  // The full text would be 000000AB. The count is what was stored, 4, not the untruncated length
  // that snprintf would return.
  EXPECT_EQ(AsciiSPrint(Ascii8, 5, "%08x", 0xABu), 4u);
  EXPECT_STREQ(Ascii8, "0000");

  // BufferSize counts bytes: 8 bytes hold three characters and the terminator.
  char16_t Wide[8];
  std::fill(std::begin(Wide), std::end(Wide), u'#');
  EXPECT_EQ(UnicodeSPrint(Wide, 8, u"%a", "abcdef"), 3u);
  EXPECT_EQ(std::u16string(Wide), u"abc");
  EXPECT_EQ(Wide[4], u'#');
  std::fill(std::begin(Wide), std::end(Wide), u'#');
  // An odd size is rounded down to whole characters: 7 bytes make three, two of text and the
  // terminator.
  EXPECT_EQ(UnicodeSPrintAsciiFormat(Wide, 7, "abcdef"), 2u);
  EXPECT_EQ(std::u16string(Wide), u"ab");

  // No room even for the terminator: nothing is written.
  std::fill(std::begin(Wide), std::end(Wide), u'#');
  EXPECT_EQ(UnicodeSPrint(Wide, 1, u"x"), 0u);
  EXPECT_EQ(Wide[0], u'#');
  std::memset(Ascii8, '#', sizeof(Ascii8));
  EXPECT_EQ(AsciiSPrint(Ascii8, 0, "x"), 0u);
  EXPECT_EQ(Ascii8[0], '#');
  // One byte is enough for the narrow terminator, so the buffer becomes an empty string, unlike
  // with size 0.
  EXPECT_EQ(AsciiSPrint(Ascii8, 1, "x"), 0u);
  EXPECT_EQ(Ascii8[0], '\0');
}

using AsciiPrintTest = KitTest;

TEST_F(AsciiPrintTest, WritesTheFormattedTextToConOut) {
  // The 19 characters include the "\n\r", which keeps its order because it is passed as an
  // argument.
  EXPECT_EQ(AsciiPrint("Status %a: %s %02x%a", "net", u"up", 0xAu, "\n\r"), 19u);
  ASSERT_EQ(ConOutStrings.size(), 1u);
  EXPECT_EQ(ConOutStrings[0], u"Status net: up 0A\n\r");
}

TEST_F(AsciiPrintTest, CutsAt320Characters) {
  const std::string Long(400, 'x');
  // The count is that of the cut text, not of the 400 characters supplied.
  EXPECT_EQ(AsciiPrint("%a", Long.c_str()), PRINT_MAX_CHARACTERS);
  ASSERT_EQ(ConOutStrings.size(), 1u);
  EXPECT_EQ(ConOutStrings[0], std::u16string(PRINT_MAX_CHARACTERS, u'x'));
}

TEST_F(AsciiPrintTest, EmptyOutputOrNoConsoleWritesNothing) {
  EXPECT_EQ(AsciiPrint(""), 0u);
  EXPECT_EQ(AsciiPrint("%a", ""), 0u);
  EXPECT_TRUE(ConOutStrings.empty());
  SystemTable.ConOut = nullptr;
  // Without a console the text is still formatted and its length returned; just the output is
  // skipped.
  EXPECT_EQ(AsciiPrint("text"), 4u);
  EXPECT_TRUE(ConOutStrings.empty());
}

}  // namespace
