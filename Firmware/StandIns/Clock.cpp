// SPDX-License-Identifier: BSD-2-Clause-Patent
// The clock of the engine model, the key script and the scenario's timed actions: the guest's
// ACPI PM timer, the clock the driver itself waits on, so that a timed key comes due after
// the same waits of the driver as on the simulator's virtual clock. The 24-bit counter is
// extended with the TSC, measured once against it, which only tells how many times it wrapped
// between two readings. The stand-ins' own work (drawing, logging, the screenshot hold) takes
// no time on the simulator: it is left out of this clock (StandInCall).
#include "PlatformConfig.h"
#include "StandIns.h"

namespace {

constexpr UINT32 PM_TIMER_HZ = 3579545;
constexpr UINT64 PM_TIMER_SPAN = 1ULL << 24;
constexpr UINT32 PM_TIMER_MASK = PM_TIMER_SPAN - 1;
constexpr UINT32 CALIBRATION_TICKS = PM_TIMER_HZ / 50;  // 20 ms

struct ClockState {
  UINT64 TscPerCalibration = 1;  // TSC ticks per CALIBRATION_TICKS PM-timer ticks
  UINT64 LastTsc = 0;
  UINT32 LastPm = 0;
  UINT64 Ticks = 0;     // PM-timer ticks since CalibrateClock
  UINT64 Excluded = 0;  // ... spent inside the stand-ins' own calls
  UINT64 Skipped = 0;   // ... skipped ahead (SkipClock)
  UINT64 CallStart = 0;
  UINT32 CallDepth = 0;
};
constinit ClockState mClock;

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT32 ReadPmTimer() {
  const UINT32 Value = IoRead32(PLATFORM_ACPI_PM_TIMER_PORT) & PM_TIMER_MASK;
  MmioWrite32(HARNESS_MARKER_ADDRESS, HARNESS_MARKER_CLOCK_READ);
  return Value;
}

// PM-timer ticks since CalibrateClock: the counter's advance, plus the whole wraps the TSC saw.
UINT64 Ticks() {
  const UINT32 Pm = ReadPmTimer();
  const UINT64 Tsc = ReadTsc();
  const UINT64 Advance = (Pm - mClock.LastPm) & PM_TIMER_MASK;
  const UINT64 Estimate = (Tsc - mClock.LastTsc) * CALIBRATION_TICKS / mClock.TscPerCalibration;
  const UINT64 Wraps = Estimate > Advance ? (Estimate - Advance + PM_TIMER_SPAN / 2) / PM_TIMER_SPAN : 0;
  mClock.Ticks += Advance + Wraps * PM_TIMER_SPAN;
  mClock.LastPm = Pm;
  mClock.LastTsc = Tsc;
  return mClock.Ticks;
}

}  // namespace

VOID CalibrateClock() {
  const UINT32 PmStart = ReadPmTimer();
  const UINT64 TscStart = ReadTsc();
  UINT32 Pm = PmStart;
  while (((Pm - PmStart) & PM_TIMER_MASK) < CALIBRATION_TICKS) {
    CpuPause();
    Pm = ReadPmTimer();
  }
  const UINT64 Tsc = ReadTsc();
  mClock = ClockState{};
  mClock.TscPerCalibration = Tsc - TscStart == 0 ? 1 : Tsc - TscStart;
  mClock.LastPm = Pm;
  mClock.LastTsc = Tsc;
}

UINT64 NowMicros() {
  const UINT64 Now = Ticks();
  const UINT64 Own = mClock.CallDepth > 0 ? Now - mClock.CallStart : 0;
  return (Now + mClock.Skipped - mClock.Excluded - Own) * 1000000 / PM_TIMER_HZ;
}

VOID SkipClock(UINT64 Micros) { mClock.Skipped += (Micros * PM_TIMER_HZ + 999999) / 1000000; }

StandInCall::StandInCall() {
  if (mClock.CallDepth++ == 0) mClock.CallStart = Ticks();
}

StandInCall::~StandInCall() {
  if (--mClock.CallDepth == 0) mClock.Excluded += Ticks() - mClock.CallStart;
}
