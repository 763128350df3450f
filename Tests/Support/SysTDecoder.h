// SPDX-License-Identifier: BSD-2-Clause-Patent
// Turns the writes that the simulated bus captured on the platform trace window back into
// MIPI SyS-T messages, and renders them as text lines, so that tests read like the messages
// and the scenario runner can print them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Platform.h"

namespace syst {

// Channel-window offsets that the driver writes.
constexpr uint64_t WINDOW_DATA = 0x00;
constexpr uint64_t WINDOW_HEADER = 0x10;
constexpr uint64_t WINDOW_END = 0x30;

// The 32-bit SyS-T message header.
struct MessageHeader {
  uint32_t Raw = 0;
  uint8_t Type() const { return Raw & 0xF; }                   // bits 0-3; 2 = string
  uint8_t Severity() const { return (Raw >> 4) & 0x7; }        // bits 4-6
  bool Location() const { return (Raw >> 8) & 1; }             // bit 8
  bool LengthPresent() const { return (Raw >> 9) & 1; }        // bit 9
  bool Checksum() const { return (Raw >> 10) & 1; }            // bit 10
  bool Timestamp() const { return (Raw >> 11) & 1; }           // bit 11
  uint16_t ModuleUnit() const { return (Raw >> 12) & 0x7FF; }  // bits 12-22
  bool GuidPresent() const { return (Raw >> 23) & 1; }         // bit 23
  uint8_t Subtype() const { return (Raw >> 24) & 0x3F; }       // bits 24-29
};

struct Message {
  MessageHeader Header;
  std::optional<EFI_GUID> Guid;    // the 16 bytes as sent, read in the UEFI memory layout
  std::optional<uint16_t> Length;  // the length field, when present
  std::optional<uint64_t> Timestamp;
  std::optional<uint32_t> Checksum;
  std::string Payload;                  // the bytes after the fixed fields, as text
  bool Closed = false;                  // ended by the u32 0 at offset 0x30
  std::vector<sim::TraceWrite> Writes;  // every write of this message, header and end included
  std::vector<std::string> Problems;    // what did not fit the format
};

// Splits the writes into messages (each opened by a header write at 0x10) and decodes each.
// Writes outside a message become a message without header, with a problem noted.
std::vector<Message> Decode(const std::vector<sim::TraceWrite> &Writes);

// "SyS-T string sev=4 subtype=1 guid={90DADB68-...} len=22 \"POSTCODE = <00000E07>\\n\"";
// problems follow in brackets.
std::string Render(const Message &Message);
std::vector<std::string> Render(const std::vector<Message> &Messages);

// The payload texts of the string messages, in order: the lines a test usually compares.
std::vector<std::string> Strings(const std::vector<sim::TraceWrite> &Writes);

}  // namespace syst
