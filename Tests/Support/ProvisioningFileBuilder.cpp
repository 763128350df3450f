// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ProvisioningFileBuilder.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

#include "Provisioning/ProvisioningFormat.h"

namespace provtest {

namespace {

// Lays out provisioning files byte by byte, least significant byte first. The value helpers make
// entry values, and RecordBuilder collects them in one entry area beside its flags, sizes and
// patches. ProvisioningFileBuilder keeps the records and the header settings. Setters only store,
// so nothing is laid out until Build, which writes the header, asks each record for a slot of the
// common size, then applies file patches and the size change. The readers at the end find slots
// through the header of the finished file, not through a builder.
void Put16(Bytes &B, size_t Offset, uint16_t Value) {
  B.at(Offset) = static_cast<uint8_t>(Value);
  B.at(Offset + 1) = static_cast<uint8_t>(Value >> 8);
}

void Put32(Bytes &B, size_t Offset, uint32_t Value) {
  for (int I = 0; I < 4; ++I) B.at(Offset + I) = static_cast<uint8_t>(Value >> (8 * I));
}

// Data1 to Data3 are stored least significant byte first, while Data4 is a plain byte array and is
// copied in order. The copy is not bounds-checked as the Put calls are, so B must already hold 16
// bytes from Offset.
void PutGuid(Bytes &B, size_t Offset, const EFI_GUID &Guid) {
  Put32(B, Offset, Guid.Data1);
  Put16(B, Offset + 4, Guid.Data2);
  Put16(B, Offset + 6, Guid.Data3);
  std::copy(Guid.Data4, Guid.Data4 + 8, B.begin() + Offset + 8);
}

void PutBytes(Bytes &B, size_t Offset, const Bytes &Raw) {
  // A patch past the end grows the buffer, and the gap before it becomes 0, not FILLER.
  if (B.size() < Offset + Raw.size()) B.resize(Offset + Raw.size(), 0);
  std::copy(Raw.begin(), Raw.end(), B.begin() + Offset);
}

}  // namespace

// ---- Typed values ----------------------------------------------------------------------------
Bytes U8(uint8_t Value) { return {Value}; }
Bytes U16(uint16_t Value) { return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)}; }
Bytes U32(uint32_t Value) {
  return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
          static_cast<uint8_t>(Value >> 24)};
}
Bytes Text(std::string_view Text) { return Bytes(Text.begin(), Text.end()); }
Bytes Repeat(uint8_t Value, size_t Count) { return Bytes(Count, Value); }

Bytes Ipv4(std::string_view Dotted) {
  in_addr Address{};
  // The view need not end in a null, which inet_pton requires, hence the string copy.
  if (inet_pton(AF_INET, std::string(Dotted).c_str(), &Address) != 1) throw std::invalid_argument("bad IPv4 address");
  const auto *Network = reinterpret_cast<const uint8_t *>(&Address);
  return {Network[3], Network[2], Network[1], Network[0]};
}

Bytes Ipv6(std::string_view Text) {
  in6_addr Address{};
  if (inet_pton(AF_INET6, std::string(Text).c_str(), &Address) != 1) throw std::invalid_argument("bad IPv6 address");
  const auto *Network = reinterpret_cast<const uint8_t *>(&Address);
  // inet_pton writes the most significant byte first, so the 16 bytes are copied backwards: "::1"
  // becomes 01 followed by fifteen 00 bytes.
  return Bytes(std::make_reverse_iterator(Network + 16), std::make_reverse_iterator(Network));
}

// A digest passed in is used as it is, without a check against Algorithm's size, so a test can
// make the two disagree.
Bytes Hash(uint8_t Algorithm, std::string_view Name, std::optional<Bytes> Digest) {
  Bytes Value{Algorithm};
  if (!Digest) {
    // An algorithm other than 1, 2 or 3 gets an empty default digest, so the name length byte then
    // directly follows the algorithm byte.
    const size_t Size = Algorithm == 1 ? 20 : Algorithm == 2 ? 32 : Algorithm == 3 ? 48 : 0;
    Digest = Bytes(Size);
    for (size_t I = 0; I < Size; ++I) (*Digest)[I] = static_cast<uint8_t>(0x11 + I);
  }
  Value.insert(Value.end(), Digest->begin(), Digest->end());
  Value.push_back(static_cast<uint8_t>(Name.size()));
  Value.insert(Value.end(), Name.begin(), Name.end());
  return Value;
}

