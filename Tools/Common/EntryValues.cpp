// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry values: the description's typed forms, the file's bytes, and the checks between them.
#include "EntryValues.h"

#include <arpa/inet.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace provtool {

std::string HexText(const uint8_t *Data, size_t Size) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(Size * 2);
  for (size_t Index = 0; Index < Size; ++Index) {
    Text.push_back(DIGITS[Data[Index] >> 4]);
    Text.push_back(DIGITS[Data[Index] & 0xF]);
  }
  return Text;
}

namespace {

using json = nlohmann::ordered_json;

// How a description writes each entry's value.
enum class Kind : uint8_t {
  Credential,       // text, {"env": NAME} or {"stdin": true}
  Flag,             // true/false or 0/1 (the rule says which values are valid)
  Byte,             // a number 0 to 255 (the rule says which are valid)
  ModeRequest,      // "Enter" (1) or "Leave" (0), or the number
  Binary16,         // 16 bytes in hexadecimal
  Text,             // a string, its bytes as they are
  Hash,             // {"Algorithm", "Digest", "Name"}
  FlagPair,         // {"First", "Second", "Notice"} or a number 0 to 7
  Word,             // a number 0 to 65535, stored in 4 bytes
  Port,             // a number 0 to 65535
  Address,          // IPv4 dotted or IPv6 colon text
  WiredParameters,  // five IPv4 addresses by name
  Ipv6Config,       // {"Mode", "Value1", "Value2", "Parameters", "Addresses"}
};

struct KindRow {
  UINT32 Key;
  Kind ValueKind;
};

constexpr KindRow gKinds[] = {
    {PROVISIONING_CURRENT_CREDENTIAL, Kind::Credential},
    {PROVISIONING_NEW_CREDENTIAL, Kind::Credential},
    {PROVISIONING_ENABLE_MANAGEABILITY, Kind::Flag},
    {PROVISIONING_ENGINE_SETTING_7, Kind::Flag},
    {PROVISIONING_BINARY_SETTING, Kind::Binary16},
    {PROVISIONING_TEXT_SETTING, Kind::Text},
    {PROVISIONING_SERVER_NAME, Kind::Text},
    {PROVISIONING_GUARDED_SWITCH, Kind::Flag},
    {PROVISIONING_DEFAULT_HASH_STATE, Kind::Flag},
    {PROVISIONING_ADDED_HASH_ACTION, Kind::Byte},
    {PROVISIONING_HASH_TO_ADD, Kind::Hash},
    {PROVISIONING_FLAG_PAIR, Kind::FlagPair},
    {PROVISIONING_HOST_NAME, Kind::Text},
    {PROVISIONING_DOMAIN_NAME, Kind::Text},
    {PROVISIONING_WIRED_IPV4_MODE, Kind::Byte},
    {PROVISIONING_WORD_SETTING, Kind::Word},
    {PROVISIONING_SERVER_IP_ADDRESS, Kind::Address},
    {PROVISIONING_SERVER_PORT, Kind::Port},
    {PROVISIONING_WIRED_IPV4_PARAMETERS, Kind::WiredParameters},
    {PROVISIONING_BYTE_SETTING, Kind::Byte},
    {PROVISIONING_IPV6_CONFIG, Kind::Ipv6Config},
    {PROVISIONING_FQDN_OPTION_1, Kind::Flag},
    {PROVISIONING_FQDN_OPTION_2, Kind::Flag},
    {PROVISIONING_ON_OFF_SETTING, Kind::Flag},
    {PROVISIONING_TRI_STATE_FIRST, Kind::Byte},
    {PROVISIONING_TRI_STATE_SECOND, Kind::Byte},
    {PROVISIONING_MODE_REQUEST, Kind::ModeRequest},
    {PROVISIONING_HOLD_RECORD, Kind::Flag},
};

constexpr const KindRow *FindKind(UINT32 Key) {
  for (const KindRow &Row : gKinds) {
    if (Row.Key == Key) return &Row;
  }
  return nullptr;
}

// Every entry of the driver's catalogue has a value form here.
constexpr bool KindsCoverCatalogue() {
  if (sizeof(gKinds) / sizeof(gKinds[0]) != PROVISIONING_ENTRY_RULE_COUNT) return false;
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) {
    if (FindKind(ProvisioningEntryKey(Rule.Group, Rule.Type)) == nullptr) return false;
  }
  return true;
}
static_assert(KindsCoverCatalogue());

