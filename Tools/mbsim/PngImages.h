// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the pictures the driver drew through BootUiProtocol.DrawImage as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/BootUi.h"

namespace mbsim {

// Image as an 8-bit RGB PNG in memory (each pixel's bytes are blue, green, red, reserved).
// Returns an empty string on success, else what went wrong.
std::string EncodePng(const sim::DrawnImage &Image, std::vector<uint8_t> &Encoded);

// Writes Image to Path as an 8-bit RGB PNG (each pixel's bytes are blue, green, red, reserved).
// Returns an empty string on success, else what went wrong.
std::string WritePng(const sim::DrawnImage &Image, const std::string &Path);

// Writes every pixel's four bytes as the driver passed them (blue, green, red, reserved; rows
// top to bottom), which the PNG leaves out. Returns an empty string on success.
std::string WriteBgra(const sim::DrawnImage &Image, const std::string &Path);

// The raw dump's name beside a PNG: "boot1-picture1.png" -> "boot1-picture1.bgra".
std::string BgraPathFor(const std::string &PngPath);

}  // namespace mbsim