// The result is 3 + 17 + 4 * 16 = 84 bytes whatever is passed: short parts are padded with 0, long
// ones are cut, and addresses after the fourth are dropped.
Bytes Ipv6ConfigValue(uint8_t Mode, uint8_t Value1, uint8_t Value2, Bytes Middle, std::vector<Bytes> Addresses) {
  Bytes Value{Mode, Value1, Value2};
  Middle.resize(17, 0);
  Value.insert(Value.end(), Middle.begin(), Middle.end());
  Addresses.resize(4);
  for (Bytes &Address : Addresses) {
    Address.resize(16, 0);
    Value.insert(Value.end(), Address.begin(), Address.end());
  }
  return Value;
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Piece : Parts) All.insert(All.end(), Piece.begin(), Piece.end());
  return All;
}

// ---- Records ---------------------------------------------------------------------------------
RecordBuilder &RecordBuilder::Pending(bool On) {
  mFlags = On ? (mFlags | RECORD_PENDING) : (mFlags & ~RECORD_PENDING);
  return *this;
}

RecordBuilder &RecordBuilder::Scrambled(bool On) {
  mFlags = On ? (mFlags | RECORD_SCRAMBLED) : (mFlags & ~RECORD_SCRAMBLED);
  return *this;
}

// Replaces the whole word, including the pending bit set by default. Pending and Scrambled change
// one bit each, so they must come after this call to have an effect.
RecordBuilder &RecordBuilder::Flags(uint32_t Flags) {
  mFlags = Flags;
  return *this;
}

RecordBuilder &RecordBuilder::BlockCount(uint16_t Count) {
  mBlockCount = Count;
  return *this;
}

RecordBuilder &RecordBuilder::EntryOffset(uint16_t Offset) {
  mEntryOffset = Offset;
  return *this;
}

// Appends an 8-byte header (Group, Type, Length, two zero bytes), the value and its padding.
// Length goes in unchecked.
RecordBuilder &RecordBuilder::RawEntry(uint16_t Group, uint16_t Type, uint16_t Length, Bytes Value) {
  Bytes Header(8, 0);
  Put16(Header, 0, Group);
  Put16(Header, 2, Type);
  Put16(Header, 4, Length);
  mArea.insert(mArea.end(), Header.begin(), Header.end());
  mArea.insert(mArea.end(), Value.begin(), Value.end());
  // Padding follows the real size of the value, not the Length field, so the next entry starts at
  // a multiple of 4 within the area. 5 bytes get 3 of padding; 8 bytes get (4 - 0) % 4 = 0.
  mArea.resize(mArea.size() + ((4 - Value.size() % 4) % 4), 0);
  return *this;
}

RecordBuilder &RecordBuilder::Entry(uint16_t Group, uint16_t Type, Bytes Value) {
  if (Value.size() > 0xFFFF) throw std::invalid_argument("entry value too long");
  // The size is read before the value is moved away in the call below.
  const auto Length = static_cast<uint16_t>(Value.size());
  return RawEntry(Group, Type, Length, std::move(Value));
}

RecordBuilder &RecordBuilder::Entry(const std::string &Name, Bytes Value) {
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(Name.c_str());
  if (Rule == nullptr) throw std::invalid_argument("unknown entry " + Name);
  return Entry(Rule->Group, Rule->Type, std::move(Value));
}

RecordBuilder &RecordBuilder::RawBytes(Bytes Raw) {
  mArea.insert(mArea.end(), Raw.begin(), Raw.end());
  return *this;
}

RecordBuilder &RecordBuilder::Terminator() { return RawBytes(Bytes(8, 0)); }

// Patches are kept in call order and applied by Plain, so a later one wins where two overlap. They
// do not count towards EntriesEnd or Blocks.
RecordBuilder &RecordBuilder::Patch(uint32_t Offset, Bytes Raw) {
  mPatches.emplace_back(Offset, std::move(Raw));
  return *this;
}

uint32_t RecordBuilder::EntriesEnd() const { return mEntryOffset + static_cast<uint32_t>(mArea.size()); }

uint16_t RecordBuilder::Blocks() const {
  if (mBlockCount) return *mBlockCount;
  // Rounds up to whole blocks. With the entry area at 32, 480 bytes of entries end at 512 and take
  // 1 block; 484 bytes end at 516 and take 2.
  return static_cast<uint16_t>(std::max<uint32_t>(1, (EntriesEnd() + BLOCK - 1) / BLOCK));
}

