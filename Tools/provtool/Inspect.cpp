// SPDX-License-Identifier: BSD-2-Clause-Patent
// show: the header, the slots and their entries, decoded with the driver's own walk.
#include "Inspect.h"

#include <algorithm>
#include <cstdio>

#include "EntryValues.h"
#include "UserMessages.h"

namespace provtool {

namespace {

using json = nlohmann::ordered_json;

// A file must reach past the two bytes at PROVISIONING_HEADER_RECORD_BLOCKS before DescribeFile
// reports header fields; a shorter one gets only Check and Valid.
constexpr size_t HEADER_FIELDS_END = PROVISIONING_HEADER_RECORD_BLOCKS + 2;

// Digits are not padded, so 10 gives 0xA. The longest result, 0x and eight digits, fits the buffer
// with its terminating zero.
std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%X", Value);
  return Text;
}

// The switch has no default, so a compiler can warn when an enumerator is added; the last return
// only serves a value outside the enumeration.
const char *ValueCheckName(ProvisioningValueCheck Check) {
  switch (Check) {
    case ProvisioningValueCheck::Valid: return "valid";
    case ProvisioningValueCheck::BadLength: return "bad length";
    case ProvisioningValueCheck::BadValue: return "bad value";
  }
  return "unknown";
}

json DescribeEntry(const UINT8 *Record, const ProvisioningEntryRef &Entry, bool Reveal) {
  const UINT8 *Value = ProvisioningEntryValue(Record, Entry);
  json Out{{"Offset", Entry.Offset}, {"Group", Entry.Group}, {"Type", Entry.Type}, {"Length", Entry.Length}};
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRule(Entry.Group, Entry.Type);
  if (Rule == nullptr) {
    Out["Name"] = nullptr;
    Out["Unrecognised"] = true;
    Out["Code"] = ProvisioningUnknownEntryCode(Entry.Group, Entry.Type);
    Out["Value"] = RawValue(Value, Entry.Length);
    return Out;
  }
  Out["Name"] = Rule->Name();
  const ProvisioningValueCheck Check = CheckProvisioningEntryValue(*Rule, Entry.Length, Value);
  Out["Check"] = ValueCheckName(Check);
  if (Check == ProvisioningValueCheck::Valid) {
    Out["Value"] = DecodeEntryValue(*Rule, Value, Entry.Length, Reveal);
    return Out;
  }
  Out["Rule"] = RuleText(*Rule);
  Out["Value"] = IsCredentialEntry(*Rule) && !Reveal ? json{{"Hidden", true}, {"Length", Entry.Length}}
                                                     : RawValue(Value, Entry.Length);
  if (Rule->OnBad == ProvisioningOnBad::Ignored) {
    Out["Ignored"] = true;
  } else {
    Out["Code"] = Check == ProvisioningValueCheck::BadValue ? Rule->ValueCode : Rule->Code;
  }
  return Out;
}

// Why the walk stopped after the entries it took: the 0/0/0 entry, the end of the record, or
// an entry whose header or value would run past the end.
json WalkEnd(const UINT8 *Record, const ProvisioningRecordLayout &Layout, uint64_t Position) {
  // This test has to come before the header is read: the buffer DescribeSlot passes ends exactly
  // at Layout.End. A header that ends right at the end still fits and is read.
  if (Position + PROVISIONING_ENTRY_HEADER_SIZE > Layout.End) return json{{"Kind", "RecordEnd"}, {"Offset", Position}};
  const UINT8 *Header = Record + Position;
  const UINT16 Group = ProvisioningRead16(Header + PROVISIONING_ENTRY_GROUP);
  const UINT16 Type = ProvisioningRead16(Header + PROVISIONING_ENTRY_TYPE);
  const UINT16 Length = ProvisioningRead16(Header + PROVISIONING_ENTRY_LENGTH);
  // All three fields must be zero. Whatever else the walk stopped at is reported as Truncated,
  // with the header fields found there.
  if (Group == 0 && Type == 0 && Length == 0) return json{{"Kind", "Terminator"}, {"Offset", Position}};
  return json{{"Kind", "Truncated"}, {"Offset", Position}, {"Group", Group},
              {"Type", Type},        {"Length", Length},   {"RecordEnd", Layout.End}};
}

json DescribeSlot(const FileView &File, const ProvisioningHeaderFields &Fields, UINT32 Index, bool Reveal) {
  const ProvisioningSlot Slot = ProvisioningSlotAt(Fields, Index);
  Bytes SlotBytes;
  File.Read(Slot.Position, Slot.Bytes, SlotBytes);
  const UINT8 *Start = SlotBytes.data();
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Start);
  json Out{{"Index", Index},
           {"Offset", Slot.Position},
           {"Flags", Layout.Flags},
           {"Pending", (Layout.Flags & PROVISIONING_RECORD_PENDING) != 0},
           {"Scrambled", (Layout.Flags & PROVISIONING_RECORD_SCRAMBLED) != 0},
           {"BlockCount", Layout.BlockCount},
           {"EntryOffset", Layout.EntryOffset},
           {"Check", ProvisioningRecordCheckName(CheckProvisioningRecord(Start, Slot.Bytes))}};
  if (Layout.BlockCount < 1 || Layout.BlockCount > PROVISIONING_RECORD_MAX_BLOCKS || Layout.End > Slot.Bytes ||
      Layout.EntryOffset == 0) {
    Out["Entries"] = nullptr;  // the driver would not walk this record
    return Out;
  }
  // A consumed slot has its entry area cleared (to the end of the slot); decoding zeros would
  // only show noise for a scrambled one.
  if (!Out["Pending"].get<bool>() &&
      std::all_of(Start + Layout.EntryOffset, Start + Slot.Bytes, [](UINT8 Byte) { return Byte == 0; })) {
    Out["Cleared"] = true;
    Out["Entries"] = json::array();
    return Out;
  }
  Bytes Copy(Start, Start + Layout.End);
  UnscrambleEntryArea(Copy.data(), Layout);
  json Entries = json::array();
  uint64_t Position = Layout.EntryOffset;
  ProvisioningEntryRef Entry{};
  for (BOOLEAN More = FirstProvisioningEntry(Copy.data(), Layout, &Entry); More;
       More = NextProvisioningEntry(Copy.data(), Layout, &Entry)) {
    Entries.push_back(DescribeEntry(Copy.data(), Entry, Reveal));
    Position = static_cast<uint64_t>(Entry.Offset) + ProvisioningEntryStride(Entry.Length);
  }
  Out["Entries"] = Entries;
  Out["WalkEnd"] = WalkEnd(Copy.data(), Layout, Position);
  return Out;
}

