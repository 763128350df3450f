// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Sim/Platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Poisoned bytes make AddressSanitizer stop at the offending access itself; without it, a stray
// write shows only when the fill patterns are compared.
#define SIM_POISON(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define SIM_UNPOISON(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define SIM_POISON(Address, Size) ((void)(Address), (void)(Size))
#define SIM_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

namespace sim {

namespace {
// Bytes on each side of a buffer. An offset of 32 also keeps whatever alignment the storage has,
// up to 32 bytes, for the user pointer.
constexpr size_t GUARD = 32;
constexpr uint8_t GUARD_BYTE = 0xFD;
constexpr uint8_t FRESH_BYTE = 0xAF;  // what AllocatePool hands out: never zero by chance
constexpr uint8_t FREED_BYTE = 0xDF;
// Counts user bytes only; guards come on top. While the storage is held, the heap cannot hand the
// same address out again.
constexpr size_t QUARANTINE_BYTES = 256u << 20;  // freed storage kept to tell a double free

const char *MemoryTypeName(EFI_MEMORY_TYPE Type) {
  switch (Type) {
    case EfiLoaderData: return "EfiLoaderData";
    case EfiBootServicesData: return "EfiBootServicesData";
    case EfiRuntimeServicesData: return "EfiRuntimeServicesData";
    default: return "other memory type";
  }
}

std::string Pointer(const void *P) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%p", P);
  return Text;
}
}  // namespace

// The record of one allocation, owned by mLive until Free moves it to mFreed. There it can outlive
// its Storage, so User() and DamagedGuard() need a check first.
struct Pool::Block {
  std::unique_ptr<uint8_t[]> Storage;  // guard, user bytes, guard
  size_t Size = 0;
  EFI_MEMORY_TYPE Type = EfiBootServicesData;
  uint64_t Number = 0;  // 1 = the first allocation of the boot
  Micros Time = 0;
  // A separate copy, because Free overwrites the storage and may later release it.
  std::vector<uint8_t> Contents;  // what the buffer held when it was freed
  uint8_t *User() const { return Storage.get() + GUARD; }
  std::string Describe() const {
    char Text[128];
    std::snprintf(Text, sizeof Text, "allocation #%" PRIu64 " (%zu bytes of %s at %" PRIu64 ".%06" PRIu64 " s)", Number,
                  Size, MemoryTypeName(Type), Time / 1000000, Time % 1000000);
    return Text;
  }
  // Which guard was overwritten, or null.
  const char *DamagedGuard() const {
    // The front guard goes first, so a block damaged on both sides is reported once, as "before
    // the start". The caller must unpoison both guards beforehand.
    for (size_t I = 0; I < GUARD; I++)
      if (Storage[I] != GUARD_BYTE) return "before the start";
    for (size_t I = 0; I < GUARD; I++)
      if (Storage[GUARD + Size + I] != GUARD_BYTE) return "past the end";
    return nullptr;
  }
};

Pool::Pool(Timeline &Timeline) : mTimeline(Timeline) {}

Pool::~Pool() { Reset(); }

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // Rejected before mCount moves, so bad calls do not shift the allocation numbers.
  if (Buffer == nullptr || Type >= 15) {
    mProblems.push_back("AllocatePool with " +
                        std::string(Buffer == nullptr ? "no buffer pointer" : "a bad memory type"));
    return EFI_INVALID_PARAMETER;
  }
  mCount++;
  // All three rules are asked before the results are combined, so each one sees this allocation
  // even when another already fails it.
  const bool Matched = MatchingFails(Type, Size);
  const bool Nth = mFailNth.Fails();
  const bool Fail = mFailFrom.Fails() || Nth || Matched;
  // The limit keeps Size + 2 * GUARD from wrapping; exactly 4 GiB still passes. A size of 0 is
  // served too, with a pointer between two guards.
  if (Fail || Size > (1ULL << 32)) {
    mTimeline.Add(EventKind::Pool, "AllocateFailed", std::to_string(Size) + ", " + MemoryTypeName(Type),
                  "allocation #" + std::to_string(mCount) + (Fail ? " (injected)" : " (too large)"));
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  auto B = std::make_unique<Block>();
  B->Storage = std::make_unique<uint8_t[]>(Size + 2 * GUARD);
  B->Size = Size;
  B->Type = Type;
  B->Number = mCount;
  B->Time = mTimeline.Now();
  // The fills must come before the poisoning, or AddressSanitizer would report these very writes.
  std::memset(B->Storage.get(), GUARD_BYTE, GUARD);
  std::memset(B->User(), FRESH_BYTE, Size);
  std::memset(B->User() + Size, GUARD_BYTE, GUARD);
  SIM_POISON(B->Storage.get(), GUARD);
  SIM_POISON(B->User() + Size, GUARD);
  *Buffer = B->User();
  // std::move is only a cast here. B is emptied inside emplace, after User() has given the key, so
  // the order of the arguments does not matter.
  mLive.emplace(B->User(), std::move(B));
  return EFI_SUCCESS;
}

