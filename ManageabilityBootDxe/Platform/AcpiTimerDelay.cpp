// MicroSecondDelay bound to the ACPI power-management timer: a 24-bit counter at 3,579,545 Hz.
#include "ManageabilityBootDxe.h"
#include "PlatformConfig.h"

namespace {

constexpr UINT64 PM_TIMER_FREQUENCY = 3579545;
constexpr UINT32 PM_TIMER_MASK = 0x00FFFFFF;
constexpr UINT32 PASS_SHIFT = 22;  // at most 2^22 ticks per pass, well inside the 24-bit wrap
constexpr UINT32 PASS_TICKS = 1u << PASS_SHIFT;
constexpr UINT32 EXPIRED_BIT = 1u << 23;

UINT32 ReadPmTimer() { return IoRead32(PLATFORM_ACPI_PM_TIMER_PORT) & PM_TIMER_MASK; }

// Waits until the counter has passed Ticks beyond its present value; bit 23 of the difference
// turns on once the target lies behind the counter, across the 24-bit wrap too.
VOID WaitPmTimerTicks(UINT32 Ticks) {
  const UINT32 Target = (ReadPmTimer() + Ticks) & PM_TIMER_MASK;
  while (((Target - ReadPmTimer()) & EXPIRED_BIT) == 0) CpuPause();
}

}  // namespace

UINTN MicroSecondDelay(UINTN MicroSeconds) {
  const UINT32 Ticks = static_cast<UINT32>(static_cast<UINT64>(MicroSeconds) * PM_TIMER_FREQUENCY / 1000000);
  UINT32 LaterPasses = Ticks >> PASS_SHIFT;
  WaitPmTimerTicks(Ticks & (PASS_TICKS - 1));
  while (LaterPasses-- > 0) WaitPmTimerTicks(PASS_TICKS);
  return MicroSeconds;
}