// ---- Text ------------------------------------------------------------------------------------
std::string Plural(uint64_t Count, const char *One, const char *Many) {
  // Only a count of 1 takes the singular, so 0 gives the plural. Callers may put closing
  // punctuation into the words, as in "byte>" and "bytes>".
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// A hidden credential becomes its length, and an object holding nothing but Hex becomes the bare
// digits. Other values are printed as JSON, so texts keep their quotes and an object with more
// keys than Hex is shown whole.
std::string ValueText(const json &Entry) {
  const json &Value = Entry["Value"];
  if (Value.is_object() && Value.contains("Hidden")) return "<hidden, " + Plural(Value["Length"], "byte>", "bytes>");
  if (Value.is_object() && Value.size() == 1 && Value.contains("Hex")) return Value["Hex"].get<std::string>();
  return Value.dump();
}

std::string EntryLine(const json &Entry) {
  const std::string Id =
      std::to_string(Entry["Group"].get<uint32_t>()) + "." + std::to_string(Entry["Type"].get<uint32_t>());
  const std::string Name =
      Entry["Name"].is_null() ? "unrecognised " + Id : Entry["Name"].get<std::string>() + " (" + Id + ")";
  char Head[96];
  // The value starts at column 48: 2 + 5 + 2 + 32 + 1 + 4 + 2. A longer name shifts it, and
  // snprintf cuts the head at 95 characters. The value is appended afterwards, so its length has
  // no limit here.
  std::snprintf(Head, sizeof(Head), "  %5u  %-32s %4u  ", Entry["Offset"].get<uint32_t>(), Name.c_str(),
                Entry["Length"].get<uint32_t>());
  std::string Line = Head + ValueText(Entry);
  // Unrecognised has to be tested before Code, because such an entry carries both but has no Rule,
  // which the last branch reads. Its code is printed in hexadecimal, the code of a broken rule in
  // decimal.
  if (Entry.contains("Unrecognised")) {
    Line += "  -- the driver shows code " + Hex32(Entry["Code"]) + " and stops";
  } else if (Entry.contains("Ignored")) {
    Line += "  -- breaks its rule (" + Entry["Rule"].get<std::string>() + "): the driver skips it";
  } else if (Entry.contains("Code")) {
    Line += "  -- breaks its rule (" + Entry["Rule"].get<std::string>() + "): code " +
            std::to_string(Entry["Code"].get<uint32_t>());
  }
  return Line + "\n";
}

std::string WalkEndLine(const json &End) {
  const std::string Kind = End["Kind"];
  const std::string At = std::to_string(End["Offset"].get<uint64_t>());
  // The nine spaces bring the text under the name column of EntryLine (2 + 5 + 2).
  if (Kind == "Terminator") return "         end of the list (0/0/0 entry at offset " + At + ")\n";
  if (Kind == "RecordEnd") return "         end of the record\n";
  // The offset is right-aligned to five places like those of EntryLine: offset 64 gets three more
  // spaces. The min keeps the unsigned subtraction from wrapping when the offset has more than
  // five digits.
  return "  " + std::string(5 - std::min<size_t>(5, At.size()), ' ') + At + "  truncated entry " +
         std::to_string(End["Group"].get<uint32_t>()) + "." + std::to_string(End["Type"].get<uint32_t>()) +
         ", length " + std::to_string(End["Length"].get<uint32_t>()) + ": runs past the record end (" +
         std::to_string(End["RecordEnd"].get<uint32_t>()) + "); the walk ends here\n";
}

// People count records from 1 and the file counts slots from 0, so slot 0 is shown as "Record 1
// (slot 0".
std::string SlotText(const json &Slot, const json &Header) {
  const uint32_t Index = Slot["Index"];
  std::string Text = "Record " + std::to_string(Index + 1) + " (slot " + std::to_string(Index) + ", offset " +
                     std::to_string(Slot["Offset"].get<uint64_t>()) +
                     "): " + (Slot["Pending"].get<bool>() ? "pending" : "consumed") + ", " +
                     (Slot["Scrambled"].get<bool>() ? "scrambled" : "plain") + ", " +
                     Plural(Slot["BlockCount"], "block", "blocks") + ", entries from offset " +
                     std::to_string(Slot["EntryOffset"].get<uint32_t>());
  // NextRecord is null unless the header check passed, so a file the driver does not take has no
  // slot marked as next.
  if (!Header["NextRecord"].is_null() && Header["NextRecord"] == Index) Text += "  <- next";
  Text += "\n";
  if (Slot["Check"] != "valid") Text += "  record check: " + Slot["Check"].get<std::string>() + "\n";
  // Both early returns are needed: the models of unread and cleared slots have no WalkEnd, which
  // the last line reads.
  if (Slot["Entries"].is_null()) return Text + "  (entries not read)\n";
  if (Slot.contains("Cleared")) return Text + "  (entry area cleared)\n";
  for (const json &Entry : Slot["Entries"]) Text += EntryLine(Entry);
  return Text + WalkEndLine(Slot["WalkEnd"]);
}

// The file's size and header, the first lines of show.
std::string HeadText(const json &Model) {
  const json &Header = Model["Header"];
  std::string Text = "File: " + Plural(Model["Size"], "byte", "bytes") + "\n";
  if (!Header.contains("FormatGuid")) {
    return Text + "Header: too short to hold the header fields; the driver does not take this file (" +
           Header["Check"].get<std::string>() + ")\n";
  }
  Text += "Header: format " +
          (Header["Format"].is_null() ? std::string("unknown") : Header["Format"].get<std::string>()) + ", " +
          Header["FormatGuid"].get<std::string>() + ", version " +
          std::to_string(Header["MajorVersion"].get<uint32_t>()) + "." +
          std::to_string(Header["MinorVersion"].get<uint32_t>()) + "\n";
  char Flags[8];
  std::snprintf(Flags, sizeof(Flags), "0x%02X", Header["FileFlags"].get<uint32_t>());
  Text += std::string("  flags ") + Flags;
  if (Header["KeepRecords"].get<bool>()) {
    Text += Header["KeepRecordsHonoured"].get<bool>() ? ": KeepRecords (records are never consumed)"
                                                      : ": KeepRecords (no effect in a version 1 file)";
  }
  Text += "\n  " + Plural(Header["HeaderBlockCount"], "header block", "header blocks") + ", " +
          Plural(Header["RecordCount"], "record", "records") + " in slots of " +
          Plural(Header["RecordBlockCount"], "block", "blocks") + ", " +
          std::to_string(Header["ConsumedRecordCount"].get<uint32_t>()) + " consumed\n";
  if (Header["Valid"].get<bool>()) {
    const uint32_t Next = Header["NextRecord"];
    Text += "  next: record " + std::to_string(Next + 1) + " (slot " + std::to_string(Next) + ")\n";
  } else {
    Text += "  the driver does not take this file: " + Header["Check"].get<std::string>() + "\n";
  }
  return Text;
}

std::string OutsideText(uint64_t Missing) {
  return Plural(Missing, "slot lies", "slots lie") + " beyond the end of the file\n";
}

}  // namespace

