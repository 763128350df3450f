// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fleet expansion: the machine list (CSV or JSON) over the template's record.
#include "Fleet.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "EntryValues.h"
#include "JsonReader.h"
#include "ProvtoolBytes.h"

namespace provtool {

namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &Message) { throw DescriptionError(Message); }
[[noreturn]] void FailList(const std::string &Message) { throw FleetListError(Message); }

constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// RFC 4180: fields separated by commas, optionally in double quotes (a quote inside doubled),
// rows ended by LF or CRLF, blank lines skipped. Read one row at a time; each row keeps the
// line it starts on, for messages.
struct CsvRow {
  size_t Line = 0;
  std::vector<std::string> Cells;
};

class CsvReader {
 public:
  CsvReader(const std::string &Text, const std::string &Name) : mText(Text), mName(Name) {
    // Spreadsheet programs save UTF-8 with a byte-order mark.
    if (mText.compare(0, 3, BYTE_ORDER_MARK) == 0) mAt = 3;
  }

  bool Next(CsvRow &Row) {
    for (;;) {
      if (mAt >= mText.size()) return false;
      Row.Line = mLine;
      Row.Cells.clear();
      std::string Cell;
      bool Quoted = false, Started = false;
      for (;;) {
        if (mAt >= mText.size()) {
          if (Quoted) FailList(mName + ": line " + std::to_string(Row.Line) + ": a quoted cell is not closed");
          break;
        }
        const char C = mText[mAt++];
        if (Quoted) {
          if (C == '"' && mAt < mText.size() && mText[mAt] == '"') {
            Cell.push_back('"');
            ++mAt;
          } else if (C == '"') {
            Quoted = false;
          } else {
            if (C == '\n') ++mLine;
            Cell.push_back(C);
          }
          continue;
        }
        if (C == '"' && Cell.empty()) {
          Quoted = Started = true;
        } else if (C == ',') {
          Row.Cells.push_back(std::move(Cell));
          Cell.clear();
          Started = true;
        } else if (C == '\n' || (C == '\r' && mAt < mText.size() && mText[mAt] == '\n')) {
          if (C == '\r') ++mAt;
          ++mLine;
          break;
        } else {
          Cell.push_back(C);
          Started = true;
        }
      }
      const bool Blank = Row.Cells.empty() && Cell.empty() && !Started;
      Row.Cells.push_back(std::move(Cell));
      if (!Blank) return true;
    }
  }

 private:
  const std::string &mText;
  const std::string &mName;
  size_t mAt = 0;
  size_t mLine = 1;
};

