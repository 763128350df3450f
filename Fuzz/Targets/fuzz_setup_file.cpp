// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_setup_file: any bytes as the setup.bin of a USB stick, through
// what `provtool show` and `provtool check` (one record, and --all) do with it, in text and in
// JSON, with and without --reveal. Every input must be described and judged: an exception, a
// crash, a hang or a leak is a finding, and so is JSON that cannot be written (text of the file
// that is not valid UTF-8 must have been escaped on the way in).
#include <cstdint>

#include "Check.h"
#include "Inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const provtool::Bytes File(Data, Data + Size);
  for (const bool Reveal : {false, true}) {
    const nlohmann::ordered_json Model = provtool::DescribeFile(File, Reveal);
    (void)Model.dump(2);
    (void)provtool::RenderDescription(Model);
  }
  const provtool::Verdict Next = provtool::CheckProvisioningFile(File);
  (void)provtool::VerdictJson(Next).dump(2);
  (void)provtool::RenderVerdict(Next);
  const provtool::FileVerdicts Every = provtool::CheckEveryRecord(File);
  (void)provtool::FileVerdictsJson(Every).dump(2);
  (void)provtool::RenderFileVerdicts(Every);
  return 0;
}
