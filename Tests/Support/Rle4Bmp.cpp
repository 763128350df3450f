// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Rle4Bmp.h"

#include <cstddef>

namespace rle4bmp {

namespace {

// Makes 16-colour BMP images with RLE4 compression. EncodeRle4 turns one palette index per pixel
// into a run stream, and MakeRle4Bmp puts the headers and the colour table in front of such a
// stream. The stream is not checked against Width and Height, so both calls need the same values.
void Put32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}

}  // namespace

std::vector<uint8_t> MakeRle4Bmp(uint32_t Width, uint32_t Height, const Palette &Colours,
                                 const std::vector<uint8_t> &Rle) {
  std::vector<uint8_t> B(BMP_DATA_OFFSET, 0);
  B[0] = 'B';
  B[1] = 'M';
  Put32(B, 2, static_cast<uint32_t>(BMP_DATA_OFFSET + Rle.size()));
  Put32(B, 10, BMP_DATA_OFFSET);
  Put32(B, 14, 40);
  Put32(B, BMP_WIDTH_OFFSET, Width);
  Put32(B, BMP_HEIGHT_OFFSET, Height);
  B[26] = 1;
  B[28] = 4;
  Put32(B, 30, 2);  // BI_RLE4
  Put32(B, 34, static_cast<uint32_t>(Rle.size()));
  Put32(B, 46, 16);
  for (uint32_t Index = 0; Index < 16; ++Index) Put32(B, BMP_COLOUR_TABLE_OFFSET + 4 * Index, Colours[Index]);
  B.insert(B.end(), Rle.begin(), Rle.end());
  return B;
}

std::vector<uint8_t> EncodeRle4(uint32_t Width, uint32_t Height, const std::vector<uint8_t> &Indexes) {
  std::vector<uint8_t> Rle;
  for (uint32_t Stored = 0; Stored < Height; ++Stored) {
    // BMP rows are stored bottom up, so the last row of Indexes is encoded first.
    const uint8_t *Row = Indexes.data() + static_cast<size_t>(Height - 1 - Stored) * Width;
    uint32_t X = 0;
    while (X < Width) {
      const uint8_t High = Row[X];
      // A run alternates between two indexes: 1 2 1 2 1 becomes count 5 and byte 0x12. A lone last
      // pixel fills both halves.
      const uint8_t Low = X + 1 < Width ? Row[X + 1] : High;
      uint32_t Count = 1;
      while (X + Count < Width && Count < 255 && Row[X + Count] == ((Count & 1) ? Low : High)) ++Count;
      Rle.push_back(static_cast<uint8_t>(Count));
      Rle.push_back(static_cast<uint8_t>(High << 4 | Low));
      X += Count;
    }
    // 0 0 ends a row; 0 1 after the last row ends the bitmap.
    Rle.push_back(0);
    Rle.push_back(0);
  }
  Rle.push_back(0);
  Rle.push_back(1);
  return Rle;
}

}  // namespace rle4bmp
