// Writes the pictures the driver drew through BootUiProtocol.DrawImage as PNG files.
#pragma once

#include <string>

#include "Sim/BootUi.h"

namespace mbsim {

// Writes Image to Path as an 8-bit RGB PNG (each pixel's bytes are blue, green, red, reserved).
// Returns an empty string on success, else what went wrong.
std::string WritePng(const sim::DrawnImage &Image, const std::string &Path);

}  // namespace mbsim
