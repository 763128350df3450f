// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_consent_image; the harness is Fuzz/Harness/ConsentImage.cpp.
#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return fuzz::RunOrAbort("consent_image", fuzz::RunConsentImage, Data, Size);
}