Kind KindOf(const ProvisioningEntryRule &Rule) {
  return FindKind(ProvisioningEntryKey(Rule.Group, Rule.Type))->ValueKind;
}

// The parts of the structured values, in the order the file stores them.
constexpr const char *WIRED_PARTS[] = {"Address", "SubnetMask", "Gateway", "PrimaryDns", "SecondaryDns"};
constexpr size_t IPV6_PARAMETERS_OFFSET = 3, IPV6_PARAMETERS_SIZE = 17, IPV6_ADDRESSES_OFFSET = 20;
constexpr size_t IPV6_ADDRESS_COUNT = 4;
constexpr size_t HASH_VALUE_MAX = 81;  // the HashToAdd length rule's upper end

std::string TypeName(const json &Value) {
  switch (Value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a fraction";
    default: return Value.is_number_unsigned() ? "a number" : "a negative number";
  }
}

[[noreturn]] void Fail(const std::string &Message) { throw DescriptionError(Message); }

uint64_t Number(const json &Value, uint64_t Max, const std::string &What) {
  // A whole number beyond 64 bits reaches here as a floating-point one: it is too large, not a fraction.
  if (Value.is_number_float()) {
    const double D = Value.get<double>();
    if (D >= 1.8e19) Fail("value " + Value.dump() + " is too large: expected " + What);
  }
  if (!Value.is_number_unsigned()) Fail("wrong type: expected " + What + ", got " + TypeName(Value));
  const uint64_t Number = Value.get<uint64_t>();
  if (Number > Max) Fail("value " + std::to_string(Number) + " is too large: expected " + What);
  return Number;
}

// RFC 1123 names: labels of 1 to 63 letters, digits and hyphens that neither begin nor end with
// a hyphen, joined by dots; OneLabel: a host name, which the driver joins to the domain name.
void CheckName(const std::string &Text, bool OneLabel, const char *What) {
  const std::string Quoted = "\"" + Text + "\" is not a valid " + What + " (RFC 1123): ";
  if (Text.empty()) Fail(std::string("an empty ") + What + " is not a valid one (RFC 1123)");
  if (!OneLabel && Text.size() > 253) Fail(Quoted + "longer than 253 characters");
  size_t Start = 0;
  while (Start <= Text.size()) {
    const size_t Dot = std::min(Text.find('.', Start), Text.size());
    const std::string Label = Text.substr(Start, Dot - Start);
    if (OneLabel && Dot < Text.size()) Fail(Quoted + "a host name is one label; the rest goes into DomainName");
    if (Label.empty()) Fail(Quoted + "an empty label");
    if (Label.size() > 63) Fail(Quoted + "the label \"" + Label + "\" is longer than 63 characters");
    for (const char C : Label) {
      if (!std::isalnum(static_cast<unsigned char>(C)) && C != '-') {
        Fail(Quoted + "\"" + std::string(1, C) + "\" is not a letter, digit or hyphen");
      }
    }
    if (Label.front() == '-' || Label.back() == '-') Fail(Quoted + "a label begins or ends with a hyphen");
    Start = Dot + 1;
  }
}

uint8_t FlagByte(const json &Value) {
  if (Value.is_boolean()) return Value.get<bool>() ? 1 : 0;
  if (Value.is_number_unsigned()) return static_cast<uint8_t>(Number(Value, 255, "true or false (or 0 to 255)"));
  Fail("wrong type: expected true or false, got " + TypeName(Value));
}

Bytes ParseHex(const std::string &Text, const std::string &What) {
  Bytes Out;
  int High = -1;
  for (size_t At = 0; At < Text.size(); ++At) {
    const char C = Text[At];
    if (C == ' ' || C == ':' || C == '-') continue;
    // The position, not the character: raw bytes are given in this form when they are not text.
    if (!std::isxdigit(static_cast<unsigned char>(C)))
      Fail(What + ": character " + std::to_string(At + 1) + " is not a hexadecimal digit");
    const int Digit = std::isdigit(static_cast<unsigned char>(C)) ? C - '0' : std::tolower(C) - 'a' + 10;
    if (High < 0) {
      High = Digit;
    } else {
      Out.push_back(static_cast<uint8_t>(High << 4 | Digit));
      High = -1;
    }
  }
  if (High >= 0) Fail(What + ": an odd number of hexadecimal digits");
  return Out;
}

