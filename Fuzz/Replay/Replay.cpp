// SPDX-License-Identifier: BSD-2-Clause-Patent
// Replays saved inputs through a harness and prints what it found:
//   fuzz_replay TARGET FILE...     (TARGET: provisioning_boot, record_interpreter, ...)
// With FUZZ_TIMELINE=1 the simulator's timeline of every run is printed as well.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Harness.h"

int main(int Argc, char **Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET FILE...\n", Argv[0]);
    return 2;
  }
  const fuzz::Target *Target = nullptr;
  for (const fuzz::Target &Candidate : fuzz::TARGETS)
    if (std::strcmp(Candidate.Name, Argv[1]) == 0) Target = &Candidate;
  if (Target == nullptr) {
    std::fprintf(stderr, "unknown target %s\n", Argv[1]);
    return 2;
  }
  int Failed = 0;
  for (int Index = 2; Index < Argc; ++Index) {
    std::ifstream In(Argv[Index], std::ios::binary);
    const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
    const fuzz::Outcome Result = Target->Run(Bytes.data(), Bytes.size());
    std::printf("%s: %s\n", Argv[Index], Result.Problems.empty() ? "sound" : "PROBLEMS");
    for (const std::string &Problem : Result.Problems) std::printf("  %s\n", Problem.c_str());
    if (!Result.Timeline.empty()) std::printf("%s", Result.Timeline.c_str());
    Failed += Result.Problems.empty() ? 0 : 1;
  }
  return Failed == 0 ? 0 : 1;
}
