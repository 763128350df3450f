// SPDX-License-Identifier: BSD-2-Clause-Patent
// The provisioning file format: header check, record check, entry walk, scrambling, catalogue.
// Pure functions on caller-held buffers; nothing here reads beyond the sizes it is given.
#include "Provisioning/ProvisioningFormat.h"

namespace {

EFI_GUID ReadGuid(const UINT8 *Bytes) {
  EFI_GUID Guid = {ProvisioningRead32(Bytes), ProvisioningRead16(Bytes + 4), ProvisioningRead16(Bytes + 6), {}};
  for (UINT32 Index = 0; Index < 8; ++Index) Guid.Data4[Index] = Bytes[8 + Index];
  return Guid;
}

VOID WriteGuid(UINT8 *Bytes, const EFI_GUID &Guid) {
  ProvisioningWrite32(Bytes, Guid.Data1);
  ProvisioningWrite16(Bytes + 4, Guid.Data2);
  ProvisioningWrite16(Bytes + 6, Guid.Data3);
  for (UINT32 Index = 0; Index < 8; ++Index) Bytes[8 + Index] = Guid.Data4[Index];
}

BOOLEAN SameName(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

// An entry is taken at Offset when its header and value end within the record and it is not
// the 0/0/0 terminator. 64-bit sums: no offset or length can wrap.
BOOLEAN EntryAt(const UINT8 *Record, const ProvisioningRecordLayout &Layout, UINT64 Offset,
                ProvisioningEntryRef *Entry) {
  if (Offset + PROVISIONING_ENTRY_HEADER_SIZE > Layout.End) return FALSE;
  const UINT8 *Header = Record + Offset;
  const UINT16 Group = ProvisioningRead16(Header + PROVISIONING_ENTRY_GROUP);
  const UINT16 Type = ProvisioningRead16(Header + PROVISIONING_ENTRY_TYPE);
  const UINT16 Length = ProvisioningRead16(Header + PROVISIONING_ENTRY_LENGTH);
  if (Offset + PROVISIONING_ENTRY_HEADER_SIZE + Length > Layout.End) return FALSE;
  if (Group == 0 && Type == 0 && Length == 0) return FALSE;
  *Entry = {static_cast<UINT32>(Offset), Group, Type, Length};
  return TRUE;
}

VOID AddToEntryArea(UINT8 *Record, const ProvisioningRecordLayout &Layout, UINT8 Delta) {
  if ((Layout.Flags & PROVISIONING_RECORD_SCRAMBLED) == 0) return;
  for (UINT32 Offset = Layout.EntryOffset; Offset < Layout.End; ++Offset) {
    Record[Offset] = static_cast<UINT8>(Record[Offset] + Delta);
  }
}

}  // namespace

ProvisioningHeaderFields ReadProvisioningHeaderFields(const UINT8 *Header) {
  return {ReadGuid(Header + PROVISIONING_HEADER_FORMAT_GUID),
          ProvisioningRead16(Header + PROVISIONING_HEADER_BLOCK_COUNT),
          Header[PROVISIONING_HEADER_MAJOR_VERSION],
          Header[PROVISIONING_HEADER_MINOR_VERSION],
          Header[PROVISIONING_HEADER_FILE_FLAGS],
          ProvisioningRead32(Header + PROVISIONING_HEADER_RECORD_COUNT),
          ProvisioningRead32(Header + PROVISIONING_HEADER_CONSUMED_COUNT),
          ProvisioningRead16(Header + PROVISIONING_HEADER_RECORD_BLOCKS)};
}

VOID WriteProvisioningHeaderFields(UINT8 *Header, const ProvisioningHeaderFields &Fields) {
  WriteGuid(Header + PROVISIONING_HEADER_FORMAT_GUID, Fields.FormatGuid);
  ProvisioningWrite16(Header + PROVISIONING_HEADER_BLOCK_COUNT, Fields.HeaderBlockCount);
  Header[PROVISIONING_HEADER_MAJOR_VERSION] = Fields.MajorVersion;
  Header[PROVISIONING_HEADER_MINOR_VERSION] = Fields.MinorVersion;
  Header[PROVISIONING_HEADER_FILE_FLAGS] = Fields.FileFlags;
  ProvisioningWrite32(Header + PROVISIONING_HEADER_RECORD_COUNT, Fields.RecordCount);
  ProvisioningWrite32(Header + PROVISIONING_HEADER_CONSUMED_COUNT, Fields.ConsumedRecordCount);
  ProvisioningWrite16(Header + PROVISIONING_HEADER_RECORD_BLOCKS, Fields.RecordBlockCount);
}

INT32 FindProvisioningFormat(const EFI_GUID &FormatGuid, UINT8 MajorVersion, UINT8 MinorVersion) {
  for (UINT32 Index = 0; Index < PROVISIONING_FORMAT_COUNT; ++Index) {
    const ProvisioningFormatRow &Row = gProvisioningFormats[Index];
    if (Row.FormatGuid == FormatGuid && Row.MajorVersion == MajorVersion && Row.MinorVersion == MinorVersion) {
      return static_cast<INT32>(Index);
    }
  }
  return -1;
}

BOOLEAN ProvisioningKeepsRecords(const ProvisioningHeaderFields &Fields) {
  return Fields.MajorVersion >= 2 && (Fields.FileFlags & PROVISIONING_FILE_KEEP_RECORDS) != 0;
}

const CHAR8 *ProvisioningHeaderCheckName(ProvisioningHeaderCheck Check) {
  switch (Check) {
    case ProvisioningHeaderCheck::Valid: return "valid";
    case ProvisioningHeaderCheck::TooShort: return "shorter than one block";
    case ProvisioningHeaderCheck::SizeMismatch: return "size does not match the header";
    case ProvisioningHeaderCheck::ConsumedBeyondCount: return "consumed count above record count";
    case ProvisioningHeaderCheck::UnknownFormat: return "unknown format identifier or version";
    case ProvisioningHeaderCheck::NoRecordSlots: return "record slots of 0 blocks";
    case ProvisioningHeaderCheck::AllConsumed: return "every record consumed";
  }
  return "unknown";
}

ProvisioningSlot ProvisioningSlotAt(const ProvisioningHeaderFields &Fields, UINT32 Index) {
  const UINT32 Bytes = static_cast<UINT32>(Fields.RecordBlockCount) * PROVISIONING_BLOCK_SIZE;
  return {static_cast<UINT64>(Index) * Bytes + static_cast<UINT64>(Fields.HeaderBlockCount) * PROVISIONING_BLOCK_SIZE,
          Bytes};
}

ProvisioningHeaderCheck CheckProvisioningHeader(const UINT8 *Header, UINT64 FileSize, ProvisioningSlot *Slot) {
  if (FileSize < PROVISIONING_HEADER_SIZE) return ProvisioningHeaderCheck::TooShort;
  const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Header);
  // At most (65535 * (2^32 - 1) + 65535) * 512, well inside 64 bits.
  const UINT64 Expected =
      (static_cast<UINT64>(Fields.RecordBlockCount) * Fields.RecordCount + Fields.HeaderBlockCount) *
      PROVISIONING_BLOCK_SIZE;
  if (Expected != FileSize) return ProvisioningHeaderCheck::SizeMismatch;
  if (Fields.ConsumedRecordCount > Fields.RecordCount) return ProvisioningHeaderCheck::ConsumedBeyondCount;
  if (FindProvisioningFormat(Fields.FormatGuid, Fields.MajorVersion, Fields.MinorVersion) < 0) {
    return ProvisioningHeaderCheck::UnknownFormat;
  }
  // Slots of 0 blocks would give a record buffer of 0 bytes: such a file is refused here.
  if (Fields.RecordBlockCount == 0) return ProvisioningHeaderCheck::NoRecordSlots;
  if (Fields.ConsumedRecordCount == Fields.RecordCount) return ProvisioningHeaderCheck::AllConsumed;
  if (Slot != nullptr) *Slot = ProvisioningSlotAt(Fields, Fields.ConsumedRecordCount);
  return ProvisioningHeaderCheck::Valid;
}

