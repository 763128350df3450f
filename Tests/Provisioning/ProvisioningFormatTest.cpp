// SPDX-License-Identifier: BSD-2-Clause-Patent
// The provisioning file format on its own: header check, record check, entry walk, scrambling
// and the entry catalogue, on buffers made by the test builder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProvisioningFileBuilder.h"
#include "Provisioning/ProvisioningFormat.h"

using namespace provtest;

namespace {

// The header goes in as a copy padded or cut to one 512-byte block, while the size passed is that
// of the real file. A file of 511 bytes can therefore be checked for TooShort without its buffer
// ending inside the header block. Slot stays null where a test wants just the verdict.
ProvisioningHeaderCheck Check(const Bytes &File, ProvisioningSlot *Slot = nullptr) {
  Bytes Header = File;
  Header.resize(512, 0);
  return CheckProvisioningHeader(Header.data(), File.size(), Slot);
}

// Three records, one block each; the test changes what it is about.
ProvisioningFileBuilder ThreeRecords() {
  // The builder is returned by value, so each test edits a file of its own. Unchanged, it
  // describes a file that passes the header check, and a case needs to break just one thing.
  ProvisioningFileBuilder File;
  for (int I = 0; I < 3; ++I) File.Record().Credential("secret");
  return File;
}

// One row of the header table. Change edits the valid three-record builder before Build is called,
// so a row can alter a field, the total size or single bytes; Expected is the verdict for the
// result.
struct HeaderCase {
  const char *Name;
  std::function<void(ProvisioningFileBuilder &)> Change;
  ProvisioningHeaderCheck Expected;
};

// GoogleTest finds PrintTo by argument lookup and prints the case name in its reports instead of a
// dump of the struct's bytes.
void PrintTo(const HeaderCase &Case, std::ostream *Os) { *Os << Case.Name; }

class HeaderCheckTest : public ::testing::TestWithParam<HeaderCase> {};

// The streamed part is evaluated just when the comparison fails; it then builds the file again and
// prints the verdict by name, because the enum value alone would be hard to read.
TEST_P(HeaderCheckTest, GivesTheStepThatFails) {
  ProvisioningFileBuilder File = ThreeRecords();
  GetParam().Change(File);
  EXPECT_EQ(Check(File.Build()), GetParam().Expected) << ProvisioningHeaderCheckName(Check(File.Build()));
}

// Taken from the format table, not spelled out, so the cases below pair a GUID the driver knows
// with a version that does not belong to it. That isolates the version half of the format match.
const EFI_GUID VERSION_2_GUID = gProvisioningFormats[FORMAT_2_0].FormatGuid;

// Where two faults could be reported, a row fixes which one wins. With RecordCount 0 the consumed
// count 0 already equals it, so the verdict is AllConsumed; with slots of 0 blocks it is
// NoRecordSlots. Consumed counts 3 and 4 against three records separate a used-up file from an
// inconsistent one. Version 2.2 under the version 2 GUID shows that the minor number has to match
// as well.
INSTANTIATE_TEST_SUITE_P(
    Provisioning, HeaderCheckTest,
    ::testing::Values(
        HeaderCase{"Version10", [](auto &F) { F.Format(FORMAT_1_0); }, ProvisioningHeaderCheck::Valid},
        HeaderCase{"Version20", [](auto &F) { F.Format(FORMAT_2_0); }, ProvisioningHeaderCheck::Valid},
        HeaderCase{"Version21", [](auto &F) { F.Format(FORMAT_2_1); }, ProvisioningHeaderCheck::Valid},
        HeaderCase{"Version30", [](auto &F) { F.Format(FORMAT_3_0); }, ProvisioningHeaderCheck::Valid},
        HeaderCase{"Version40", [](auto &F) { F.Format(FORMAT_4_0); }, ProvisioningHeaderCheck::Valid},
        HeaderCase{"OneByteLonger", [](auto &F) { F.SizeDelta(1); }, ProvisioningHeaderCheck::SizeMismatch},
        HeaderCase{"OneByteShorter", [](auto &F) { F.SizeDelta(-1); }, ProvisioningHeaderCheck::SizeMismatch},
        HeaderCase{"ShorterThanABlock", [](auto &F) { F.RecordCount(0).SizeDelta(-1); },
                   ProvisioningHeaderCheck::TooShort},
        HeaderCase{"AllConsumed", [](auto &F) { F.Consumed(3); }, ProvisioningHeaderCheck::AllConsumed},
        HeaderCase{"ConsumedBeyondCount", [](auto &F) { F.Consumed(4); }, ProvisioningHeaderCheck::ConsumedBeyondCount},
        HeaderCase{"Version2GuidWithVersion30", [](auto &F) { F.Guid(VERSION_2_GUID).Version(3, 0); },
                   ProvisioningHeaderCheck::UnknownFormat},
        HeaderCase{"Version2GuidWithVersion22", [](auto &F) { F.Guid(VERSION_2_GUID).Version(2, 2); },
                   ProvisioningHeaderCheck::UnknownFormat},
        HeaderCase{"Version1GuidWithVersion20", [](auto &F) { F.Format(FORMAT_1_0).Version(2, 0); },
                   ProvisioningHeaderCheck::UnknownFormat},
        HeaderCase{"GuidOneByteOff", [](auto &F) { F.Patch(15, {0x00}); }, ProvisioningHeaderCheck::UnknownFormat},
        // Slots of 0 blocks: the size formula holds (header only), the file is refused anyway.
        HeaderCase{"RecordBlockCountZero", [](auto &F) { F.SlotBlocks(0); }, ProvisioningHeaderCheck::NoRecordSlots},
        HeaderCase{"NoRecords", [](auto &F) { F.RecordCount(0); }, ProvisioningHeaderCheck::AllConsumed},
        HeaderCase{"TwoHeaderBlocks", [](auto &F) { F.HeaderBlocks(2); }, ProvisioningHeaderCheck::Valid}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The slot to load is found by skipping the header blocks and then as many whole slots as are
// consumed. Every slot has the same length, so one long record moves the position of all that
// follow the first.
TEST(ProvisioningFormat, NextSlotIsTheConsumedCount) {
  ProvisioningFileBuilder File = ThreeRecords();
  File.Record().BlockCount(3);  // a fourth record makes every slot three blocks long
  File.Consumed(1).HeaderBlocks(2);
  ProvisioningSlot Slot{};
  ASSERT_EQ(Check(File.Build(), &Slot), ProvisioningHeaderCheck::Valid);
  // The three-block record sets the slot length for the one-block records too: 3 * 512 = 1536
  // bytes.
  EXPECT_EQ(Slot.Bytes, 3u * 512);
  // Two header blocks and one consumed slot of three blocks lie in front: 5 * 512 = 2560.
  EXPECT_EQ(Slot.Position, (2u + 3u) * 512);
}

// The same flag is set in each file; just the format differs. In a 1.0 file it has no effect, so
// the records of such a file are consumed even with the flag set.
TEST(ProvisioningFormat, KeepRecordsCountsFromVersion2) {
  for (auto [Row, Keeps] : {std::pair{FORMAT_1_0, false}, {FORMAT_2_0, true}, {FORMAT_4_0, true}}) {
    ProvisioningFileBuilder File = ThreeRecords();
    const Bytes Built = File.Format(Row).KeepRecords().Build();
    EXPECT_EQ(ProvisioningKeepsRecords(ReadProvisioningHeaderFields(Built.data())), Keeps) << Row;
  }
}

// Reads a built header, looks its format up and writes the fields to another buffer. Flags 0x81
// set the highest and the lowest bit of the byte, so a value cut at either end would show.
TEST(ProvisioningFormat, HeaderFieldsRoundTrip) {
  const Bytes Built = ThreeRecords().Format(FORMAT_3_0).Consumed(2).FileFlags(0x81).Build();
  ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Built.data());
  EXPECT_EQ(Fields.RecordCount, 3u);
  EXPECT_EQ(Fields.ConsumedRecordCount, 2u);
  EXPECT_EQ(Fields.FileFlags, 0x81);
  EXPECT_EQ(FindProvisioningFormat(Fields.FormatGuid, Fields.MajorVersion, Fields.MinorVersion), FORMAT_3_0);
  // The fill value makes stray writes visible: a writer that cleared the block first, or wrote
  // whole structures with their gaps, would change byte 27, which belongs to none of the fields.
  Bytes Rewritten(512, 0xEE);
  Fields.ConsumedRecordCount = 3;
  WriteProvisioningHeaderFields(Rewritten.data(), Fields);
  EXPECT_EQ(ConsumedCount(Rewritten), 3u);
  EXPECT_EQ(Rewritten[27], 0xEE) << "bytes outside the fields are left alone";
}

// ---- Record check ----------------------------------------------------------------------------
struct RecordCase {
  // BufferBytes is the length the check is told, which a row can set apart from the length the
  // record claims in its block count.
  const char *Name;
  std::function<void(RecordBuilder &)> Change;
  uint32_t BufferBytes;
  ProvisioningRecordCheck Expected;
};

void PrintTo(const RecordCase &Case, std::ostream *Os) { *Os << Case.Name; }

class RecordCheckTest : public ::testing::TestWithParam<RecordCase> {};

// The slot is built with at least 20 bytes, even for the row that tells the check 19. The memory
// is then larger than the stated length, and the refusal comes from the stated length alone.
TEST_P(RecordCheckTest, RefusesWhatCannotBeApplied) {
  RecordBuilder Record;
  Record.Credential("secret");
  GetParam().Change(Record);
  Bytes Slot = Record.Build(std::max<uint32_t>(GetParam().BufferBytes, 20));
  EXPECT_EQ(CheckProvisioningRecord(Slot.data(), GetParam().BufferBytes), GetParam().Expected);
}

// Block counts 1 to 10 are accepted, with 0 and 11 just outside. The row with 11 blocks also gets
// 11 * 512 bytes of buffer, so that it is refused for its count and not for lack of room; two
// blocks in a 512-byte buffer test the room by itself.
INSTANTIATE_TEST_SUITE_P(
    Provisioning, RecordCheckTest,
    ::testing::Values(
        RecordCase{"Valid", [](auto &) {}, 512, ProvisioningRecordCheck::Valid},
        RecordCase{"TenBlocks", [](auto &R) { R.BlockCount(10); }, 5120, ProvisioningRecordCheck::Valid},
        RecordCase{"BlockCountZero", [](auto &R) { R.BlockCount(0); }, 512, ProvisioningRecordCheck::BadBlockCount},
        RecordCase{"BlockCountEleven", [](auto &R) { R.BlockCount(11); }, 11 * 512,
                   ProvisioningRecordCheck::BadBlockCount},
        RecordCase{"LongerThanItsSlot", [](auto &R) { R.BlockCount(2); }, 512,
                   ProvisioningRecordCheck::LongerThanBuffer},
        RecordCase{"NotPending", [](auto &R) { R.Pending(false); }, 512, ProvisioningRecordCheck::NotPending},
        RecordCase{"EntryOffsetZero", [](auto &R) { R.EntryOffset(0); }, 512, ProvisioningRecordCheck::NoEntryOffset},
        RecordCase{"BufferBelowHeader", [](auto &) {}, 19, ProvisioningRecordCheck::TooSmall}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Entry walk ------------------------------------------------------------------------------
struct Walked {
  // Holds the fields of one entry by value. The walk reuses a single entry reference, so each stop
  // has to be copied before the next step overwrites it; the defaulted comparison lets whole walks
  // be compared as vectors.
  uint32_t Offset;
  uint16_t Group, Type, Length;
  bool operator==(const Walked &) const = default;
};

// Collects what the driver's own iteration visits: First places the reference, Next moves it on,
// and either ends the loop by returning false. The layout is read once and handed to both, so they
// agree on the record's end, which must not lie past the buffer.
std::vector<Walked> Walk(const Bytes &Record) {
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Record.data());
  EXPECT_LE(Layout.End, Record.size());
  std::vector<Walked> Seen;
  ProvisioningEntryRef Entry{};
  for (bool More = FirstProvisioningEntry(Record.data(), Layout, &Entry); More;
       More = NextProvisioningEntry(Record.data(), Layout, &Entry)) {
    Seen.push_back({Entry.Offset, Entry.Group, Entry.Type, Entry.Length});
  }
  return Seen;
}

// An entry takes 8 header bytes plus its value, and the next one starts at a multiple of four.
// From 32 with 5 bytes the end is 45, rounded to 48; from 48 with 1 byte it is 57, rounded to 60.
// An entry with an empty value is still visited.
TEST(ProvisioningWalk, StepsByLengthRoundedUpToFour) {
  RecordBuilder Record;
  Record.Entry(2, 3, Text("abcde")).Entry(2, 21, U8(7)).Entry(1, 1, {});
  EXPECT_EQ(Walk(Record.Plain()), (std::vector<Walked>{{32, 2, 3, 5}, {48, 2, 21, 1}, {60, 1, 1, 0}}));
}

// The entry behind the terminator is well formed and would be listed if the walk merely skipped
// the terminator.
TEST(ProvisioningWalk, TerminatorStopsTheWalkBeforeValidEntries) {
  RecordBuilder Record;
  Record.Entry(2, 21, U8(1)).Terminator().Entry(2, 21, U8(2));
  EXPECT_EQ(Walk(Record.Plain()), (std::vector<Walked>{{32, 2, 21, 1}}));
}

TEST(ProvisioningWalk, ValueOneBytePastTheEndIsNotTakenNorAnythingAfter) {
  // First entry at 32 (12 bytes), second at 44: its value would end at 44 + 8 + 461 = 513.
  RecordBuilder Record;
  // RawEntry states a length without supplying that many bytes, which is how the false length 461
  // gets in. The sound entry after it stays unseen, because its start can be reached only through
  // the length that was refused.
  Record.BlockCount(1).Entry(2, 21, U8(1)).RawEntry(2, 3, 461, {}).RawEntry(2, 21, 1, {5});
  EXPECT_EQ(Walk(Record.Plain()), (std::vector<Walked>{{32, 2, 21, 1}}));

  RecordBuilder Fits;  // one byte shorter: ends exactly at 512
  // The value ends at 44 + 8 + 460 = 512, equal to the record's end, so the bound is inclusive.
  // Together with 461 above, this pins the comparison to the exact byte.
  Fits.BlockCount(1).Entry(2, 21, U8(1)).RawEntry(2, 3, 460, {});
  EXPECT_EQ(Walk(Fits.Plain()), (std::vector<Walked>{{32, 2, 21, 1}, {44, 2, 3, 460}}));
}

TEST(ProvisioningWalk, HeaderAcrossTheEndOrAHugeLengthEndsTheWalk) {
  RecordBuilder Straddles;
  // The header would end at 508 + 8 = 516, past 512. Its first four bytes are present and look
  // like a known entry, so reading them before checking the room for all eight would be a mistake.
  Straddles.BlockCount(1).EntryOffset(508).RawBytes({2, 0, 21, 0});  // a header needs 8 bytes
  EXPECT_TRUE(Walk(Straddles.Plain()).empty());

  RecordBuilder Huge;
  // The value would end at 32 + 8 + 65535 = 65575. In 16-bit arithmetic that wraps to 39, which
  // lies inside the record, so the sum has to be made in a wider type.
  Huge.BlockCount(1).RawEntry(2, 3, 0xFFFF, {});
  EXPECT_TRUE(Walk(Huge.Plain()).empty());

  RecordBuilder Beyond;  // an entry offset past the record's end
  // Here the start is already beyond 512, so the first entry must be refused before any of its
  // header is read.
  Beyond.BlockCount(1).EntryOffset(600);
  Bytes Plain = Beyond.Plain();
  EXPECT_TRUE(Walk(Plain).empty());
}

// The reference stores an offset, not a pointer, so the record's address is passed again to reach
// the value. For the first entry that is 32 + 8 = 40 bytes into the record.
TEST(ProvisioningWalk, ValuePointsBehindTheEntryHeader) {
  RecordBuilder Record;
  Record.Entry(2, 15, U32(0x00012345));
  const Bytes Plain = Record.Plain();
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Plain.data());
  ProvisioningEntryRef Entry{};
  ASSERT_TRUE(FirstProvisioningEntry(Plain.data(), Layout, &Entry));
  EXPECT_EQ(ProvisioningRead32(ProvisioningEntryValue(Plain.data(), Entry)), 0x00012345u);
}

// ---- Scrambling ------------------------------------------------------------------------------
TEST(ProvisioningScramble, UnscrambleGivesThePlainRecordAndRescrambleTheStoredOne) {
  RecordBuilder Record;
  Record.Scrambled().Credential("Engine-Admin1").Entry("WordSetting", U32(0x12345));
  const Bytes Stored = Record.Build(1024);  // the slot is one block longer than the record
  const Bytes Plain = Record.Plain();
  // Proves that scrambling changed the bytes. Without it the round trip below would also pass if
  // both directions did nothing.
  ASSERT_NE(Bytes(Stored.begin(), Stored.begin() + 512), Plain);

  Bytes Work = Stored;
  // The layout can be read while the entries are still scrambled, since the header stays plain.
  // The same layout then serves both directions, which keeps them on the same byte range.
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Work.data());
  UnscrambleEntryArea(Work.data(), Layout);
  EXPECT_EQ(Bytes(Work.begin(), Work.begin() + 512), Plain);
  EXPECT_EQ(Bytes(Work.begin() + 512, Work.end()), Bytes(Stored.begin() + 512, Stored.end()))
      << "the slot beyond the record is not touched";
  // The driver's walk finds both entries, the credential and WordSetting, in the unscrambled
  // buffer.
  EXPECT_EQ(Walk(Work).size(), 2u);
  RescrambleEntryArea(Work.data(), Layout);
  // Compares all 1024 bytes, so a damaged header or a change in the spare block would fail here
  // too.
  EXPECT_EQ(Work, Stored);
}

TEST(ProvisioningScramble, KeyIsAddedToEveryEntryAreaByteOnly) {
  RecordBuilder Record;
  Record.Scrambled().RawBytes({0x00, 0xFF, 0xA4});
  const Bytes Stored = Record.Build(512);
  EXPECT_EQ(Stored[32], PROVISIONING_SCRAMBLE_KEY);
  // The addition is modulo 256 with no carry into the next byte: 0xFF plus the key gives the key
  // less one. The cast is needed because the sum is computed as an int.
  EXPECT_EQ(Stored[33], static_cast<uint8_t>(0xFF + PROVISIONING_SCRAMBLE_KEY));
  EXPECT_EQ(ReadLe16(Stored, RECORD_BLOCK_COUNT), 1) << "the record header is never scrambled";

  Bytes Work = Stored;
  UnscrambleEntryArea(Work.data(), ReadProvisioningRecordLayout(Work.data()));
  // Byte 511 is the last of the record's block, far behind the three bytes given. It must come
  // back as zero, so the padding up to the record's end is covered as well.
  EXPECT_EQ((Bytes{Work[32], Work[33], Work[34], Work[511]}), (Bytes{0x00, 0xFF, 0xA4, 0x00}));
}

// Both calls are made without asking first whether the record is scrambled. Callers may do the
// same, because the layout tells the functions to leave such a record as it is.
TEST(ProvisioningScramble, PlainRecordIsLeftAlone) {
  RecordBuilder Record;
  Record.Credential("x");
  Bytes Work = Record.Build(512);
  const Bytes Before = Work;
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Work.data());
  UnscrambleEntryArea(Work.data(), Layout);
  RescrambleEntryArea(Work.data(), Layout);
  EXPECT_EQ(Work, Before);
}

