// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tracked pool: every test relies on it to find leaks, double frees, overruns and secrets
// left behind, so it must find each of them and nothing else.
#include <cstring>

#include "PlatformFixture.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Under AddressSanitizer the guard areas are poisoned, so the overrun stops the test right at
// the write; the guard check is for the other builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GUARDS_POISONED = true;
#else
constexpr bool GUARDS_POISONED = false;
#endif

VOID *Allocate(UINTN Size) {
  VOID *Buffer = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS);
  return Buffer;
}

}  // namespace

TEST(Pool, FindsLeaksDoubleFreesBadFreesAndOverruns) {
  sim::Platform P;
  VOID *Leaked = Allocate(40);
  ASSERT_NE(Leaked, nullptr);
  EXPECT_NE(*static_cast<uint8_t *>(Leaked), 0) << "fresh pool is not zeroed by chance";

  VOID *Twice = Allocate(16);
  EXPECT_EQ(gBS->FreePool(Twice), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(Twice), EFI_INVALID_PARAMETER);

  int NotPool = 0;
  EXPECT_EQ(gBS->FreePool(&NotPool), EFI_INVALID_PARAMETER);

  auto *Overrun = static_cast<uint8_t *>(Allocate(8));
  if (!GUARDS_POISONED) Overrun[8] = 0;  // one byte past the end, into the guard
  EXPECT_EQ(gBS->FreePool(Overrun), EFI_SUCCESS);

  auto Problems = P.Problems();
  if (!GUARDS_POISONED) {
    ASSERT_EQ(Problems.size(), 4u);
    EXPECT_THAT(Problems[2], AllOf(StartsWith("Overrun"), HasSubstr("past the end"), HasSubstr("allocation #3")));
    Problems.erase(Problems.begin() + 2);
  }
  EXPECT_THAT(Problems, ElementsAre(AllOf(StartsWith("DoubleFree"), HasSubstr("allocation #2")), StartsWith("BadFree"),
                                    AllOf(StartsWith("Leak"), HasSubstr("40 bytes"), HasSubstr("allocation #1"))));

  // A new boot keeps them, marked with the boot they belong to.
  P.Boot();
  for (const std::string &Problem : P.Problems()) EXPECT_THAT(Problem, StartsWith("boot 1: "));
  EXPECT_EQ(P.Problems().size(), GUARDS_POISONED ? 3u : 4u);
}

TEST(Pool, FindsASecretLeftInAFreedBufferOnly) {
  sim::Platform P;
  P.Pool.RegisterSecret(std::string_view("Hunter2-Secret"));
  auto *Wiped = static_cast<char *>(Allocate(64));
  std::memcpy(Wiped + 10, "Hunter2-Secret", 14);
  std::memset(Wiped, 0, 64);
  EXPECT_EQ(gBS->FreePool(Wiped), EFI_SUCCESS);
  EXPECT_THAT(P.Problems(), IsEmpty());

  auto *Kept = static_cast<char *>(Allocate(64));
  std::memcpy(Kept + 50, "Hunter2-Secret", 14);
  EXPECT_EQ(gBS->FreePool(Kept), EFI_SUCCESS);
  EXPECT_THAT(P.Problems(), ElementsAre(AllOf(StartsWith("SecretInFreedPool"), HasSubstr("allocation #2"))));
}

TEST_F(PlatformTest, PoolFailsTheNthAllocationAndTheRestFrom) {
  P.Pool.FailNth(2);
  VOID *First = Allocate(8);
  VOID *Second = &First;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Second, nullptr);
  VOID *Third = Allocate(8);

  P.Pool.FailFrom(2);
  VOID *Fourth = Allocate(8);
  VOID *Later = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiRuntimeServicesData, 24, &Later), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Later), EFI_OUT_OF_RESOURCES);
  P.Pool.FailFrom(0);
  VOID *Again = Allocate(8);

  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Pool),
              ElementsAre("AllocateFailed(8, EfiBootServicesData)", "AllocateFailed(24, EfiRuntimeServicesData)",
                          "AllocateFailed(8, EfiBootServicesData)"));
  for (VOID *Buffer : {First, Third, Fourth, Again}) EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
}
