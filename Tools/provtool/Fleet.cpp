// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fleet expansion: the machine list (CSV or JSON) over the template's record.
#include "Fleet.h"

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

// RFC 4180: fields separated by commas, optionally in double quotes (a quote inside doubled),
// rows ended by LF or CRLF. Each row keeps the line it starts on, for messages.
struct CsvRow {
  size_t Line;
  std::vector<std::string> Cells;
};

// Reads one character at a time, with Quoted telling whether commas and line ends are data.
// CellStarted tells an empty cell that was written from nothing at all, and Line also counts the
// line feeds inside quotes.
std::vector<CsvRow> ParseCsv(const std::string &Text, const std::string &ListName) {
  std::vector<CsvRow> Rows;
  CsvRow Row{1, {}};
  std::string Cell;
  bool Quoted = false, CellStarted = false;
  size_t Line = 1;
  auto EndRow = [&] {
    Row.Cells.push_back(Cell);
    // A blank line is dropped, but a line holding only "" is a row with one empty cell, since its
    // quote set CellStarted.
    const bool Blank = Row.Cells.size() == 1 && Row.Cells[0].empty() && !CellStarted;
    if (!Blank) Rows.push_back(std::move(Row));
    Row = CsvRow{Line, {}};
    Cell.clear();
    CellStarted = false;
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (Quoted) {
      if (C == '"' && I + 1 < Text.size() && Text[I + 1] == '"') {
        Cell.push_back('"');
        ++I;
      } else if (C == '"') {
        Quoted = false;
      } else {
        if (C == '\n') ++Line;
        Cell.push_back(C);
      }
      continue;
    }
    // A quote opens a quoted cell only while the cell has no text; in a"b it is an ordinary
    // character.
    if (C == '"' && Cell.empty()) {
      Quoted = CellStarted = true;
    } else if (C == ',') {
      Row.Cells.push_back(Cell);
      Cell.clear();
      CellStarted = true;
    } else if (C == '\n' || (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')) {
      if (C == '\r') ++I;
      ++Line;
      EndRow();
    } else {
      Cell.push_back(C);
      CellStarted = true;
    }
  }
  if (Quoted) Fail(ListName + ": line " + std::to_string(Row.Line) + ": a quoted cell is not closed");
  // Ends a last row that has no line end. After a final line end nothing is pending, so no extra
  // row appears.
  if (!Cell.empty() || CellStarted || !Row.Cells.empty()) EndRow();
  return Rows;
}

bool AllDigits(const std::string &Text) {
  return !Text.empty() &&
         std::all_of(Text.begin(), Text.end(), [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
}

// A CSV cell in the value form of its entry.
json CellValue(const ProvisioningEntryRule &Rule, const std::string &Cell, const std::string &Where) {
  switch (ValueFormOf(Rule)) {
    case ValueForm::Text: return Cell;
    case ValueForm::Number:
      // For a Number entry "true" becomes a boolean, "12" the number 12, and "abc" stays text for
      // the later check of the value.
      if (Cell == "true" || Cell == "false") return Cell == "true";
      if (const std::optional<uint64_t> Number = mbsim::ParseUnsigned(Cell)) return *Number;
      // Digits beyond 64 bits stay a number, which the entry's check calls too large.
      if (AllDigits(Cell)) return std::strtod(Cell.c_str(), nullptr);
      return Cell;
    case ValueForm::Structured: try { return mbsim::ParseJsonText(Cell, "");
      } catch (const mbsim::ScenarioError &Error) {
        Fail(Where + ": " + Rule.Name + " takes its value as JSON in the cell: " + Error.Reason());
      }
  }
  return Cell;
}

// Sets one value of the machine's record: the entry of that name, or a new one at the end.
void SetValue(json &Record, const std::string &Name, json Value, const std::string &Where) {
  if (Name == "Scrambled") {
    // CSV cells arrive here as text, so the two boolean words are converted; any other value is
    // stored unchanged.
    if (Value.is_string() && (Value == "true" || Value == "false")) Value = Value == "true";
    Record["Scrambled"] = std::move(Value);
    return;
  }
  // ExpandFleet has checked that Entries is an array. The search goes on after a match to catch a
  // repeated name. Replacing in place keeps the template's order: with entries A and B, setting B
  // changes the second and setting C adds a third.
  json &Entries = Record["Entries"];
  json *Found = nullptr;
  for (json &Entry : Entries) {
    if (!Entry.is_object() || !Entry.contains(Name)) continue;
    if (Found != nullptr)
      Fail(Where + ": the template's record has " + Name + " more than once; the list cannot say which");
    Found = &Entry[Name];
  }
  if (Found != nullptr)
    *Found = std::move(Value);
  else
    Entries.push_back(json{{Name, std::move(Value)}});
}

// A null result means Scrambled, which is set on the record itself and needs no rule here. An
// unknown name throws instead.
const ProvisioningEntryRule *ColumnRule(const std::string &Name, const std::string &Where) {
  if (Name == "Scrambled") return nullptr;
  if (const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(Name.c_str())) return Rule;
  std::vector<const char *> Names{"Scrambled"};
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) Names.push_back(Rule.Name);
  Fail(Where + ": " + mbsim::UnknownKeyText(Name, Names));
}

}  // namespace

json ExpandFleet(const json &Template, const std::string &ListText, const std::string &ListName) {
  // The order of the tests matters: operator[] on const JSON must not be given a missing key or
  // index, so each contains, type or size test comes before the access that relies on it.
  if (!Template.is_object() || !Template.contains("Records") || !Template["Records"].is_array() ||
      Template["Records"].size() != 1 || !Template["Records"][0].is_object() ||
      !Template["Records"][0].contains("Entries") || !Template["Records"][0]["Entries"].is_array()) {
    Fail(
        "template: expected \"Records\" with exactly one record, with \"Entries\": the pattern of every machine's "
        "record");
  }
  const json &Pattern = Template["Records"][0];
  json Records = json::array();
  const size_t First = ListText.find_first_not_of(" \t\r\n");
  // A list whose first non-blank character is [ is read as JSON; everything else, empty text
  // included, is read as CSV.
  if (First != std::string::npos && ListText[First] == '[') {
    json List;
    try {
      List = mbsim::ParseJsonText(ListText, "");
    } catch (const mbsim::ScenarioError &Error) {
      Fail(ListName + ": " + (Error.Path().empty() ? "" : Error.Path() + ": ") + Error.Reason());
    }
    if (List.size() > MAX_FLEET_MACHINES)
      Fail(ListName + ": more than " + std::to_string(MAX_FLEET_MACHINES) + " machines");
    for (size_t Index = 0; Index < List.size(); ++Index) {
      const std::string Where = ListName + ": machine " + std::to_string(Index + 1);
      if (!List[Index].is_object()) Fail(Where + ": expected an object of entry names and values");
      // Each machine starts from a fresh copy of the pattern, so values do not carry over from one
      // machine to the next.
      json Record = Pattern;
      for (const auto &Item : List[Index].items()) {
        if (Item.key() == "comment") continue;
        // Called for its check alone: an unknown name throws. The values already have JSON types,
        // so the rule is not needed to convert them.
        ColumnRule(Item.key(), Where);
        SetValue(Record, Item.key(), Item.value(), Where);
      }
      Records.push_back(std::move(Record));
    }
  } else {
    const std::vector<CsvRow> Rows = ParseCsv(ListText, ListName);
    if (Rows.empty()) Fail(ListName + ": empty; expected a header row of entry names, then one row per machine");
    // Rows is not empty here, so taking off the header row cannot wrap below zero.
    if (Rows.size() - 1 > MAX_FLEET_MACHINES)
      Fail(ListName + ": more than " + std::to_string(MAX_FLEET_MACHINES) + " machines");
    const std::vector<std::string> &Header = Rows[0].Cells;
    std::vector<const ProvisioningEntryRule *> Rules;
    for (size_t Column = 0; Column < Header.size(); ++Column) {
      const std::string Where = ListName + ": line 1, column " + std::to_string(Column + 1);
      for (size_t Before = 0; Before < Column; ++Before) {
        if (Header[Before] == Header[Column]) Fail(Where + ": the column \"" + Header[Column] + "\" is given twice");
      }
      Rules.push_back(ColumnRule(Header[Column], Where));
    }
    for (size_t Index = 1; Index < Rows.size(); ++Index) {
      const CsvRow &Row = Rows[Index];
      const std::string Where =
          ListName + ": line " + std::to_string(Row.Line) + " (machine " + std::to_string(Index) + ")";
      if (Row.Cells.size() != Header.size()) {
        Fail(Where + ": " + std::to_string(Row.Cells.size()) + " cells, but the header names " +
             std::to_string(Header.size()) + " columns");
      }
      json Record = Pattern;
      for (size_t Column = 0; Column < Header.size(); ++Column) {
        // An empty cell, written as "" or as nothing, keeps the template's value, so a CSV list
        // cannot set an entry to empty text.
        if (Row.Cells[Column].empty()) continue;
        const json Value =
            Rules[Column] != nullptr ? CellValue(*Rules[Column], Row.Cells[Column], Where) : json(Row.Cells[Column]);
        SetValue(Record, Header[Column], Value, Where);
      }
      Records.push_back(std::move(Record));
    }
  }
  // Reached with a JSON list of [] or a CSV list that has only its header row.
  if (Records.empty()) Fail(ListName + ": no machines");
  // Copying the whole template keeps its other top-level members; only Records is replaced.
  json Out = Template;
  Out["Records"] = std::move(Records);
  return Out;
}

}  // namespace provtool