Bytes RecordBuilder::Plain() const {
  // The minimum of 20 leaves room for the record header fields even with BlockCount(0).
  const uint32_t Length = std::max<uint32_t>(Blocks() * BLOCK, 20);
  // The working buffer holds all entries even when BlockCount is too small for them; the resize at
  // the end cuts what does not fit.
  Bytes Record(std::max<size_t>(Length, EntriesEnd()), 0);
  // With an EntryOffset below 20 the range would run backwards, so the gap is filled only above
  // that.
  if (mEntryOffset > 20) std::fill(Record.begin() + 20, Record.begin() + mEntryOffset, FILLER);
  std::copy(mArea.begin(), mArea.end(), Record.begin() + mEntryOffset);
  // The record header wins over entries placed (by a hostile EntryOffset) on top of it.
  Record[0] = 'R', Record[1] = 'E', Record[2] = 'C', Record[3] = 0;
  Put32(Record, RECORD_FLAGS, mFlags);
  std::fill(Record.begin() + 8, Record.begin() + 16, FILLER);
  Put16(Record, RECORD_BLOCK_COUNT, Blocks());
  Put16(Record, RECORD_ENTRY_OFFSET, mEntryOffset);
  // Patches come after the header fields and can therefore replace them. Bytes they add beyond
  // Length are cut again below.
  for (const auto &[Offset, Raw] : mPatches) PutBytes(Record, Offset, Raw);
  Record.resize(Length);
  return Record;
}

Bytes RecordBuilder::Build(uint32_t SlotBytes, uint32_t Index) const {
  Bytes Record = Plain();
  // Only the low 8 bits of Index fit. This is written after the patches, so a patch of byte 3 does
  // not survive in the slot.
  Record[3] = static_cast<uint8_t>(Index);
  // The builder's own flags, offset and block count decide what is scrambled. A Patch over those
  // header fields changes the stored bytes but not this range.
  if (mFlags & RECORD_SCRAMBLED) {
    const uint32_t End = Blocks() * BLOCK;
    for (uint32_t Offset = mEntryOffset; Offset < End && Offset < Record.size(); ++Offset) {
      // Adds the constant modulo 256 up to the end of the last block, so the zero padding after
      // the entries is scrambled too.
      Record[Offset] = static_cast<uint8_t>(Record[Offset] + PROVISIONING_SCRAMBLE_KEY);
    }
  }
  // A short record is filled up to the slot size, and the second resize cuts a record that is
  // longer than its slot, as a small SlotBlocks can cause.
  Record.resize(std::max<size_t>(Record.size(), SlotBytes), FILLER);
  Record.resize(SlotBytes);
  return Record;
}

