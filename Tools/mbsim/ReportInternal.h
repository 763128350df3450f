// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers of the two reports (not part of mbsim's interface).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sim/Timeline.h"

namespace mbsim {

// The fields of a File event: "Read(\setup.bin, off=512, len=512)" with
// "usb0: EFI_SUCCESS, 512 bytes".
struct FileEventFields {
  std::string Path, Volume, Status;
  std::optional<uint64_t> Offset, Length, Bytes;
};
FileEventFields ParseFileEvent(const sim::Event &Event);

// The number an argument list starts with ("97,0" -> 97, "0x80301,0" -> 0x80301).
std::optional<uint32_t> LeadingNumber(const std::string &Text);

// "1000 ms", "1.5 ms", "18 us" for a time in microseconds.
std::string Duration(sim::Micros Micros);

}  // namespace mbsim
