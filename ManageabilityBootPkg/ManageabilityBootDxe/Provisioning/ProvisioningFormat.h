// SPDX-License-Identifier: BSD-2-Clause-Patent
// The provisioning file format (setup.bin): file header, record slots, record header, entries,
// the accepted formats, the entry catalogue and the scrambling of the entry area. Pure functions
// on buffers, no boot services and no kit calls, so that the firmware and the host tool that
// makes, shows and checks files share exactly this code.
//
// File:   header area of HeaderBlockCount blocks, then RecordCount slots of RecordBlockCount
//         blocks each; slot i at (HeaderBlockCount + i * RecordBlockCount) * 512.
// Record: 20-byte record header at the slot start, entries from EntryOffset up to BlockCount * 512.
// Entry:  u16 Group, u16 Type, u16 Length, u16 reserved, Length value bytes; the next entry starts
//         8 + Length rounded up to a multiple of 4 bytes later; 0/0/0 ends the list.
#pragma once

#include "Uefi.h"

// ---- Units -----------------------------------------------------------------------------------
constexpr UINT32 PROVISIONING_BLOCK_SIZE = 512;
constexpr UINT32 PROVISIONING_HEADER_SIZE = 512;  // the bytes of the file header that are read

// ---- ProvisioningFileHeader, at file offset 0 --------------------------------------------------
constexpr UINT32 PROVISIONING_HEADER_FORMAT_GUID = 0;      // 16 bytes, UEFI in-memory layout
constexpr UINT32 PROVISIONING_HEADER_BLOCK_COUNT = 16;     // u16 HeaderBlockCount
constexpr UINT32 PROVISIONING_HEADER_MAJOR_VERSION = 24;   // u8
constexpr UINT32 PROVISIONING_HEADER_MINOR_VERSION = 25;   // u8
constexpr UINT32 PROVISIONING_HEADER_FILE_FLAGS = 26;      // u8
constexpr UINT32 PROVISIONING_HEADER_RECORD_COUNT = 28;    // u32
constexpr UINT32 PROVISIONING_HEADER_CONSUMED_COUNT = 32;  // u32, rewritten in place on consumption
constexpr UINT32 PROVISIONING_HEADER_RECORD_BLOCKS = 36;   // u16 RecordBlockCount
constexpr UINT8 PROVISIONING_FILE_KEEP_RECORDS = 1u << 0;  // honoured from major version 2 on

// ---- ProvisioningRecordHeader, at the start of each slot ---------------------------------------
constexpr UINT32 PROVISIONING_RECORD_FLAGS = 4;          // u32 RecordFlags
constexpr UINT32 PROVISIONING_RECORD_BLOCK_COUNT = 16;   // u16 BlockCount
constexpr UINT32 PROVISIONING_RECORD_ENTRY_OFFSET = 18;  // u16 EntryOffset
constexpr UINT32 PROVISIONING_RECORD_HEADER_SIZE = 20;   // the bytes of the record header that are read
constexpr UINT32 PROVISIONING_RECORD_PENDING = 1u << 0;
constexpr UINT32 PROVISIONING_RECORD_SCRAMBLED = 1u << 1;
constexpr UINT16 PROVISIONING_RECORD_MAX_BLOCKS = 10;

// ---- ProvisioningEntry -------------------------------------------------------------------------
constexpr UINT32 PROVISIONING_ENTRY_HEADER_SIZE = 8;
constexpr UINT32 PROVISIONING_ENTRY_GROUP = 0;
constexpr UINT32 PROVISIONING_ENTRY_TYPE = 2;
constexpr UINT32 PROVISIONING_ENTRY_LENGTH = 4;

// The one scrambling constant of the format: a scrambled entry area stores every plain byte plus
// K modulo 256. Every writer of provisioning files uses this same value.
constexpr UINT8 PROVISIONING_SCRAMBLE_KEY = 0x5C;

