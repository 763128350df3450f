// SPDX-License-Identifier: BSD-2-Clause-Patent
// Replays every saved fuzz input through the harness of its target: the inputs that once found
// a fault (Fuzz/regressions/<target>/) and the committed seed corpora (Fuzz/corpus/<target>/).
// Each must run sound: the same checks as the fuzz targets, in the normal test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path &Dir) {
  std::vector<fs::path> Files;
  if (fs::is_directory(Dir)) {
    for (const fs::directory_entry &Entry : fs::directory_iterator(Dir))
      if (Entry.is_regular_file()) Files.push_back(Entry.path());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

void ReplayAll(const fuzz::Target &Target, const char *Folder, size_t *Replayed) {
  for (const fs::path &File : FilesIn(fs::path(MB_FUZZ_DIR) / Folder / Target.Name)) {
    std::ifstream In(File, std::ios::binary);
    const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
    const fuzz::Outcome Result = Target.Run(Bytes.data(), Bytes.size());
    for (const std::string &Problem : Result.Problems) ADD_FAILURE() << File.string() << ": " << Problem;
    if (!Result.Problems.empty()) std::fprintf(stderr, "Timeline of %s:\n%s", File.c_str(), Result.Timeline.c_str());
    ++*Replayed;
  }
}

class ReplayTest : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(ReplayTest, RegressionInputsRunSound) {
  size_t Replayed = 0;
  ReplayAll(GetParam(), "regressions", &Replayed);
  RecordProperty("replayed", static_cast<int>(Replayed));
}

TEST_P(ReplayTest, CorpusInputsRunSound) {
  size_t Replayed = 0;
  ReplayAll(GetParam(), "corpus", &Replayed);
  EXPECT_GT(Replayed, 0u) << "no corpus for fuzz_" << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ReplayTest, ::testing::ValuesIn(fuzz::TARGETS),
                         [](const ::testing::TestParamInfo<fuzz::Target> &Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
