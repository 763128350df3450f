// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte buffers of the tool. Provisioning files and their records carry credentials, so every
// buffer the tool holds them in is wiped when it is released (also when it grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SafeFiles.h"

namespace provtool {

using Bytes = toolio::WipedBytes;

// A description that breaks a rule, or a file that cannot be made: one message, exit status 2.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Upper-case hexadecimal digits without separators.
std::string HexText(const uint8_t *Data, size_t Size);
inline std::string HexText(const Bytes &Data) { return HexText(Data.data(), Data.size()); }

}  // namespace provtool
