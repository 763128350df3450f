// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds provisioning files (setup.bin) for tests, fuzz seeds, tool tests and scenarios, so that
// each test states only what it is about:
//
//   provtest::ProvisioningFileBuilder File;
//   File.Format(provtest::FORMAT_2_0).KeepRecords();
//   File.Record().Credential("Engine-Admin1").Entry("WordSetting", provtest::U32(0x12345));
//   File.Record().Credential("Engine-Admin1").Scrambled();
//   std::vector<uint8_t> Bytes = File.Build();
//
// The layout is written out here on its own (offsets, flags, block size), not taken from the
// driver's format code, so that a wrong constant there shows up as a failing test. Only the
// accepted-format table, the scrambling constant and the entry names come from the format header.
//
// Bytes the driver never reads are filled with FILLER (0xEE) by default: the header beyond its
// fields, record header bytes 8..15, the gap between offset 20 and EntryOffset and the slot beyond
// the record; record header bytes 0..3 carry "REC" and the slot index. A write that strays into
// them shows up in a byte-for-byte comparison. Entry padding and the rest of the entry area are 0.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Uefi.h"

namespace provtest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK = 512;
constexpr uint8_t FILLER = 0xEE;
constexpr uint16_t DEFAULT_ENTRY_OFFSET = 32;

// Rows of the accepted-format table.
enum FormatRow : int { FORMAT_1_0 = 0, FORMAT_2_0 = 1, FORMAT_2_1 = 2, FORMAT_3_0 = 3, FORMAT_4_0 = 4 };

// File header offsets and record header offsets, as the format lays them out.
constexpr uint32_t HEADER_BLOCK_COUNT = 16, HEADER_MAJOR = 24, HEADER_MINOR = 25, HEADER_FLAGS = 26,
                   HEADER_RECORD_COUNT = 28, HEADER_CONSUMED = 32, HEADER_RECORD_BLOCKS = 36;
constexpr uint32_t RECORD_FLAGS = 4, RECORD_BLOCK_COUNT = 16, RECORD_ENTRY_OFFSET = 18;
constexpr uint32_t RECORD_PENDING = 1u << 0, RECORD_SCRAMBLED = 1u << 1;

// ---- Typed values ----------------------------------------------------------------------------
Bytes U8(uint8_t Value);
Bytes U16(uint16_t Value);
Bytes U32(uint32_t Value);
Bytes Text(std::string_view Text);
Bytes Repeat(uint8_t Value, size_t Count);
// An IPv4 address as the file stores it, least significant byte first: "192.168.0.1" -> 01 00 A8 C0.
Bytes Ipv4(std::string_view Dotted);
// An IPv6 address in any inet_pton form, least significant byte first.
Bytes Ipv6(std::string_view Address);
// A HashToAdd value: algorithm byte, digest (by default Algorithm's size of 0x11, 0x12, ...),
// name length byte, name.
Bytes Hash(uint8_t Algorithm, std::string_view Name, std::optional<Bytes> Digest = std::nullopt);
// An Ipv6Config value: mode, two bytes, 17 bytes, four 16-byte addresses (zero when not given).
Bytes Ipv6ConfigValue(uint8_t Mode, uint8_t Value1 = 0, uint8_t Value2 = 0, Bytes Middle = {},
                      std::vector<Bytes> Addresses = {});
Bytes Concat(std::initializer_list<Bytes> Parts);

// ---- Records ---------------------------------------------------------------------------------
class RecordBuilder {
 public:
  RecordBuilder &Pending(bool On = true);
  RecordBuilder &Scrambled(bool On = true);
  RecordBuilder &Flags(uint32_t Flags);  // the raw RecordFlags word
  // Record length in blocks; by default the fewest blocks that hold the entries.
  RecordBuilder &BlockCount(uint16_t Count);
  RecordBuilder &EntryOffset(uint16_t Offset);

  // An entry with its Length field equal to the value's size.
  RecordBuilder &Entry(uint16_t Group, uint16_t Type, Bytes Value);
  // An entry by its catalogue name ("WordSetting"); an unknown name throws.
  RecordBuilder &Entry(const std::string &Name, Bytes Value);
  // Hostile entries: a Length field that disagrees with the bytes that follow.
  RecordBuilder &RawEntry(uint16_t Group, uint16_t Type, uint16_t Length, Bytes Value);
  // Raw bytes appended in the entry area as they are (no header, no padding).
  RecordBuilder &RawBytes(Bytes Raw);
  RecordBuilder &Terminator();  // an entry of Group 0, Type 0, Length 0
  // Bytes written over the record (offsets from the record start) after it is laid out and
  // before it is scrambled.
  RecordBuilder &Patch(uint32_t Offset, Bytes Raw);

