// SPDX-License-Identifier: BSD-2-Clause-Patent
// Readable names and fields of kernel messages and management commands.
#include "EngineDecode.h"

#include <algorithm>

#include <cstdio>
#include <iterator>

#include "Core/EngineCore.h"

namespace sim::enginedecode {
namespace {

// Bounds-checked little-endian reads: bytes beyond the message read as 0.
struct Bytes {
  // A reference and not a copy: the message must outlive this reader, as it does in the functions
  // below, which use it for one call.
  const std::vector<uint8_t> &V;
  uint32_t U8(size_t At) const { return At < V.size() ? V[At] : 0; }
  // Built from byte reads, so a word cut off by the end of the message keeps the bytes that are
  // there: 34 12 and nothing more reads as 0x1234 through U32.
  uint32_t U16(size_t At) const { return U8(At) | (U8(At + 1) << 8); }
  uint32_t U32(size_t At) const { return U16(At) | (U16(At + 2) << 16); }
  // ASCII text of at most Room bytes, cut at the first NUL, quoted, odd bytes escaped.
  std::string Text(size_t At, size_t Room) const {
    std::string Out = "\"";
    // Three things end the text: the room of the field, the end of the message and a NUL. A length
    // field taken from the message can therefore be passed as Room even when it is far too large.
    for (size_t I = 0; I < Room && At + I < V.size() && V[At + I] != 0; ++I) {
      uint8_t C = V[At + I];
      if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
        Out += static_cast<char>(C);
      } else {
        char Escaped[8];
        // Quotes and backslashes are escaped as well, so the closing quote stays unambiguous; a
        // line feed becomes \x0A.
        std::snprintf(Escaped, sizeof Escaped, "\\x%02X", C);
        Out += Escaped;
      }
    }
    return Out + "\"";
  }
  // Prints exactly Length bytes, with 00 for those beyond the message, so a short message still
  // gives a field of full width.
  std::string Hex(size_t At, size_t Length) const {
    std::string Out;
    for (size_t I = 0; I < Length; ++I) {
      char Digits[4];
      std::snprintf(Digits, sizeof Digits, "%02X", U8(At + I));
      Out += Digits;
    }
    return Out;
  }
};

std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%X", Value);
  return Text;
}
std::string Dec(uint32_t Value) { return std::to_string(Value); }
// The first number comes from the top byte: 0xC0A80001 prints as 192.168.0.1.
std::string Ipv4(uint32_t Value) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", Value >> 24, (Value >> 16) & 0xFF, (Value >> 8) & 0xFF, Value & 0xFF);
  return Text;
}
std::string Masked(uint32_t Length) { return "<" + std::to_string(Length) + " bytes>"; }

// Puts a space between the parts only when both have text, so an empty summary leaves none at the
// end.
std::string Join(std::string A, const std::string &B) {
  if (A.empty()) {
    return B;
  }
  return B.empty() ? A : A + " " + B;
}

// The fields of a layout, read from a message whose field offsets count from Base.
std::string Fields(const EngineLayout &Layout, const Bytes &B, size_t Base, bool ShowSecrets) {
  std::string Out;
  for (uint32_t Index = 0; Index < Layout.Count; ++Index) {
    const EngineField &Field = Layout.Fields[Index];
    const size_t At = Base + Field.Offset;
    std::string Value;
    switch (Field.Form) {
      case EngineFieldForm::Dec8: Value = Dec(B.U8(At)); break;
      case EngineFieldForm::Dec16: Value = Dec(B.U16(At)); break;
      case EngineFieldForm::Dec32: Value = Dec(B.U32(At)); break;
      case EngineFieldForm::Hex32: Value = Hex(B.U32(At)); break;
      case EngineFieldForm::Ipv4: Value = Ipv4(B.U32(At)); break;
      case EngineFieldForm::Bytes: Value = B.Hex(At, Field.Size); break;
      case EngineFieldForm::Text: Value = B.Text(At, Field.Size); break;
      case EngineFieldForm::CountedText:
        Value = B.Text(At, std::min<uint32_t>(B.U16(Base + Field.CountAt), Field.Size));
        break;
      case EngineFieldForm::Secret: {
        // Its length only, or (shown on purpose) its text as sent.
        const uint32_t Length = B.U8(Base + Field.CountAt);
        if (!ShowSecrets) {
          Value = Masked(Length);
          break;
        }
        Value = "\"";
        for (size_t I = 0; I < std::min<uint32_t>(Length, Field.Size); ++I) {
          const auto C = static_cast<char>(B.U8(At + I));
          Value += C >= 0x20 && C < 0x7F ? C : '?';
        }
        Value += "\"";
        break;
      }
      case EngineFieldForm::AnySet: {
        bool Any = false;
        for (size_t I = 0; I < Field.Size; ++I) Any = Any || B.U8(At + I) != 0;
        Value = Any ? "set" : "zero";
        break;
      }
      case EngineFieldForm::List32:
        for (uint32_t I = 0; I < B.U32(Base + Field.CountAt) && I < Field.Size; ++I)
          Value += (I == 0 ? "" : ",") + Dec(B.U32(At + 4 * I));
        break;
      case EngineFieldForm::Dec8UnlessFour:
        if (B.U8(At) == 4) continue;
        Value = Dec(B.U8(At));
        break;
      case EngineFieldForm::ResultHex: Value = Hex(B.U8(At)); break;
    }
    Out = Join(Out, std::string(Field.Name) + "=" + Value);
  }
  return Out;
}

bool AnswersWithResult(const EngineLayout &Layout) {
  for (uint32_t Index = 0; Index < Layout.Count; ++Index)
    if (Layout.Fields[Index].Form == EngineFieldForm::ResultHex) return true;
  return false;
}

}  // namespace

std::string KernelName(uint32_t Code) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Kernel, Code);
  return Message != nullptr ? Message->Name : "Kernel" + Hex(Code);
}

std::string CommandName(uint32_t Code) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Management, Code);
  return Message != nullptr ? Message->Name : "Command" + Hex(Code);
}

std::string KernelRequest(uint32_t Code, const std::vector<uint8_t> &Request, bool ShowSecrets) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Kernel, Code);
  return Message != nullptr ? Fields(Message->Request, Bytes{Request}, 0, ShowSecrets) : "";
}

std::string KernelReply(uint32_t Code, const std::vector<uint8_t> &Reply) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Kernel, Code);
  const Bytes B{Reply};
  const std::string Summary = Message != nullptr ? Fields(Message->Reply, B, 0, false) : "";
  if (Message != nullptr && AnswersWithResult(Message->Reply)) return Summary;
  const uint32_t Result = B.U8(3);
  if (Result != 0) return Join("Result=" + Dec(Result), Summary);
  return Summary.empty() ? "OK" : Summary;
}

std::string CommandRequest(uint32_t Code, const std::vector<uint8_t> &Request) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Management, Code);
  return Message != nullptr ? Fields(Message->Request, Bytes{Request}, 12, false) : "";
}

std::string CommandReply(uint32_t Code, const std::vector<uint8_t> &Reply) {
  const Bytes B{Reply};
  if (Reply.size() < 16) return "Short reply (" + Dec(static_cast<uint32_t>(Reply.size())) + " bytes)";
  const uint32_t EngineStatus = B.U32(12);
  if (EngineStatus != 0) return "EngineStatus=" + Dec(EngineStatus);
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Management, Code);
  const std::string Summary = Message != nullptr ? Fields(Message->Reply, B, 16, false) : "";
  return Summary.empty() ? "OK" : Summary;
}

}  // namespace sim::enginedecode
