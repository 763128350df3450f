// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fleets: one record per machine, made from a template description (whose one record is the
// pattern) and a list of per-machine values, in the order of the list.
//
//   CSV:  HostName,WordSetting          JSON: [{"HostName": "ws-0001", "WordSetting": 7},
//         ws-0001,7                            {"HostName": "ws-0002"}]
//         ws-0002,
//
// A column (a key) names an entry of the catalogue, or "Scrambled": its value replaces that
// entry in the record, or is added at the end of the entries when the template has none. An
// empty CSV cell, or a key left out, keeps the template's value. A CSV cell is read as the
// entry's value form (numbers for numbers, true/false for flags, text for texts); a cell of a
// structured entry (HashToAdd, WiredIpv4Parameters, Ipv6Config) holds its JSON.
//
// The template is checked once, before the list is read; then every machine's record is made
// and checked, one at a time, and dropped; the file is written in a second pass over the list,
// record by record, so that memory does not grow with the template times the machines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "Description.h"
#include "SafeFiles.h"

namespace provtool {

// Most machines in one list: each record takes a slot of at least one block.
constexpr size_t MAX_FLEET_MACHINES = 100000;

// An error in the machine list: its message names the list, the line and column (CSV) or the
// JSON path, and the value, never a credential's text.
struct FleetListError : DescriptionError {
  using DescriptionError::DescriptionError;
};

class Fleet {
 public:
  // Checks the template: a description with exactly one record, every value by its rule (the
  // rules of a record as a whole are checked on each machine's record). Throws DescriptionError.
  Fleet(const nlohmann::ordered_json &Template, const SecretInputs &Inputs);

  // Reads the list (a text that starts with "[" is JSON, any other CSV, a UTF-8 byte-order
  // mark skipped) and checks every machine's record, host names given twice included. Throws
  // FleetListError.
  void Check(const std::string &ListText, const std::string &ListName);

  uint32_t RecordCount() const { return mRecordCount; }
  uint32_t SlotBlocks() const { return mSlotBlocks; }
  uint64_t FileSize() const;

  // The file, header then one slot at a time (after Check, with the same list).
  void Write(const toolio::ByteSink &Sink) const;

 private:
  struct Machine;
  template <typename Visit>
  void ForEachMachine(const std::string &ListText, const std::string &ListName, Visit &&Each) const;
  RecordSpec MakeRecord(const Machine &Values) const;

  FileSpec mTemplate;
  SecretInputs mInputs;  // for the list's values: {"stdin": true} is refused there
  std::string mListText, mListName;
  uint32_t mRecordCount = 0;
  uint32_t mSlotBlocks = 1;
};

}  // namespace provtool
