// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "JsonReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace mbsim {

namespace {

// Edit distance, for "did you mean" on an unknown key.
size_t Distance(const std::string &A, const std::string &B) {
  // One row of the edit distance table is enough: before step I, Row[J] is the distance from the
  // first I - 1 characters of A to the first J of B. The first row is J insertions from an empty
  // A.
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      // Row[J] is about to be overwritten, but the next column needs the old value as its
      // diagonal.
      const size_t Above = Row[J];
      const bool Same =
          std::tolower(static_cast<unsigned char>(A[I - 1])) == std::tolower(static_cast<unsigned char>(B[J - 1]));
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (Same ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

// Bounds that fill a whole integer width are also shown in hex: 0 and 255 give "from 0 to 255
// (0xFF)", while 0 and 1000 give "from 0 to 1000".
std::string Range(uint64_t Min, uint64_t Max) {
  char Text[96];
  if (Max == UINT64_MAX || Max == 0xFFFFFFFF || Max == 0xFFFF || Max == 0xFF)
    std::snprintf(Text, sizeof Text, "from %llu to %llu (0x%llX)", static_cast<unsigned long long>(Min),
                  static_cast<unsigned long long>(Max), static_cast<unsigned long long>(Max));
  else
    std::snprintf(Text, sizeof Text, "from %llu to %llu", static_cast<unsigned long long>(Min),
                  static_cast<unsigned long long>(Max));
  return Text;
}

// The parser's reason without what it quotes from the input. Its message is
// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing
// value - invalid string: missing closing quote; last read: '"S3cr...'; expected end of input":
// the "last read" part is the token read so far, which inside a string is the string's own
// text (a credential, say). Everything else in it is the parser's fixed wording.
std::string ParserReason(const std::string &What) {
  static constexpr const char *TOKEN_NAMES[] = {"<uninitialized>",
                                                "true literal",
                                                "false literal",
                                                "null literal",
                                                "string literal",
                                                "number literal",
                                                "'['",
                                                "'{'",
                                                "']'",
                                                "'}'",
                                                "':'",
                                                "','",
                                                "<parse error>",
                                                "end of input",
                                                "'[', '{', or a literal",
                                                "unknown token"};
  const size_t Start = What.find("syntax error");
  if (Start == std::string::npos) return "not valid JSON";
  std::string Expected;
  for (const char *Name : TOKEN_NAMES) {
    const std::string Tail = std::string("; expected ") + Name;
    if (What.size() >= Tail.size() && What.compare(What.size() - Tail.size(), Tail.size(), Tail) == 0) Expected = Tail;
  }
  const size_t LastRead = What.find("; last read: ", Start);
  if (LastRead != std::string::npos) return What.substr(Start, LastRead - Start) + Expected;
  return What.substr(Start);
}

}  // namespace

// Takes digits and nothing else: a sign, a space or a bare "0x" gives nullopt. A leading zero does
// not mean octal, so "010" is ten.
std::optional<uint64_t> ParseUnsigned(const std::string &Text) {
  if (Text.empty()) return std::nullopt;
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const size_t Start = Hex ? 2 : 0;
  if (Start >= Text.size()) return std::nullopt;
  uint64_t Value = 0;
  for (size_t I = Start; I < Text.size(); ++I) {
    const char C = Text[I];
    unsigned Digit;
    if (C >= '0' && C <= '9')
      Digit = static_cast<unsigned>(C - '0');
    else if (Hex && C >= 'a' && C <= 'f')
      Digit = static_cast<unsigned>(C - 'a' + 10);
    else if (Hex && C >= 'A' && C <= 'F')
      Digit = static_cast<unsigned>(C - 'A' + 10);
    else
      return std::nullopt;
    const uint64_t Base = Hex ? 16 : 10;
    // Tests before multiplying, since the product could wrap unnoticed. With 1844674407370955161
    // read so far, a next digit 5 just fits (UINT64_MAX) and a 6 is refused.
    if (Value > (UINT64_MAX - Digit) / Base) return std::nullopt;
    Value = Value * Base + Digit;
  }
  return Value;
}

nlohmann::ordered_json ParseJsonText(const std::string &Text, const std::string &File) {
  if (Text.size() > MAX_JSON_BYTES)
    throw ScenarioError(File, "", "the file is larger than " + std::to_string(MAX_JSON_BYTES >> 20) + " MiB");
  // JSON itself lets a key repeat (the last one wins): in a scenario that is a mistake.
  struct Frame {
    bool Array;
    size_t Index = 0;
    std::string Key;
    std::set<std::string> Keys;
  };
  std::vector<Frame> Stack;
  auto PathOf = [&Stack] {
    std::string Path = "$";
    for (size_t I = 0; I < Stack.size(); ++I) {
      const Frame &F = Stack[I];
      const bool Last = I + 1 == Stack.size();
      if (F.Array) {
        if (!Last) Path += "[" + std::to_string(F.Index - 1) + "]";
      } else if (!Last) {
        Path += "." + F.Key;
      }
    }
    return Path;
  };
  auto StartElement = [&Stack] {
    if (!Stack.empty() && Stack.back().Array) ++Stack.back().Index;
  };
  const nlohmann::ordered_json::parser_callback_t Check = [&](int, nlohmann::ordered_json::parse_event_t Event,
                                                              nlohmann::ordered_json &Parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    switch (Event) {
      case E::object_start:
      case E::array_start:
        StartElement();
        if (Stack.size() >= MAX_JSON_DEPTH)
          throw ScenarioError(File, PathOf(), "nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
        Stack.push_back(Frame{Event == E::array_start, 0, {}, {}});
        break;
      case E::object_end:
      case E::array_end:
        if (!Stack.empty()) Stack.pop_back();
        break;
      case E::key: {
        Frame &F = Stack.back();
        F.Key = Parsed.get<std::string>();
        if (!F.Keys.insert(F.Key).second)
          throw ScenarioError(File, PathOf(),
                              "the key \"" + F.Key + "\" is given twice (JSON would keep only the last)");
        break;
      }
      case E::value: StartElement(); break;
    }
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(Text, Check);
  } catch (const nlohmann::json::parse_error &Error) {
    // Error.byte is the 1-based position of the character where parsing failed.
    size_t Line = 1, Column = 1;
    const size_t End = std::min<size_t>(Error.byte > 0 ? Error.byte - 1 : 0, Text.size());
    for (size_t I = 0; I < End; ++I) {
      if (Text[I] == '\n') {
        ++Line;
        Column = 1;
      } else {
        ++Column;
      }
    }
    throw ScenarioError(File, "",
                        "malformed JSON at line " + std::to_string(Line) + ", column " + std::to_string(Column) + ": " +
                            ParserReason(Error.what()) + " (JSON has no comments: use a \"comment\" key)");
  } catch (const nlohmann::json::out_of_range &Error) {
    // A number beyond what a double holds ("1e999"): the parser names it, without a position.
    std::string Why = Error.what();
    const size_t Bracket = Why.find("] ");
    if (Bracket != std::string::npos) Why = Why.substr(Bracket + 2);
    throw ScenarioError(File, "", "malformed JSON: " + Why);
  }
}

void JsonNode::Fail(const std::string &Expected) const { throw ScenarioError(mFile, mPath, Expected); }

std::string JsonNode::Got() const {
  // Only scalars are rendered whole: a container is named by its size.
  std::string Text = mValue->is_object()  ? "of " + std::to_string(mValue->size()) + " keys"
                     : mValue->is_array() ? "of " + std::to_string(mValue->size()) + " elements"
                                          : mValue->dump();
  // 57 characters and the three dots make 60, so a long string cannot flood the message.
  if (Text.size() > 60) Text = Text.substr(0, 57) + "...";
  const char *Type = mValue->is_object()    ? "an object"
                     : mValue->is_array()   ? "an array"
                     : mValue->is_string()  ? "a string"
                     : mValue->is_boolean() ? "a boolean"
                     : mValue->is_null()    ? "null"
                                            : "a number";
  return std::string(Type) + " " + Text;
}

const char *NearestKey(const std::string &Key, const std::vector<const char *> &Allowed) {
  const char *Nearest = nullptr;
  // Starting at 3 lets through distances of 0 to 2: "witdh" finds "width" with two substitutions.
  // On a tie the key listed first wins.
  size_t Best = 3;
  for (const char *Name : Allowed) {
    const size_t D = Distance(Key, Name);
    if (D < Best) {
      Best = D;
      Nearest = Name;
    }
  }
  return Nearest;
}

std::string UnknownKeyText(const std::string &Key, const std::vector<const char *> &Allowed) {
  std::string List;
  for (const char *Name : Allowed) List += std::string(List.empty() ? "" : ", ") + Name;
  const char *Nearest = NearestKey(Key, Allowed);
  const std::string Hint = Nearest != nullptr ? std::string(" (did you mean ") + Quoted(Nearest) + "?)" : "";
  return "unknown key " + Quoted(Key) + Hint + "; expected one of: " + List + ", comment";
}

// Stops at the first unknown key, matching letter case exactly. Missing keys pass here; they are
// reported when operator[] reads them.
void JsonNode::ExpectObject(const std::vector<const char *> &Allowed) const {
  if (!mValue->is_object()) Fail("expected an object, got " + Got());
  for (auto It = mValue->begin(); It != mValue->end(); ++It) {
    const std::string &Key = It.key();
    if (Key == "comment") continue;
    bool Known = false;
    for (const char *Name : Allowed) Known = Known || Key == Name;
    if (Known) continue;
    throw ScenarioError(mFile, mPath, UnknownKeyText(Key, Allowed));
  }
}

bool JsonNode::Has(const char *Key) const { return mValue->is_object() && mValue->contains(Key); }

JsonNode JsonNode::operator[](const char *Key) const {
  if (!mValue->is_object()) Fail("expected an object, got " + Got());
  auto It = mValue->find(Key);
  if (It == mValue->end()) Fail(std::string("missing key ") + Quoted(Key));
  // The new node points into the same document and copies nothing from it, so the parsed document
  // must outlive its nodes and stay unchanged. The path grows with each step, from "$.engine" to
  // "$.engine.remote".
  return JsonNode(*It, mFile, mPath + "." + Key);
}

std::vector<std::pair<std::string, JsonNode>> JsonNode::Members() const {
  if (!mValue->is_object()) Fail("expected an object, got " + Got());
  std::vector<std::pair<std::string, JsonNode>> Out;
  for (auto It = mValue->begin(); It != mValue->end(); ++It) {
    if (It.key() == "comment") continue;
    // Keys that are data may contain dots or quotes, so the path gives them in brackets as JSON
    // strings: $["a.b"] cannot be taken for member b of a.
    Out.emplace_back(It.key(), JsonNode(*It, mFile, mPath + "[" + nlohmann::json(It.key()).dump() + "]"));
  }
  return Out;
}

bool JsonNode::Bool() const {
  if (!mValue->is_boolean()) Fail("expected true or false, got " + Got());
  return mValue->get<bool>();
}

std::string JsonNode::String(size_t MaxLength, size_t MinLength) const {
  if (!mValue->is_string()) Fail("expected a string, got " + Got());
  std::string Text = mValue->get<std::string>();
  // The limits count bytes of UTF-8, so "é" counts as two.
  if (Text.size() < MinLength || Text.size() > MaxLength) {
    // SIZE_MAX stands for no upper limit, and printing it as one would only confuse.
    if (MaxLength == SIZE_MAX) Fail("expected a string of at least " + std::to_string(MinLength) + " characters");
    Fail("expected a string of " + std::to_string(MinLength) + " to " + std::to_string(MaxLength) +
         " characters, got " + std::to_string(Text.size()));
  }
  return Text;
}

uint64_t JsonNode::Unsigned(uint64_t Min, uint64_t Max) const {
  const std::string Expected =
      "expected an unsigned integer " + Range(Min, Max) + " (a number or a string such as \"0x1F\")";
  uint64_t Value = 0;
  // The order of the tests matters: is_number_integer is also true for unsigned values. The parser
  // stores non-negative integers as unsigned, so the integers left for the next branch are
  // negative.
  if (mValue->is_number_unsigned()) {
    Value = mValue->get<uint64_t>();
  } else if (mValue->is_number_integer()) {
    Fail(Expected + ", got " + Got());
  } else if (mValue->is_number_float()) {
    const double D = mValue->get<double>();
    // A float passes when it is whole, so 1e3 reads as 1000 and 1.5 fails. The 1.8e19 limit lies
    // below 2^64 (about 1.845e19), from where the cast to uint64_t would be undefined.
    if (D < 0 || D != std::floor(D) || D > 1.8e19) Fail(Expected + ", got " + Got());
    Value = static_cast<uint64_t>(D);
  } else if (mValue->is_string()) {
    std::optional<uint64_t> Parsed = ParseUnsigned(mValue->get<std::string>());
    if (!Parsed) Fail(Expected + ", got " + Got());
    Value = *Parsed;
  } else {
    Fail(Expected + ", got " + Got());
  }
  if (Value < Min || Value > Max) Fail(Expected + ", got " + Got());
  return Value;
}

int64_t JsonNode::Signed(int64_t Min, int64_t Max) const {
  const std::string Expected = "expected an integer from " + std::to_string(Min) + " to " + std::to_string(Max);
  // Stricter than Unsigned: strings and floats, even a whole 3.0, are refused.
  if (!mValue->is_number_integer()) Fail(Expected + ", got " + Got());
  const int64_t Value = mValue->get<int64_t>();
  if (Value < Min || Value > Max) Fail(Expected + ", got " + Got());
  return Value;
}

double JsonNode::Number(double Min, double Max) const {
  char Expected[96];
  std::snprintf(Expected, sizeof Expected, "expected a number from %g to %g", Min, Max);
  if (!mValue->is_number()) Fail(std::string(Expected) + ", got " + Got());
  const double Value = mValue->get<double>();
  // Written as a negated range test so that a NaN, for which both comparisons are false, fails as
  // well.
  if (!(Value >= Min && Value <= Max)) Fail(std::string(Expected) + ", got " + Got());
  return Value;
}

std::string JsonNode::Choice(std::initializer_list<const char *> Words) const {
  std::string List;
  for (const char *Word : Words) List += std::string(List.empty() ? "" : ", ") + Quoted(Word);
  if (mValue->is_string()) {
    const std::string Text = mValue->get<std::string>();
    for (const char *Word : Words)
      if (Text == Word) return Text;
  }
  // Fail does not return, so no value is needed after it. The match above is exact, letter case
  // included.
  Fail("expected one of " + List + ", got " + Got());
}

std::vector<JsonNode> JsonNode::Array(size_t MaxCount, size_t MinCount) const {
  if (!mValue->is_array()) Fail("expected an array, got " + Got());
  // The count is checked before any element node is built, so an oversized array costs no more
  // than the message.
  if (mValue->size() < MinCount || mValue->size() > MaxCount) {
    Fail("expected an array of " + std::to_string(MinCount) + " to " + std::to_string(MaxCount) + " elements, got " +
         std::to_string(mValue->size()));
  }
  std::vector<JsonNode> Out;
  for (size_t I = 0; I < mValue->size(); ++I)
    Out.emplace_back((*mValue)[I], mFile, mPath + "[" + std::to_string(I) + "]");
  return Out;
}

}  // namespace mbsim
