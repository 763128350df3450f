// Consent images for the consent harness: a BMP built around RLE4 data, image dimensions drawn
// from an input within bounds, and a plain reference decoder (pixel by pixel, as the image
// format is described) that the driver's decoder is compared with.
#pragma once

#include <cstdint>
#include <vector>

#include "FuzzInput.h"

namespace fuzz {

constexpr uint32_t BMP_WIDTH_OFFSET = 18;
constexpr uint32_t BMP_HEIGHT_OFFSET = 22;
constexpr uint32_t BMP_COLOUR_TABLE_OFFSET = 54;
constexpr uint32_t BMP_DATA_OFFSET = 118;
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

// A 118-byte header (file header, information header, the 64-byte colour table) and the data.
std::vector<uint8_t> MakeRle4Bmp(uint32_t Width, uint32_t Height, const std::vector<uint8_t> &Colours,
                                 const std::vector<uint8_t> &Rle);

struct ReferencePicture {
  uint32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // top row first
};
// Decodes a whole image as the driver must: false for an image the driver refuses.
bool DecodeReference(const std::vector<uint8_t> &Image, ReferencePicture *Picture);

// Encodes colour indexes (top row first) as runs, an end of line per row and an end of bitmap.
std::vector<uint8_t> EncodeRle4(uint32_t Width, uint32_t Height, const std::vector<uint8_t> &Indexes);

}  // namespace fuzz
