// SPDX-License-Identifier: BSD-2-Clause-Patent
// Consent images for the consent harness: image dimensions drawn from an input within bounds, a
// BMP around RLE4 data from an input's colour table bytes (built with the tests' Rle4Bmp), and a
// plain reference decoder (pixel by pixel, as the image
// format is described) that the driver's decoder is compared with.
#pragma once

#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "Rle4Bmp.h"

namespace fuzz {

using rle4bmp::BMP_COLOUR_TABLE_OFFSET;
using rle4bmp::BMP_DATA_OFFSET;
using rle4bmp::BMP_HEIGHT_OFFSET;
using rle4bmp::BMP_WIDTH_OFFSET;
using rle4bmp::EncodeRle4;
// The driver refuses images with a side above this before allocating.
constexpr uint32_t DRIVER_IMAGE_SIDE_MAX = 16384;
// Dimensions drawn from an input stay within a screen, so that a run allocates a few MiB at most;
// a few values beyond the driver's limit reach its refusal.
constexpr uint32_t MAX_FUZZ_WIDTH = 1024;
constexpr uint32_t MAX_FUZZ_HEIGHT = 768;
constexpr uint32_t SMALL_FUZZ_SIDE = 64;
// The 16-bit value that ImageDimension turns into Side (at most the Max it is given).
constexpr uint16_t DimensionValue(uint32_t Side) { return static_cast<uint16_t>(0x8000 | Side); }

uint32_t ImageDimension(FuzzInput &In, uint32_t Max);

// rle4bmp::MakeRle4Bmp with the colour table given as its bytes (64 at most; missing ones are 0).
std::vector<uint8_t> MakeRle4Bmp(uint32_t Width, uint32_t Height, const std::vector<uint8_t> &Colours,
                                 const std::vector<uint8_t> &Rle);

struct ReferencePicture {
  uint32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // top row first
};
// Decodes a whole image as the driver must: false for an image the driver refuses.
bool DecodeReference(const std::vector<uint8_t> &Image, ReferencePicture *Picture);

}  // namespace fuzz
