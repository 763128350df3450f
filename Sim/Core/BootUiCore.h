// SPDX-License-Identifier: BSD-2-Clause-Patent
// The core of the boot UI stand-in: the key-script player and the English texts of the
// message ids and error codes. Freestanding (no STL, no host services), so the firmware
// harness compiles the same code.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim {

struct KeyStep {
  uint64_t After = 0;  // virtual µs that must pass (since the previous key was taken) first
  uint32_t Code = 0;   // key code returned once the time has passed
  bool Fail = false;   // the read returns EFI_DEVICE_ERROR instead of a key
};

enum class KeyRead { None, Key, Failed };

// Plays a script of key steps against a clock. The first step's time counts from the first
// read after the script was loaded; each later step's from the read that took the one before.
// Before a step's time has come, reads find no key. When the script is exhausted, reads give
// KeyWhenExhausted (0: no key) or fail when FailWhenExhausted.
class KeyScriptPlayer {
 public:
  void Restart() {
    mNext = 0;
    mStarted = false;
  }
  KeyRead Read(const KeyStep *Steps, size_t Count, uint64_t Now, uint32_t *Code);
  size_t StepsTaken() const { return mNext; }
  // The virtual time at which the next step comes due; false when the script is exhausted or
  // not started yet.
  bool NextDue(const KeyStep *Steps, size_t Count, uint64_t *Due) const {
    if (!mStarted || mNext >= Count) return false;
    *Due = mLastTaken + Steps[mNext].After;
    return true;
  }
  uint32_t KeyWhenExhausted = 0;
  bool FailWhenExhausted = false;

 private:
  size_t mNext = 0;
  bool mStarted = false;
  uint64_t mLastTaken = 0;
};

// The text of a BootUiProtocol message id (101..119), or null for an id the driver never shows.
const char *BootUiMessageText(uint32_t MessageId);
// The text of an error code, written NUL-terminated into Buffer (cut to Size - 1 characters);
// codes 0x80000..0x8FFFF are the composed "Unknown provisioning entry <group>.<type>".
// Returns the length written.
size_t BootUiErrorText(uint32_t ErrorCode, char *Buffer, size_t Size);
// "no key", "Escape", "Enter" or "key <n>".
size_t BootUiKeyName(uint32_t Code, char *Buffer, size_t Size);

}  // namespace sim
