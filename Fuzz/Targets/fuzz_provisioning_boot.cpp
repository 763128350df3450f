// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_provisioning_boot; the harness is Fuzz/Harness/ProvisioningBoot.cpp.
#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return fuzz::RunOrAbort("provisioning_boot", fuzz::RunProvisioningBoot, Data, Size);
}
