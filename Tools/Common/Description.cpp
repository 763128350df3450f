// SPDX-License-Identifier: BSD-2-Clause-Patent
// Descriptions: parsing, the rules a record must meet to be applied, and the file layout.
#include "Description.h"

#include <algorithm>
#include <cctype>

#include "JsonReader.h"

namespace provtool {

namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &Message) { throw DescriptionError(Message); }

std::string RecordName(size_t Index) { return "record " + std::to_string(Index + 1); }

std::string EntryName(const std::string &Record, size_t Entry, const char *Name) {
  return Record + ", entry " + std::to_string(Entry + 1) + (Name != nullptr ? std::string(" (") + Name + ")" : "");
}

std::string EntryName(size_t Record, size_t Entry, const char *Name) {
  return EntryName(RecordName(Record), Entry, Name);
}

void OnlyKeys(const json &Object, std::initializer_list<const char *> Known, const std::string &Where) {
  for (const auto &Item : Object.items()) {
    const std::string Key = Item.key();
    if (Key != "comment" && std::none_of(Known.begin(), Known.end(), [&](const char *Name) { return Key == Name; }))
      Fail(Where + ": " + mbsim::UnknownKeyText(Key, Known));
  }
}

const ProvisioningEntryRule &RuleByName(const std::string &Name, const std::string &Where) {
  if (const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(Name.c_str())) return *Rule;
  std::vector<const char *> Names;
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) Names.push_back(Rule.Name());
  if (const char *Nearest = mbsim::NearestKey(Name, Names))
    Fail(Where + ": unknown entry \"" + Name + "\" (did you mean \"" + Nearest + "\"?)");
  Fail(Where + ": unknown entry \"" + Name + "\"");
}

uint32_t FormatRow(const json &Format) {
  std::string Accepted;
  for (uint32_t Row = 0; Row < PROVISIONING_FORMAT_COUNT; ++Row) {
    const std::string Name = std::to_string(gProvisioningFormats[Row].MajorVersion) + "." +
                             std::to_string(gProvisioningFormats[Row].MinorVersion);
    if (Format.is_string() && Format.get<std::string>() == Name) return Row;
    Accepted += (Accepted.empty() ? "\"" : ", \"") + Name + "\"";
  }
  Fail("Format: expected one of " + Accepted);
}

// What the driver does with the entries of one record as a whole: only the first of some
// entries counts, at most three hashes are added, the FQDN text has room for 255 bytes, and a
// record without CurrentCredential is never applied.
class RecordRules {
 public:
  explicit RecordRules(std::string Record) : mRecord(std::move(Record)) {}

  void Add(size_t Entry, const EntrySpec &Spec) {
    const UINT32 Key = ProvisioningEntryKey(Spec.Rule->Group, Spec.Rule->Type);
    const std::string Where = EntryName(mRecord, Entry, Spec.Rule->Name());
    if (Key == PROVISIONING_CURRENT_CREDENTIAL || Key == PROVISIONING_ENABLE_MANAGEABILITY ||
        Key == PROVISIONING_HOLD_RECORD) {
      if (std::find(mFirstOnly.begin(), mFirstOnly.end(), Key) != mFirstOnly.end()) {
        Fail(Where + ": given twice; the driver uses only the first");
      }
      mFirstOnly.push_back(Key);
    }
    if (Key == PROVISIONING_SERVER_NAME) mServerName = Entry + 1;
    if (Key == PROVISIONING_SERVER_PORT) mServerPort = true;
    if (Key == PROVISIONING_HASH_TO_ADD && ++mHashes > PROVISIONING_MAX_HASHES) {
      Fail(Where + ": more than three hashes; the driver adds at most three from a record (with more it adds none)");
    }
    // The text is composed again at every HostName and DomainName from the latest of each.
    if (Key == PROVISIONING_HOST_NAME) mHost = Spec.Value.size();
    if (Key == PROVISIONING_DOMAIN_NAME) mDomain = Spec.Value.size(), mDomainSeen = true;
    if (Key == PROVISIONING_HOST_NAME || Key == PROVISIONING_DOMAIN_NAME) {
      const size_t Total = mHost + (mDomainSeen ? 1 + mDomain : 0);
      if (Total > FQDN_TEXT_LIMIT) {
        Fail(Where + ": host name, \".\" and domain name take " + std::to_string(Total) +
             " bytes; the FQDN holds at most 255");
      }
    }
  }

  void Finish() const {
    if (std::find(mFirstOnly.begin(), mFirstOnly.end(), PROVISIONING_CURRENT_CREDENTIAL) == mFirstOnly.end()) {
      Fail(mRecord + ": no CurrentCredential; the driver never applies a record without one");
    }
    // The engine would be sent port 0; no default is assumed, the port is asked for.
    if (mServerName != 0 && !mServerPort) {
      Fail(EntryName(mRecord, mServerName - 1, "ServerName") +
           ": no ServerPort in the record; give the port the server listens on");
    }
  }

