// SPDX-License-Identifier: BSD-2-Clause-Patent
// The harness's verdict: failures are counted as they are logged, and QEMU ends through
// isa-debug-exit with the pass or fail value.
#include "Harness.h"
#include "SerialLog.h"

namespace {

constinit UINT32 mFailures = 0;

}  // namespace

VOID HarnessFail(const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  SerialLogFailure(nullptr, Format, Marker);
  va_end(Marker);
  mFailures++;
}

UINT32 HarnessFailures() { return mFailures; }

[[noreturn]] VOID HarnessExit() {
  const BOOLEAN Pass = mFailures == 0;
  SerialLog("END %a failures=%u", Pass ? "pass" : "fail", mFailures);
  IoWrite8(HARNESS_DEBUG_EXIT_PORT, Pass ? HARNESS_EXIT_PASS : HARNESS_EXIT_FAIL);
  for (;;) __asm__ __volatile__("cli; hlt");
}
