// SPDX-License-Identifier: BSD-2-Clause-Patent
// 16-colour BMP files with RLE4 pixel data, as the engine's consent images are made: the tests'
// images and mbsim's generated pictures are built here.
//
//   const std::vector<uint8_t> Rle = rle4bmp::EncodeRle4(Width, Height, Indexes);
//   const std::vector<uint8_t> Bmp = rle4bmp::MakeRle4Bmp(Width, Height, Palette, Rle);
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rle4bmp {

// The layout of the files made here: 14-byte file header, 40-byte information header, the
// colour table at 54, the pixel data at 118.
constexpr uint32_t BMP_WIDTH_OFFSET = 18;
constexpr uint32_t BMP_HEIGHT_OFFSET = 22;
constexpr uint32_t BMP_COLOUR_TABLE_OFFSET = 54;
constexpr uint32_t BMP_DATA_OFFSET = 118;

// Sixteen colour table entries (0x00RRGGBB; the top byte is the reserved one).
using Palette = std::array<uint32_t, 16>;

// A BMP file around RLE4 pixel data (BI_RLE4, 4 bits a pixel, Width x Height).
std::vector<uint8_t> MakeRle4Bmp(uint32_t Width, uint32_t Height, const Palette &Colours,
                                 const std::vector<uint8_t> &Rle);

// Encodes a picture given as Width x Height colour indexes, top row first: encoded runs only (each run repeats
// a pair of indexes, at most 255 pixels), an end of line after every row, an end of bitmap at
// the end; rows stored bottom-up.
std::vector<uint8_t> EncodeRle4(uint32_t Width, uint32_t Height, const std::vector<uint8_t> &Indexes);

}  // namespace rle4bmp