 private:
  static constexpr size_t FQDN_TEXT_LIMIT = 255;
  std::string mRecord;
  std::vector<UINT32> mFirstOnly;
  uint32_t mHashes = 0;
  size_t mServerName = 0;  // 1 + the index of the ServerName entry, 0 without one
  bool mServerPort = false;
  size_t mHost = 0, mDomain = 0;
  bool mDomainSeen = false;
};

RecordSpec ParseRecord(const json &Record, size_t Index, const SecretInputs &Inputs) {
  const std::string Where = RecordName(Index);
  if (!Record.is_object()) Fail(Where + ": expected an object with \"Entries\"");
  OnlyKeys(Record, {"Scrambled", "Entries", "Comment"}, Where);
  RecordSpec Spec;
  if (Record.contains("Scrambled")) {
    if (!Record["Scrambled"].is_boolean()) Fail(Where + ": Scrambled: expected true or false");
    Spec.Scrambled = Record["Scrambled"].get<bool>();
  }
  if (!Record.contains("Entries") || !Record["Entries"].is_array()) Fail(Where + ": expected a list \"Entries\"");
  const json &Entries = Record["Entries"];
  for (size_t Entry = 0; Entry < Entries.size(); ++Entry) {
    const json &Item = Entries[Entry];
    if (!Item.is_object() || Item.size() != 1) {
      Fail(EntryName(Index, Entry, nullptr) + ": expected an object with one key, the entry's name");
    }
    const std::string Name = Item.begin().key();
    const ProvisioningEntryRule &Rule = RuleByName(Name, EntryName(Index, Entry, nullptr));
    EntrySpec Parsed{&Rule, {}};
    try {
      Parsed.Value = EncodeEntryValue(Rule, Item.begin().value(), Inputs, Name + " of " + RecordName(Index));
    } catch (const DescriptionError &Error) {
      Fail(EntryName(Index, Entry, Rule.Name()) + ": " + Error.what());
    }
    Spec.Entries.push_back(std::move(Parsed));
  }
  return Spec;
}

}  // namespace

void CheckRecord(const RecordSpec &Record, const std::string &Name, std::optional<uint16_t> SlotBlocks) {
  RecordRules Rules(Name);
  for (size_t Entry = 0; Entry < Record.Entries.size(); ++Entry) Rules.Add(Entry, Record.Entries[Entry]);
  Rules.Finish();
  const uint32_t Blocks = RecordBlocksNeeded(Record);
  if (Blocks > PROVISIONING_RECORD_MAX_BLOCKS) {
    Fail(Name + ": its entries need " + std::to_string(Blocks) +
         " blocks; a record holds at most 10 blocks (5120 bytes, with its 20-byte header)");
  }
  if (SlotBlocks && Blocks > *SlotBlocks) {
    Fail(Name + ": its entries need " + std::to_string(Blocks) + " blocks, but SlotBlocks is " +
         std::to_string(*SlotBlocks));
  }
}

FileSpec ParseDescription(const json &Description, const SecretInputs &Inputs, bool WholeRecords) {
  if (!Description.is_object()) Fail("description: expected an object with \"Format\" and \"Records\"");
  OnlyKeys(Description, {"Format", "KeepRecords", "SlotBlocks", "Records", "Comment"}, "description");
  FileSpec Spec;
  if (!Description.contains("Format")) Fail("description: \"Format\" is missing");
  Spec.FormatRow = FormatRow(Description["Format"]);
  if (Description.contains("KeepRecords")) {
    if (!Description["KeepRecords"].is_boolean()) Fail("KeepRecords: expected true or false");
    Spec.KeepRecords = Description["KeepRecords"].get<bool>();
    if (Spec.KeepRecords && gProvisioningFormats[Spec.FormatRow].MajorVersion < 2) {
      Fail("KeepRecords: has no effect in format 1.0 (the driver consumes the records anyway); use 2.0 or later");
    }
  }
  if (Description.contains("SlotBlocks")) {
    const json &Slot = Description["SlotBlocks"];
    if (Slot.is_string() && Slot.get<std::string>() == "smallest") {
      Spec.SlotBlocks.reset();
    } else if (Slot.is_number_unsigned() && Slot.get<uint64_t>() >= 1 &&
               Slot.get<uint64_t>() <= PROVISIONING_RECORD_MAX_BLOCKS) {
      Spec.SlotBlocks = static_cast<uint16_t>(Slot.get<uint64_t>());
    } else {
      Fail("SlotBlocks: expected a number of blocks 1 to 10, or \"smallest\"");
    }
  }
  if (!Description.contains("Records") || !Description["Records"].is_array() || Description["Records"].empty()) {
    Fail("description: expected a list \"Records\" with at least one record");
  }
  for (size_t Index = 0; Index < Description["Records"].size(); ++Index) {
    Spec.Records.push_back(ParseRecord(Description["Records"][Index], Index, Inputs));
    if (WholeRecords) CheckRecord(Spec.Records.back(), RecordName(Index), Spec.SlotBlocks);
  }
  return Spec;
}