Bytes HexString(const json &Value, const std::string &What) {
  if (!Value.is_string()) Fail("wrong type: expected " + What + " in hexadecimal, got " + TypeName(Value));
  return ParseHex(Value.get<std::string>(), What);
}

Bytes StringBytes(const std::string &Text) { return Bytes(Text.begin(), Text.end()); }

// Text, or {"Hex": "..."} for bytes that are not text.
Bytes TextOrHex(const json &Value, const std::string &What) {
  if (Value.is_string()) return StringBytes(Value.get<std::string>());
  if (Value.is_object() && Value.size() == 1 && Value.contains("Hex")) return HexString(Value["Hex"], What);
  Fail("wrong type: expected " + What + " as text, got " + TypeName(Value));
}

bool IsPrintable(const uint8_t *Data, size_t Size) {
  return std::all_of(Data, Data + Size, [](uint8_t C) { return C >= 0x20 && C < 0x7F; });
}

json TextOrHexValue(const uint8_t *Data, size_t Size) {
  if (IsPrintable(Data, Size)) return std::string(reinterpret_cast<const char *>(Data), Size);
  return json{{"Hex", HexText(Data, Size)}};
}

// Objects with a fixed set of keys: a key outside it is a typing error worth naming.
void OnlyKeys(const json &Object, std::initializer_list<const char *> Known) {
  for (const auto &Item : Object.items()) {
    const std::string Key = Item.key();
    if (std::none_of(Known.begin(), Known.end(), [&](const char *Name) { return Key == Name; })) {
      std::string List;
      for (const char *Name : Known) List += (List.empty() ? "" : ", ") + std::string(Name);
      Fail("unknown part \"" + Key + "\" (known: " + List + ")");
    }
  }
}

// Addresses are stored least significant byte first: the reverse of network order.
void PutReversed(Bytes &Out, const uint8_t *Network, size_t Size) {
  for (size_t Index = Size; Index > 0; --Index) Out.push_back(Network[Index - 1]);
}

bool ParseIpv4(const std::string &Text, Bytes &Out) {
  in_addr Address{};
  if (inet_pton(AF_INET, Text.c_str(), &Address) != 1) return false;
  PutReversed(Out, reinterpret_cast<const uint8_t *>(&Address), 4);
  return true;
}

bool ParseIpv6(const std::string &Text, Bytes &Out) {
  in6_addr Address{};
  if (inet_pton(AF_INET6, Text.c_str(), &Address) != 1) return false;
  PutReversed(Out, reinterpret_cast<const uint8_t *>(&Address), 16);
  return true;
}

void Ipv4Part(const json &Value, const std::string &What, Bytes &Out) {
  if (!Value.is_string() || !ParseIpv4(Value.get<std::string>(), Out)) {
    Fail(What + ": expected an IPv4 address such as \"192.168.0.1\"");
  }
}

void Ipv6Part(const json &Value, const std::string &What, Bytes &Out) {
  if (!Value.is_string() || !ParseIpv6(Value.get<std::string>(), Out)) {
    Fail(What + ": expected an IPv6 address such as \"fe80::1\"");
  }
}

std::string Ipv4Text(const uint8_t *Stored) {
  return std::to_string(Stored[3]) + "." + std::to_string(Stored[2]) + "." + std::to_string(Stored[1]) + "." +
         std::to_string(Stored[0]);
}

std::string Ipv6Text(const uint8_t *Stored) {
  uint8_t Network[16];
  for (size_t Index = 0; Index < 16; ++Index) Network[Index] = Stored[15 - Index];
  char Text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, Network, Text, sizeof(Text));
  return Text;
}