EFI_STATUS Pool::Free(VOID *Buffer) {
  if (Buffer == nullptr) {
    mProblems.push_back("BadFree: FreePool(NULL)");
    mTimeline.Add(EventKind::Pool, "BadFree", "NULL");
    return EFI_INVALID_PARAMETER;
  }
  // Only the exact pointer handed out matches. Live blocks are searched first, since an address
  // whose quarantined storage was released can be handed out again.
  auto Live = mLive.find(Buffer);
  if (Live == mLive.end()) {
    auto Freed = mFreed.find(Buffer);
    if (Freed != mFreed.end()) {
      mProblems.push_back("DoubleFree: FreePool(" + Pointer(Buffer) + ") of " + Freed->second->Describe() +
                          ", already freed");
      mTimeline.Add(EventKind::Pool, "DoubleFree", Pointer(Buffer), Freed->second->Describe());
    } else {
      mProblems.push_back("BadFree: FreePool(" + Pointer(Buffer) + ") of a pointer that AllocatePool never returned");
      mTimeline.Add(EventKind::Pool, "BadFree", Pointer(Buffer));
    }
    return EFI_INVALID_PARAMETER;
  }
  // Ownership leaves the map before the entry is erased, which would otherwise destroy the block.
  std::unique_ptr<Block> B = std::move(Live->second);
  mLive.erase(Live);
  SIM_UNPOISON(B->Storage.get(), B->Size + 2 * GUARD);
  // A damaged guard is reported, but the free goes on and succeeds.
  if (const char *Where = B->DamagedGuard()) {
    mProblems.push_back(std::string("Overrun: bytes ") + Where + " of " + B->Describe() + " were written");
    mTimeline.Add(EventKind::Pool, "Overrun", Pointer(Buffer), B->Describe() + ", " + Where);
  }
  // Must precede the fill below, which wipes what the secret check needs.
  B->Contents.assign(B->User(), B->User() + B->Size);
  std::memset(B->Storage.get(), FREED_BYTE, B->Size + 2 * GUARD);
  SIM_POISON(B->Storage.get(), B->Size + 2 * GUARD);
  mFreedBytes += B->Size;
  mFreedOrder.push_back(Buffer);
  mFreed.emplace(Buffer, std::move(B));
  // Old freed buffers give their storage back once the quarantine is full; their contents stay
  // for the secret check.
  for (size_t I = 0; mFreedBytes > QUARANTINE_BYTES && I < mFreedOrder.size(); I++) {
    auto It = mFreed.find(mFreedOrder[I]);
    // no
    if (It == mFreed.end() || !It->second->Storage) continue;
    // The heap must get its memory back unpoisoned.
    SIM_UNPOISON(It->second->Storage.get(), It->second->Size + 2 * GUARD);
    It->second->Storage.reset();
    // With 200 MiB held, freeing another 100 MiB makes 300, over the limit of 256; the older block
    // goes and 100 remain.
    mFreedBytes -= It->second->Size;
  }
  return EFI_SUCCESS;
}

