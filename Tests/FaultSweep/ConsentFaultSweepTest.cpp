// SPDX-License-Identifier: BSD-2-Clause-Patent
// The consent display of a whole boot with every allocation failing in turn. An image whose
// fetch, pixel buffer or scratch row cannot get memory is not drawn and ends the display; the
// requests are still handed back, the screen handed back, and nothing leaks.
#include <gmock/gmock.h>

#include "ConsentReference.h"
#include "FaultSweep.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture of Width x Height with a few colours, and its BMP.
Bytes Picture(uint32_t Width, uint32_t Height) {
  std::vector<uint8_t> Indexes(static_cast<size_t>(Width) * Height);
  for (size_t Index = 0; Index < Indexes.size(); ++Index) Indexes[Index] = static_cast<uint8_t>((Index / 5) % 16);
  Bytes Colours(64);
  for (size_t Index = 0; Index < Colours.size(); ++Index) Colours[Index] = static_cast<uint8_t>(Index * 3 + 1);
  return fuzz::MakeRle4Bmp(Width, Height, Colours, rle4bmp::EncodeRle4(Width, Height, Indexes));
}

std::unique_ptr<sim::Platform> Prepare() {
  auto P = std::make_unique<sim::Platform>();
  P->Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, HOST_REQUESTS_PENDING);
  P->Engine.State().HostRequestWord = HOST_REQUEST_CONSENT_IMAGE;
  P->Engine.SetSetting(SETTING_CONSENT_IMAGE, 1);
  // Two screens, the first fetched in several chunks, then the end of the display.
  P->Engine.SetImage(2, Picture(700, 9));
  P->Engine.SetImage(3, Picture(31, 7));
  P->Engine.SetConsentSteps({{2, ENGINE_ANY_KEY}, {3, KEY_ENTER}, {1, KEY_ENTER}});
  P->Ui.Keys({{0, KEY_ENTER, false}, {0, KEY_ENTER, false}});
  P->Ui.FailWhenExhausted = true;
  return P;
}

uint64_t Count(const sim::Platform &P, const std::string &Name) {
  uint64_t Found = 0;
  for (const sim::Event &E : P.Timeline.Events()) Found += E.Name == Name ? E.Repeat : 0;
  return Found;
}

TEST(ConsentFaultSweep, EveryAllocationFailure) {
  uint64_t Allocations = 0;
  {
    std::unique_ptr<sim::Platform> Clean = Prepare();
    const uint64_t Before = Clean->Pool.AllocationCount();
    Clean->BootAndRun();
    Allocations = Clean->Pool.AllocationCount() - Before;
    ASSERT_EQ(Clean->Ui.Images().size(), 2u);
    sweep::ExpectNoProblems(*Clean);
  }
  // Each image: its bytes, its pixels and the scratch row.
  ASSERT_GE(Allocations, 6u);

  int Struck = 0;
  for (uint64_t K = 1; K <= Allocations; ++K) {
    std::unique_ptr<sim::Platform> P = Prepare();
    P->Pool.FailNth(K);
    P->BootAndRun();
    const sweep::Strike S = sweep::FindStrike(*P, sim::EventKind::Pool, "(injected)");
    SCOPED_TRACE("allocation " + std::to_string(K) + ": " + S.Call);
    ASSERT_FALSE(S.Call.empty());
    sweep::ExpectNoProblems(*P);
    // The requests are handed back and the screen returned, whatever happened to the display.
    EXPECT_TRUE(sweep::Happened(*P, "ClearHostRequests(Word=0x100)"));
    EXPECT_TRUE(sweep::Happened(*P, "PrepareScreen(1)"));

    // Which fetch the failure struck: the number of image-info requests before it.
    size_t Fetch = 0;
    const std::vector<sim::Event> &Events = P->Timeline.Events();
    for (size_t Index = 0; Index < S.Index; ++Index) Fetch += Events[Index].Name == "GetConsentImageInfo" ? 1 : 0;
    if (Fetch == 0) continue;  // before the display
    ++Struck;
    // The images before are drawn, this one is not, and the display ends at once.
    EXPECT_EQ(P->Ui.Images().size(), Fetch - 1);
    EXPECT_EQ(Count(*P, "GetConsentImageInfo"), Fetch);
    uint64_t PollsAfter = 0;
    for (size_t Index = S.Index; Index < Events.size(); ++Index)
      PollsAfter += Events[Index].Name == "PollConsentScreen" ? 1 : 0;
    EXPECT_EQ(PollsAfter, 0u);
  }
  EXPECT_GE(Struck, 6);
}

}  // namespace
