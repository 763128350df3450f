// SPDX-License-Identifier: BSD-2-Clause-Patent
// Post codes on port 0x80, status codes through the platform's protocol, and the busy wait on
// the ACPI PM timer.
#include <ostream>

#include "PlatformFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// ---- PostCode ------------------------------------------------------------------------------------

class PostCodeTest : public PlatformTest, public ::testing::WithParamInterface<std::pair<uint32_t, uint16_t>> {};

TEST_P(PostCodeTest, OneSixteenBitWriteOfTheLowHalf) {
  const auto [Value, Port] = GetParam();
  EXPECT_EQ(PostCode(Value), Value);
  ASSERT_EQ(P.Bus.PortWrites().size(), 1u);
  EXPECT_EQ(P.Bus.PortWrites()[0].Port, 0x80);
  EXPECT_EQ(P.Bus.PortWrites()[0].Width, 2);
  EXPECT_EQ(P.Bus.PortWrites()[0].Value, Port);
}

INSTANTIATE_TEST_SUITE_P(Values, PostCodeTest,
                         ::testing::Values(std::pair<uint32_t, uint16_t>{0x0E07, 0x0E07},
                                           std::pair<uint32_t, uint16_t>{0x0E27, 0x0E27},
                                           std::pair<uint32_t, uint16_t>{0x12345678, 0x5678},
                                           std::pair<uint32_t, uint16_t>{0xFFFF0000, 0x0000}));

// ---- ReportStatusCodeValue -----------------------------------------------------------------------

struct TypeCase {
  uint32_t Type;
  bool Reported;
};
void PrintTo(const TypeCase &C, std::ostream *Os) { *Os << "0x" << std::hex << unsigned(C.Type); }

class StatusCodeTypeTest : public PlatformTest, public ::testing::WithParamInterface<TypeCase> {};

// Only progress and error codes (by the low byte) are reported, with the type unchanged, the
// driver's file GUID as caller, instance 0 and no data.
TEST_P(StatusCodeTypeTest, ProgressAndErrorCodesOnly) {
  const TypeCase &C = GetParam();
  P.StatusCodeResult = EFI_WARN_UNKNOWN_GLYPH;  // the protocol's result is passed back
  EXPECT_EQ(ReportStatusCodeValue(C.Type, 0x0300800A), C.Reported ? EFI_WARN_UNKNOWN_GLYPH : EFI_UNSUPPORTED);
  if (!C.Reported) {
    EXPECT_THAT(P.StatusCodeReports, IsEmpty());
    return;
  }
  ASSERT_EQ(P.StatusCodeReports.size(), 1u);
  const sim::StatusCodeReport &R = P.StatusCodeReports[0];
  EXPECT_EQ(R.Type, C.Type);
  EXPECT_EQ(R.Value, 0x0300800Au);
  EXPECT_EQ(R.Instance, 0u);
  ASSERT_TRUE(R.CallerId.has_value());
  EXPECT_TRUE(*R.CallerId == gManageabilityBootDxeFileGuid);
  EXPECT_FALSE(R.HasData);
}

INSTANTIATE_TEST_SUITE_P(Types, StatusCodeTypeTest,
                         ::testing::Values(TypeCase{1, true}, TypeCase{2, true}, TypeCase{0x80000002, true},
                                           TypeCase{0x40000001, true}, TypeCase{3, false}, TypeCase{0, false},
                                           TypeCase{0x80000003, false}, TypeCase{0x201, true}, TypeCase{0x104, false}));

TEST_F(PostCodeTest, StatusCodeProtocolIsLocatedOnceAndKept) {
  EXPECT_EQ(ReportStatusCodeValue(1, 0x03008000), EFI_SUCCESS);
  P.Uninstall(gEfiStatusCodeRuntimeProtocolGuid);
  EXPECT_EQ(ReportStatusCodeValue(2, 0x0300800A), EFI_SUCCESS);
  EXPECT_THAT(P.StatusCodes,
              ElementsAre(std::pair<uint32_t, uint32_t>{1, 0x03008000}, std::pair<uint32_t, uint32_t>{2, 0x0300800A}));
}

TEST_F(PostCodeTest, MissingStatusCodeProtocolIsLookedForAgainAtTheNextReport) {
  P.FailLocate(gEfiStatusCodeRuntimeProtocolGuid, EFI_NOT_FOUND);
  EXPECT_EQ(ReportStatusCodeValue(1, 0x03008000), EFI_UNSUPPORTED);
  P.FailLocate(gEfiStatusCodeRuntimeProtocolGuid, EFI_SUCCESS);
  EXPECT_EQ(ReportStatusCodeValue(1, 0x03001002), EFI_SUCCESS);
  EXPECT_THAT(P.StatusCodes, ElementsAre(std::pair<uint32_t, uint32_t>{1, 0x03001002}));
}

// ---- MicroSecondDelay ----------------------------------------------------------------------------

class DelayTest : public PlatformTest {
 protected:
  void SetUp() override { P.Bus.SetExactPmTimer(true); }  // every timer read is one tick
  uint64_t Reads() const { return P.Bus.PmTimerReads(); }
  uint64_t Pauses() const { return P.Bus.CpuPauses(); }
};

