// SPDX-License-Identifier: BSD-2-Clause-Patent
// The format code alone, fast, for depth: the input is taken both as a whole file (header check,
// then the record of the slot it names) and as a record buffer of its own size. Each answer is
// compared with the harness's own reading of the format; the entry walk must stay inside the
// record, and unscrambling then rescrambling must give back the same bytes and touch nothing
// outside the entry area. Every buffer is allocated to its exact size.
#include <cstring>
#include <memory>

#include "HarnessSupport.h"
#include "Provisioning/ProvisioningFormat.h"

namespace fuzz {

namespace {

std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t *Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);
  return Copy;
}

void CheckRecord(const uint8_t *Data, size_t Size, const char *Where, std::vector<std::string> &Problems) {
  const std::string Prefix = std::string(Where) + ": ";
  std::unique_ptr<uint8_t[]> Record = ExactCopy(Data, Size);
  const RecordModel Model = ReadRecord(Record.get(), Size);
  const ProvisioningRecordCheck Check = CheckProvisioningRecord(Record.get(), static_cast<UINT32>(Size));
  if ((Check == ProvisioningRecordCheck::Valid) != Model.Valid) {
    Problems.push_back(Prefix + "the record check answered " + ProvisioningRecordCheckName(Check) +
                       " where the format says " + (Model.Valid ? "valid" : "invalid"));
  }
  if (Check != ProvisioningRecordCheck::Valid) return;

  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Record.get());
  if (Layout.End != Model.End || Layout.EntryOffset != Model.EntryOffset || Layout.Flags != Model.Flags) {
    Problems.push_back(Prefix + "the record layout differs from the record header");
    return;
  }
  const Bytes Before(Record.get(), Record.get() + Size);
  UnscrambleEntryArea(Record.get(), Layout);
  // Unscrambling changes the entry area only, and only of a scrambled record.
  for (size_t Offset = 0; Offset < Size; ++Offset) {
    const bool InArea =
        (Layout.Flags & PROVISIONING_RECORD_SCRAMBLED) != 0 && Offset >= Layout.EntryOffset && Offset < Layout.End;
    const uint8_t Expected = InArea ? static_cast<uint8_t>(Before[Offset] - PROVISIONING_SCRAMBLE_KEY) : Before[Offset];
    if (Record[Offset] != Expected) {
      Problems.push_back(Prefix + "unscrambling gave a wrong byte at offset " + std::to_string(Offset));
      return;
    }
  }

  // The walk over the unscrambled record, entry by entry, against the format's own walk.
  std::vector<EntryView> Walked;
  ProvisioningEntryRef Entry;
  for (BOOLEAN More = FirstProvisioningEntry(Record.get(), Layout, &Entry); More;
       More = NextProvisioningEntry(Record.get(), Layout, &Entry)) {
    if (static_cast<uint64_t>(Entry.Offset) + PROVISIONING_ENTRY_HEADER_SIZE + Entry.Length > Layout.End) {
      Problems.push_back(Prefix + "the walk gave an entry that ends beyond the record");
      break;
    }
    if (Walked.size() > Layout.End / PROVISIONING_ENTRY_HEADER_SIZE) {
      Problems.push_back(Prefix + "the walk does not end");
      break;
    }
    Walked.push_back({Entry.Offset, Entry.Group, Entry.Type, Entry.Length});
    const ProvisioningEntryRule *Rule = FindProvisioningEntryRule(Entry.Group, Entry.Type);
    if (Rule != nullptr) {
      const ProvisioningValueCheck Value =
          CheckProvisioningEntryValue(*Rule, Entry.Length, ProvisioningEntryValue(Record.get(), Entry));
      // A hash that passes names a known algorithm and ends within its value.
      if (Value == ProvisioningValueCheck::Valid && Rule->Values == ProvisioningValueRule::Hash) {
        const uint8_t *V = ProvisioningEntryValue(Record.get(), Entry);
        const uint32_t Digest = V[0] == 1 ? 20 : V[0] == 2 ? 32 : V[0] == 3 ? 48 : 0;
        if (Digest == 0 || 2u + Digest > Entry.Length || 2u + Digest + V[1 + Digest] > Entry.Length) {
          Problems.push_back(Prefix + "a HashToAdd value was accepted whose digest or name runs past it");
        }
      }
      if (Value == ProvisioningValueCheck::Valid &&
          (Entry.Length < Rule->MinLength || Entry.Length > Rule->MaxLength)) {
        Problems.push_back(Prefix + "an entry of a length outside its rule was accepted");
      }
    }
  }
  bool Same = Walked.size() == Model.Entries.size();
  for (size_t Index = 0; Same && Index < Walked.size(); ++Index) {
    Same = Walked[Index].Offset == Model.Entries[Index].Offset && Walked[Index].Group == Model.Entries[Index].Group &&
           Walked[Index].Type == Model.Entries[Index].Type && Walked[Index].Length == Model.Entries[Index].Length;
  }
  if (!Same) {
    Problems.push_back(Prefix + "the entry walk gave " + std::to_string(Walked.size()) +
                       " entries where the format gives " + std::to_string(Model.Entries.size()));
  }

  RescrambleEntryArea(Record.get(), Layout);
  if (std::memcmp(Record.get(), Before.data(), Size) != 0) {
    Problems.push_back(Prefix + "rescrambling did not give back the stored record");
  }
}

}  // namespace

Outcome RunFormatChecks(const uint8_t *Data, size_t Size) {
  std::vector<std::string> Problems;
  const Bytes File(Data, Data + Size);
  const FileModel Model = ReadFile(File);
  if (Size >= PROVISIONING_HEADER_SIZE) {
    std::unique_ptr<uint8_t[]> Header = ExactCopy(Data, PROVISIONING_HEADER_SIZE);
    ProvisioningSlot Slot = {0, 0};
    const ProvisioningHeaderCheck Check = CheckProvisioningHeader(Header.get(), Size, &Slot);
    const bool Valid = Check == ProvisioningHeaderCheck::Valid;
    if (Valid != Model.Offered) {
      Problems.push_back(std::string("the header check answered ") + ProvisioningHeaderCheckName(Check) +
                         " where the format says " + (Model.Offered ? "valid" : "invalid"));
    } else if (Valid) {
      if (Slot.Position != Model.SlotPosition || Slot.Bytes != Model.SlotBytes) {
        Problems.push_back("the header check named another slot than the format");
      } else if (Slot.Position + Slot.Bytes > Size) {
        Problems.push_back("the slot of a valid header lies beyond the file");
      } else {
        CheckRecord(Data + Slot.Position, Slot.Bytes, "slot", Problems);
      }
      const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Header.get());
      if ((ProvisioningKeepsRecords(Fields) != FALSE) != Model.KeepRecords) {
        Problems.push_back("KeepRecords differs from the format's rule");
      }
    }
  } else if (Size > 0) {
    // A file shorter than one block is refused whatever the first bytes say.
    std::unique_ptr<uint8_t[]> Header(new uint8_t[PROVISIONING_HEADER_SIZE]());
    std::memcpy(Header.get(), Data, Size);
    if (CheckProvisioningHeader(Header.get(), Size, nullptr) != ProvisioningHeaderCheck::TooShort) {
      Problems.push_back("a file shorter than one block was not refused as too short");
    }
  }
  CheckRecord(Data, Size, "record", Problems);

  Outcome Result;
  Result.Problems = std::move(Problems);
  return Result;
}

}  // namespace fuzz
