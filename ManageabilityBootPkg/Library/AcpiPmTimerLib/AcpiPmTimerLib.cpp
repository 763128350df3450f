// SPDX-License-Identifier: BSD-2-Clause-Patent
// TimerLib on the ACPI power-management timer: a 24-bit counter at 3,579,545 Hz, read at the
// I/O port PcdAcpiPmTimerPort. The same source is ManageabilityBootPkg's AcpiPmTimerLib.
#include "Library.h"

namespace {

constexpr UINT64 PM_TIMER_FREQUENCY = 3579545;
constexpr UINT32 PM_TIMER_MASK = 0x00FFFFFF;
constexpr UINT32 PASS_SHIFT = 22;  // at most 2^22 ticks per pass, well inside the 24-bit wrap
constexpr UINT32 PASS_TICKS = 1u << PASS_SHIFT;
constexpr UINT32 EXPIRED_BIT = 1u << 23;
constexpr UINT64 NANOSECONDS_PER_SECOND = 1000000000;

UINT32 ReadPmTimer() { return IoRead32(PcdGet16(PcdAcpiPmTimerPort)) & PM_TIMER_MASK; }

// Waits until the counter has passed Ticks beyond its present value; bit 23 of the difference
// turns on once the target lies behind the counter, across the 24-bit wrap too.
VOID WaitPmTimerTicks(UINT32 Ticks) {
  const UINT32 Target = (ReadPmTimer() + Ticks) & PM_TIMER_MASK;
  while (((Target - ReadPmTimer()) & EXPIRED_BIT) == 0) CpuPause();
}

// The remainder below 2^22 first, then whole passes.
VOID WaitTicks(UINT64 Ticks) {
  UINT64 LaterPasses = Ticks >> PASS_SHIFT;
  WaitPmTimerTicks(static_cast<UINT32>(Ticks & (PASS_TICKS - 1)));
  while (LaterPasses-- > 0) WaitPmTimerTicks(PASS_TICKS);
}

}  // namespace

// The tick count is kept to 32 bits, as the driver's waits expect.
UINTN EFIAPI MicroSecondDelay(UINTN MicroSeconds) {
  WaitTicks(static_cast<UINT32>(static_cast<UINT64>(MicroSeconds) * PM_TIMER_FREQUENCY / 1000000));
  return MicroSeconds;
}

// Rounded up to whole ticks (279 ns each), so the wait is never shorter than asked.
UINTN EFIAPI NanoSecondDelay(UINTN NanoSeconds) {
  const UINT64 Seconds = NanoSeconds / NANOSECONDS_PER_SECOND;
  const UINT64 Rest = NanoSeconds % NANOSECONDS_PER_SECOND;
  WaitTicks(Seconds * PM_TIMER_FREQUENCY +
            (Rest * PM_TIMER_FREQUENCY + NANOSECONDS_PER_SECOND - 1) / NANOSECONDS_PER_SECOND);
  return NanoSeconds;
}

UINT64 EFIAPI GetPerformanceCounter() { return ReadPmTimer(); }

UINT64 EFIAPI GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue) {
  if (StartValue != nullptr) *StartValue = 0;
  if (EndValue != nullptr) *EndValue = PM_TIMER_MASK;
  return PM_TIMER_FREQUENCY;
}

UINT64 EFIAPI GetTimeInNanoSecond(UINT64 Ticks) {
  const UINT64 Seconds = Ticks / PM_TIMER_FREQUENCY;
  const UINT64 Rest = Ticks % PM_TIMER_FREQUENCY;
  return Seconds * NANOSECONDS_PER_SECOND + Rest * NANOSECONDS_PER_SECOND / PM_TIMER_FREQUENCY;
}
