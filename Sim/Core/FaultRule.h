// SPDX-License-Identifier: BSD-2-Clause-Patent
// The counting rule of every injected failure, in the simulator and in the firmware harness
// alike: the Nth call of a kind fails, or every call from the Nth on, counted from when the
// rule was set. Freestanding and header-only, so that both builds state the rule once.
#pragma once

#include <stdint.h>

namespace sim {

struct FaultRule {
  uint64_t Nth = 0;  // 1 = the next call; 0 never fails
  bool From = false;
  uint64_t Seen = 0;  // calls of the kind since the rule was set

  // Counts one call of the rule's kind: true when that call fails.
  bool Fails() {
    ++Seen;
    return Nth != 0 && (Seen == Nth || (From && Seen >= Nth));
  }
};

}  // namespace sim