// ---- Little-endian access on byte buffers (no alignment assumed) ------------------------------
constexpr UINT16 ProvisioningRead16(const UINT8 *Bytes) { return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8)); }
constexpr UINT32 ProvisioningRead32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) | (static_cast<UINT32>(Bytes[2]) << 16) |
         (static_cast<UINT32>(Bytes[3]) << 24);
}
constexpr VOID ProvisioningWrite16(UINT8 *Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value);
  Bytes[1] = static_cast<UINT8>(Value >> 8);
}
constexpr VOID ProvisioningWrite32(UINT8 *Bytes, UINT32 Value) {
  for (UINT32 Index = 0; Index < 4; ++Index) Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

// ---- Accepted formats --------------------------------------------------------------------------
struct ProvisioningFormatRow {
  EFI_GUID FormatGuid;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
inline constexpr ProvisioningFormatRow gProvisioningFormats[] = {
    {{0x71FB16B5, 0xCB87, 0x4AF9, {0xB4, 0x41, 0xCA, 0x7B, 0x38, 0x35, 0x78, 0xF9}}, 1, 0},
    {{0x5881B296, 0x6BCF, 0x4C72, {0x8B, 0x91, 0xA1, 0x5E, 0x51, 0x2E, 0x99, 0xC4}}, 2, 0},
    {{0x5881B296, 0x6BCF, 0x4C72, {0x8B, 0x91, 0xA1, 0x5E, 0x51, 0x2E, 0x99, 0xC4}}, 2, 1},
    {{0xC6F6F7A7, 0xC489, 0x47F6, {0x93, 0xED, 0xE2, 0xE5, 0x02, 0x0D, 0xA5, 0x1D}}, 3, 0},
    {{0x5234A9AA, 0x29E1, 0x44A9, {0x8D, 0x4D, 0x08, 0x1C, 0x07, 0xB9, 0x63, 0x53}}, 4, 0},
};
constexpr UINT32 PROVISIONING_FORMAT_COUNT = sizeof(gProvisioningFormats) / sizeof(gProvisioningFormats[0]);

// ---- File header -------------------------------------------------------------------------------
struct ProvisioningHeaderFields {
  EFI_GUID FormatGuid;
  UINT16 HeaderBlockCount;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 FileFlags;
  UINT32 RecordCount;
  UINT32 ConsumedRecordCount;
  UINT16 RecordBlockCount;
};

// Header: the first 512 bytes of the file.
ProvisioningHeaderFields ReadProvisioningHeaderFields(const UINT8 *Header);
// Writes the fields above into a header buffer; every other byte is left as it is.
VOID WriteProvisioningHeaderFields(UINT8 *Header, const ProvisioningHeaderFields &Fields);
// Index of the accepted-format row that GUID and version pair match, or -1.
INT32 FindProvisioningFormat(const EFI_GUID &FormatGuid, UINT8 MajorVersion, UINT8 MinorVersion);
// KeepRecords counts only in files of major version 2 or later.
BOOLEAN ProvisioningKeepsRecords(const ProvisioningHeaderFields &Fields);

// Outcome of the header check, in the order the steps run; only Valid offers a record.
enum class ProvisioningHeaderCheck : UINT8 {
  Valid,
  TooShort,             // the file is shorter than one block
  SizeMismatch,         // the size is not (RecordBlockCount * RecordCount + HeaderBlockCount) * 512
  ConsumedBeyondCount,  // ConsumedRecordCount > RecordCount
  UnknownFormat,        // GUID and version pair match no accepted row
  NoRecordSlots,        // RecordBlockCount 0: a slot could not hold a record header
  AllConsumed,          // ConsumedRecordCount == RecordCount: nothing left to offer
};
const CHAR8 *ProvisioningHeaderCheckName(ProvisioningHeaderCheck Check);

struct ProvisioningSlot {
  UINT64 Position;  // file offset of the slot
  UINT32 Bytes;     // RecordBlockCount * 512
};
// The header check. Header: the first 512 bytes; FileSize from the file's information record.
// On Valid, Slot (may be null) gives the next record slot, slot ConsumedRecordCount.
ProvisioningHeaderCheck CheckProvisioningHeader(const UINT8 *Header, UINT64 FileSize, ProvisioningSlot *Slot);
// Position and size of slot Index under these header fields.
ProvisioningSlot ProvisioningSlotAt(const ProvisioningHeaderFields &Fields, UINT32 Index);

// ---- Record ------------------------------------------------------------------------------------
// The record header fields, read once: the entry area may be unscrambled in place later, and an
// entry area that starts inside the record header would then change them.
struct ProvisioningRecordLayout {
  UINT32 Flags;
  UINT16 BlockCount;
  UINT16 EntryOffset;
  UINT32 End;  // BlockCount * 512: where the record, and its entry area, ends
};
// Record: at least PROVISIONING_RECORD_HEADER_SIZE bytes.
ProvisioningRecordLayout ReadProvisioningRecordLayout(const UINT8 *Record);

enum class ProvisioningRecordCheck : UINT8 {
  Valid,
  TooSmall,          // the buffer cannot hold a record header
  BadBlockCount,     // BlockCount not 1 to 10
  LongerThanBuffer,  // BlockCount * 512 beyond the buffer held (or the slot)
  NotPending,        // RecordPending clear: applied already
  NoEntryOffset,     // EntryOffset 0
};
const CHAR8 *ProvisioningRecordCheckName(ProvisioningRecordCheck Check);
// The record check. BufferBytes: the size of the buffer that holds the record.
ProvisioningRecordCheck CheckProvisioningRecord(const UINT8 *Record, UINT32 BufferBytes);

// Unscramble subtracts K from, and Rescramble adds K to, every byte of the entry area
// (EntryOffset up to Layout.End); both do nothing unless RecordScrambled is set in Layout.
// The caller guarantees that Record holds Layout.End bytes.
VOID UnscrambleEntryArea(UINT8 *Record, const ProvisioningRecordLayout &Layout);
VOID RescrambleEntryArea(UINT8 *Record, const ProvisioningRecordLayout &Layout);

// ---- Entry walk --------------------------------------------------------------------------------
struct ProvisioningEntryRef {
  UINT32 Offset;  // of the entry header from the record start
  UINT16 Group;
  UINT16 Type;
  UINT16 Length;
};
// The entry at EntryOffset, if its header and value end within the record and it is not the
// 0/0/0 terminator. Record holds Layout.End bytes.
BOOLEAN FirstProvisioningEntry(const UINT8 *Record, const ProvisioningRecordLayout &Layout,
                               ProvisioningEntryRef *Entry);
// Advances Entry to the entry after it, under the same rules.
BOOLEAN NextProvisioningEntry(const UINT8 *Record, const ProvisioningRecordLayout &Layout, ProvisioningEntryRef *Entry);
constexpr const UINT8 *ProvisioningEntryValue(const UINT8 *Record, const ProvisioningEntryRef &Entry) {
  return Record + Entry.Offset + PROVISIONING_ENTRY_HEADER_SIZE;
}
// The distance from one entry to the next: 8 + Length rounded up to a multiple of 4.
constexpr UINT32 ProvisioningEntryStride(UINT16 Length) {
  return PROVISIONING_ENTRY_HEADER_SIZE + ((static_cast<UINT32>(Length) + 3u) & ~3u);
}

// ---- Entry catalogue ---------------------------------------------------------------------------
// Error code a broken value is reported with, for the two entries ignored without a message.
constexpr UINT32 PROVISIONING_NO_CODE = 0xFFFFFFFF;

enum class ProvisioningValueRule : UINT8 {
  Any,           // every value of the allowed length
  OnlyOne,       // one byte, 1
  ZeroOrOne,     // one byte, 0 or 1
  ZeroToTwo,     // one byte, 0, 1 or 2
  OneOrTwo,      // one byte, 1 or 2
  ZeroOneOr255,  // one byte, 0, 1 or 255
  Address,       // Length 4 (IPv4) or 16 (IPv6)
  Hash,          // algorithm 1/2/3, its digest, name length n, n name bytes, all within the value
};

// When the value goes to the engine: examined before the walk, during it, or collected and sent
// after it (ProvisioningModeRequest: 0 during, 1 after).
enum class ProvisioningEntryUse : UINT8 { Pre, Now, End, NowOrEnd };

// What the record interpreter's walk does with an entry whose Length or value breaks the rule.
// The host tool's check reads the same column, so the two cannot tell different endings.
enum class ProvisioningOnBad : UINT8 {
  CheckedBefore,  // examined before the walk (hold, credential, manageability): the walk passes it
  Ignored,        // skipped without a message
  Aborted,        // Code, then the run returns EFI_ABORTED
  Quiet,          // Code, then the run ends quietly (the last good status)
  InHandler,      // the entry's handler checks it, shows Code and returns EFI_ABORTED
  ZeroInstead,    // a bad Length as Aborted; a bad value shows ValueCode and the entry goes on with 0
};

// A row of the catalogue as it is written below, the entry's name included.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): the fields keep the catalogue's reading order.
struct ProvisioningEntryRow {
  UINT16 Group;
  UINT16 Type;
  const CHAR8 *Name;
  UINT16 MinLength;
  UINT16 MaxLength;
  ProvisioningValueRule Values;
  UINT32 Code;       // shown when the length or the value breaks the rule
  UINT32 ValueCode;  // shown instead for a bad value of a ZeroInstead entry
  ProvisioningOnBad OnBad;
  ProvisioningEntryUse Use;
};

inline constexpr ProvisioningEntryRow gProvisioningEntryRows[] = {
    // Group, Type, Name, Length min..max, values, codes, ending of a bad value, use
    {1, 1, "CurrentCredential", 0, 32, ProvisioningValueRule::Any, 2, 2, ProvisioningOnBad::CheckedBefore,
     ProvisioningEntryUse::Pre},
    {1, 2, "NewCredential", 0, 32, ProvisioningValueRule::Any, PROVISIONING_NO_CODE, PROVISIONING_NO_CODE,
     ProvisioningOnBad::Ignored, ProvisioningEntryUse::End},
    {1, 3, "EnableManageability", 1, 1, ProvisioningValueRule::OnlyOne, 0, 0, ProvisioningOnBad::CheckedBefore,
     ProvisioningEntryUse::Pre},
    {1, 4, "EngineSetting7", 1, 1, ProvisioningValueRule::ZeroOrOne, 6, 7, ProvisioningOnBad::ZeroInstead,
     ProvisioningEntryUse::Now},
    {1, 6, "BinarySetting", 16, 16, ProvisioningValueRule::Any, PROVISIONING_NO_CODE, PROVISIONING_NO_CODE,
     ProvisioningOnBad::Ignored, ProvisioningEntryUse::End},
    {2, 3, "TextSetting", 1, 224, ProvisioningValueRule::Any, 9, 9, ProvisioningOnBad::Aborted,
     ProvisioningEntryUse::Now},
    {2, 4, "ServerName", 1, 256, ProvisioningValueRule::Any, 11, 11, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 5, "GuardedSwitch", 1, 1, ProvisioningValueRule::ZeroOrOne, 12, 12, ProvisioningOnBad::InHandler,
     ProvisioningEntryUse::Now},
    {2, 6, "DefaultHashState", 1, 1, ProvisioningValueRule::ZeroOrOne, 14, 14, ProvisioningOnBad::InHandler,
     ProvisioningEntryUse::Now},
    {2, 7, "AddedHashAction", 1, 1, ProvisioningValueRule::ZeroToTwo, 17, 17, ProvisioningOnBad::InHandler,
     ProvisioningEntryUse::Now},
    {2, 8, "HashToAdd", 22, 81, ProvisioningValueRule::Hash, 21, 21, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 10, "FlagPair", 1, 1, ProvisioningValueRule::Any, 22, 22, ProvisioningOnBad::Aborted,
     ProvisioningEntryUse::Now},
    {2, 11, "HostName", 0, 64, ProvisioningValueRule::Any, 25, 25, ProvisioningOnBad::Quiet, ProvisioningEntryUse::End},
    {2, 12, "DomainName", 0, 256, ProvisioningValueRule::Any, 26, 26, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 13, "WiredIpv4Mode", 1, 1, ProvisioningValueRule::OneOrTwo, 27, 27, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 15, "WordSetting", 4, 4, ProvisioningValueRule::Any, 28, 28, ProvisioningOnBad::Aborted,
     ProvisioningEntryUse::Now},
    {2, 17, "ServerIpAddress", 4, 16, ProvisioningValueRule::Address, 30, 30, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 18, "ServerPort", 2, 2, ProvisioningValueRule::Any, 31, 31, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 19, "WiredIpv4Parameters", 20, 20, ProvisioningValueRule::Any, 32, 32, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 21, "ByteSetting", 1, 1, ProvisioningValueRule::Any, 33, 33, ProvisioningOnBad::Aborted,
     ProvisioningEntryUse::Now},
    {2, 22, "Ipv6Config", 84, 84, ProvisioningValueRule::Any, 34, 34, ProvisioningOnBad::InHandler,
     ProvisioningEntryUse::Now},
    {2, 23, "FqdnOption1", 1, 1, ProvisioningValueRule::ZeroOrOne, 36, 36, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 24, "FqdnOption2", 1, 1, ProvisioningValueRule::ZeroOrOne, 37, 37, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 25, "OnOffSetting", 1, 1, ProvisioningValueRule::ZeroOrOne, 38, 38, ProvisioningOnBad::Aborted,
     ProvisioningEntryUse::Now},
    {2, 26, "TriStateFirst", 1, 1, ProvisioningValueRule::ZeroOneOr255, 40, 40, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 27, "TriStateSecond", 1, 1, ProvisioningValueRule::ZeroOneOr255, 40, 40, ProvisioningOnBad::Quiet,
     ProvisioningEntryUse::End},
    {2, 28, "ProvisioningModeRequest", 1, 1, ProvisioningValueRule::ZeroOrOne, 41, 41, ProvisioningOnBad::InHandler,
     ProvisioningEntryUse::NowOrEnd},
    {2, 29, "HoldRecord", 1, 1, ProvisioningValueRule::ZeroOrOne, 43, 43, ProvisioningOnBad::CheckedBefore,
     ProvisioningEntryUse::Pre},
};
constexpr UINT32 PROVISIONING_ENTRY_RULE_COUNT = sizeof(gProvisioningEntryRows) / sizeof(gProvisioningEntryRows[0]);

// What the driver reads of a row: all but the name. The driver never names an entry, so its
// image holds none of the names (nor their pointers and relocations); the tools and the tests
// have them through Name().
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): the fields keep the catalogue's reading order.
struct ProvisioningEntryRule {
  UINT16 Group;
  UINT16 Type;
  UINT16 MinLength;
  UINT16 MaxLength;
  ProvisioningValueRule Values;
  UINT32 Code;       // shown when the length or the value breaks the rule
  UINT32 ValueCode;  // shown instead for a bad value of a ZeroInstead entry
  ProvisioningOnBad OnBad;
  ProvisioningEntryUse Use;
  const CHAR8 *Name() const;
};

struct ProvisioningEntryRules {
  ProvisioningEntryRule Rules[PROVISIONING_ENTRY_RULE_COUNT];
};
constexpr ProvisioningEntryRules MakeProvisioningEntryRules() {
  ProvisioningEntryRules Out{};
  for (UINT32 Index = 0; Index < PROVISIONING_ENTRY_RULE_COUNT; ++Index) {
    const ProvisioningEntryRow &Row = gProvisioningEntryRows[Index];
    Out.Rules[Index] = {Row.Group, Row.Type,      Row.MinLength, Row.MaxLength, Row.Values,
                        Row.Code,  Row.ValueCode, Row.OnBad,     Row.Use};
  }
  return Out;
}
inline constexpr ProvisioningEntryRules gProvisioningEntryRules = MakeProvisioningEntryRules();
inline constexpr const ProvisioningEntryRule (&gProvisioningEntryCatalogue)[PROVISIONING_ENTRY_RULE_COUNT] =
    gProvisioningEntryRules.Rules;
inline const CHAR8 *ProvisioningEntryRule::Name() const {
  return gProvisioningEntryRows[this - gProvisioningEntryCatalogue].Name;
}

// Group and type of each recognised entry, for code that names entries.
constexpr UINT32 ProvisioningEntryKey(UINT16 Group, UINT16 Type) { return (static_cast<UINT32>(Group) << 16) | Type; }
constexpr UINT32 PROVISIONING_CURRENT_CREDENTIAL = ProvisioningEntryKey(1, 1);
constexpr UINT32 PROVISIONING_NEW_CREDENTIAL = ProvisioningEntryKey(1, 2);
constexpr UINT32 PROVISIONING_ENABLE_MANAGEABILITY = ProvisioningEntryKey(1, 3);
constexpr UINT32 PROVISIONING_ENGINE_SETTING_7 = ProvisioningEntryKey(1, 4);
constexpr UINT32 PROVISIONING_BINARY_SETTING = ProvisioningEntryKey(1, 6);
constexpr UINT32 PROVISIONING_TEXT_SETTING = ProvisioningEntryKey(2, 3);
constexpr UINT32 PROVISIONING_SERVER_NAME = ProvisioningEntryKey(2, 4);
constexpr UINT32 PROVISIONING_GUARDED_SWITCH = ProvisioningEntryKey(2, 5);
constexpr UINT32 PROVISIONING_DEFAULT_HASH_STATE = ProvisioningEntryKey(2, 6);
constexpr UINT32 PROVISIONING_ADDED_HASH_ACTION = ProvisioningEntryKey(2, 7);
constexpr UINT32 PROVISIONING_HASH_TO_ADD = ProvisioningEntryKey(2, 8);
constexpr UINT32 PROVISIONING_FLAG_PAIR = ProvisioningEntryKey(2, 10);
constexpr UINT32 PROVISIONING_HOST_NAME = ProvisioningEntryKey(2, 11);
constexpr UINT32 PROVISIONING_DOMAIN_NAME = ProvisioningEntryKey(2, 12);
constexpr UINT32 PROVISIONING_WIRED_IPV4_MODE = ProvisioningEntryKey(2, 13);
constexpr UINT32 PROVISIONING_WORD_SETTING = ProvisioningEntryKey(2, 15);
constexpr UINT32 PROVISIONING_SERVER_IP_ADDRESS = ProvisioningEntryKey(2, 17);
constexpr UINT32 PROVISIONING_SERVER_PORT = ProvisioningEntryKey(2, 18);
constexpr UINT32 PROVISIONING_WIRED_IPV4_PARAMETERS = ProvisioningEntryKey(2, 19);
constexpr UINT32 PROVISIONING_BYTE_SETTING = ProvisioningEntryKey(2, 21);
constexpr UINT32 PROVISIONING_IPV6_CONFIG = ProvisioningEntryKey(2, 22);
constexpr UINT32 PROVISIONING_FQDN_OPTION_1 = ProvisioningEntryKey(2, 23);
constexpr UINT32 PROVISIONING_FQDN_OPTION_2 = ProvisioningEntryKey(2, 24);
constexpr UINT32 PROVISIONING_ON_OFF_SETTING = ProvisioningEntryKey(2, 25);
constexpr UINT32 PROVISIONING_TRI_STATE_FIRST = ProvisioningEntryKey(2, 26);
constexpr UINT32 PROVISIONING_TRI_STATE_SECOND = ProvisioningEntryKey(2, 27);
constexpr UINT32 PROVISIONING_MODE_REQUEST = ProvisioningEntryKey(2, 28);
constexpr UINT32 PROVISIONING_HOLD_RECORD = ProvisioningEntryKey(2, 29);

// The rule of a recognised entry, or null for an unrecognised (Group, Type).
const ProvisioningEntryRule *FindProvisioningEntryRule(UINT16 Group, UINT16 Type);
// The rule of the entry with this catalogue name, or null.
const ProvisioningEntryRule *FindProvisioningEntryRuleByName(const CHAR8 *Name);

enum class ProvisioningValueCheck : UINT8 { Valid, BadLength, BadValue };
// Checks an entry's Length and value against its rule. Value holds Length bytes.
ProvisioningValueCheck CheckProvisioningEntryValue(const ProvisioningEntryRule &Rule, UINT16 Length,
                                                   const UINT8 *Value);

// HashToAdd: digest size of an algorithm byte (1: 20, 2: 32, 3: 48), 0 for any other byte.
constexpr UINT32 ProvisioningHashDigestSize(UINT8 Algorithm) {
  return Algorithm == 1 ? 20 : Algorithm == 2 ? 32 : Algorithm == 3 ? 48 : 0;
}
constexpr UINT32 PROVISIONING_MAX_HASHES = 3;  // HashToAdd entries that one record may add

// HostName and DomainName make the FQDN text: the host name, then a dot and the domain name when
// a domain name was seen. Together they take at most 255 bytes, the text field of the FQDN
// settings less its terminating zero.
constexpr UINT32 PROVISIONING_FQDN_MAX_LENGTH = 255;
constexpr UINT32 ProvisioningFqdnLength(UINT32 HostLength, BOOLEAN DomainSeen, UINT32 DomainLength) {
  return HostLength + (DomainSeen ? 1u + DomainLength : 0u);
}
