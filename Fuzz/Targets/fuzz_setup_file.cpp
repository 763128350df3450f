// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_setup_file: any bytes as the setup.bin of a USB stick, through
// what `provtool show` (with and without --reveal) and `provtool check` (the next record, and
// --all) write, in text and in JSON. Every input must be described and judged: an exception, a
// crash, a hang or a leak is a finding, and so is JSON that cannot be written (text of the file
// that is not valid UTF-8 must have been escaped on the way in).
#include <cstdint>

#include "Check.h"
#include "Inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const provtool::Bytes File(Data, Data + Size);
  const provtool::BufferView View(File);
  const auto Out = [](const std::string &) {};
  for (const bool Json : {false, true}) {
    for (const bool Reveal : {false, true}) provtool::WriteDescription(View, Reveal, Json, Out);
    const provtool::Verdict Next = provtool::CheckProvisioningFile(View);
    Out(Json ? provtool::VerdictJson(Next).dump(2) : provtool::RenderVerdict(Next));
    provtool::WriteFileVerdicts(View, Json, Out);
  }
  return 0;
}
