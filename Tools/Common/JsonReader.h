// SPDX-License-Identifier: BSD-2-Clause-Patent
// The checked JSON reader of the tools (mbsim's scenarios, provtool's descriptions): a checked
// view of one node of a file, in which every read names what it expects, and every mismatch
// (unknown key, wrong type, value out of range) becomes one ScenarioError that carries the file,
// the JSON path of the node ("$.engine.remote.openStatuses[2]") and what was expected. The parser
// refuses repeated keys, nesting deeper than MAX_JSON_DEPTH and texts larger than MAX_JSON_BYTES.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mbsim {

// Bounds on what the tools parse: real scenarios and descriptions nest a few levels and take
// kilobytes; anything near these is not one, and deeper nesting would exhaust the stack.
constexpr size_t MAX_JSON_DEPTH = 64;
constexpr size_t MAX_JSON_BYTES = 16u << 20;

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(const std::string &File, const std::string &Path, const std::string &What)
      : std::runtime_error((File.empty() ? std::string() : File + ": ") + (Path.empty() ? std::string() : Path + ": ") +
                           What),
        mPath(Path),
        mWhat(What) {}
  // The JSON path of the node ("$.Records[0]"), empty for the file as a whole.
  const std::string &Path() const { return mPath; }
  // What was expected, without the file and path.
  const std::string &Reason() const { return mWhat; }

 private:
  std::string mPath;
  std::string mWhat;
};

class JsonNode {
 public:
  JsonNode(const nlohmann::ordered_json &Value, std::string File, std::string Path = "$")
      : mValue(&Value), mFile(std::move(File)), mPath(std::move(Path)) {}

  const std::string &Path() const { return mPath; }
  const std::string &File() const { return mFile; }
  const nlohmann::ordered_json &Raw() const { return *mValue; }
  [[noreturn]] void Fail(const std::string &Expected) const;

  // ---- Objects: the keys allowed here ("comment" is allowed everywhere) ----
  void ExpectObject(const std::vector<const char *> &Allowed) const;
  bool Has(const char *Key) const;
  JsonNode operator[](const char *Key) const;  // the member; Fail when absent
  // Members of an object whose keys are data (setting ids, file names), in file order.
  std::vector<std::pair<std::string, JsonNode>> Members() const;

  bool IsObject() const { return mValue->is_object(); }
  bool IsArray() const { return mValue->is_array(); }
  bool IsString() const { return mValue->is_string(); }
  bool IsNull() const { return mValue->is_null(); }

  // ---- Typed values ----
  bool Bool() const;
  std::string String(size_t MaxLength = SIZE_MAX, size_t MinLength = 0) const;
  // An unsigned integer given as a JSON number or as a string ("0x1F", "31").
  uint64_t Unsigned(uint64_t Min, uint64_t Max) const;
  uint8_t U8() const { return static_cast<uint8_t>(Unsigned(0, 0xFF)); }
  uint16_t U16() const { return static_cast<uint16_t>(Unsigned(0, 0xFFFF)); }
  uint32_t U32() const { return static_cast<uint32_t>(Unsigned(0, 0xFFFFFFFF)); }
  int64_t Signed(int64_t Min, int64_t Max) const;
  double Number(double Min, double Max) const;
  // One of the given words.
  std::string Choice(std::initializer_list<const char *> Words) const;
  std::vector<JsonNode> Array(size_t MaxCount = SIZE_MAX, size_t MinCount = 0) const;

  // Helpers for optional members.
  template <typename F>
  void IfHas(const char *Key, F &&Read) const {
    if (Has(Key)) Read((*this)[Key]);
  }

 private:
  std::string Got() const;  // a short rendering of the value, for messages
  const nlohmann::ordered_json *mValue;
  std::string mFile;
  std::string mPath;
};

// Parses text as JSON; a syntax error becomes a ScenarioError with line and column, as do a
// repeated key, nesting deeper than MAX_JSON_DEPTH and a text larger than MAX_JSON_BYTES.
nlohmann::ordered_json ParseJsonText(const std::string &Text, const std::string &File);

// "unknown key "Key" (did you mean "Near"?); expected one of: A, B, comment": the hint names the
// allowed key nearest to Key, when one is near (letter case ignored).
std::string UnknownKeyText(const std::string &Key, const std::vector<const char *> &Allowed);
// The allowed key nearest to Key (at most two edits away, letter case ignored), or nullptr.
const char *NearestKey(const std::string &Key, const std::vector<const char *> &Allowed);

// An unsigned integer from text: decimal or 0x-prefixed hexadecimal; nullopt when malformed.
std::optional<uint64_t> ParseUnsigned(const std::string &Text);

}  // namespace mbsim
