// A checked view of one node of a scenario file: every read names what it expects, and every
// mismatch (unknown key, wrong type, value out of range) becomes one ScenarioError that carries
// the file, the JSON path of the node ("$.engine.remote.openStatuses[2]") and what was expected.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mbsim {

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(const std::string &File, const std::string &Path, const std::string &What)
      : std::runtime_error(File + ": " + (Path.empty() ? std::string() : Path + ": ") + What) {}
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

// Parses text as JSON; a syntax error becomes a ScenarioError with line and column.
nlohmann::ordered_json ParseJsonText(const std::string &Text, const std::string &File);

// An unsigned integer from text: decimal or 0x-prefixed hexadecimal; nullopt when malformed.
std::optional<uint64_t> ParseUnsigned(const std::string &Text);

}  // namespace mbsim
