// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fuzz harnesses: each runs one input through the driver on a fresh simulated platform and
// returns what went wrong (nothing for a sound run). The libFuzzer targets abort on a problem;
// the replay test (Tests/FuzzRegressions) expects none for every saved input. The harnesses end
// every run: key scripts end in failed reads or in keys that close every prompt, and engine
// scripts are finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Outcome {
  std::vector<std::string> Problems;  // empty: the run was sound
  std::string Timeline;               // the simulator's timeline, rendered only when a problem was found
};

// A whole provisioning boot: the input is \setup.bin on a USB stick.
Outcome RunProvisioningBoot(const uint8_t *Data, size_t Size);
// ApplyProvisioningRecord alone: engine state, engine reply overrides and keys, then the record.
Outcome RunRecordInterpreter(const uint8_t *Data, size_t Size);
// The consent display: images, chunk lengths, consent steps, overrides and keys.
Outcome RunConsentImage(const uint8_t *Data, size_t Size);
// One command function, kernel message or screen, with reply bytes drawn from the input.
Outcome RunEngineReplies(const uint8_t *Data, size_t Size);
// The header check, record check, entry walk and scrambling of the file format alone.
Outcome RunFormatChecks(const uint8_t *Data, size_t Size);

struct Target {
  const char *Name;  // fuzz_<name>: the directory names under Fuzz/corpus and Fuzz/regressions
  Outcome (*Run)(const uint8_t *Data, size_t Size);
};
extern const Target TARGETS[5];

// For the libFuzzer entry points: runs the harness and aborts with its report on a problem.
int RunOrAbort(const char *Name, Outcome (*Run)(const uint8_t *Data, size_t Size), const uint8_t *Data, size_t Size);

}  // namespace fuzz