// In exact mode a pass of S ticks reads the timer S + 2 times (the start, then until the
// counter is one past the target) and pauses S times, so reads minus pauses counts two per
// pass begun. Probes on the virtual clock sample that count around each expected pass end.
TEST_F(DelayTest, FiveSecondsAreAFirstPassOfTheRemainderThenFourFullPasses) {
  constexpr uint64_t TICKS = 17897725;  // 5,000,000 us x 3,579,545 Hz
  constexpr uint64_t FULL = 1u << 22;
  const uint64_t Passes[] = {1120509, FULL, FULL, FULL, FULL};
  const uint64_t StartTick = P.Clock.PmTicks();
  const uint64_t Reads0 = Reads(), Pauses0 = Pauses();

  struct Probe {
    uint64_t Tick;
    uint64_t ExpectedPass;
    uint64_t SeenPass = 0;
  };
  std::vector<Probe> Probes;
  uint64_t End = 0;
  for (size_t I = 0; I < 5; I++) {
    End += Passes[I] + 2;
    Probes.push_back({StartTick + End - 50, I + 1});
    if (I < 4) Probes.push_back({StartTick + End + 50, I + 2});
  }
  for (Probe &Pr : Probes) {
    const sim::Micros When = Pr.Tick * sim::Clock::UnitsPerTick / sim::Clock::UnitsPerMicro;
    P.Clock.At(When, [&, Reads0, Pauses0] { Pr.SeenPass = ((Reads() - Reads0) - (Pauses() - Pauses0) + 1) / 2; });
  }

  EXPECT_EQ(MicroSecondDelay(5000000), 5000000u);
  for (const Probe &Pr : Probes) EXPECT_EQ(Pr.SeenPass, Pr.ExpectedPass) << "at tick " << Pr.Tick - StartTick;
  EXPECT_EQ(Pauses() - Pauses0, TICKS);
  EXPECT_EQ(Reads() - Reads0, TICKS + 2 * 5);
  EXPECT_GE(P.Clock.Now(), 5000000u);
}

struct ShortDelayCase {
  const char *Name;
  uint64_t StartTick;  // the counter's value before the wait
  UINTN Micros;
  uint64_t Ticks;
};
void PrintTo(const ShortDelayCase &C, std::ostream *Os) { *Os << C.Name; }

class ShortDelayTest : public DelayTest, public ::testing::WithParamInterface<ShortDelayCase> {};

// One pass; the 24-bit counter may wrap during it.
TEST_P(ShortDelayTest, WaitsTheTicksOfOnePass) {
  const ShortDelayCase &C = GetParam();
  P.Clock.AdvanceTicks(C.StartTick - P.Clock.PmTicks());
  const uint64_t Reads0 = Reads(), Pauses0 = Pauses(), Units0 = P.Clock.Units();
  EXPECT_EQ(MicroSecondDelay(C.Micros), C.Micros);
  EXPECT_EQ(Pauses() - Pauses0, C.Ticks);
  EXPECT_EQ(Reads() - Reads0, C.Ticks + 2);
  EXPECT_GE(P.Clock.Units() - Units0, C.Micros * sim::Clock::UnitsPerMicro);
}

INSTANTIATE_TEST_SUITE_P(Delays, ShortDelayTest,
                         ::testing::Values(ShortDelayCase{"Zero", 100, 0, 0},
                                           ShortDelayCase{"OneMillisecond", 100, 1000, 3579},
                                           ShortDelayCase{"AcrossTheWrap", 0xFFFFF0, 100, 357},
                                           ShortDelayCase{"SecondCounterPeriod", 0x1FFFF00, 1000, 3579}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- The rest of the TimerLib class (AcpiPmTimerLib) ---------------------------------------------

// A nanosecond wait is rounded up to whole ticks of 279.4 ns, never down.
TEST_F(DelayTest, NanoSecondDelayWaitsWholeTicksRoundedUp) {
  const struct {
    UINTN Nanos;
    uint64_t Ticks;
  } Cases[] = {{0, 0}, {1, 1}, {279, 1}, {280, 2}, {1000, 4}, {1000000000, 3579545}, {1000000001, 3579546}};
  for (const auto &C : Cases) {
    const uint64_t Pauses0 = Pauses();
    EXPECT_EQ(NanoSecondDelay(C.Nanos), C.Nanos);
    EXPECT_EQ(Pauses() - Pauses0, C.Ticks) << C.Nanos << " ns";
  }
}

TEST_F(DelayTest, CounterPropertiesAndTickConversion) {
  UINT64 Start = 1, End = 0;
  EXPECT_EQ(GetPerformanceCounterProperties(&Start, &End), 3579545u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(End, 0xFFFFFFu);
  EXPECT_EQ(GetPerformanceCounterProperties(nullptr, nullptr), 3579545u);
  EXPECT_LE(GetPerformanceCounter(), 0xFFFFFFu);
  EXPECT_EQ(GetTimeInNanoSecond(0), 0u);
  EXPECT_EQ(GetTimeInNanoSecond(3579545), 1000000000u);
  EXPECT_EQ(GetTimeInNanoSecond(1), 279u);
  // Days of ticks do not overflow the 64-bit product.
  EXPECT_EQ(GetTimeInNanoSecond(3579545ull * 86400 * 365), 86400ull * 365 * 1000000000);
}

}  // namespace