// ---- Credentials -------------------------------------------------------------------------------
Bytes Credential(const json &Value, const SecretInputs &Inputs, const std::string &Prompt, bool New) {
  if (Value.is_string()) {
    if (Value.get_ref<const std::string &>().empty()) Fail("the credential is empty");
    return StringBytes(Value.get<std::string>());
  }
  if (!Value.is_object()) Fail("wrong type: expected the credential as text, {\"env\": NAME} or {\"stdin\": true}");
  OnlyKeys(Value, {"env", "stdin"});
  if (Value.size() != 1) Fail("give one source: {\"env\": NAME} or {\"stdin\": true}");
  if (Value.contains("env")) {
    if (!Value["env"].is_string() || Value["env"].get<std::string>().empty()) {
      Fail("\"env\" names an environment variable: expected its name as text");
    }
    const std::string Name = Value["env"].get<std::string>();
    std::optional<Bytes> Secret = Inputs.Environment ? Inputs.Environment(Name) : std::nullopt;
    if (!Secret) Fail("the environment variable " + Name + " is not set");
    if (Secret->empty()) Fail("the environment variable " + Name + " is empty; a credential cannot be");
    return std::move(*Secret);
  }
  if (!Value["stdin"].is_boolean() || !Value["stdin"].get<bool>()) Fail("\"stdin\" must be true");
  std::optional<Bytes> Secret = Inputs.StandardInputLine ? Inputs.StandardInputLine(Prompt, New) : std::nullopt;
  if (!Secret) Fail("standard input ended before the credential was read");
  if (Secret->empty()) Fail("the credential read from standard input is empty");
  return std::move(*Secret);
}

// ---- Digests -----------------------------------------------------------------------------------
struct Algorithm {
  const char *Name;
  uint8_t Code;
};
constexpr Algorithm ALGORITHMS[] = {{"SHA-1", 1}, {"SHA-256", 2}, {"SHA-384", 3}};

uint8_t AlgorithmCode(const json &Value) {
  if (Value.is_string()) {
    std::string Name;
    for (const char C : Value.get<std::string>()) {
      if (C != '-' && C != '_') Name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(C))));
    }
    for (const Algorithm &Row : ALGORITHMS) {
      std::string Plain;
      for (const char *C = Row.Name; *C != 0; ++C)
        if (*C != '-') Plain.push_back(*C);
      if (Name == Plain) return Row.Code;
    }
  }
  Fail("Algorithm: expected \"SHA-1\", \"SHA-256\" or \"SHA-384\"");
}

const char *AlgorithmName(uint8_t Code) {
  for (const Algorithm &Row : ALGORITHMS) {
    if (Row.Code == Code) return Row.Name;
  }
  return "unknown";
}

Bytes HashValue(const json &Value) {
  if (!Value.is_object()) Fail("wrong type: expected {\"Algorithm\", \"Digest\", \"Name\"}, got " + TypeName(Value));
  OnlyKeys(Value, {"Algorithm", "Digest", "Name"});
  for (const char *Part : {"Algorithm", "Digest", "Name"}) {
    if (!Value.contains(Part)) Fail(std::string("the part \"") + Part + "\" is missing");
  }
  const uint8_t Code = AlgorithmCode(Value["Algorithm"]);
  const size_t DigestSize = ProvisioningHashDigestSize(Code);
  const Bytes Digest = HexString(Value["Digest"], "Digest");
  if (Digest.size() != DigestSize) {
    Fail("Digest: " + std::to_string(Digest.size()) + " bytes, but a " + AlgorithmName(Code) + " digest has " +
         std::to_string(DigestSize));
  }
  const Bytes Name = TextOrHex(Value["Name"], "Name");
  const size_t NameMax = HASH_VALUE_MAX - 2 - DigestSize;
  if (Name.size() > NameMax) {
    Fail("Name: " + std::to_string(Name.size()) + " bytes, but with " + AlgorithmName(Code) + " at most " +
         std::to_string(NameMax) + " fit");
  }
  Bytes Out{Code};
  Out.insert(Out.end(), Digest.begin(), Digest.end());
  Out.push_back(static_cast<uint8_t>(Name.size()));
  Out.insert(Out.end(), Name.begin(), Name.end());
  return Out;
}

// ---- Structured values ---------------------------------------------------------------------------
Bytes FlagPairValue(const json &Value) {
  if (Value.is_number_unsigned()) return {static_cast<uint8_t>(Number(Value, 7, "0 to 7 (bits 3 to 7 are not read)"))};
  if (!Value.is_object())
    Fail("wrong type: expected {\"First\", \"Second\", \"Notice\"} or 0 to 7, got " + TypeName(Value));
  OnlyKeys(Value, {"First", "Second", "Notice"});
  uint8_t Bits = 0;
  uint8_t Bit = 1;
  for (const char *Part : {"First", "Second", "Notice"}) {
    if (Value.contains(Part)) {
      if (!Value[Part].is_boolean()) Fail(std::string(Part) + ": expected true or false");
      if (Value[Part].get<bool>()) Bits |= Bit;
    }
    Bit <<= 1;
  }
  return {Bits};
}

