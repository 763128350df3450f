// SPDX-License-Identifier: BSD-2-Clause-Patent
// A microsecond clock for the engine model and the key script: the TSC, measured once against
// the 3.579545 MHz ACPI PM timer. Under QEMU's TCG both follow the host's clock.
#include "PlatformConfig.h"
#include "StandIns.h"

namespace {

constexpr UINT32 PM_TIMER_HZ = 3579545;
constexpr UINT32 PM_TIMER_MASK = 0xFFFFFF;
constexpr UINT32 CALIBRATION_TICKS = PM_TIMER_HZ / 50;  // 20 ms
constexpr UINT64 CALIBRATION_MICROS = 20000;

constinit UINT64 mTscStart = 0;
constinit UINT64 mTscPerCalibration = 0;

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT32 ReadPmTimer() { return IoRead32(PLATFORM_ACPI_PM_TIMER_PORT) & PM_TIMER_MASK; }

}  // namespace

VOID CalibrateClock() {
  const UINT32 PmStart = ReadPmTimer();
  const UINT64 TscStart = ReadTsc();
  while (((ReadPmTimer() - PmStart) & PM_TIMER_MASK) < CALIBRATION_TICKS) CpuPause();
  mTscPerCalibration = ReadTsc() - TscStart;
  if (mTscPerCalibration == 0) mTscPerCalibration = 1;
  mTscStart = TscStart;
}

UINT64 NowMicros() { return (ReadTsc() - mTscStart) * CALIBRATION_MICROS / mTscPerCalibration; }