void Pool::FailMatching(uint64_t N, bool From, uint64_t MinSize, uint64_t MaxSize,
                        std::optional<EFI_MEMORY_TYPE> Type) {
  // Filters add up, unlike FailNth and FailFrom, which each replace their single rule. An N of 0
  // adds nothing.
  if (N != 0) mMatching.push_back({FaultRule{N, From}, MinSize, MaxSize, Type});
}

// Every filter counts the allocations it matches, whether or not another one fails them.
bool Pool::MatchingFails(EFI_MEMORY_TYPE Type, UINTN Size) {
  bool Fail = false;
  for (MatchingFault &F : mMatching) {
    // Both size limits are inclusive, and no Type means every type. A request outside the filter
    // does not count towards its N.
    if (Size < F.MinSize || Size > F.MaxSize || (F.Type && *F.Type != Type)) continue;
    // Fails() stands on the left so that it runs even when Fail is already true.
    Fail = F.Rule.Fails() || Fail;
  }
  return Fail;
}

void Pool::FailNth(uint64_t N) { mFailNth = FaultRule{N, false}; }

void Pool::FailFrom(uint64_t N) { mFailFrom = FaultRule{N, true}; }

void Pool::RegisterSecret(std::vector<uint8_t> Secret) {
  // An empty pattern is found in any non-empty buffer, so it would flag nearly every free.
  if (Secret.empty()) return;
  // Passes a copy, so it has to come before the move below.
  mTimeline.AddSecret(Secret);
  mSecrets.push_back(std::move(Secret));
}

size_t Pool::SizeOf(const void *Buffer) const {
  auto It = mLive.find(Buffer);
  // A result of 0 can mean an unknown pointer, a freed one or a live buffer of size 0.
  return It == mLive.end() ? 0 : It->second->Size;
}

std::vector<std::string> Pool::Problems(const std::set<const void *> &Kept) const {
  std::vector<std::string> Out = mProblems;
  for (const auto &[Address, B] : mLive) {
    // Kept buffers are excused from the leak report only; their guards are still checked below.
    if (Kept.count(Address) != 0) continue;
    Out.push_back("Leak: " + B->Describe() + " never freed");
  }
  for (const auto &[Address, B] : mLive) {
    // Reading the guards needs them unpoisoned. Afterwards only the guards are poisoned again, as
    // the user bytes are still in use.
    SIM_UNPOISON(B->Storage.get(), B->Size + 2 * GUARD);
    const char *Where = B->DamagedGuard();
    SIM_POISON(B->Storage.get(), GUARD);
    SIM_POISON(B->User() + B->Size, GUARD);
    if (Where != nullptr)
      Out.push_back(std::string("Overrun: bytes ") + Where + " of " + B->Describe() + " were written");
  }
  for (const void *Address : mFreedOrder) {
    const Block &B = *mFreed.at(Address);
    for (size_t S = 0; S < mSecrets.size(); S++) {
      const auto &Secret = mSecrets[S];
      // Only a complete copy of the secret matches, and Contents is there even when the storage
      // has gone.
      if (std::search(B.Contents.begin(), B.Contents.end(), Secret.begin(), Secret.end()) != B.Contents.end())
        Out.push_back("SecretInFreedPool: " + B.Describe() + " still held secret #" + std::to_string(S + 1) + " (" +
                      std::to_string(Secret.size()) + " bytes) when it was freed");
    }
  }
  return Out;
}

void Pool::ForgetLive() {
  // Drops live blocks with no leak or guard report; freeing such a pointer later counts as a
  // BadFree.
  for (auto &[Address, B] : mLive) SIM_UNPOISON(B->Storage.get(), B->Size + 2 * GUARD);
  mLive.clear();
}

void Pool::Reset() {
  // Fault rules and registered secrets survive a reset.
  ForgetLive();
  for (auto &[Address, B] : mFreed)
    if (B->Storage) SIM_UNPOISON(B->Storage.get(), B->Size + 2 * GUARD);
  mFreed.clear();
  mFreedOrder.clear();
  mFreedBytes = 0;
  mProblems.clear();
}

}  // namespace sim
