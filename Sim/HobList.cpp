// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <cstring>
#include <stdexcept>

#include "Sim/Platform.h"

namespace sim {

namespace {
constexpr size_t HOB_LIST_BYTES = 64 * 1024;
// 8 header bytes, 4 of version, 4 left zero and five 8-byte addresses: 8 + 4 + 4 + 40 = 56.
constexpr size_t HANDOFF_SIZE = 56;  // EFI_HOB_HANDOFF_INFO_TABLE
constexpr uint32_t HANDOFF_VERSION = 9;
}  // namespace

// The uint64_t array keeps every HOB 8-byte aligned. It is allocated only here, so pointers from
// Start() outlive each Rebuild().
HobList::HobList() : mStorage(std::make_unique<uint64_t[]>(HOB_LIST_BYTES / 8)) { Rebuild(); }

void HobList::AddGuidHob(const EFI_GUID &Guid, std::vector<uint8_t> Data) {
  mHobs.emplace_back(Guid, std::move(Data));
  Rebuild();
}

void HobList::AddPolicyHob(uint8_t Flags) {
  std::vector<uint8_t> Data(32, 0);
  // The offset counts from the start of the HOB, while Data begins after the 24-byte GUID HOB
  // header: flag byte 52 is Data[28].
  Data[POLICY_HOB_FLAGS_OFFSET - sizeof(EFI_HOB_GUID_TYPE)] = Flags;
  AddGuidHob(gManageabilityPolicyHobGuid, std::move(Data));
}

void HobList::AddStateHob(uint8_t Flags) {
  std::vector<uint8_t> Data(24, 0);
  Data[STATE_HOB_FLAGS_OFFSET - sizeof(EFI_HOB_GUID_TYPE)] = Flags;
  AddGuidHob(gManageabilityStateHobGuid, std::move(Data));
}

void HobList::AddSetting7LockHob() { AddGuidHob(gSetting7LockHobGuid, std::vector<uint8_t>(8, 0)); }

void HobList::Clear() {
  mHobs.clear();
  Rebuild();
}

// Handoff HOB, the GUID HOBs (each padded to 8 bytes), end HOB, written in place.
void HobList::Rebuild() {
  auto *Base = reinterpret_cast<uint8_t *>(mStorage.get());
  size_t Size = HANDOFF_SIZE + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const auto &[Guid, Data] : mHobs) Size += (sizeof(EFI_HOB_GUID_TYPE) + Data.size() + 7) & ~size_t{7};
  // Checked before the first write, so a throw leaves the list in memory as it was.
  if (Size > HOB_LIST_BYTES) throw std::length_error("HOB list larger than 64 KiB");
  // Also clears the padding and whatever a longer previous list left behind.
  std::memset(Base, 0, HOB_LIST_BYTES);

  auto PutHeader = [](uint8_t *At, uint16_t Type, size_t Length) {
    // The cast cannot truncate: the size check leaves a GUID HOB at most 65536 - 56 - 8 = 65472
    // bytes.
    EFI_HOB_GENERIC_HEADER Header{Type, static_cast<uint16_t>(Length), 0};
    std::memcpy(At, &Header, sizeof Header);
  };
  // Address of the end HOB itself; with no GUID HOBs, Size is 64 and End is Base + 56.
  const uint64_t End = reinterpret_cast<uint64_t>(Base) + Size - sizeof(EFI_HOB_GENERIC_HEADER);
  PutHeader(Base, EFI_HOB_TYPE_HANDOFF, HANDOFF_SIZE);
  std::memcpy(Base + 8, &HANDOFF_VERSION, 4);
  const uint64_t Memory[5] = {0x80000000ULL, 0x10000000ULL, 0x7F000000ULL, 0x10100000ULL, End};
  std::memcpy(Base + 16, Memory, sizeof Memory);

  size_t Offset = HANDOFF_SIZE;
  for (const auto &[Guid, Data] : mHobs) {
    // Must round exactly as the Size sum does, or the end HOB would not land at End. Five data
    // bytes give 24 + 5 = 29, rounded to 32.
    const size_t Length = (sizeof(EFI_HOB_GUID_TYPE) + Data.size() + 7) & ~size_t{7};
    PutHeader(Base + Offset, EFI_HOB_TYPE_GUID_EXTENSION, Length);
    std::memcpy(Base + Offset + 8, &Guid, sizeof Guid);
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (!Data.empty()) std::memcpy(Base + Offset + sizeof(EFI_HOB_GUID_TYPE), Data.data(), Data.size());
    Offset += Length;
  }
  PutHeader(Base + Offset, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
}

}  // namespace sim

// The driver's HOB lookups, seen from the platform (the host build links every call to
// GetFirstGuidHob here, see CMakeLists.txt).
extern "C" VOID *__real__Z15GetFirstGuidHobPK8EFI_GUID(const EFI_GUID *Guid);
// The linker's --wrap option pairs the __wrap_ and __real_ prefixes with the mangled C++ name;
// extern "C" keeps these spellings unmangled.
extern "C" VOID *__wrap__Z15GetFirstGuidHobPK8EFI_GUID(const EFI_GUID *Guid) {
  VOID *Found = __real__Z15GetFirstGuidHobPK8EFI_GUID(Guid);
  sim::Platform *P = sim::CurrentPlatform();
  if (P != nullptr && P->Timeline.Detailed()) {
    sim::JsonFields F;
    if (Guid != nullptr)
      F.Text("guid", sim::GuidText(*Guid)).Text("guid_name", sim::GuidName(*Guid));
    else
      F.Null("guid").Null("guid_name");
    F.Bool("found", Found != nullptr);
    if (Found != nullptr) {
      const auto *Header = static_cast<const EFI_HOB_GENERIC_HEADER *>(Found);
      // Includes header and padding, so a policy HOB reports 56.
      F.Num("hob_length", Header->HobLength);
    }
    P->Timeline.Record(sim::EventKind::Hob, "GetFirstGuidHob", Guid != nullptr ? sim::GuidName(*Guid) : "null",
                       Found != nullptr ? "found" : "not found", F.Take());
  }
  return Found;
}
