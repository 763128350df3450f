// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ConsentReference.h"

#include "HarnessSupport.h"

namespace fuzz {

// Turns fuzz input into image dimensions and RLE4 bitmaps, and decodes such bitmaps independently
// as the yardstick for what the driver draws. ImageDimension and MakeRle4Bmp shape an image, while
// DecodeReference takes the finished bytes, checks them as it goes and fills the picture only on
// success.
uint32_t ImageDimension(FuzzInput &In, uint32_t Max) {
  static constexpr uint32_t BEYOND[] = {DRIVER_IMAGE_SIDE_MAX + 1, 0x10000, 0x40000001, 0x80000000, 0xFFFFFFFF};
  const uint16_t Value = In.U16();
  // Tested before bit 15, which these values also have set: 0xFFF1 % 5 is 1 and gives 0x10000.
  if (Value >= 0xFFF0) return BEYOND[Value % (sizeof(BEYOND) / sizeof(BEYOND[0]))];
  // Bit 15 set: up to Max (a whole screen); clear: a small picture, which runs much faster.
  if ((Value & 0x8000) != 0) return (Value & 0x7FFF) % (Max + 1);
  return Value % (SMALL_FUZZ_SIDE + 1);
}

std::vector<uint8_t> MakeRle4Bmp(uint32_t Width, uint32_t Height, const std::vector<uint8_t> &Colours,
                                 const std::vector<uint8_t> &Rle) {
  rle4bmp::Palette Palette{};
  // Packs four bytes per entry, lowest first: 11 22 33 00 in hex becomes 0x00332211.
  for (size_t Byte = 0; Byte < 4 * Palette.size() && Byte < Colours.size(); ++Byte)
    Palette[Byte / 4] |= uint32_t{Colours[Byte]} << (8 * (Byte % 4));
  return rle4bmp::MakeRle4Bmp(Width, Height, Palette, Rle);
}

bool DecodeReference(const std::vector<uint8_t> &Image, ReferencePicture *Picture) {
  if (Image.size() < BMP_DATA_OFFSET) return false;
  const uint32_t Width = Le32(Image.data() + BMP_WIDTH_OFFSET);
  const uint32_t Height = Le32(Image.data() + BMP_HEIGHT_OFFSET);
  // Bounds the product before Stored is allocated.
  if (Width > DRIVER_IMAGE_SIDE_MAX || Height > DRIVER_IMAGE_SIDE_MAX) return false;
  uint32_t Colours[16];
  for (uint32_t Index = 0; Index < 16; ++Index)
    Colours[Index] = Le32(Image.data() + BMP_COLOUR_TABLE_OFFSET + 4 * Index);

  // Rows in the order the data gives them: bottom row first.
  std::vector<uint32_t> Stored(static_cast<size_t>(Width) * Height, 0);
  const uint8_t *Data = Image.data() + BMP_DATA_OFFSET;
  const size_t Length = Image.size() - BMP_DATA_OFFSET;
  // An image of height 0 needs no RLE data at all.
  bool Decoded = Height == 0;
  for (size_t Position = 0, Row = 0, X = 0; !Decoded;) {
    if (Position + 2 > Length) return false;
    const uint32_t First = Data[Position], Second = Data[Position + 1];
    Position += 2;
    if (First != 0) {
      if (X + First > Width) return false;
      for (uint32_t Index = 0; Index < First; ++Index) {
        // Pixels alternate between the high and low nibble: the pair 05 12 gives colours 1, 2, 1,
        // 2, 1.
        Stored[Row * Width + X + Index] = Colours[(Index % 2 == 0) ? (Second >> 4) : (Second & 0xF)];
      }
      X += First;
    } else if (Second == 0) {
      if (X < Width) return false;
      ++Row;
      X = 0;
      Decoded = Row == Height;
    } else if (Second != 1 || Row != Height - 1) {
      // Refuses deltas and absolute runs, and 00 01 before the last row. On the last row 00 01 is
      // passed over, and decoding finishes at that row's 00 00.
      return false;
    }
  }
  Picture->Width = Width;
  Picture->Height = Height;
  Picture->Pixels.resize(Stored.size());
  for (uint32_t Row = 0; Row < Height; ++Row) {
    // Flips the rows: with Height 3, picture row 0 comes from stored row 2.
    std::copy(Stored.begin() + static_cast<std::ptrdiff_t>((Height - 1 - Row) * static_cast<size_t>(Width)),
              Stored.begin() + static_cast<std::ptrdiff_t>((Height - Row) * static_cast<size_t>(Width)),
              Picture->Pixels.begin() + static_cast<std::ptrdiff_t>(Row * static_cast<size_t>(Width)));
  }
  return true;
}

}  // namespace fuzz
