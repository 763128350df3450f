// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_description_reader: any bytes as a provtool description through
// the checked reader, the description rules and the file layout. Every input gives a file or one
// DescriptionError; any other exception, a crash, a hang or a leak is a finding. Credentials
// named by {"env": ...} or {"stdin": true} are fixed texts here.
#include <cstdint>
#include <string>

#include "Description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  provtool::SecretInputs Inputs;
  Inputs.Environment = [](const std::string &) -> std::optional<provtool::Bytes> { return provtool::Bytes(8, 'e'); };
  Inputs.StandardInputLine = [](const std::string &, bool) -> std::optional<provtool::Bytes> {
    return provtool::Bytes(8, 's');
  };
  try {
    provtool::BuildProvisioningFile(
        provtool::ParseDescriptionText(std::string(reinterpret_cast<const char *>(Data), Size), Inputs));
  } catch (const provtool::DescriptionError &) {
  }
  return 0;
}