// ---- Catalogue -------------------------------------------------------------------------------
TEST(ProvisioningCatalogue, KnowsExactlyTheListedEntries) {
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) {
    EXPECT_EQ(FindProvisioningEntryRule(Rule.Group, Rule.Type), &Rule);
    EXPECT_EQ(FindProvisioningEntryRuleByName(Rule.Name()), &Rule);
  }
  EXPECT_EQ(PROVISIONING_ENTRY_RULE_COUNT, 28u);
  for (auto [Group, Type] : {std::pair<uint16_t, uint16_t>{1, 0},
                             {1, 5},
                             {1, 7},
                             {2, 0},
                             {2, 1},
                             {2, 2},
                             {2, 9},
                             {2, 14},
                             {2, 16},
                             {2, 20},
                             {2, 30},
                             {0, 1},
                             {3, 1}}) {
    EXPECT_EQ(FindProvisioningEntryRule(Group, Type), nullptr) << Group << "." << Type;
  }
  EXPECT_EQ(FindProvisioningEntryRuleByName("NoSuchEntry"), nullptr);
}

struct ValueCase {
  const char *Entry;
  Bytes Value;
  ProvisioningValueCheck Expected;
};

void PrintTo(const ValueCase &Case, std::ostream *Os) { *Os << Case.Entry; }

class EntryValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EntryValueTest, FollowsTheCatalogueRule) {
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(GetParam().Entry);
  // Stops the test here, since the rule is dereferenced below and a misspelt entry name in the
  // table would give null.
  ASSERT_NE(Rule, nullptr);
  const Bytes &Value = GetParam().Value;
  EXPECT_EQ(CheckProvisioningEntryValue(*Rule, static_cast<uint16_t>(Value.size()), Value.data()), GetParam().Expected);
}

using V = ProvisioningValueCheck;
// The rows sit on both sides of each limit: 32 and 33 bytes for a credential, 224 and 225 for
// TextSetting, 64 and 65 for HostName. A credential may be empty, whereas TextSetting may not.
// ServerIpAddress takes the 4 or 16 bytes of an address but not 8. A wrong length and a wrong
// value give different verdicts. The index in the test name is needed because entries repeat and
// test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Provisioning, EntryValueTest,
    ::testing::Values(
        ValueCase{"CurrentCredential", Repeat('a', 32), V::Valid}, ValueCase{"CurrentCredential", {}, V::Valid},
        ValueCase{"CurrentCredential", Repeat('a', 33), V::BadLength},
        ValueCase{"EnableManageability", U8(1), V::Valid}, ValueCase{"EnableManageability", U8(0), V::BadValue},
        ValueCase{"EngineSetting7", U8(5), V::BadValue}, ValueCase{"EngineSetting7", U16(1), V::BadLength},
        ValueCase{"TextSetting", {}, V::BadLength}, ValueCase{"TextSetting", Repeat('t', 224), V::Valid},
        ValueCase{"TextSetting", Repeat('t', 225), V::BadLength}, ValueCase{"ServerName", Repeat('s', 256), V::Valid},
        ValueCase{"AddedHashAction", U8(2), V::Valid}, ValueCase{"AddedHashAction", U8(3), V::BadValue},
        ValueCase{"WiredIpv4Mode", U8(0), V::BadValue}, ValueCase{"WiredIpv4Mode", U8(2), V::Valid},
        ValueCase{"ServerIpAddress", Ipv4("10.0.0.1"), V::Valid},
        ValueCase{"ServerIpAddress", Ipv6("fe80::1"), V::Valid},
        ValueCase{"ServerIpAddress", Repeat(1, 8), V::BadLength}, ValueCase{"TriStateFirst", U8(255), V::Valid},
        ValueCase{"TriStateSecond", U8(2), V::BadValue}, ValueCase{"HostName", Repeat('h', 64), V::Valid},
        ValueCase{"HostName", Repeat('h', 65), V::BadLength}, ValueCase{"DomainName", Repeat('d', 256), V::Valid},
        ValueCase{"Ipv6Config", Repeat(0, 83), V::BadLength}, ValueCase{"HoldRecord", U8(2), V::BadValue},
        ValueCase{"FlagPair", U8(0xFF), V::Valid}, ValueCase{"FqdnOption1", {}, V::BadLength}),
    [](const auto &Info) { return std::string(Info.param.Entry) + "_" + std::to_string(Info.index); });

