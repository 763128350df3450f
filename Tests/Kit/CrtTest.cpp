// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's C runtime functions as the firmware image compiles them (cmake/FirmwareObject.cmake
// renames them KitMemset, KitMemcpy, KitMemmove, KitMemcmp): fills and copies of many lengths
// and alignments touch exactly their bytes, moves that overlap either way keep the source's
// bytes, and the direction flag is clear again afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

extern "C" {
// C linkage keeps these names unmangled, so they match the renamed symbols in the kit's object.
void *KitMemset(void *Buffer, int Value, size_t Length);
void *KitMemcpy(void *Destination, const void *Source, size_t Length);
void *KitMemmove(void *Destination, const void *Source, size_t Length);
int KitMemcmp(const void *Buffer1, const void *Buffer2, size_t Length);
}

namespace {

// The longest length plus room for the largest start: a move of 4096 bytes to 40 + 33 ends at
// 4169, within 4224.
constexpr size_t ROOM = 4096 + 128;

// The bytes run 3, 10, 17 and so on, repeating only after 256, so data misplaced by a few bytes
// shows up as a mismatch.
std::vector<uint8_t> Numbered() {
  std::vector<uint8_t> Bytes(ROOM);
  for (size_t Index = 0; Index < Bytes.size(); ++Index) Bytes[Index] = static_cast<uint8_t>(Index * 7 + 3);
  return Bytes;
}

bool DirectionFlagSet() {
  // Bit 10 of the x86 flags register is the direction flag; while set, string instructions run
  // towards lower addresses.
  uint64_t Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  return (Flags & 0x400) != 0;
}

// Zero, and lengths on either side of 8, 16, 32 and 64, where a copy done in blocks changes over
// to its tail.
const size_t LENGTHS[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 255, 1024, 4096};

TEST(KitCrt, FillsAndCopiesTouchExactlyTheirBytes) {
  const std::vector<uint8_t> Source = Numbered();
  for (size_t Length : LENGTHS) {
    for (size_t Offset : {0u, 1u, 3u, 8u, 13u}) {
      std::vector<uint8_t> Filled = Numbered(), Expected = Numbered();
      // Only the low byte of the value may be stored, so 0x1A5 must fill with 0xA5. Comparing
      // whole buffers also catches writes outside the range.
      EXPECT_EQ(KitMemset(Filled.data() + Offset, 0x1A5, Length), Filled.data() + Offset);
      std::memset(Expected.data() + Offset, 0xA5, Length);
      EXPECT_EQ(Filled, Expected) << "memset of " << Length << " at " << Offset;

      std::vector<uint8_t> Copied(ROOM, 0xEE);
      Expected.assign(ROOM, 0xEE);
      EXPECT_EQ(KitMemcpy(Copied.data() + Offset, Source.data() + 5, Length), Copied.data() + Offset);
      std::memcpy(Expected.data() + Offset, Source.data() + 5, Length);
      EXPECT_EQ(Copied, Expected) << "memcpy of " << Length << " to " << Offset;
    }
  }
  EXPECT_FALSE(DirectionFlagSet());
}

TEST(KitCrt, OverlappingMovesEitherWayKeepTheSourceBytes) {
  for (size_t Length : LENGTHS) {
    if (Length + 96 > ROOM) continue;
    for (int Shift : {-33, -9, -8, -1, 0, 1, 7, 8, 9, 33}) {
      std::vector<uint8_t> Moved = Numbered(), Expected = Numbered();
      // Starting at 40 leaves room for the lowest shift, which lands at 7. With a shift of 1, a
      // plain forward copy would overwrite source bytes before reading them.
      const size_t From = 40, To = static_cast<size_t>(40 + Shift);
      EXPECT_EQ(KitMemmove(Moved.data() + To, Moved.data() + From, Length), Moved.data() + To);
      std::memmove(Expected.data() + To, Expected.data() + From, Length);
      EXPECT_EQ(Moved, Expected) << "memmove of " << Length << " by " << Shift;
      EXPECT_FALSE(DirectionFlagSet()) << "after a move of " << Length << " by " << Shift;
    }
  }
}

TEST(KitCrt, CompareGivesTheSignOfTheFirstDifference) {
  // The last bytes must compare as unsigned: as signed values 0xF0 would be -16 and the order
  // would flip.
  const uint8_t Low[] = {1, 2, 3, 0x10}, High[] = {1, 2, 3, 0xF0};
  // C promises only the sign, but this test pins the exact values -1 and 1.
  EXPECT_EQ(KitMemcmp(Low, High, 4), -1);
  EXPECT_EQ(KitMemcmp(High, Low, 4), 1);
  EXPECT_EQ(KitMemcmp(Low, High, 3), 0);
  EXPECT_EQ(KitMemcmp(Low, High, 0), 0);
}

}  // namespace
