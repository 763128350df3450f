// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ByteSources.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Description.h"
#include "ProvisioningFileBuilder.h"
#include "Provisioning/ProvisioningFormat.h"
#include "Rle4Bmp.h"
#include "SafeFiles.h"

namespace mbsim {

namespace {

// Turns the JSON nodes of a scenario into bytes: hex, base64, text, a host file, a provisioning
// file or a generated picture. ReadByteSource picks the one form a node gives and hands it to the
// matching reader; a provisioning node goes on to BuildProvisioningFile, which takes either
// provtool's description or the test builder's lower-case keys. Wrong input ends in Fail on the
// node at fault, and the code after such a call relies on it not returning. Credentials met on the
// way are appended to Context.Secrets when the caller supplies that list, by the record builder or
// by CredentialsInFile scanning finished bytes.
constexpr uint64_t MAX_FILE_BYTES = 64ull << 20;
// Bounds the records a description may give or claim, and also the scan in CredentialsInFile,
// where the count comes from the file's own header and could be any number.
constexpr uint32_t MAX_RECORDS = 4096;

// Gives 0 to 15 for a digit of either case ('b' is 98 - 97 + 10 = 11) and -1 for anything else,
// which ParseHex reports.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The text of an IPv4 address as the provisioning file stores it (least significant byte first).
Bytes Ipv4Value(const JsonNode &Node) {
  const std::string Text = Node.String();
  in_addr Address{};
  // inet_pton serves only as the check, and its binary result is dropped: provtest::Ipv4 converts
  // the same text again into the stored order. The check has to come first so that a bad text is
  // reported against its node.
  if (inet_pton(AF_INET, Text.c_str(), &Address) != 1)
    Node.Fail("expected a dotted IPv4 address such as \"192.168.0.1\"");
  return provtest::Ipv4(Text);
}

// Checks and converts in two steps as Ipv4Value does; also used for each address of an
// "ipv6Config" value.
Bytes Ipv6Value(const JsonNode &Node) {
  const std::string Text = Node.String();
  in6_addr Address{};
  if (inet_pton(AF_INET6, Text.c_str(), &Address) != 1) Node.Fail("expected an IPv6 address such as \"fe80::1\"");
  return provtest::Ipv6(Text);
}

EFI_GUID ParseGuid(const JsonNode &Node) {
  const std::string Text = Node.String();
  unsigned A, B, C, D[8];
  char Tail;
  // Eleven conversions are the whole GUID; a character after the closing brace would fill Tail and
  // make twelve. The widths are only maxima, so "{1-2-3-4455-66778899AABB}" also converts eleven
  // fields, and the length test is what turns it down: 32 digits, 4 hyphens and 2 braces make 38.
  if (std::sscanf(Text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &A, &B, &C, &D[0], &D[1], &D[2], &D[3],
                  &D[4], &D[5], &D[6], &D[7], &Tail) != 11 ||
      Text.size() != 38) {
    Node.Fail("expected a GUID in registry form, such as \"{71FB16B5-CB87-4AF9-B441-CA7B383578F9}\"");
  }
  // The first three groups are stored as numbers, the last eight bytes in the order written: for
  // the GUID in the message above, the first field is 0x71FB16B5 and Data4 begins B4 41 CA.
  EFI_GUID Guid{A, static_cast<UINT16>(B), static_cast<UINT16>(C), {}};
  for (int I = 0; I < 8; ++I) Guid.Data4[I] = static_cast<UINT8>(D[I]);
  return Guid;
}

// The value of one provisioning entry, from exactly one of its value forms.
Bytes EntryValue(const JsonNode &Entry) {
  static constexpr const char *FORMS[] = {"text", "hex", "u8", "u16", "u32", "ipv4", "ipv6", "hash", "ipv6Config"};
  const char *Form = nullptr;
  // Runs through every form instead of stopping at the first found, so that an entry with two
  // values is refused rather than one of them being silently ignored.
  for (const char *Name : FORMS) {
    if (!Entry.Has(Name)) continue;
    if (Form != nullptr) Entry.Fail(std::string("give one value form, not both \"") + Form + "\" and \"" + Name + "\"");
    Form = Name;
  }
  if (Form == nullptr)
    Entry.Fail(
        "expected a value: one of \"text\", \"hex\", \"u8\", \"u16\", \"u32\", \"ipv4\", \"ipv6\", \"hash\", "
        "\"ipv6Config\"");
  const JsonNode Value = Entry[Form];
  const std::string F = Form;
  if (F == "text") return provtest::Text(Value.String(0xFFFF));
  if (F == "hex") return ParseHex(Value);
  if (F == "u8") return provtest::U8(Value.U8());
  if (F == "u16") return provtest::U16(Value.U16());
  if (F == "u32") return provtest::U32(Value.U32());
  if (F == "ipv4") return Ipv4Value(Value);
  if (F == "ipv6") return Ipv6Value(Value);
  if (F == "hash") {
    Value.ExpectObject({"algorithm", "name", "digest"});
    const uint8_t Algorithm = Value["algorithm"].U8();
    const std::string Name = Value.Has("name") ? Value["name"].String(255) : std::string();
    // An absent "digest" stays an empty optional, while "digest": "" becomes a present digest of
    // no bytes; provtest::Hash is given that difference.
    std::optional<Bytes> Digest;
    if (Value.Has("digest")) Digest = ParseHex(Value["digest"]);
    return provtest::Hash(Algorithm, Name, Digest);
  }
  // No test guards this last form: whatever in FORMS has no branch above lands here. A new form
  // therefore needs its own branch, and its key in the list BuildRecord accepts for an entry.
  Value.ExpectObject({"mode", "value1", "value2", "middle", "addresses"});
  Bytes Middle;
  if (Value.Has("middle")) {
    Middle = ParseHex(Value["middle"]);
    if (Middle.size() > 17) Value["middle"].Fail("expected at most 17 bytes");
  }
  std::vector<Bytes> Addresses;
  if (Value.Has("addresses"))
    for (const JsonNode &Address : Value["addresses"].Array(4)) Addresses.push_back(Ipv6Value(Address));
  return provtest::Ipv6ConfigValue(Value["mode"].U8(), Value.Has("value1") ? Value["value1"].U8() : 0,
                                   Value.Has("value2") ? Value["value2"].U8() : 0, Middle, Addresses);
}

// Does nothing without a list to fill, and leaves out secrets under 4 bytes: "abc" is dropped,
// "abcd" is kept. CredentialsInFile applies the same minimum.
void AddSecret(const SourceContext &Context, const std::string &Secret) {
  if (Context.Secrets != nullptr && Secret.size() >= 4) Context.Secrets->push_back(Secret);
}

// Records the credential as given and, for a scrambled record, also as its bytes stand in the
// file: each one with the key added, wrapping within a byte. CredentialsInFile does the same sum,
// so the two must change together.
void AddCredentialSecrets(const SourceContext &Context, const std::string &Credential, bool Scrambled) {
  AddSecret(Context, Credential);
  if (Scrambled) {
    std::string Stored = Credential;
    for (char &C : Stored) C = static_cast<char>(C + PROVISIONING_SCRAMBLE_KEY);
    AddSecret(Context, Stored);
  }
}

// Keeps the patches in the order of the array. The caller sets the highest offset: 5119 within a
// record, MAX_FILE_BYTES within the file.
std::vector<std::pair<uint64_t, Bytes>> Patches(const JsonNode &Node, uint64_t MaxOffset) {
  std::vector<std::pair<uint64_t, Bytes>> Out;
  for (const JsonNode &Patch : Node.Array()) {
    Patch.ExpectObject({"offset", "hex"});
    Out.emplace_back(Patch["offset"].Unsigned(0, MaxOffset), ParseHex(Patch["hex"]));
  }
  return Out;
}

void BuildRecord(const JsonNode &Node, provtest::RecordBuilder &Record, const SourceContext &Context) {
  Node.ExpectObject({"pending", "scrambled", "flags", "blockCount", "entryOffset", "credential", "newCredential",
                     "entries", "terminator", "patches"});
  // The steps below run in this fixed order whatever the order of the keys in the JSON.
  Node.IfHas("flags", [&](const JsonNode &N) { Record.Flags(N.U32()); });
  Node.IfHas("pending", [&](const JsonNode &N) { Record.Pending(N.Bool()); });
  Node.IfHas("scrambled", [&](const JsonNode &N) { Record.Scrambled(N.Bool()); });
  Node.IfHas("blockCount", [&](const JsonNode &N) { Record.BlockCount(static_cast<uint16_t>(N.Unsigned(0, 128))); });
  Node.IfHas("entryOffset",
             [&](const JsonNode &N) { Record.EntryOffset(static_cast<uint16_t>(N.Unsigned(0, 65535))); });
  // Read only after "flags", "pending" and "scrambled" have been applied, since the bit may come
  // from the raw flags as well as from its own key, and before the first credential, which needs
  // it to be recorded in both forms.
  const bool Scrambled = (Record.FlagsValue() & provtest::RECORD_SCRAMBLED) != 0;
  Node.IfHas("credential", [&](const JsonNode &N) {
    const std::string Credential = N.String(255);
    Record.Credential(Credential);
    AddCredentialSecrets(Context, Credential, Scrambled);
  });
  Node.IfHas("newCredential", [&](const JsonNode &N) {
    const std::string Credential = N.String(255);
    Record.NewCredential(Credential);
    AddCredentialSecrets(Context, Credential, Scrambled);
  });
  if (Node.Has("entries")) {
    for (const JsonNode &Entry : Node["entries"].Array()) {
      // A raw entry is handed over as bare bytes, so no other key may stand beside it, and the
      // rules for names, types and value forms below don't apply.
      if (Entry.Has("raw")) {
        Entry.ExpectObject({"raw"});
        Record.RawBytes(ParseHex(Entry["raw"]));
        continue;
      }
      Entry.ExpectObject(
          {"name", "group", "type", "length", "text", "hex", "u8", "u16", "u32", "ipv4", "ipv6", "hash", "ipv6Config"});
      uint16_t Group, Type;
      // An entry is identified either by a catalogue name, which supplies both numbers, or by the
      // numbers themselves; mixing the two is refused because they could disagree.
      if (Entry.Has("name")) {
        if (Entry.Has("group") || Entry.Has("type")) Entry.Fail("give \"name\" or \"group\" and \"type\", not both");
        const std::string Name = Entry["name"].String();
        const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(Name.c_str());
        if (Rule == nullptr) {
          std::string Names;
          for (const ProvisioningEntryRule &R : gProvisioningEntryCatalogue)
            Names += std::string(Names.empty() ? "" : ", ") + R.Name();
          Entry["name"].Fail("unknown entry name \"" + Name + "\"; the catalogue names are: " + Names +
                             " (or give \"group\" and \"type\")");
        }
        Group = Rule->Group;
        Type = Rule->Type;
      } else {
        Group = Entry["group"].U16();
        Type = Entry["type"].U16();
      }
      Bytes Value = EntryValue(Entry);
      // An entry's length is a 16-bit number, as the "length" key shows, so a longer value could
      // not be described by it.
      if (Value.size() > 0xFFFF) Entry.Fail("the value is longer than 65535 bytes");
      // Group 1 with type 1 or 2 is treated as a credential, whichever value form it came in;
      // CredentialsInFile tests for the same pair. This must stay ahead of the calls below, which
      // move Value away.
      if (Group == 1 && (Type == 1 || Type == 2))
        AddCredentialSecrets(Context, std::string(Value.begin(), Value.end()), Scrambled);
      // A given length is passed on without being compared with the value, so a description can
      // build an entry whose length is wrong: "length": 10 with "hex": "AABB" declares ten bytes
      // and supplies two.
      if (Entry.Has("length"))
        Record.RawEntry(Group, Type, Entry["length"].U16(), std::move(Value));
      else
        Record.Entry(Group, Type, std::move(Value));
    }
  }
  // Only true adds a terminator; false is the same as leaving the key out.
  Node.IfHas("terminator", [&](const JsonNode &N) {
    if (N.Bool()) Record.Terminator();
  });
  if (Node.Has("patches"))
    for (auto &[Offset, Raw] : Patches(Node["patches"], 5119)) Record.Patch(static_cast<uint32_t>(Offset), Raw);
}

}  // namespace

// Separators may stand between bytes but not inside one: "A1:0F" gives A1 0F, while "A:1" fails at
// the colon. An empty text gives no bytes.
Bytes ParseHex(const JsonNode &Node) {
  const std::string Text = Node.String();
  Bytes Out;
  // The first digit of a pair, waiting for its second. -1 means none is waiting, as 0 is itself a
  // digit.
  int High = -1;
  for (size_t At = 0; At < Text.size(); ++At) {
    const char C = Text[At];
    if (C == ' ' || C == '\n' || C == '\t' || C == ':' || C == '-') {
      if (High >= 0) Node.Fail("expected hexadecimal bytes (pairs of digits), got a lone digit before a separator");
      continue;
    }
    const int Digit = HexDigit(C);
    // The position, not the character: the bytes may be a credential's.
    if (Digit < 0)
      Node.Fail("expected hexadecimal digits, got another character at position " + std::to_string(At + 1));
    if (High < 0) {
      High = Digit;
    } else {
      // For "A1", High is 10 and Digit 1, so 10 << 4 | 1 = 161, which is 0xA1.
      Out.push_back(static_cast<uint8_t>(High << 4 | Digit));
      High = -1;
    }
  }
  if (High >= 0) Node.Fail("expected hexadecimal bytes: an odd number of digits");
  return Out;
}

// Collects six bits a character and emits a byte as soon as eight are there. White space is
// skipped anywhere, and padding may be left out: "TQ" and "TQ==" both give the one byte 0x4D.
Bytes ParseBase64(const JsonNode &Node) {
  const std::string Text = Node.String();
  Bytes Out;
  uint32_t Bits = 0;
  int Count = 0;
  bool Padding = false;
  for (char C : Text) {
    if (C == ' ' || C == '\n' || C == '\r' || C == '\t') continue;
    if (C == '=') {
      Padding = true;
      continue;
    }
    int Value;
    if (C >= 'A' && C <= 'Z')
      Value = C - 'A';
    else if (C >= 'a' && C <= 'z')
      Value = C - 'a' + 26;
    else if (C >= '0' && C <= '9')
      Value = C - '0' + 52;
    else if (C == '+')
      Value = 62;
    else if (C == '/')
      Value = 63;
    else
      Node.Fail(std::string("expected base64 text, got '") + C + "'");
    if (Padding) Node.Fail("expected base64 text: characters after the '=' padding");
    // Old bits are never cleared. At most 12 are still needed at this point, so those shifted out
    // of the 32 have already been emitted.
    Bits = (Bits << 6) | static_cast<uint32_t>(Value);
    Count += 6;
    // For "TWFu", T (19) and W (22) make 1238 with Count 12; Count drops to 4 and 1238 >> 4 = 77,
    // the letter M. The cast keeps only the low eight bits, cutting off what earlier bytes left
    // above them.
    if (Count >= 8) {
      Count -= 8;
      Out.push_back(static_cast<uint8_t>(Bits >> Count));
    }
  }
  // Count ends at 0, 4 or 2 after a group of four, two or three characters. Six means one
  // character was left over, too few bits for a byte.
  if (Count >= 6) Node.Fail("expected base64 text: it ends with a lone character");
  return Out;
}

// A relative path is taken from BaseDir, not from the working directory. Resolved, which may be
// null, is set only once the file has been read.
Bytes ReadHostFile(const JsonNode &Node, const std::string &BaseDir, std::string *Resolved) {
  const std::filesystem::path Given = Node.String(4096, 1);
  const std::filesystem::path Path = Given.is_absolute() ? Given : std::filesystem::path(BaseDir) / Given;
  std::error_code Error;
  // The size is asked for first so that an oversized file is refused before any of it is loaded;
  // the error_code form reports a missing file through the node instead of throwing.
  const auto Size = std::filesystem::file_size(Path, Error);
  if (Error) Node.Fail("cannot read the file " + Path.string() + ": " + Error.message());
  if (Size > MAX_FILE_BYTES) Node.Fail("the file " + Path.string() + " is larger than 64 MiB");
  std::ifstream In(Path, std::ios::binary);
  Bytes Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without end of file, and Data empty;
  // this keeps it from passing as an empty file.
  if (!In.good() && !In.eof()) Node.Fail("cannot read the file " + Path.string());
  if (Resolved != nullptr) *Resolved = Path.string();
  return Data;
}

ByteSource ReadByteSource(const JsonNode &Node, const SourceContext &Context, bool AllowProvisioning, bool AllowPicture,
                          std::initializer_list<const char *> Extra) {
  // This one list decides which forms are accepted and is also quoted in the messages, so a form
  // the caller doesn't allow is reported as an unknown key unless Extra names it.
  std::vector<const char *> Forms = {"hex", "base64", "text", "path"};
  if (AllowProvisioning) Forms.push_back("provisioning");
  if (AllowPicture) Forms.push_back("picture");
  std::string List;
  for (const char *F : Forms) List += std::string(List.empty() ? "\"" : ", \"") + F + "\"";
  if (!Node.IsObject()) Node.Fail("expected an object with one of " + List);
  const char *Form = nullptr;
  for (const char *F : Forms) {
    if (!Node.Has(F)) continue;
    if (Form != nullptr)
      Node.Fail(std::string("give one of ") + List + ", not both \"" + Form + "\" and \"" + F + "\"");
    Form = F;
  }
  // Keys in Extra are let through but not read here. Unknown keys are looked for before a missing
  // form is reported, so a misspelt "hexx" is named in the message.
  for (auto It = Node.Raw().begin(); It != Node.Raw().end(); ++It) {
    bool Known = It.key() == "comment";
    for (const char *F : Forms) Known = Known || It.key() == F;
    for (const char *E : Extra) Known = Known || It.key() == E;
    if (!Known) {
      std::string All = List;
      for (const char *E : Extra) All += std::string(", \"") + E + "\"";
      Node.Fail("unknown key \"" + It.key() + "\"; expected " + All + ", \"comment\"");
    }
  }
  if (Form == nullptr) Node.Fail("expected one of " + List);
  const std::string F = Form;
  ByteSource Out;
  if (F == "hex")
    Out.Data = ParseHex(Node["hex"]);
  else if (F == "base64")
    Out.Data = ParseBase64(Node["base64"]);
  else if (F == "text")
    Out.Data = provtest::Text(Node["text"].String());
  else if (F == "path") {
    std::string Resolved;
    Out.Data = ReadHostFile(Node["path"], Context.BaseDir, &Resolved);
    // Set for "path" only; the other forms have no file on the host behind them.
    Out.HostPath = Resolved;
  } else if (F == "provisioning") {
    Out.Data = BuildProvisioningFile(Node["provisioning"], Context);
  } else {
    const JsonNode Picture = Node["picture"];
    Picture.ExpectObject({"width", "height"});
    Out.Data = MakePicture(static_cast<uint32_t>(Picture["width"].Unsigned(1, 4096)),
                           static_cast<uint32_t>(Picture["height"].Unsigned(1, 4096)));
  }
  if (Out.Data.size() > MAX_FILE_BYTES) Node.Fail("the bytes exceed 64 MiB");
  // Bytes from any other form may happen to be a provisioning file and are scanned for
  // credentials. BuildProvisioningFile has already recorded those of its own.
  if (F != "provisioning")
    for (const std::string &Credential : CredentialsInFile(Out.Data)) AddSecret(Context, Credential);
  return Out;
}

namespace {

// A provisioning file in provtool's description form (docs/provtool.md), inline or in a file:
// the same keys, entries and checks as `provtool create`, credentials as text or from the
// environment.
Bytes DescribedProvisioningFile(const JsonNode &Node, const SourceContext &Context) {
  nlohmann::ordered_json Description;
  // Prefixes description errors with the file's path; it stays empty for an inline description,
  // where the node itself gives the place.
  std::string Where;
  if (Node.IsString()) {
    const std::filesystem::path Given = Node.String(4096, 1);
    const std::filesystem::path Path = Given.is_absolute() ? Given : std::filesystem::path(Context.BaseDir) / Given;
    Where = Path.string() + ": ";
    // An InputError already names the path, so only a DescriptionError gets the prefix.
    try {
      Description = provtool::ParseDescriptionJson(toolio::ReadInputText(Path.string(), MAX_JSON_BYTES));
    } catch (const toolio::InputError &Error) {
      Node.Fail(Error.what());
    } catch (const provtool::DescriptionError &Error) {
      Node.Fail(Where + Error.what());
    }
  } else {
    Description = Node.Raw();
  }
  provtool::SecretInputs Inputs = provtool::SecretInputs::OfProcess();
  // Replaces the reader of standard input before ParseDescription can use it. The exception thrown
  // here is caught below and becomes an ordinary failure of the node.
  Inputs.StandardInputLine = [](const std::string &, bool) -> std::optional<provtool::Bytes> {
    throw provtool::DescriptionError("a scenario takes a credential as text or {\"env\": NAME}, not {\"stdin\": true}");
  };
  provtool::Bytes File;
  try {
    File = provtool::BuildProvisioningFile(provtool::ParseDescription(Description, Inputs));
  } catch (const provtool::DescriptionError &Error) {
    Node.Fail(Where + Error.what());
  }
  Bytes Out(File.begin(), File.end());
  // Scans the finished file rather than the description, so credentials taken from the environment
  // are found as well.
  for (const std::string &Credential : CredentialsInFile(Out)) AddSecret(Context, Credential);
  return Out;
}

}  // namespace

// Records the credentials of either form itself, so callers don't need to scan the result.
Bytes BuildProvisioningFile(const JsonNode &Node, const SourceContext &Context) {
  // provtool's form starts with its capitalised keys; the builder's keys are lower case.
  if (Node.IsString() || Node.Has("Format") || Node.Has("Records")) return DescribedProvisioningFile(Node, Context);
  Node.ExpectObject({"format", "guid", "version", "keepRecords", "fileFlags", "headerBlocks", "slotBlocks", "consumed",
                     "recordCount", "sizeDelta", "patches", "records"});
  provtest::ProvisioningFileBuilder File;
  Node.IfHas("format", [&](const JsonNode &N) {
    // The position in ROWS is cast to FormatRow, so "2.1" selects row 2. The order must match that
    // enumeration, and the texts must match the choices below.
    static constexpr const char *ROWS[] = {"1.0", "2.0", "2.1", "3.0", "4.0"};
    const std::string Row = N.Choice({"1.0", "2.0", "2.1", "3.0", "4.0"});
    for (int I = 0; I < 5; ++I)
      if (Row == ROWS[I]) File.Format(static_cast<provtest::FormatRow>(I));
  });
  Node.IfHas("guid", [&](const JsonNode &N) { File.Guid(ParseGuid(N)); });
  Node.IfHas("version", [&](const JsonNode &N) {
    const std::vector<JsonNode> Pair = N.Array(2, 2);
    File.Version(Pair[0].U8(), Pair[1].U8());
  });
  Node.IfHas("fileFlags", [&](const JsonNode &N) { File.FileFlags(N.U8()); });
  Node.IfHas("keepRecords", [&](const JsonNode &N) { File.KeepRecords(N.Bool()); });
  Node.IfHas("headerBlocks", [&](const JsonNode &N) { File.HeaderBlocks(static_cast<uint16_t>(N.Unsigned(0, 64))); });
  Node.IfHas("slotBlocks", [&](const JsonNode &N) { File.SlotBlocks(static_cast<uint16_t>(N.Unsigned(0, 128))); });
  Node.IfHas("consumed", [&](const JsonNode &N) { File.Consumed(N.U32()); });
  Node.IfHas("recordCount",
             [&](const JsonNode &N) { File.RecordCount(static_cast<uint32_t>(N.Unsigned(0, MAX_RECORDS))); });
  Node.IfHas("sizeDelta", [&](const JsonNode &N) { File.SizeDelta(N.Signed(-(1 << 20), 1 << 20)); });
  if (Node.Has("records")) {
    // Each description fills a record newly obtained from the builder, in the order of the array.
    for (const JsonNode &Record : Node["records"].Array(MAX_RECORDS)) BuildRecord(Record, File.Record(), Context);
  }
  if (Node.Has("patches"))
    for (auto &[Offset, Raw] : Patches(Node["patches"], MAX_FILE_BYTES)) File.Patch(Offset, Raw);
  return File.Build();
}

Bytes MakePicture(uint32_t Width, uint32_t Height) {
  // A frame of index 1 around bands of indexes 2 to 7, a box of index 15 in the middle.
  const uint32_t Border = std::max<uint32_t>(1, std::min(Width, Height) / 32);
  Bytes Indexes(static_cast<size_t>(Width) * Height);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    for (uint32_t X = 0; X < Width; ++X) {
      // Y is below Height, so the quotient runs from 0 to 5 and the index from 2 to 7. At height
      // 60 each band is ten rows high.
      uint8_t Index = static_cast<uint8_t>(2 + (Y * 6) / Height);
      if (X < Border || Y < Border || X >= Width - Border || Y >= Height - Border) {
        // The border is tested first and so wins over the box. At 60 by 60 the box covers columns
        // 21 to 39 and rows 25 to 35.
        Index = 1;
      } else if (X > Width / 3 && X < 2 * Width / 3 && Y > 2 * Height / 5 && Y < 3 * Height / 5) {
        Index = 15;
      }
      Indexes[static_cast<size_t>(Y) * Width + X] = Index;
    }
  }
  // One colour for each value of a 4-bit index; the loop above uses only 1 to 7 and 15.
  static constexpr rle4bmp::Palette PALETTE = {0x00000000, 0x00203060, 0x00F0F0F0, 0x00E0E8F0, 0x00D0E0F0, 0x00C0D8F0,
                                               0x00B0D0F0, 0x00A0C8F0, 0x00808080, 0x00FF0000, 0x0000FF00, 0x000000FF,
                                               0x00FFFF00, 0x00FF00FF, 0x0000FFFF, 0x00107030};
  return rle4bmp::MakeRle4Bmp(Width, Height, PALETTE, rle4bmp::EncodeRle4(Width, Height, Indexes));
}