bool AllDigits(const std::string &Text) {
  return !Text.empty() &&
         std::all_of(Text.begin(), Text.end(), [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
}

// A CSV cell in the value form of its entry.
json CellValue(const ProvisioningEntryRule &Rule, const std::string &Cell, const std::string &Where) {
  switch (ValueFormOf(Rule)) {
    case ValueForm::Text: return Cell;
    case ValueForm::Number:
      if (Cell == "true" || Cell == "false") return Cell == "true";
      if (const std::optional<uint64_t> Number = mbsim::ParseUnsigned(Cell)) return *Number;
      // Digits beyond 64 bits stay a number, which the entry's check calls too large.
      if (AllDigits(Cell)) return std::strtod(Cell.c_str(), nullptr);
      return Cell;
    case ValueForm::Structured: try { return mbsim::ParseJsonText(Cell, "");
      } catch (const mbsim::ScenarioError &Error) {
        FailList(Where + ": " + Rule.Name() + " takes its value as JSON in the cell: " + Error.Reason());
      }
  }
  return Cell;
}

// A value's text for a message: the cell as it stands, or the JSON value, shortened.
std::string Shown(const std::string &Text) {
  std::string Out = "\"";
  for (const char C : Text.size() > 60 ? Text.substr(0, 57) + "..." : Text) {
    if (C == '"' || C == '\\') Out.push_back('\\');
    Out.push_back(C);
  }
  return Out + "\"";
}

// "wrong type: expected a number 0 to 65535, got a string" says nothing to someone who typed a
// cell: everything in a CSV file is a string.
std::string CellReason(std::string Reason) {
  const std::string Prefix = "wrong type: ", Suffix = ", got a string";
  if (Reason.compare(0, Prefix.size(), Prefix) == 0) Reason.erase(0, Prefix.size());
  if (Reason.size() >= Suffix.size() && Reason.compare(Reason.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
    Reason.erase(Reason.size() - Suffix.size());
  return Reason;
}

const ProvisioningEntryRule *ColumnRule(const std::string &Name, const std::string &Where) {
  if (Name == "Scrambled") return nullptr;
  if (const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(Name.c_str())) return Rule;
  std::vector<const char *> Names{"Scrambled"};
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) Names.push_back(Rule.Name());
  FailList(Where + ": " + mbsim::UnknownKeyText(Name, Names));
}

size_t CountOf(const RecordSpec &Record, const ProvisioningEntryRule *Rule) {
  return static_cast<size_t>(std::count_if(Record.Entries.begin(), Record.Entries.end(),
                                           [&](const EntrySpec &Entry) { return Entry.Rule == Rule; }));
}

// The host's name as the driver composes it from the last HostName and DomainName, for the
// check that no two machines share one (letter case ignored, as in DNS).
std::optional<std::string> HostKey(const RecordSpec &Record, std::string &Shown) {
  const Bytes *Host = nullptr, *Domain = nullptr;
  for (const EntrySpec &Entry : Record.Entries) {
    const UINT32 Key = ProvisioningEntryKey(Entry.Rule->Group, Entry.Rule->Type);
    if (Key == PROVISIONING_HOST_NAME) Host = &Entry.Value;
    if (Key == PROVISIONING_DOMAIN_NAME) Domain = &Entry.Value;
  }
  if (Host == nullptr || Host->empty()) return std::nullopt;
  Shown.assign(Host->begin(), Host->end());
  if (Domain != nullptr && !Domain->empty()) Shown += "." + std::string(Domain->begin(), Domain->end());
  std::string Key = Shown;
  std::transform(Key.begin(), Key.end(), Key.begin(),
                 [](char C) { return std::tolower(static_cast<unsigned char>(C)); });
  return Key;
}

}  // namespace

struct Fleet::Machine {
  std::string Where;  // "machines.csv: line 8 (machine 7)", "machines.json: $[6]"
  std::string Place;  // "line 8", "$[6]": where it is, for a message that names two machines
  struct Value {
    std::string Column;
    const ProvisioningEntryRule *Rule;  // nullptr: Scrambled
    json Given;
    std::string Where;  // "machines.csv: line 8, column 2 (WordSetting)", "machines.json: $[6].WordSetting"
    std::string Text;   // the value as written, for messages
    bool Cell;          // a CSV cell (text), not a JSON value
  };
  std::vector<Value> Values;
};

Fleet::Fleet(const json &Template, const SecretInputs &Inputs) : mInputs(Inputs) {
  if (!Template.is_object() || !Template.contains("Records") || !Template["Records"].is_array() ||
      Template["Records"].size() != 1) {
    Fail(
        "template: expected \"Records\" with exactly one record, with \"Entries\": the pattern of every machine's "
        "record");
  }
  mTemplate = ParseDescription(Template, Inputs, false);
  // A machine's credential comes from the list's text or the environment: one asked on a
  // terminal for every machine would not be a fleet.
  mInputs.StandardInputLine = [](const std::string &, bool) -> std::optional<Bytes> {
    Fail("a machine's credential cannot come from {\"stdin\": true}; put it in the template or use {\"env\": NAME}");
  };
}

template <typename Visit>
void Fleet::ForEachMachine(const std::string &ListText, const std::string &ListName, Visit &&Each) const {
  const RecordSpec &Pattern = mTemplate.Records[0];
  auto CheckColumn = [&](const std::string &Name, const std::string &Where) {
    const ProvisioningEntryRule *Rule = ColumnRule(Name, Where);
    if (Rule != nullptr && CountOf(Pattern, Rule) > 1)
      FailList(Where + ": the template's record has " + Name + " more than once; the list cannot say which");
    return Rule;
  };
  size_t Count = 0;
  auto Counted = [&](const std::string &Where) {
    if (++Count > MAX_FLEET_MACHINES)
      FailList(Where + ": more than " + std::to_string(MAX_FLEET_MACHINES) + " machines in " + ListName);
  };
  size_t First = ListText.compare(0, 3, BYTE_ORDER_MARK) == 0 ? 3 : 0;
  First = ListText.find_first_not_of(" \t\r\n", First);
  if (First != std::string::npos && ListText[First] == '[') {
    json List;
    try {
      List = mbsim::ParseJsonText(ListText, "");
    } catch (const mbsim::ScenarioError &Error) {
      FailList(ListName + ": " + (Error.Path().empty() ? "" : Error.Path() + ": ") + Error.Reason());
    }
    for (size_t Index = 0; Index < List.size(); ++Index) {
      Machine Values;
      Values.Place = "$[" + std::to_string(Index) + "]";
      Values.Where = ListName + ": " + Values.Place;
      Counted(Values.Where);
      if (!List[Index].is_object()) FailList(Values.Where + ": expected an object of entry names and values");
      for (const auto &Item : List[Index].items()) {
        if (Item.key() == "comment") continue;
        const std::string Where = Values.Where + "." + Item.key();
        const ProvisioningEntryRule *Rule = CheckColumn(Item.key(), Where);
        std::string Text = Item.value().dump();
        if (Text.size() > 60) Text = Text.substr(0, 57) + "...";
        Values.Values.push_back({Item.key(), Rule, Item.value(), Where, std::move(Text), false});
      }
      Each(std::move(Values));
    }
    if (Count == 0) FailList(ListName + ": no machines");
    return;
  }
  CsvReader Reader(ListText, ListName);
  CsvRow Header;
  if (!Reader.Next(Header))
    FailList(ListName + ": empty; expected a header row of entry names, then one row per machine");
  std::vector<const ProvisioningEntryRule *> Rules;
  for (size_t Column = 0; Column < Header.Cells.size(); ++Column) {
    const std::string Where =
        ListName + ": line " + std::to_string(Header.Line) + ", column " + std::to_string(Column + 1);
    for (size_t Before = 0; Before < Column; ++Before) {
      if (Header.Cells[Before] == Header.Cells[Column])
        FailList(Where + ": the column \"" + Header.Cells[Column] + "\" is given twice (columns " +
                 std::to_string(Before + 1) + " and " + std::to_string(Column + 1) + ")");
    }
    Rules.push_back(CheckColumn(Header.Cells[Column], Where));
  }
  CsvRow Row;
  while (Reader.Next(Row)) {
    Machine Values;
    Values.Place = "line " + std::to_string(Row.Line);
    Values.Where = ListName + ": " + Values.Place + " (machine " + std::to_string(Count + 1) + ")";
    Counted(Values.Where);
    if (Row.Cells.size() != Header.Cells.size()) {
      FailList(Values.Where + ": " + std::to_string(Row.Cells.size()) + " cells, but the header names " +
               std::to_string(Header.Cells.size()) + " columns");
    }
    for (size_t Column = 0; Column < Header.Cells.size(); ++Column) {
      std::string &Cell = Row.Cells[Column];
      if (Cell.empty()) continue;
      const std::string Where = ListName + ": line " + std::to_string(Row.Line) + ", column " +
                                std::to_string(Column + 1) + " (" + Header.Cells[Column] + ")";
      json Given = Rules[Column] != nullptr ? CellValue(*Rules[Column], Cell, Where) : json(Cell);
      Values.Values.push_back({Header.Cells[Column], Rules[Column], std::move(Given), Where, Cell, true});
    }
    Each(std::move(Values));
  }
  if (Count == 0) FailList(ListName + ": no machines");
}

RecordSpec Fleet::MakeRecord(const Machine &Values) const {
  RecordSpec Record = mTemplate.Records[0];
  for (const Machine::Value &Value : Values.Values) {
    if (Value.Rule == nullptr) {
      const json Flag =
          Value.Cell && (Value.Text == "true" || Value.Text == "false") ? json(Value.Text == "true") : Value.Given;
      if (!Flag.is_boolean())
        FailList(Value.Where + ": " + (Value.Cell ? Shown(Value.Text) : Value.Text) + ": expected true or false");
      Record.Scrambled = Flag.get<bool>();
      continue;
    }
    EntrySpec Entry{Value.Rule, {}};
    try {
      Entry.Value = EncodeEntryValue(*Value.Rule, Value.Given, mInputs, Value.Column + " of " + Values.Where);
    } catch (const DescriptionError &Error) {
      // A credential's text is never shown, also when it breaks its rule.
      const std::string Text = IsCredentialEntry(*Value.Rule) ? ""
                               : Value.Cell                   ? Shown(Value.Text) + ": "
                                                              : Value.Text + ": ";
      FailList(Value.Where + ": " + Text + (Value.Cell ? CellReason(Error.what()) : std::string(Error.what())));
    }
    auto Found = std::find_if(Record.Entries.begin(), Record.Entries.end(),
                              [&](const EntrySpec &Old) { return Old.Rule == Value.Rule; });
    if (Found != Record.Entries.end())
      *Found = std::move(Entry);
    else
      Record.Entries.push_back(std::move(Entry));
  }
  try {
    CheckRecord(Record, Values.Where, mTemplate.SlotBlocks);
  } catch (const FleetListError &) {
    throw;
  } catch (const DescriptionError &Error) {
    FailList(Error.what());
  }
  return Record;
}

void Fleet::Check(const std::string &ListText, const std::string &ListName) {
  struct Host {
    std::string Place;
  };
  std::map<std::string, Host> Hosts;
  uint32_t Count = 0;
  uint32_t Largest = 1;
  ForEachMachine(ListText, ListName, [&](Machine &&Values) {
    const RecordSpec Record = MakeRecord(Values);
    ++Count;
    Largest = std::max(Largest, RecordBlocksNeeded(Record));
    std::string Name;
    if (const std::optional<std::string> Key = HostKey(Record, Name)) {
      const auto [It, New] = Hosts.emplace(*Key, Host{Values.Place});
      if (!New) {
        const bool Lines = Values.Place.compare(0, 5, "line ") == 0;
        FailList(Values.Where + ": the host name " + Shown(Name) + " is given twice (" +
                 (Lines ? "lines " + It->second.Place.substr(5) + " and " + Values.Place.substr(5)
                        : "machines " + It->second.Place + " and " + Values.Place) +
                 ")");
      }
    }
  });
  mRecordCount = Count;
  mSlotBlocks = mTemplate.SlotBlocks.value_or(Largest);
  mListText = ListText;
  mListName = ListName;
}

uint64_t Fleet::FileSize() const {
  return PROVISIONING_HEADER_SIZE + static_cast<uint64_t>(mRecordCount) * mSlotBlocks * PROVISIONING_BLOCK_SIZE;
}

void Fleet::Write(const toolio::ByteSink &Sink) const {
  const Bytes Header = BuildProvisioningHeader(mTemplate, mRecordCount, mSlotBlocks);
  if (!Sink(Header.data(), Header.size())) return;
  Bytes Slot;
  bool Writing = true;
  ForEachMachine(mListText, mListName, [&](Machine &&Values) {
    if (!Writing) return;
    BuildProvisioningSlot(MakeRecord(Values), mSlotBlocks, Slot);
    Writing = Sink(Slot.data(), Slot.size());
  });
}

}  // namespace provtool