// The lines of a dump(2) of a value that sits Depth levels deep in an object.
std::string IndentedJson(const json &Value, size_t Depth) {
  const std::string Pad(2 * Depth, ' ');
  const std::string Text = Value.dump(2);
  std::string Out;
  size_t Start = 0;
  for (size_t End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1)
    Out += Text.substr(Start, End + 1 - Start) + Pad;
  return Out + Text.substr(Start);
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  // The text is 38 characters long, so it fits with its terminating zero. The first three fields
  // are printed as numbers, Data4 byte by byte in stored order.
  std::snprintf(Text, sizeof(Text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string FormatName(const EFI_GUID &Guid, uint8_t Major, uint8_t Minor) {
  if (FindProvisioningFormat(Guid, Major, Minor) < 0) return "";
  return std::to_string(Major) + "." + std::to_string(Minor);
}

uint64_t DescribeFileInParts(const FileView &File, bool Reveal, const std::function<void(const json &)> &Head,
                             const std::function<void(const json &)> &Each) {
  json Model{{"Size", File.Size()}};
  Bytes Header = File.Header();
  ProvisioningSlot Next{};
  const ProvisioningHeaderCheck Check = CheckProvisioningHeader(Header.data(), File.Size(), &Next);
  json HeaderModel{{"Check", ProvisioningHeaderCheckName(Check)}, {"Valid", Check == ProvisioningHeaderCheck::Valid}};
  if (File.Size() < HEADER_FIELDS_END) {
    Model["Header"] = HeaderModel;
    Head(Model);
    return 0;
  }
  const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Header.data());
  const std::string Format = FormatName(Fields.FormatGuid, Fields.MajorVersion, Fields.MinorVersion);
  HeaderModel["Format"] = Format.empty() ? json(nullptr) : json(Format);
  HeaderModel["FormatGuid"] = GuidText(Fields.FormatGuid);
  HeaderModel["MajorVersion"] = Fields.MajorVersion;
  HeaderModel["MinorVersion"] = Fields.MinorVersion;
  HeaderModel["FileFlags"] = Fields.FileFlags;
  HeaderModel["KeepRecords"] = (Fields.FileFlags & PROVISIONING_FILE_KEEP_RECORDS) != 0;
  HeaderModel["KeepRecordsHonoured"] = ProvisioningKeepsRecords(Fields) != 0;
  HeaderModel["HeaderBlockCount"] = Fields.HeaderBlockCount;
  HeaderModel["RecordCount"] = Fields.RecordCount;
  HeaderModel["ConsumedRecordCount"] = Fields.ConsumedRecordCount;
  HeaderModel["RecordBlockCount"] = Fields.RecordBlockCount;
  HeaderModel["NextRecord"] =
      Check == ProvisioningHeaderCheck::Valid ? json(Fields.ConsumedRecordCount) : json(nullptr);
  Model["Header"] = HeaderModel;
  Head(Model);

  // Every slot that lies wholly inside the file, whatever the header check says, one at a time.
  if (Fields.RecordBlockCount == 0) return 0;
  for (UINT32 Index = 0; Index < Fields.RecordCount; ++Index) {
    const ProvisioningSlot Slot = ProvisioningSlotAt(Fields, Index);
    if (Slot.Position + Slot.Bytes > File.Size()) return Fields.RecordCount - Index;
    Each(DescribeSlot(File, Fields, Index, Reveal));
  }
  return 0;
}

json DescribeFile(const Bytes &File, bool Reveal) {
  json Model, Slots = json::array();
  const uint64_t Missing = DescribeFileInParts(
      BufferView(File), Reveal, [&](const json &Head) { Model = Head; },
      [&](const json &Slot) { Slots.push_back(Slot); });
  Model["Slots"] = std::move(Slots);
  if (Missing > 0) Model["SlotsOutsideFile"] = Missing;
  return Model;
}

std::string RenderDescription(const json &Model) {
  std::string Text = HeadText(Model);
  if (!Model["Header"].contains("FormatGuid")) return Text;
  for (const json &Slot : Model["Slots"]) Text += SlotText(Slot, Model["Header"]);
  if (Model.contains("SlotsOutsideFile")) Text += OutsideText(Model["SlotsOutsideFile"]);
  return Text;
}

void WriteDescription(const FileView &File, bool Reveal, bool Json,
                      const std::function<void(const std::string &)> &Out) {
  json Header;
  size_t Count = 0;
  const uint64_t Missing = DescribeFileInParts(
      File, Reveal,
      [&](const json &Head) {
        Header = Head["Header"];
        Out(Json ? "{\n  \"Size\": " + Head["Size"].dump() + ",\n  \"Header\": " + IndentedJson(Header, 1) +
                       ",\n  \"Slots\": ["
                 : HeadText(Head));
      },
      [&](const json &Slot) {
        Out(Json ? std::string(Count++ == 0 ? "\n    " : ",\n    ") + IndentedJson(Slot, 2) : SlotText(Slot, Header));
      });
  if (Json) {
    Out(std::string(Count > 0 ? "\n  ]" : "]") +
        (Missing > 0 ? ",\n  \"SlotsOutsideFile\": " + std::to_string(Missing) : std::string()) + "\n}\n");
  } else if (Missing > 0) {
    Out(OutsideText(Missing));
  }
}

}  // namespace provtool