Bytes WiredParametersValue(const json &Value) {
  if (!Value.is_object()) Fail("wrong type: expected an object of IPv4 addresses, got " + TypeName(Value));
  OnlyKeys(Value, {WIRED_PARTS[0], WIRED_PARTS[1], WIRED_PARTS[2], WIRED_PARTS[3], WIRED_PARTS[4]});
  Bytes Out;
  for (const char *Part : WIRED_PARTS) {
    if (Value.contains(Part)) {
      Ipv4Part(Value[Part], Part, Out);
    } else {
      Out.insert(Out.end(), 4, 0);
    }
  }
  return Out;
}

Bytes Ipv6ConfigValue(const json &Value) {
  if (!Value.is_object()) Fail("wrong type: expected {\"Mode\", ...}, got " + TypeName(Value));
  OnlyKeys(Value, {"Mode", "Value1", "Value2", "Parameters", "Addresses"});
  if (!Value.contains("Mode")) Fail("the part \"Mode\" is missing");
  Bytes Out;
  Out.push_back(static_cast<uint8_t>(Number(Value["Mode"], 255, "Mode, 0 to 255")));
  for (const char *Part : {"Value1", "Value2"}) {
    Out.push_back(
        Value.contains(Part) ? static_cast<uint8_t>(Number(Value[Part], 255, std::string(Part) + ", 0 to 255")) : 0);
  }
  Bytes Parameters(IPV6_PARAMETERS_SIZE, 0);
  if (Value.contains("Parameters")) {
    Parameters = HexString(Value["Parameters"], "Parameters");
    if (Parameters.size() != IPV6_PARAMETERS_SIZE) {
      Fail("Parameters: " + std::to_string(Parameters.size()) + " bytes, expected 17");
    }
  }
  Out.insert(Out.end(), Parameters.begin(), Parameters.end());
  size_t Given = 0;
  if (Value.contains("Addresses")) {
    const json &List = Value["Addresses"];
    if (!List.is_array() || List.size() > IPV6_ADDRESS_COUNT)
      Fail("Addresses: expected a list of up to four IPv6 addresses");
    for (const json &Address : List) Ipv6Part(Address, "Addresses", Out);
    Given = List.size();
  }
  Out.insert(Out.end(), (IPV6_ADDRESS_COUNT - Given) * 16, 0);
  // The driver sends the addresses only in mode 0; in any other mode they would be dropped.
  if (Out[0] != 0 && std::any_of(Out.begin() + IPV6_ADDRESSES_OFFSET, Out.end(), [](uint8_t B) { return B != 0; })) {
    Fail("Addresses are sent only with Mode 0; the driver would drop them with Mode " + std::to_string(Out[0]));
  }
  return Out;
}

Bytes EncodeTyped(Kind ValueKind, const json &Value, const SecretInputs &Inputs, const std::string &Prompt, bool New) {
  switch (ValueKind) {
    case Kind::Credential: return Credential(Value, Inputs, Prompt, New);
    case Kind::Flag: return {FlagByte(Value)};
    case Kind::Byte: return {static_cast<uint8_t>(Number(Value, 255, "a number 0 to 255"))};
    case Kind::ModeRequest:
      if (Value.is_string()) {
        if (Value == "Enter") return {1};
        if (Value == "Leave") return {0};
        Fail("expected \"Enter\" or \"Leave\"");
      }
      return {static_cast<uint8_t>(Number(Value, 255, "\"Enter\" or \"Leave\" (or 1 or 0)"))};
    case Kind::Binary16: return HexString(Value, "16 bytes");
    case Kind::Text: return TextOrHex(Value, "the text");
    case Kind::Hash: return HashValue(Value);
    case Kind::FlagPair: return FlagPairValue(Value);
    case Kind::Word: {
      // The driver sends only the low 16 bits of the four stored bytes.
      const uint64_t Word = Number(Value, 0xFFFF, "a number 0 to 65535 (only 16 bits are sent)");
      return {static_cast<uint8_t>(Word), static_cast<uint8_t>(Word >> 8), 0, 0};
    }
    case Kind::Port: {
      const uint64_t Port = Number(Value, 0xFFFF, "a port number 1 to 65535");
      if (Port == 0) Fail("port 0 is not a port a server listens on: expected 1 to 65535");
      return {static_cast<uint8_t>(Port), static_cast<uint8_t>(Port >> 8)};
    }
    case Kind::Address: {
      Bytes Out;
      if (!Value.is_string() ||
          (!ParseIpv4(Value.get<std::string>(), Out) && !ParseIpv6(Value.get<std::string>(), Out))) {
        Fail("expected an IPv4 address such as \"192.168.0.1\" or an IPv6 address such as \"fe80::1\"");
      }
      return Out;
    }
    case Kind::WiredParameters: return WiredParametersValue(Value);
    case Kind::Ipv6Config: return Ipv6ConfigValue(Value);
  }
  Fail("no value form");
}