struct HashCase {
  const char *Name;
  Bytes Value;
  ProvisioningValueCheck Expected;
};

void PrintTo(const HashCase &Case, std::ostream *Os) { *Os << Case.Name; }

class HashValueTest : public ::testing::TestWithParam<HashCase> {};

// The value holds an algorithm byte, the digest, a byte with the name's length, and the name. For
// algorithm 1 that is 1 + 20 + 1 = 22 bytes before the name, so the digest size must be known
// before the name length can even be located.
TEST_P(HashValueTest, NeedsAKnownAlgorithmAndANameWithinTheValue) {
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName("HashToAdd");
  const Bytes &Value = GetParam().Value;
  EXPECT_EQ(CheckProvisioningEntryValue(*Rule, static_cast<uint16_t>(Value.size()), Value.data()), GetParam().Expected);
}

// The longest name, 31 characters, gives 50 + 31 = 81 bytes with algorithm 3; one more is refused.
// Bytes left over behind the name are tolerated, but a name length of 9 with three characters
// present is not. An unknown algorithm counts as BadLength, because no digest size goes with it.
INSTANTIATE_TEST_SUITE_P(
    Provisioning, HashValueTest,
    ::testing::Values(HashCase{"Sha1NoName", Hash(1, ""), V::Valid}, HashCase{"Sha256", Hash(2, "Vendor"), V::Valid},
                      HashCase{"Sha384LongestName", Hash(3, std::string(31, 'n')), V::Valid},
                      HashCase{"Sha384NameTooLongForTheRule", Hash(3, std::string(32, 'n')), V::BadLength},
                      HashCase{"TrailingBytesAfterTheName", Concat({Hash(1, "ab"), Repeat(0, 4)}), V::Valid},
                      HashCase{"AlgorithmZero", Concat({U8(0), Repeat(0, 21)}), V::BadLength},
                      HashCase{"AlgorithmFour", Concat({U8(4), Repeat(0, 60)}), V::BadLength},
                      // Algorithm 3 needs 50 bytes before the name: a 30-byte value cannot hold it.
                      HashCase{"DigestPastTheValue", Concat({U8(3), Repeat(0, 29)}), V::BadLength},
                      HashCase{"NamePastTheValue", Concat({U8(1), Repeat(0, 20), U8(9), Text("abc")}), V::BadLength}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