// ---- Files -----------------------------------------------------------------------------------
ProvisioningFileBuilder &ProvisioningFileBuilder::Format(FormatRow Row) {
  // Takes GUID and version from the same table row. A call after Guid or Version overwrites what
  // they set.
  const ProvisioningFormatRow &Format = gProvisioningFormats[Row];
  mGuid = Format.FormatGuid;
  mMajor = Format.MajorVersion;
  mMinor = Format.MinorVersion;
  mGuidSet = true;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::Guid(const EFI_GUID &Guid) {
  // Loads the default row first, so that setting just the GUID leaves a real version beside it.
  // Version does the same for the GUID.
  if (!mGuidSet) Format(FORMAT_1_0);
  mGuid = Guid;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::Version(uint8_t Major, uint8_t Minor) {
  if (!mGuidSet) Format(FORMAT_1_0);
  mMajor = Major;
  mMinor = Minor;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::KeepRecords(bool On) {
  mFileFlags = On ? (mFileFlags | 1) : (mFileFlags & ~1);
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::FileFlags(uint8_t Flags) {
  mFileFlags = Flags;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::HeaderBlocks(uint16_t Count) {
  mHeaderBlocks = Count;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::SlotBlocks(uint16_t Count) {
  mSlotBlocks = Count;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::Consumed(uint32_t Count) {
  mConsumed = Count;
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::RecordCount(uint32_t Count) {
  mRecordCount = Count;
  return *this;
}

RecordBuilder &ProvisioningFileBuilder::Record() { return mRecords.emplace_back(); }

// Stores a copy: later changes to the caller's builder do not reach the file, unlike those made
// through the reference from Record.
ProvisioningFileBuilder &ProvisioningFileBuilder::Add(const RecordBuilder &Record) {
  mRecords.push_back(Record);
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::Patch(uint64_t Offset, Bytes Raw) {
  mPatches.emplace_back(Offset, std::move(Raw));
  return *this;
}

ProvisioningFileBuilder &ProvisioningFileBuilder::SizeDelta(int64_t Delta) {
  mSizeDelta = Delta;
  return *this;
}

// Worked out anew on each call, so a larger record added later moves the slots. Records of 1 and 3
// blocks give slots of 1536 bytes.
uint32_t ProvisioningFileBuilder::SlotBytes() const {
  if (mSlotBlocks) return *mSlotBlocks * BLOCK;
  uint16_t Blocks = 1;
  for (const RecordBuilder &Record : mRecords) Blocks = std::max(Blocks, Record.Blocks());
  return Blocks * BLOCK;
}

uint64_t ProvisioningFileBuilder::SlotOffset(uint32_t Index) const {
  return static_cast<uint64_t>(mHeaderBlocks) * BLOCK + static_cast<uint64_t>(Index) * SlotBytes();
}

Bytes ProvisioningFileBuilder::Build() const {
  // Build is const, so the default format is set on a copy and the builder stays as it was.
  ProvisioningFileBuilder Self = *this;
  if (!Self.mGuidSet) Self.Format(FORMAT_1_0);
  // A RecordCount below the number of records added leaves the last ones out of the file.
  const uint32_t Count = Self.mRecordCount.value_or(static_cast<uint32_t>(mRecords.size()));
  const uint64_t Size = Self.SlotOffset(0) + static_cast<uint64_t>(Count) * SlotBytes();

  // At least one block is allocated so that the fields can be written even with HeaderBlocks(0).
  // The resize below then cuts the header to its stated size, here to nothing.
  Bytes File(std::max<uint64_t>(Self.SlotOffset(0), BLOCK), FILLER);
  std::fill(File.begin(), File.begin() + 40, 0);
  PutGuid(File, 0, Self.mGuid);
  // Bytes 18 to 23 and byte 27 lie between the fields and get FILLER back after the zeroing above;
  // bytes 38 and 39 stay 0.
  std::fill(File.begin() + 18, File.begin() + 24, FILLER);
  Put16(File, HEADER_BLOCK_COUNT, mHeaderBlocks);
  File[HEADER_MAJOR] = Self.mMajor;
  File[HEADER_MINOR] = Self.mMinor;
  File[HEADER_FLAGS] = mFileFlags;
  File[27] = FILLER;
  Put32(File, HEADER_RECORD_COUNT, Count);
  Put32(File, HEADER_CONSUMED, mConsumed);
  Put16(File, HEADER_RECORD_BLOCKS, static_cast<uint16_t>(SlotBytes() / BLOCK));
  File.resize(Self.SlotOffset(0), FILLER);

  // Slots for which no record was added hold an empty pending record.
  const RecordBuilder Empty;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    const RecordBuilder &Record = Index < mRecords.size() ? mRecords[Index] : Empty;
    const Bytes Slot = Record.Build(SlotBytes(), Index);
    File.insert(File.end(), Slot.begin(), Slot.end());
  }
  File.resize(Size);
  // File patches land on finished slots, so bytes written into a scrambled entry area are stored
  // as given.
  for (const auto &[Offset, Raw] : mPatches) PutBytes(File, Offset, Raw);
  // Counts from the size after patching. One header block and one 512-byte slot with a delta of -1
  // give 1023 bytes; a delta below minus the file size gives an empty file.
  const int64_t Final = static_cast<int64_t>(File.size()) + mSizeDelta;
  File.resize(static_cast<size_t>(std::max<int64_t>(0, Final)), FILLER);
  return File;
}

// ---- Reading a file back ---------------------------------------------------------------------
uint32_t ReadLe32(const Bytes &B, size_t Offset) {
  // The top byte is widened to unsigned before the shift, as it could otherwise reach the sign bit
  // of an int. A buffer that is too short throws std::out_of_range from at().
  return B.at(Offset) | (B.at(Offset + 1) << 8) | (B.at(Offset + 2) << 16) |
         (static_cast<uint32_t>(B.at(Offset + 3)) << 24);
}

uint16_t ReadLe16(const Bytes &B, size_t Offset) {
  return static_cast<uint16_t>(B.at(Offset) | (B.at(Offset + 1) << 8));
}

uint32_t ConsumedCount(const Bytes &File) { return ReadLe32(File, HEADER_CONSUMED); }

// Uses the sizes stored in the file, so a patched header moves the result. The offset is not
// compared with the file size here.
uint64_t SlotOffsetOf(const Bytes &File, uint32_t Index) {
  return static_cast<uint64_t>(ReadLe16(File, HEADER_BLOCK_COUNT)) * BLOCK +
         static_cast<uint64_t>(Index) * ReadLe16(File, HEADER_RECORD_BLOCKS) * BLOCK;
}

Bytes SlotOf(const Bytes &File, uint32_t Index) {
  const uint64_t Offset = SlotOffsetOf(File, Index);
  const uint64_t Size = static_cast<uint64_t>(ReadLe16(File, HEADER_RECORD_BLOCKS)) * BLOCK;
  // Checked before any iterator is formed past the end, as a cut file or a wrong header would
  // cause.
  if (Offset + Size > File.size()) throw std::out_of_range("slot beyond the file");
  return Bytes(File.begin() + Offset, File.begin() + Offset + Size);
}

}  // namespace provtest