ProvisioningRecordLayout ReadProvisioningRecordLayout(const UINT8 *Record) {
  const UINT16 BlockCount = ProvisioningRead16(Record + PROVISIONING_RECORD_BLOCK_COUNT);
  return {ProvisioningRead32(Record + PROVISIONING_RECORD_FLAGS), BlockCount,
          ProvisioningRead16(Record + PROVISIONING_RECORD_ENTRY_OFFSET),
          static_cast<UINT32>(BlockCount) * PROVISIONING_BLOCK_SIZE};
}

const CHAR8 *ProvisioningRecordCheckName(ProvisioningRecordCheck Check) {
  switch (Check) {
    case ProvisioningRecordCheck::Valid: return "valid";
    case ProvisioningRecordCheck::TooSmall: return "buffer smaller than a record header";
    case ProvisioningRecordCheck::BadBlockCount: return "block count not 1 to 10";
    case ProvisioningRecordCheck::LongerThanBuffer: return "record longer than its slot";
    case ProvisioningRecordCheck::NotPending: return "not pending (consumed)";
    case ProvisioningRecordCheck::NoEntryOffset: return "entry offset 0";
  }
  return "unknown";
}

ProvisioningRecordCheck CheckProvisioningRecord(const UINT8 *Record, UINT32 BufferBytes) {
  if (BufferBytes < PROVISIONING_RECORD_HEADER_SIZE) return ProvisioningRecordCheck::TooSmall;
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Record);
  if (Layout.BlockCount < 1 || Layout.BlockCount > PROVISIONING_RECORD_MAX_BLOCKS) {
    return ProvisioningRecordCheck::BadBlockCount;
  }
  // A record may not reach beyond the buffer that holds it (its slot).
  if (Layout.End > BufferBytes) return ProvisioningRecordCheck::LongerThanBuffer;
  if ((Layout.Flags & PROVISIONING_RECORD_PENDING) == 0) return ProvisioningRecordCheck::NotPending;
  if (Layout.EntryOffset == 0) return ProvisioningRecordCheck::NoEntryOffset;
  return ProvisioningRecordCheck::Valid;
}

