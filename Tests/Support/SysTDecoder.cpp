// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SysTDecoder.h"

#include <cstdio>
#include <cstring>

namespace syst {

namespace {

// Rebuilds trace messages from captured bus writes and renders them as text. Decode first groups
// the writes by offset, from a header write up to the end write; DecodeFields then joins a
// message's data writes into bytes and cuts the fields out of them as the header's flag bits
// direct. What does not fit the format goes into the message's Problems, which Render prints last.
// Strings runs the same decoding and keeps the payloads of the string type.
constexpr uint8_t TYPE_STRING = 2;
constexpr size_t GUID_BYTES = 16;
constexpr size_t LENGTH_BYTES = 2;
constexpr size_t TIMESTAMP_BYTES = 8;
constexpr size_t CHECKSUM_BYTES = 4;

const char *TypeName(uint8_t Type) {
  switch (Type) {
    case 0: return "build";
    case 1: return "short32";
    case 2: return "string";
    case 3: return "catalog";
    case 6: return "raw";
    case 7: return "short64";
    case 8: return "clock";
    default: return "type?";
  }
}

// Keeps a rendered message on one line of plain ASCII: the byte 0x1B becomes \x1B. The loop
// variable is unsigned because a negative char would print with sign-extended hex digits.
std::string Escaped(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20 || C >= 0x7F) {
      char Hex[8];
      std::snprintf(Hex, sizeof(Hex), "\\x%02X", C);
      Out += Hex;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

// Lowest byte first: 16 00 gives 22. Moves At past the bytes without checking that they exist, so
// callers check first.
uint64_t TakeLittleEndian(const std::vector<uint8_t> &Bytes, size_t &At, size_t Count) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Count; I++) Value |= static_cast<uint64_t>(Bytes[At + I]) << (8 * I);
  At += Count;
  return Value;
}

// A field that is cut short ends the decoding: fields before it stay set, later ones and the
// payload stay empty.
void DecodeFields(Message &M) {
  std::vector<uint8_t> Data;
  for (const sim::TraceWrite &W : M.Writes) {
    if (W.Offset != WINDOW_DATA) continue;
    // Lowest byte first, so widths can mix: one 4-byte write of 0x44434241 adds "ABCD", as four
    // single bytes would.
    for (unsigned I = 0; I < W.Width; I++) Data.push_back(static_cast<uint8_t>(W.Value >> (8 * I)));
  }
  size_t At = 0;
  const auto Need = [&](size_t Count, const char *What) {
    // At moves only past bytes checked here, so the unsigned subtraction cannot wrap.
    if (Data.size() - At >= Count) return true;
    M.Problems.push_back(std::string("data ends inside the ") + What);
    return false;
  };
  if (M.Header.GuidPresent()) {
    if (!Need(GUID_BYTES, "GUID")) return;
    EFI_GUID Guid;
    std::memcpy(&Guid, Data.data() + At, GUID_BYTES);
    At += GUID_BYTES;
    M.Guid = Guid;
  }
  if (M.Header.Location()) {
    M.Problems.push_back("location records are not decoded");
    return;
  }
  if (M.Header.LengthPresent()) {
    if (!Need(LENGTH_BYTES, "length")) return;
    M.Length = static_cast<uint16_t>(TakeLittleEndian(Data, At, LENGTH_BYTES));
  }
  if (M.Header.Timestamp()) {
    if (!Need(TIMESTAMP_BYTES, "timestamp")) return;
    M.Timestamp = TakeLittleEndian(Data, At, TIMESTAMP_BYTES);
  }
  // The checksum is taken from the end and the payload is what remains: with 30 bytes, At at 18
  // and a checksum, the payload is bytes 18 to 25.
  size_t PayloadEnd = Data.size();
  if (M.Header.Checksum()) {
    if (!Need(CHECKSUM_BYTES, "checksum")) return;
    PayloadEnd -= CHECKSUM_BYTES;
    size_t ChecksumAt = PayloadEnd;
    M.Checksum = static_cast<uint32_t>(TakeLittleEndian(Data, ChecksumAt, CHECKSUM_BYTES));
  }
  M.Payload.assign(Data.begin() + static_cast<std::ptrdiff_t>(At),
                   Data.begin() + static_cast<std::ptrdiff_t>(PayloadEnd));
  if (M.Length && *M.Length != M.Payload.size())
    M.Problems.push_back("length " + std::to_string(*M.Length) + " but " + std::to_string(M.Payload.size()) +
                         " payload bytes");
}

}  // namespace

std::vector<Message> Decode(const std::vector<sim::TraceWrite> &Writes) {
  std::vector<Message> Messages;
  // Points into Messages, whose elements can move when one is added: it is used before
  // emplace_back and set again after it.
  Message *Open = nullptr;
  for (const sim::TraceWrite &W : Writes) {
    if (W.Offset == WINDOW_HEADER && W.Width == 4) {
      if (Open != nullptr) Open->Problems.push_back("not closed before the next header");
      Messages.emplace_back();
      Open = &Messages.back();
      Open->Header.Raw = static_cast<uint32_t>(W.Value);
      Open->Writes.push_back(W);
      continue;
    }
    if (Open == nullptr) {
      Messages.emplace_back();
      Messages.back().Writes.push_back(W);
      Messages.back().Problems.push_back("write outside a message");
      continue;
    }
    Open->Writes.push_back(W);
    if (W.Offset == WINDOW_END) {
      if (W.Width != 4 || W.Value != 0) Open->Problems.push_back("end of message is not a u32 0");
      Open->Closed = true;
      Open = nullptr;
    } else if (W.Offset != WINDOW_DATA) {
      Open->Problems.push_back("write at an offset the message format does not use");
    }
  }
  if (Open != nullptr) Open->Problems.push_back("not closed");
  // Decoding waits until the grouping is done, so a message that was not closed still gets its
  // fields.
  for (Message &M : Messages)
    if (M.Writes.front().Offset == WINDOW_HEADER) DecodeFields(M);
  return Messages;
}

std::string Render(const Message &M) {
  char Head[96];
  std::snprintf(Head, sizeof(Head), "SyS-T %s sev=%u subtype=%u", TypeName(M.Header.Type()), M.Header.Severity(),
                M.Header.Subtype());
  std::string Line = Head;
  if (M.Guid) Line += " guid=" + sim::GuidText(*M.Guid);
  if (M.Length) Line += " len=" + std::to_string(*M.Length);
  if (M.Timestamp) Line += " ts=" + std::to_string(*M.Timestamp);
  Line += " \"" + Escaped(M.Payload) + "\"";
  for (const std::string &P : M.Problems) Line += " [" + P + "]";
  return Line;
}

std::vector<std::string> Render(const std::vector<Message> &Messages) {
  std::vector<std::string> Lines;
  for (const Message &M : Messages) Lines.push_back(Render(M));
  return Lines;
}

std::vector<std::string> Strings(const std::vector<sim::TraceWrite> &Writes) {
  std::vector<std::string> Texts;
  // A stray write leaves the header at 0, which is not the string type, so it adds no text here.
  for (const Message &M : Decode(Writes))
    if (M.Header.Type() == TYPE_STRING) Texts.push_back(M.Payload);
  return Texts;
}

}  // namespace syst