json DecodeWiredParameters(const uint8_t *Value) {
  json Out = json::object();
  for (size_t Index = 0; Index < 5; ++Index) Out[WIRED_PARTS[Index]] = Ipv4Text(Value + 4 * Index);
  return Out;
}

json DecodeIpv6Config(const uint8_t *Value) {
  json Addresses = json::array();
  for (size_t Index = 0; Index < IPV6_ADDRESS_COUNT; ++Index) {
    Addresses.push_back(Ipv6Text(Value + IPV6_ADDRESSES_OFFSET + 16 * Index));
  }
  return json{{"Mode", Value[0]},
              {"Value1", Value[1]},
              {"Value2", Value[2]},
              {"Parameters", HexText(Value + IPV6_PARAMETERS_OFFSET, IPV6_PARAMETERS_SIZE)},
              {"Addresses", Addresses}};
}

}  // namespace

// ---- Process inputs --------------------------------------------------------------------------------
SecretInputs SecretInputs::OfProcess() {
  SecretInputs Inputs;
  Inputs.Environment = [](const std::string &Name) -> std::optional<Bytes> {
    const char *Value = std::getenv(Name.c_str());
    if (Value == nullptr) return std::nullopt;
    return Bytes(Value, Value + std::strlen(Value));
  };
  Inputs.StandardInputLine = [](const std::string &Prompt, bool Twice) -> std::optional<Bytes> {
    const bool Terminal = isatty(STDIN_FILENO) != 0;
    termios Saved{};
    const bool Quiet = Terminal && tcgetattr(STDIN_FILENO, &Saved) == 0;
    if (Quiet) {
      termios NoEcho = Saved;
      NoEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &NoEcho);
    }
    auto ReadLine = [&](const std::string &Asked) -> std::optional<Bytes> {
      if (Quiet) std::fprintf(stderr, "%s: ", Asked.c_str());
      Bytes Line;
      int C = 0;
      bool Any = false;
      while ((C = std::fgetc(stdin)) != EOF) {
        Any = true;
        if (C == '\n') break;
        Line.push_back(static_cast<uint8_t>(C));
      }
      if (Quiet) std::fputc('\n', stderr);
      if (!Any) return std::nullopt;
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      return Line;
    };
    std::optional<Bytes> Line = ReadLine(Prompt);
    // A new credential typed blind is asked for twice: a typo would lock the engine away.
    const bool Differ = Quiet && Twice && Line && ReadLine(Prompt + " (again)") != Line;
    if (Quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
    if (Differ) Fail("the two entries of the new credential differ; nothing is written");
    return Line;
  };
  return Inputs;
}

bool IsCredentialEntry(const ProvisioningEntryRule &Rule) { return KindOf(Rule) == Kind::Credential; }

ValueForm ValueFormOf(const ProvisioningEntryRule &Rule) {
  switch (KindOf(Rule)) {
    case Kind::Credential:
    case Kind::Binary16:
    case Kind::Text:
    case Kind::Address: return ValueForm::Text;
    case Kind::Flag:
    case Kind::Byte:
    case Kind::ModeRequest:
    case Kind::FlagPair:
    case Kind::Word:
    case Kind::Port: return ValueForm::Number;
    case Kind::Hash:
    case Kind::WiredParameters:
    case Kind::Ipv6Config: return ValueForm::Structured;
  }
  return ValueForm::Text;
}

