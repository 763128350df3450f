// SPDX-License-Identifier: BSD-2-Clause-Patent
// Virtual time: the driver's MicroSecondDelay spins on the simulated ACPI PM timer. Waits must
// last what they ask (never less), cost little wall time, and read well on the timeline.
#include "PlatformFixture.h"

using ::testing::ElementsAre;

TEST_F(PlatformTest, ALongWaitLastsItsTimeInFewReadsAndIsOneTimelineLine) {
  const sim::Micros Start = P.Clock.Now();
  MicroSecondDelay(60000000);
  const sim::Micros Waited = P.Clock.Now() - Start;
  EXPECT_GE(Waited, 60000000u);
  EXPECT_LT(Waited, 60000000u + 30) << "two ticks beyond its share for each of the 52 passes";
  EXPECT_LE(P.Bus.PmTimerReads(), 3u * 52) << "each pass: its first read and one or two polls";
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Stall), ElementsAre("Delay(60000 ms)"));

  P.Timeline.Add(sim::EventKind::Note, "Next");
  MicroSecondDelay(1000);
  MicroSecondDelay(500);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Stall), ElementsAre("Delay(60000 ms)", "Delay(1.5 ms)"))
      << "waits with nothing in between are one run";
}

// The timer code's passes as its reads show them: the rest below 2^22 ticks first, then whole
// passes of 2^22. A pass of N ticks ends at its first read past the target, N + 1 ticks after
// its start.
TEST_F(PlatformTest, AWaitShowsThePassesOfTheTimerCodeInOrder) {
  const sim::Micros Start = P.Clock.Now();
  MicroSecondDelay(5000000);
  const sim::Bus::DelayRecord &Delay = P.Bus.LastDelay();
  EXPECT_EQ(Delay.DerivedTicks, 17897725u);
  EXPECT_THAT(Delay.PassTicks, ElementsAre(1120510u, 4194305u, 4194305u, 4194305u, 4194305u));
  EXPECT_LE(Delay.Reads, 3u * 5);
  EXPECT_GE(P.Clock.Now() - Start, 5000000u);

  MicroSecondDelay(1000);  // 3,579 ticks: one pass
  EXPECT_THAT(P.Bus.LastDelay().PassTicks, ElementsAre(3580u));
  MicroSecondDelay(0);  // a pass of no ticks still reads the counter twice
  EXPECT_THAT(P.Bus.LastDelay().PassTicks, ElementsAre(1u));
  EXPECT_EQ(P.Bus.LastDelay().Reads, 2u);
}

TEST_F(PlatformTest, ExactPmTimerShowsHowAWaitSplitsIntoPasses) {
  P.Bus.SetExactPmTimer(true);
  const uint64_t Ticks = P.Clock.PmTicks();
  MicroSecondDelay(1200000);
  // 4,295,454 ticks: a first pass of 101,150 and one of 2^22. A pass of N ticks reads the
  // counter once to start and N + 1 times until it has passed the target.
  EXPECT_EQ(P.Bus.PmTimerReads(), 4295454u + 2 * 2);
  EXPECT_EQ(P.Clock.PmTicks() - Ticks, P.Bus.PmTimerReads());
}

TEST_F(PlatformTest, AWaitAcrossTheCounterWrapStillWaits) {
  P.Clock.AdvanceTicks(0xFFFFFF - P.Clock.PmTicks() % 0x1000000 - 50);
  const sim::Micros Start = P.Clock.Now();
  MicroSecondDelay(1000);
  EXPECT_GE(P.Clock.Now() - Start, 1000u);
  EXPECT_LT(P.Clock.Now() - Start, 1030u);
}

TEST_F(PlatformTest, ScheduledActionsRunWhenAWaitPassesTheirTime) {
  sim::Micros RanAt = 0;
  P.Clock.At(P.Clock.Now() + 400000, [&] {
    RanAt = P.Clock.Now();
    P.Timeline.Add(sim::EventKind::Note, "EngineReady");
  });
  const sim::Micros Start = P.Clock.Now();
  MicroSecondDelay(1000000);
  EXPECT_GE(RanAt, Start + 400000);
  EXPECT_LT(RanAt, Start + 400020);
  EXPECT_EQ(P.Clock.PendingActions(), 0u);
  std::vector<std::string> Waits;
  for (const sim::Event &E : P.Timeline.Events())
    if (E.Kind == sim::EventKind::Stall || E.Name == "EngineReady") Waits.push_back(E.Call());
  EXPECT_THAT(Waits, ElementsAre("Delay(400 ms)", "EngineReady()", "Delay(600 ms)"));
}

TEST_F(PlatformTest, AOneSecondKeyWaitIsOneTimelineLine) {
  P.InstallBootUi();
  P.Ui.Keys({{1000000, KEY_ENTER}});
  auto *Ui = static_cast<BootUiProtocol *>(P.Find(gBootUiProtocolGuid));
  const sim::Micros Start = P.Clock.Now();
  UINT32 Key = 0;
  for (int Polls = 0; Polls < 5000 && Key == 0; Polls++) {
    ASSERT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
    if (Key == 0) MicroSecondDelay(1000);
  }
  EXPECT_EQ(Key, KEY_ENTER);
  EXPECT_GE(P.Clock.Now() - Start, 1000000u);
  const auto Reads = P.Timeline.Of(sim::EventKind::Ui);
  ASSERT_EQ(Reads.size(), 2u);
  EXPECT_EQ(Reads[0]->Detail, "no key");
  EXPECT_GE(Reads[0]->Repeat, 980u);
  EXPECT_LE(Reads[0]->Repeat, 1000u);
  EXPECT_EQ(Reads[1]->Detail, "Enter");
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Ui, "ReadKey()"), P.Ui.ReadKeyCalls());
}
