// SPDX-License-Identifier: BSD-2-Clause-Patent
// Safe string copies: on any refusal the destination is left exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Library.h"

namespace {

// Checks the bounded string copies and length functions at their limits. The pattern is to fill
// the destination with a marker character, provoke a refusal, and then look for the marker, which
// would be gone after a partial copy or an early terminator. Sizes count characters and include
// the terminator: "host-01" has seven characters and just fits in eight. The overlap test places
// source and destination in one array and expects the whole array unchanged.
TEST(SafeString, AsciiStrToUnicodeStrSConvertsWhenTheTerminatorFits) {
  char16_t Destination[8];
  EXPECT_EQ(AsciiStrToUnicodeStrS("host-01", Destination, 8), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Destination), u"host-01");
  const char High[] = "\xE9";
  // A signed char holding 0xE9 would widen to 0xFFE9 if it were not first made unsigned.
  EXPECT_EQ(AsciiStrToUnicodeStrS(High, Destination, 8), RETURN_SUCCESS);
  EXPECT_EQ(Destination[0], u'\u00E9') << "bytes are widened without sign extension";
}

TEST(SafeString, AsciiStrToUnicodeStrSRefusalsLeaveTheDestinationUntouched) {
  // All eight elements are letters, so a scan for the terminator must stop at DestMax and not read
  // on.
  const char Unterminated[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  struct Case {
    const char *Name;
    const char *Source;
    UINTN DestMax;
    RETURN_STATUS Expected;
  } Cases[] = {
      {"unterminated source", Unterminated, 8, RETURN_BUFFER_TOO_SMALL},
      {"no room for the terminator", "12345678", 8, RETURN_BUFFER_TOO_SMALL},
      {"zero DestMax", "a", 0, RETURN_INVALID_PARAMETER},
      {"DestMax above RSIZE_MAX", "a", RSIZE_MAX + 1, RETURN_INVALID_PARAMETER},
      {"null source", nullptr, 8, RETURN_INVALID_PARAMETER},
  };
  // A fresh destination for each case keeps one case from hiding the damage done by another.
  for (const Case &C : Cases) {
    char16_t Destination[8];
    std::fill(std::begin(Destination), std::end(Destination), u'#');
    EXPECT_EQ(AsciiStrToUnicodeStrS(C.Source, Destination, C.DestMax), C.Expected) << C.Name;
    EXPECT_TRUE(std::all_of(std::begin(Destination), std::end(Destination), [](char16_t Ch) { return Ch == u'#'; }))
        << C.Name;
  }
  // Kept out of the table because the loop there inspects the destination, which does not exist
  // here.
  EXPECT_EQ(AsciiStrToUnicodeStrS("a", nullptr, 8), RETURN_INVALID_PARAMETER);
}

TEST(SafeString, OverlappingBuffersAreRefused) {
  char16_t Buffer[16];
  std::fill(std::begin(Buffer), std::end(Buffer), u'#');
  // Byte 8 of the 32-byte buffer, so the source lies within the destination range.
  char *Inside = reinterpret_cast<char *>(Buffer) + 8;
  // Four bytes: the three letters and the terminator.
  std::memcpy(Inside, "abc", 4);
  char16_t Before[16];
  std::copy(std::begin(Buffer), std::end(Buffer), Before);
  EXPECT_EQ(AsciiStrToUnicodeStrS(Inside, Buffer, 16), RETURN_ACCESS_DENIED);
  EXPECT_TRUE(std::equal(std::begin(Buffer), std::end(Buffer), Before));

  char16_t Wide[16] = u"overlap";
  // The destination starts at element 2, inside the source text. 14 is what remains of the 16
  // elements from there.
  EXPECT_EQ(StrCpyS(Wide + 2, 14, Wide), RETURN_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(Wide), u"overlap");

  char Narrow[16] = "overlap";
  EXPECT_EQ(AsciiStrnCpyS(Narrow, 16, Narrow + 3, 4), RETURN_ACCESS_DENIED);
  EXPECT_STREQ(Narrow, "overlap");
}

TEST(SafeString, StrCpyS) {
  char16_t Destination[6];
  // Five characters and the terminator fill the six elements; the six-character text below is one
  // too many.
  EXPECT_EQ(StrCpyS(Destination, 6, u"abcde"), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Destination), u"abcde");
  std::fill(std::begin(Destination), std::end(Destination), u'#');
  EXPECT_EQ(StrCpyS(Destination, 6, u"abcdef"), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Destination[0], u'#');
  EXPECT_EQ(StrCpyS(Destination, 0, u"a"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(Destination, 6, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Destination[0], u'#');
}

TEST(SafeString, AsciiStrnCpySCopiesAtMostLengthCharacters) {
  char Destination[6];
  EXPECT_EQ(AsciiStrnCpyS(Destination, 6, "abcdefgh", 3), RETURN_SUCCESS);
  EXPECT_STREQ(Destination, "abc");
  // The source ends before Length is reached, so its terminator decides how much is copied.
  EXPECT_EQ(AsciiStrnCpyS(Destination, 6, "ab", 5), RETURN_SUCCESS);
  EXPECT_STREQ(Destination, "ab");
  // A fixed engine field without a terminator, copied with its length.
  static const char Field[4] = {'w', 'x', 'y', 'z'};  // apart from Destination: no overlap
  EXPECT_EQ(AsciiStrnCpyS(Destination, 6, Field, 4), RETURN_SUCCESS);
  EXPECT_STREQ(Destination, "wxyz");

  std::memset(Destination, '#', sizeof(Destination));
  // Length 6 would need seven bytes with the terminator. The next call has a larger Length but
  // also finds six characters, so it is refused for the same reason.
  EXPECT_EQ(AsciiStrnCpyS(Destination, 6, "abcdefgh", 6), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(AsciiStrnCpyS(Destination, 6, "abcdef", 10), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(AsciiStrnCpyS(Destination, 0, "a", 1), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrnCpyS(Destination, 6, "a", ASCII_RSIZE_MAX + 1), RETURN_INVALID_PARAMETER);
  // One check at the end covers the four refusals, as the marker is not refilled between them.
  EXPECT_EQ(Destination[0], '#');
}

TEST(SafeString, Lengths) {
  EXPECT_EQ(StrLen(u"abc"), 3u);
  EXPECT_EQ(AsciiStrLen("abcd"), 4u);
  const char Unterminated[3] = {'a', 'b', 'c'};
  // Without a terminator the limit itself is the answer, and the byte after the array is not read.
  EXPECT_EQ(AsciiStrnLenS(Unterminated, 3), 3u);
  EXPECT_EQ(AsciiStrnLenS("ab", 3), 2u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 3), 0u);
  // The limit wins over the real length of six.
  EXPECT_EQ(StrnLenS(u"abcdef", 4), 4u);
  EXPECT_EQ(StrnLenS(u"abc", 0), 0u);
}

}  // namespace
