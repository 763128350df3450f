// SPDX-License-Identifier: BSD-2-Clause-Patent
// A description of a provisioning file (JSON) and the file made from it.
//
//   {
//     "Format": "2.0",               // "1.0", "2.0", "2.1", "3.0" or "4.0"
//     "KeepRecords": false,          // records are never consumed (format 2.0 and later)
//     "SlotBlocks": "smallest",      // slot size in 512-byte blocks, 1 to 10, or "smallest"
//     "Records": [
//       {"Scrambled": true,
//        "Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}},
//                    {"WordSetting": 4660}]}
//     ]
//   }
//
// Each entry is an object with one key, a name of the driver's entry catalogue; entries keep
// their order. docs/provtool.md lists every value form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EntryValues.h"
#include "Provisioning/ProvisioningFormat.h"
#include "ProvtoolBytes.h"

namespace provtool {

struct EntrySpec {
  const ProvisioningEntryRule *Rule;
  Bytes Value;
};

struct RecordSpec {
  bool Scrambled = false;
  std::vector<EntrySpec> Entries;
};

struct FileSpec {
  uint32_t FormatRow = 0;  // index into gProvisioningFormats
  bool KeepRecords = false;
  std::optional<uint16_t> SlotBlocks;  // none: the smallest that holds every record
  std::vector<RecordSpec> Records;
};

// Entry area offset of every record the tool writes: right after the record header.
constexpr uint16_t TOOL_ENTRY_OFFSET = PROVISIONING_RECORD_HEADER_SIZE;

// Bounds on the inputs: a provisioning file, and a description or machine list.
constexpr uint64_t MAX_FILE_SIZE = 64ull << 20;
constexpr uint64_t MAX_DESCRIPTION_SIZE = 16ull << 20;

// Reads and checks a description. Throws DescriptionError with one message naming the record,
// the entry and the rule broken, at the first violation.
// WholeRecords false: only each value's own rule is checked, not those of a record as a whole
// (a fleet's template, whose record the machine list completes).
FileSpec ParseDescription(const nlohmann::ordered_json &Description, const SecretInputs &Inputs,
                          bool WholeRecords = true);
// The rules of a record as a whole: CurrentCredential present, entries the driver takes once,
// at most three hashes, the FQDN's room, a port with a server name, and its size in blocks.
// Name starts each message ("record 3", "machines.csv: line 4 (machine 3)").
void CheckRecord(const RecordSpec &Record, const std::string &Name, std::optional<uint16_t> SlotBlocks);
// The same from JSON text; a syntax error is a DescriptionError too.
FileSpec ParseDescriptionText(const std::string &Text, const SecretInputs &Inputs);
// JSON text through the tools' checked parser (repeated keys, depth and size refused), with
// errors as DescriptionError.
nlohmann::ordered_json ParseDescriptionJson(const std::string &Text);

// The file's bytes. Throws DescriptionError when a record does not fit its slot.
Bytes BuildProvisioningFile(const FileSpec &Spec);
// The same in pieces: the slot size of the file (SlotBlocks, or the largest record's), the
// header block of a file of RecordCount records, and one record's slot.
uint32_t SlotBlocksOf(const FileSpec &Spec);
Bytes BuildProvisioningHeader(const FileSpec &Spec, uint32_t RecordCount, uint32_t SlotBlocks);
void BuildProvisioningSlot(const RecordSpec &Record, uint32_t SlotBlocks, Bytes &Slot);

// The record's size in blocks when its entries are laid out from TOOL_ENTRY_OFFSET.
uint32_t RecordBlocksNeeded(const RecordSpec &Record);

}  // namespace provtool
