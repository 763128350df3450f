// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_engine_replies; the harness is Fuzz/Harness/EngineReplies.cpp.
#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return fuzz::RunOrAbort("engine_replies", fuzz::RunEngineReplies, Data, Size);
}