json ParseDescriptionJson(const std::string &Text) {
  try {
    return mbsim::ParseJsonText(Text, "");
  } catch (const mbsim::ScenarioError &Error) {
    Fail((Error.Path().empty() ? std::string("description") : Error.Path()) + ": " + Error.Reason());
  }
}

FileSpec ParseDescriptionText(const std::string &Text, const SecretInputs &Inputs) {
  return ParseDescription(ParseDescriptionJson(Text), Inputs);
}

uint32_t RecordBlocksNeeded(const RecordSpec &Record) {
  uint64_t End = TOOL_ENTRY_OFFSET;
  for (const EntrySpec &Entry : Record.Entries) End += ProvisioningEntryStride(static_cast<UINT16>(Entry.Value.size()));
  return static_cast<uint32_t>(std::max<uint64_t>(1, (End + PROVISIONING_BLOCK_SIZE - 1) / PROVISIONING_BLOCK_SIZE));
}

uint32_t SlotBlocksOf(const FileSpec &Spec) {
  uint32_t SlotBlocks = Spec.SlotBlocks.value_or(1);
  for (size_t Index = 0; Index < Spec.Records.size(); ++Index) {
    const uint32_t Blocks = RecordBlocksNeeded(Spec.Records[Index]);
    if (Blocks > PROVISIONING_RECORD_MAX_BLOCKS || (Spec.SlotBlocks && Blocks > *Spec.SlotBlocks)) {
      Fail(RecordName(Index) + ": does not fit its slot");
    }
    if (!Spec.SlotBlocks) SlotBlocks = std::max(SlotBlocks, Blocks);
  }
  return SlotBlocks;
}

Bytes BuildProvisioningHeader(const FileSpec &Spec, uint32_t RecordCount, uint32_t SlotBlocks) {
  Bytes Header(PROVISIONING_HEADER_SIZE, 0);
  const ProvisioningFormatRow &Format = gProvisioningFormats[Spec.FormatRow];
  ProvisioningHeaderFields Fields{};
  Fields.FormatGuid = Format.FormatGuid;
  Fields.HeaderBlockCount = 1;
  Fields.MajorVersion = Format.MajorVersion;
  Fields.MinorVersion = Format.MinorVersion;
  Fields.FileFlags = Spec.KeepRecords ? PROVISIONING_FILE_KEEP_RECORDS : 0;
  Fields.RecordCount = RecordCount;
  Fields.ConsumedRecordCount = 0;
  Fields.RecordBlockCount = static_cast<UINT16>(SlotBlocks);
  WriteProvisioningHeaderFields(Header.data(), Fields);
  return Header;
}

void BuildProvisioningSlot(const RecordSpec &Record, uint32_t SlotBlocks, Bytes &Slot) {
  // Bytes the driver never reads stay zero; the entry area after the last entry is zero too,
  // which reads as the 0/0/0 entry that ends the list.
  Slot.assign(static_cast<size_t>(SlotBlocks) * PROVISIONING_BLOCK_SIZE, 0);
  const uint32_t Blocks = RecordBlocksNeeded(Record);
  if (Blocks > SlotBlocks) Fail("a record does not fit its slot");
  const uint32_t Flags = PROVISIONING_RECORD_PENDING | (Record.Scrambled ? PROVISIONING_RECORD_SCRAMBLED : 0);
  ProvisioningWrite32(Slot.data() + PROVISIONING_RECORD_FLAGS, Flags);
  ProvisioningWrite16(Slot.data() + PROVISIONING_RECORD_BLOCK_COUNT, static_cast<UINT16>(Blocks));
  ProvisioningWrite16(Slot.data() + PROVISIONING_RECORD_ENTRY_OFFSET, TOOL_ENTRY_OFFSET);
  size_t Offset = TOOL_ENTRY_OFFSET;
  for (const EntrySpec &Entry : Record.Entries) {
    const auto Length = static_cast<UINT16>(Entry.Value.size());
    UINT8 *At = Slot.data() + Offset;
    ProvisioningWrite16(At + PROVISIONING_ENTRY_GROUP, Entry.Rule->Group);
    ProvisioningWrite16(At + PROVISIONING_ENTRY_TYPE, Entry.Rule->Type);
    ProvisioningWrite16(At + PROVISIONING_ENTRY_LENGTH, Length);
    std::copy(Entry.Value.begin(), Entry.Value.end(), At + PROVISIONING_ENTRY_HEADER_SIZE);
    Offset += ProvisioningEntryStride(Length);
  }
  RescrambleEntryArea(Slot.data(), ReadProvisioningRecordLayout(Slot.data()));
}

Bytes BuildProvisioningFile(const FileSpec &Spec) {
  if (Spec.Records.empty()) Fail("description: no records");
  const uint32_t SlotBlocks = SlotBlocksOf(Spec);
  Bytes File = BuildProvisioningHeader(Spec, static_cast<uint32_t>(Spec.Records.size()), SlotBlocks);
  Bytes Slot;
  for (const RecordSpec &Record : Spec.Records) {
    BuildProvisioningSlot(Record, SlotBlocks, Slot);
    File.insert(File.end(), Slot.begin(), Slot.end());
  }
  return File;
}

}  // namespace provtool