VOID UnscrambleEntryArea(UINT8 *Record, const ProvisioningRecordLayout &Layout) {
  AddToEntryArea(Record, Layout, static_cast<UINT8>(0x100 - PROVISIONING_SCRAMBLE_KEY));
}

VOID RescrambleEntryArea(UINT8 *Record, const ProvisioningRecordLayout &Layout) {
  AddToEntryArea(Record, Layout, PROVISIONING_SCRAMBLE_KEY);
}

BOOLEAN FirstProvisioningEntry(const UINT8 *Record, const ProvisioningRecordLayout &Layout,
                               ProvisioningEntryRef *Entry) {
  return EntryAt(Record, Layout, Layout.EntryOffset, Entry);
}

BOOLEAN NextProvisioningEntry(const UINT8 *Record, const ProvisioningRecordLayout &Layout,
                              ProvisioningEntryRef *Entry) {
  return EntryAt(Record, Layout, static_cast<UINT64>(Entry->Offset) + ProvisioningEntryStride(Entry->Length), Entry);
}

const ProvisioningEntryRule *FindProvisioningEntryRule(UINT16 Group, UINT16 Type) {
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) {
    if (Rule.Group == Group && Rule.Type == Type) return &Rule;
  }
  return nullptr;
}

const ProvisioningEntryRule *FindProvisioningEntryRuleByName(const CHAR8 *Name) {
  if (Name == nullptr) return nullptr;
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) {
    if (SameName(Rule.Name(), Name)) return &Rule;
  }
  return nullptr;
}

ProvisioningValueCheck CheckProvisioningEntryValue(const ProvisioningEntryRule &Rule, UINT16 Length,
                                                   const UINT8 *Value) {
  if (Length < Rule.MinLength || Length > Rule.MaxLength) return ProvisioningValueCheck::BadLength;
  const UINT8 First = Length > 0 ? Value[0] : 0;
  BOOLEAN Valid = TRUE;
  switch (Rule.Values) {
    case ProvisioningValueRule::Any: break;
    case ProvisioningValueRule::OnlyOne: Valid = First == 1; break;
    case ProvisioningValueRule::ZeroOrOne: Valid = First <= 1; break;
    case ProvisioningValueRule::ZeroToTwo: Valid = First <= 2; break;
    case ProvisioningValueRule::OneOrTwo: Valid = First == 1 || First == 2; break;
    case ProvisioningValueRule::ZeroOneOr255: Valid = First <= 1 || First == 255; break;
    case ProvisioningValueRule::Address:
      if (Length != 4 && Length != 16) return ProvisioningValueCheck::BadLength;
      break;
    case ProvisioningValueRule::Hash: {
      // An algorithm without a defined digest size, or a name that runs past the value, is
      // refused like a value of the wrong length.
      const UINT32 DigestSize = ProvisioningHashDigestSize(First);
      if (DigestSize == 0 || 1 + DigestSize + 1 > Length) return ProvisioningValueCheck::BadLength;
      const UINT32 NameLength = Value[1 + DigestSize];
      if (1 + DigestSize + 1 + NameLength > Length) return ProvisioningValueCheck::BadLength;
      break;
    }
  }
  return Valid ? ProvisioningValueCheck::Valid : ProvisioningValueCheck::BadValue;
}
