// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_format_checks; the harness is Fuzz/Harness/FormatChecks.cpp.
#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return fuzz::RunOrAbort("format_checks", fuzz::RunFormatChecks, Data, Size);
}
