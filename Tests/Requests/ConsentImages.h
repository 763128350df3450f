// SPDX-License-Identifier: BSD-2-Clause-Patent
// Consent images for the tests: small RLE4 BMP files of test pictures, and a reference decoder
// that turns a whole BMP into the top-row-first pixels the screen should receive. The reference is
// written plainly, pixel by pixel, and shares nothing with the driver's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Rle4Bmp.h"

namespace consent {

using Bytes = std::vector<uint8_t>;
using Colours = rle4bmp::Palette;

// Sixteen distinct entries, reserved byte included, so that a wrong index or a byte-order
// slip shows in the pixels.
inline Colours TestColours() {
  Colours Table{};
  for (uint32_t Index = 0; Index < 16; ++Index) Table[Index] = 0x01000000u * (Index + 1) + 0x00030507u * Index;
  return Table;
}

inline void Put32(Bytes &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}
inline uint32_t Get32(const Bytes &B, size_t At) {
  return B.at(At) | (B.at(At + 1) << 8) | (B.at(At + 2) << 16) | (static_cast<uint32_t>(B.at(At + 3)) << 24);
}

// A BMP around RLE4 data, with the test colours unless a table is given.
inline Bytes MakeBmp(uint32_t Width, uint32_t Height, const Bytes &Rle, const Colours &Table = TestColours()) {
  return rle4bmp::MakeRle4Bmp(Width, Height, Table, Rle);
}

// A picture of colour indexes with some structure: bands, stripes of period 2 and 3, and a
// diagonal, so that runs of many lengths and both parities occur.
inline std::vector<uint8_t> TestPicture(uint32_t Width, uint32_t Height, uint32_t Seed) {
  std::vector<uint8_t> Indexes(static_cast<size_t>(Width) * Height);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    for (uint32_t X = 0; X < Width; ++X) {
      uint8_t Index;
      if ((X + Seed) % 23 < 7) {
        Index = static_cast<uint8_t>((Y / 3 + Seed) % 16);
      } else if ((X + Y) % 11 == 0) {
        Index = static_cast<uint8_t>((Seed * 7 + 5) % 16);
      } else if (Y % 4 == 1) {
        Index = static_cast<uint8_t>(X % 2 == 0 ? 3 : 12);
      } else {
        Index = static_cast<uint8_t>((X / 5 + Y + Seed) % 16);
      }
      Indexes[static_cast<size_t>(Y) * Width + X] = Index;
    }
  }
  return Indexes;
}

inline Bytes MakePictureBmp(uint32_t Width, uint32_t Height, uint32_t Seed) {
  return MakeBmp(Width, Height, rle4bmp::EncodeRle4(Width, Height, TestPicture(Width, Height, Seed)));
}

// The pixels a BMP should put on screen, top row first. Fills Error when the data is not the
// subset the driver accepts; the pixels then hold the runs before the refused pair, zero elsewhere.
inline std::vector<uint32_t> ReferencePixels(const Bytes &Bmp, std::string &Error) {
  const uint32_t Width = Get32(Bmp, rle4bmp::BMP_WIDTH_OFFSET);
  const uint32_t Height = Get32(Bmp, rle4bmp::BMP_HEIGHT_OFFSET);
  uint32_t Table[16];
  for (uint32_t Index = 0; Index < 16; ++Index) Table[Index] = Get32(Bmp, rle4bmp::BMP_COLOUR_TABLE_OFFSET + 4 * Index);
  std::vector<uint32_t> Pixels(static_cast<size_t>(Width) * Height);
  size_t At = rle4bmp::BMP_DATA_OFFSET;
  uint32_t StoredRow = 0;
  uint32_t X = 0;
  while (StoredRow < Height) {
    if (At + 2 > Bmp.size()) {
      Error = "data ends inside the picture";
      return Pixels;
    }
    const uint8_t Count = Bmp[At];
    const uint8_t Second = Bmp[At + 1];
    At += 2;
    if (Count != 0) {
      if (X + Count > Width) {
        Error = "run past the row";
        return Pixels;
      }
      for (uint32_t I = 0; I < Count; ++I) {
        const uint32_t Index = (I % 2 == 0) ? Second >> 4 : Second & 0xF;
        Pixels[static_cast<size_t>(Height - 1 - StoredRow) * Width + X] = Table[Index];
        ++X;
      }
    } else if (Second == 0) {
      if (X != Width) {
        Error = "short row";
        return Pixels;
      }
      ++StoredRow;
      X = 0;
    } else if (Second != 1 || StoredRow + 1 != Height) {
      Error = "pair outside the subset";
      return Pixels;
    }
  }
  return Pixels;
}

// The same, with nothing returned for data outside the subset.
inline std::vector<uint32_t> ReferenceDecode(const Bytes &Bmp, std::string &Error) {
  std::vector<uint32_t> Pixels = ReferencePixels(Bmp, Error);
  if (!Error.empty()) Pixels.clear();
  return Pixels;
}

inline std::vector<uint32_t> ReferenceDecode(const Bytes &Bmp) {
  std::string Error;
  return ReferenceDecode(Bmp, Error);
}

}  // namespace consent