  RecordBuilder &Credential(std::string_view Credential) { return Entry("CurrentCredential", Text(Credential)); }
  RecordBuilder &NewCredential(std::string_view Credential) { return Entry("NewCredential", Text(Credential)); }

  uint16_t Blocks() const;      // BlockCount as it will be written
  uint32_t EntriesEnd() const;  // offset just after the last entry
  uint16_t EntryOffsetValue() const { return mEntryOffset; }
  uint32_t FlagsValue() const { return mFlags; }
  // The slot as stored (scrambled when asked). SlotBytes: size of the slot; Index: slot number,
  // written into the marker bytes 0..3.
  Bytes Build(uint32_t SlotBytes, uint32_t Index = 0) const;
  // The plain record (entry area not scrambled), Blocks() * 512 bytes.
  Bytes Plain() const;

 private:
  uint32_t mFlags = RECORD_PENDING;
  std::optional<uint16_t> mBlockCount;
  uint16_t mEntryOffset = DEFAULT_ENTRY_OFFSET;
  Bytes mArea;  // the entry area, from EntryOffset on
  std::vector<std::pair<uint32_t, Bytes>> mPatches;
};

// ---- Files -----------------------------------------------------------------------------------
class ProvisioningFileBuilder {
 public:
  ProvisioningFileBuilder &Format(FormatRow Row);  // default FORMAT_1_0
  ProvisioningFileBuilder &Guid(const EFI_GUID &Guid);
  ProvisioningFileBuilder &Version(uint8_t Major, uint8_t Minor);
  ProvisioningFileBuilder &KeepRecords(bool On = true);
  ProvisioningFileBuilder &FileFlags(uint8_t Flags);
  ProvisioningFileBuilder &HeaderBlocks(uint16_t Count);  // default 1
  // Slot size in blocks; by default the largest record's BlockCount (at least 1).
  ProvisioningFileBuilder &SlotBlocks(uint16_t Count);
  ProvisioningFileBuilder &Consumed(uint32_t Count);
  // The RecordCount field; by default the number of records added.
  ProvisioningFileBuilder &RecordCount(uint32_t Count);
  // Adds a record (a pending one holding nothing) and returns it for filling in. References stay
  // valid while more records are added.
  RecordBuilder &Record();
  ProvisioningFileBuilder &Add(const RecordBuilder &Record);
  // Raw bytes over the built file (may extend it).
  ProvisioningFileBuilder &Patch(uint64_t Offset, Bytes Raw);
  // Makes the file this many bytes longer (positive) or shorter (negative) than the header says.
  ProvisioningFileBuilder &SizeDelta(int64_t Delta);

  uint32_t SlotBytes() const;
  uint64_t SlotOffset(uint32_t Index) const;
  RecordBuilder &RecordAt(size_t Index) { return mRecords.at(Index); }
  Bytes Build() const;

 private:
  EFI_GUID mGuid{};
  uint8_t mMajor = 0, mMinor = 0;
  bool mGuidSet = false;
  uint8_t mFileFlags = 0;
  uint16_t mHeaderBlocks = 1;
  std::optional<uint16_t> mSlotBlocks;
  uint32_t mConsumed = 0;
  std::optional<uint32_t> mRecordCount;
  std::deque<RecordBuilder> mRecords;
  std::vector<std::pair<uint64_t, Bytes>> mPatches;
  int64_t mSizeDelta = 0;
};

// ---- Reading a file back ---------------------------------------------------------------------
uint32_t ConsumedCount(const Bytes &File);
uint32_t ReadLe32(const Bytes &Bytes, size_t Offset);
uint16_t ReadLe16(const Bytes &Bytes, size_t Offset);
// Slot Index of File, given the file's own header.
Bytes SlotOf(const Bytes &File, uint32_t Index);
uint64_t SlotOffsetOf(const Bytes &File, uint32_t Index);

}  // namespace provtest