std::string RuleText(const ProvisioningEntryRule &Rule) {
  std::string Text = Rule.MinLength == Rule.MaxLength
                         ? "length " + std::to_string(Rule.MinLength)
                         : "length " + std::to_string(Rule.MinLength) + " to " + std::to_string(Rule.MaxLength);
  switch (Rule.Values) {
    case ProvisioningValueRule::Any: break;
    case ProvisioningValueRule::OnlyOne: Text += ", value 1"; break;
    case ProvisioningValueRule::ZeroOrOne: Text += ", value 0 or 1"; break;
    case ProvisioningValueRule::ZeroToTwo: Text += ", value 0, 1 or 2"; break;
    case ProvisioningValueRule::OneOrTwo: Text += ", value 1 or 2"; break;
    case ProvisioningValueRule::ZeroOneOr255: Text += ", value 0, 1 or 255"; break;
    case ProvisioningValueRule::Address: Text = "length 4 (IPv4) or 16 (IPv6)"; break;
    case ProvisioningValueRule::Hash:
      Text += ", algorithm 1, 2 or 3 with its digest, then the name's length and the name";
      break;
  }
  return Text;
}

Bytes EncodeEntryValue(const ProvisioningEntryRule &Rule, const json &Value, const SecretInputs &Inputs,
                       const std::string &Prompt) {
  const Kind ValueKind = KindOf(Rule);
  // Names given as text are checked as names; {"Hex": ...} is the form for bytes on purpose.
  if (Value.is_string()) {
    const UINT32 Key = ProvisioningEntryKey(Rule.Group, Rule.Type);
    if (Key == PROVISIONING_HOST_NAME) CheckName(Value.get<std::string>(), true, "host name");
    if (Key == PROVISIONING_DOMAIN_NAME) CheckName(Value.get<std::string>(), false, "domain name");
    if (Key == PROVISIONING_SERVER_NAME) CheckName(Value.get<std::string>(), false, "server name");
  }
  Bytes Out = ValueKind != Kind::Credential && Value.is_object() && Value.size() == 1 && Value.contains("Hex")
                  ? HexString(Value["Hex"], "Hex")
                  : EncodeTyped(ValueKind, Value, Inputs, Prompt,
                                ProvisioningEntryKey(Rule.Group, Rule.Type) == PROVISIONING_NEW_CREDENTIAL);
  if (Out.size() > 0xFFFF) Fail("length " + std::to_string(Out.size()) + " is not allowed: " + RuleText(Rule));
  const auto Length = static_cast<uint16_t>(Out.size());
  switch (CheckProvisioningEntryValue(Rule, Length, Out.data())) {
    case ProvisioningValueCheck::Valid: break;
    case ProvisioningValueCheck::BadLength:
      Fail("length " + std::to_string(Length) + " is not allowed: " + RuleText(Rule) +
           (Rule.OnBad == ProvisioningOnBad::Ignored ? " (the driver would skip it without a message)" : ""));
    case ProvisioningValueCheck::BadValue: Fail("value " + std::to_string(Out[0]) + " is not valid: " + RuleText(Rule));
  }
  return Out;
}

json RawValue(const uint8_t *Value, uint16_t Length) { return json{{"Hex", HexText(Value, Length)}}; }

json DecodeEntryValue(const ProvisioningEntryRule &Rule, const uint8_t *Value, uint16_t Length, bool Reveal) {
  switch (KindOf(Rule)) {
    case Kind::Credential:
      if (!Reveal) return json{{"Hidden", true}, {"Length", Length}};
      return TextOrHexValue(Value, Length);
    case Kind::Flag: return Value[0] != 0;
    case Kind::Byte: return Value[0];
    case Kind::ModeRequest: return Value[0] == 1 ? "Enter" : "Leave";
    case Kind::Binary16: return HexText(Value, Length);
    case Kind::Text: return TextOrHexValue(Value, Length);
    case Kind::Hash: {
      const size_t DigestSize = ProvisioningHashDigestSize(Value[0]);
      return json{{"Algorithm", AlgorithmName(Value[0])},
                  {"Digest", HexText(Value + 1, DigestSize)},
                  {"Name", TextOrHexValue(Value + 2 + DigestSize, Value[1 + DigestSize])}};
    }
    case Kind::FlagPair:
      if (Value[0] > 7) return Value[0];
      return json{{"First", (Value[0] & 1) != 0}, {"Second", (Value[0] & 2) != 0}, {"Notice", (Value[0] & 4) != 0}};
    case Kind::Word: return ProvisioningRead32(Value);
    case Kind::Port: return ProvisioningRead16(Value);
    case Kind::Address: return Length == 4 ? Ipv4Text(Value) : Ipv6Text(Value);
    case Kind::WiredParameters: return DecodeWiredParameters(Value);
    case Kind::Ipv6Config: return DecodeIpv6Config(Value);
  }
  return RawValue(Value, Length);
}

}  // namespace provtool
