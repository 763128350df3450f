// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetFirstGuidHob and GetNextGuidHob on small HOB lists found through the configuration table.
#include <cstring>
#include <vector>

#include "KitFixture.h"

namespace {

// Checks the GUID HOB lookups on lists built byte by byte. HobBuilder appends HOBs to a byte
// vector, Start copies them into aligned storage, and Publish registers that copy under
// gEfiHobListGuid in the fixture's configuration table. A test adds its HOBs first, publishes, and
// only then turns the offsets it noted into addresses with At. The builder must outlive the
// lookups, since the table holds only a pointer into it.
constexpr EFI_GUID WANTED = {0x703EB2CD, 0x5CA8, 0x4233, {0x9D, 0xA3, 0x0D, 0x2D, 0x57, 0xE6, 0x73, 0x34}};
constexpr EFI_GUID OTHER = {0x992C52C8, 0xBC01, 0x4ECD, {0x20, 0xBF, 0xF9, 0x57, 0x16, 0x0E, 0x9E, 0xF7}};

// A HOB list in 8-byte aligned storage; Add returns the byte offset of the HOB.
class HobBuilder {
 public:
  size_t Add(UINT16 Type, UINT16 Length, const EFI_GUID *Name = nullptr, UINT8 Fill = 0) {
    const size_t Offset = mBytes.size();
    // Room for a full header is reserved even when Length is smaller, so a malformed HOB can be
    // written without overrunning the vector. Length 0 or 4 still takes 8 bytes, while the header
    // states the malformed value.
    mBytes.resize(Offset + (Length < sizeof(EFI_HOB_GENERIC_HEADER) ? sizeof(EFI_HOB_GENERIC_HEADER) : Length), Fill);
    EFI_HOB_GENERIC_HEADER Header = {Type, Length, 0};
    std::memcpy(&mBytes[Offset], &Header, sizeof(Header));
    // A name needs a Length of at least 24: the 8-byte header plus the 16-byte GUID.
    if (Name != nullptr) std::memcpy(&mBytes[Offset + offsetof(EFI_HOB_GUID_TYPE, Name)], Name, sizeof(*Name));
    return Offset;
  }
  // 32 bytes are the header (8), the GUID (16) and 8 data bytes set to Fill.
  size_t AddGuid(const EFI_GUID &Name, UINT8 Fill) { return Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &Name, Fill); }
  size_t End() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER)); }
  VOID *Start() {
    // Rounds up to whole 8-byte words: 57 bytes would take 8 words. Another Start may move the
    // storage and so invalidate earlier addresses.
    mStorage.assign((mBytes.size() + 7) / 8, 0);
    std::memcpy(mStorage.data(), mBytes.data(), mBytes.size());
    return mStorage.data();
  }
  UINT8 *At(size_t Offset) { return reinterpret_cast<UINT8 *>(mStorage.data()) + Offset; }

 private:
  std::vector<UINT8> mBytes;
  std::vector<uint64_t> mStorage;
};

class HobLibTest : public KitTest {
 protected:
  void Publish(HobBuilder &Hobs) {
    VOID *List = Hobs.Start();
    // An unrelated entry comes first, so the list is found only by comparing GUIDs and not by
    // taking entry 0.
    EFI_CONFIGURATION_TABLE Unrelated = {OTHER, nullptr};
    SetConfigurationTable({Unrelated, {gEfiHobListGuid, List}});
  }
};

TEST_F(HobLibTest, FindsTheFirstAndNextGuidHobs) {
  HobBuilder Hobs;
  Hobs.Add(EFI_HOB_TYPE_HANDOFF, 56);
  Hobs.AddGuid(OTHER, 0x11);
  const size_t First = Hobs.AddGuid(WANTED, 0x22);
  const size_t Second = Hobs.AddGuid(WANTED, 0x33);
  Hobs.End();
  Publish(Hobs);

  EXPECT_EQ(GetHobList(), Hobs.At(0));
  VOID *Hob = GetFirstGuidHob(&WANTED);
  ASSERT_EQ(Hob, Hobs.At(First));
  // The search includes the HOB it starts at, so the caller must step past the current one to
  // avoid finding it again.
  const UINT8 *Next = static_cast<const UINT8 *>(Hob) + reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength;
  EXPECT_EQ(GetNextGuidHob(&WANTED, Next), Hobs.At(Second));
  // 32 bytes past the second match lies the end HOB, which finishes the walk.
  EXPECT_EQ(GetNextGuidHob(&WANTED, Hobs.At(Second) + 32), nullptr);
}

TEST_F(HobLibTest, AbsentGuidOrNoListGivesNull) {
  HobBuilder Hobs;
  Hobs.Add(EFI_HOB_TYPE_HANDOFF, 56);
  Hobs.AddGuid(OTHER, 0);
  Hobs.End();
  Publish(Hobs);
  EXPECT_EQ(GetFirstGuidHob(&WANTED), nullptr);

  // The same list, but registered under a GUID that does not mark a HOB list. It does contain an
  // OTHER HOB, so the null below means that the list itself was not found.
  SetConfigurationTable({{OTHER, Hobs.At(0)}});
  EXPECT_EQ(GetHobList(), nullptr);
  EXPECT_EQ(GetFirstGuidHob(&OTHER), nullptr);
}

TEST_F(HobLibTest, TheListIsReadAtEachCall) {
  HobBuilder Without, With;
  Without.End();
  With.AddGuid(WANTED, 0);
  With.End();
  Publish(Without);
  EXPECT_EQ(GetFirstGuidHob(&WANTED), nullptr);
  Publish(With);
  EXPECT_EQ(GetFirstGuidHob(&WANTED), With.At(0));
}

TEST_F(HobLibTest, MalformedLengthsEndTheWalk) {
  // A zero length would never advance; the wanted HOB behind it is not reached.
  HobBuilder ZeroLength;
  ZeroLength.Add(EFI_HOB_TYPE_HANDOFF, 0);
  ZeroLength.AddGuid(WANTED, 0);
  ZeroLength.End();
  Publish(ZeroLength);
  EXPECT_EQ(GetFirstGuidHob(&WANTED), nullptr);

  // A length below the header's size stops the walk too.
  HobBuilder Tiny;
  Tiny.Add(EFI_HOB_TYPE_UNUSED, 4);
  Tiny.AddGuid(WANTED, 0);
  Tiny.End();
  Publish(Tiny);
  EXPECT_EQ(GetFirstGuidHob(&WANTED), nullptr);
}

TEST_F(HobLibTest, AGuidHobTooShortForItsGuidIsSkipped) {
  HobBuilder Hobs;
  // 16 bytes leave 8 after the header, half a GUID. Comparing a whole one would read into the next
  // HOB, so this one must be stepped over by its length.
  Hobs.Add(EFI_HOB_TYPE_GUID_EXTENSION, 16, nullptr, 0xFF);
  const size_t Wanted = Hobs.AddGuid(WANTED, 0);
  Hobs.End();
  Publish(Hobs);
  EXPECT_EQ(GetFirstGuidHob(&WANTED), Hobs.At(Wanted));
}

}  // namespace
