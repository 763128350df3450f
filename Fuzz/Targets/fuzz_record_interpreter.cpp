// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_record_interpreter; the harness is Fuzz/Harness/RecordInterpreter.cpp.
#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return fuzz::RunOrAbort("record_interpreter", fuzz::RunRecordInterpreter, Data, Size);
}