// Finds the credentials in the bytes of a provisioning file. Bytes that are too short or of no
// known format give an empty list rather than an error, because ReadByteSource passes in arbitrary
// data.
std::vector<std::string> CredentialsInFile(const Bytes &File) {
  std::vector<std::string> Out;
  if (File.size() < PROVISIONING_HEADER_SIZE) return Out;
  const ProvisioningHeaderFields Header = ReadProvisioningHeaderFields(File.data());
  if (FindProvisioningFormat(Header.FormatGuid, Header.MajorVersion, Header.MinorVersion) < 0) return Out;
  for (uint32_t Index = 0; Index < Header.RecordCount && Index < MAX_RECORDS; ++Index) {
    const ProvisioningSlot Slot = ProvisioningSlotAt(Header, Index);
    // A slot too small for a record header or reaching past the end of the file ends the scan; a
    // record with an unusable layout, below, is merely skipped.
    if (Slot.Bytes < PROVISIONING_RECORD_HEADER_SIZE || Slot.Position + Slot.Bytes > File.size()) break;
    // A copy, because unscrambling works in place and File must stay unchanged.
    Bytes Record(File.begin() + static_cast<std::ptrdiff_t>(Slot.Position),
                 File.begin() + static_cast<std::ptrdiff_t>(Slot.Position + Slot.Bytes));
    const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Record.data());
    // These checks must precede the calls below, which are given a bare pointer and the layout but
    // not the size of the buffer.
    if (Layout.BlockCount == 0 || Layout.BlockCount > PROVISIONING_RECORD_MAX_BLOCKS || Layout.End > Record.size() ||
        Layout.EntryOffset == 0)
      continue;
    UnscrambleEntryArea(Record.data(), Layout);
    ProvisioningEntryRef Entry;
    for (BOOLEAN More = FirstProvisioningEntry(Record.data(), Layout, &Entry); More;
         More = NextProvisioningEntry(Record.data(), Layout, &Entry)) {
      if (Entry.Group != 1 || (Entry.Type != 1 && Entry.Type != 2) || Entry.Length < 4) continue;
      const uint8_t *Value = ProvisioningEntryValue(Record.data(), Entry);
      std::string Credential(Value, Value + Entry.Length);
      Out.push_back(Credential);
      // The plain credential is already in the list, as push_back copied it, so the string can be
      // changed in place into the form stored in the file and added as a second item.
      if (Layout.Flags & PROVISIONING_RECORD_SCRAMBLED) {
        for (char &C : Credential) C = static_cast<char>(C + PROVISIONING_SCRAMBLE_KEY);
        Out.push_back(Credential);
      }
    }
  }
  return Out;
}

}  // namespace mbsim
