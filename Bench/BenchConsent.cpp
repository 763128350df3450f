// Decode and flip of the real consent pictures against a memset of the same pixel buffer.
// The ratio of the two is the figure of merit: it stays comparable across machines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ManageabilityBootDxe.h"

namespace {

// The pool behind the kit's MemoryAllocationLib: plain malloc, no bookkeeping.
EFI_STATUS EFIAPI BenchAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI BenchFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}
EFI_BOOT_SERVICES gBenchBootServices;

struct ConsentBmp {
  std::vector<uint8_t> Bytes;
  uint32_t Width = 0, Height = 0;
  const uint8_t *ColourTable() const { return Bytes.data() + 54; }
  const uint8_t *Data() const { return Bytes.data() + 118; }
  uint32_t DataLength() const { return static_cast<uint32_t>(Bytes.size() - 118); }
};

ConsentBmp Load(const std::string &Name) {
  const std::string Path = std::string(MB_SHARED_DATA_DIR) + "/" + Name;
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    std::fprintf(stderr, "cannot open %s\n", Path.c_str());
    std::exit(1);
  }
  ConsentBmp Bmp;
  Bmp.Bytes.assign(std::istreambuf_iterator<char>(File), {});
  if (Bmp.Bytes.size() < 118) {
    std::fprintf(stderr, "%s is too short\n", Path.c_str());
    std::exit(1);
  }
  std::memcpy(&Bmp.Width, Bmp.Bytes.data() + 18, 4);
  std::memcpy(&Bmp.Height, Bmp.Bytes.data() + 22, 4);
  return Bmp;
}

const ConsentBmp &Picture(int Which) {
  static const ConsentBmp Small = Load("consent_1024x768_rle4.bmp");
  static const ConsentBmp Large = Load("consent_1920x1080_rle4.bmp");
  return Which == 0 ? Small : Large;
}

std::string Label(const ConsentBmp &Bmp) { return std::to_string(Bmp.Width) + "x" + std::to_string(Bmp.Height); }

void DecodeAndFlip(benchmark::State &State) {
  const ConsentBmp &Bmp = Picture(static_cast<int>(State.range(0)));
  std::vector<uint32_t> Pixels(static_cast<size_t>(Bmp.Width) * Bmp.Height);
  for (auto _ : State) {
    if (DecodeRle4Rows(Pixels.data(), Bmp.Data(), Bmp.DataLength(), Bmp.Width, Bmp.Height, Bmp.ColourTable()) !=
            EFI_SUCCESS ||
        FlipRowsVertically(Pixels.data(), Bmp.Width, Bmp.Height) != EFI_SUCCESS) {
      State.SkipWithError("decode or flip failed");
      break;
    }
    benchmark::DoNotOptimize(Pixels.data());
    benchmark::ClobberMemory();
  }
  State.SetLabel(Label(Bmp));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Pixels.size() * 4);
}

void Memset(benchmark::State &State) {
  const ConsentBmp &Bmp = Picture(static_cast<int>(State.range(0)));
  std::vector<uint32_t> Pixels(static_cast<size_t>(Bmp.Width) * Bmp.Height);
  int Fill = 0;
  for (auto _ : State) {
    std::memset(Pixels.data(), ++Fill, Pixels.size() * 4);
    benchmark::DoNotOptimize(Pixels.data());
    benchmark::ClobberMemory();
  }
  State.SetLabel(Label(Bmp));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Pixels.size() * 4);
}

// The machine is shared: the fastest of several repetitions is the figure least disturbed
// by other work, for both sides of the ratio.
double Fastest(const std::vector<double> &Values) { return *std::min_element(Values.begin(), Values.end()); }

BENCHMARK(DecodeAndFlip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(15)
    ->ComputeStatistics("min", Fastest)->ReportAggregatesOnly(true);
BENCHMARK(Memset)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(15)
    ->ComputeStatistics("min", Fastest)->ReportAggregatesOnly(true);

// Prints the usual table, then decode+flip time over memset time for each picture: from the
// "min" aggregate when repetitions ran, else from the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      if (R.error_occurred) continue;
      const bool Single = R.run_type == Run::RT_Iteration && R.repetitions <= 1;
      const bool Fastest = R.run_type == Run::RT_Aggregate && R.aggregate_name == "min";
      if (!Single && !Fastest) continue;
      const std::string Name = R.run_name.function_name;
      (Name == "DecodeAndFlip" ? mDecode : mMemset)[R.report_label] = R.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto &[Picture, Decode] : mDecode) {
      auto Found = mMemset.find(Picture);
      if (Found == mMemset.end() || Found->second <= 0) continue;
      char Line[96];
      std::snprintf(Line, sizeof(Line), "decode+flip / memset at %s: %.2f\n", Picture.c_str(), Decode / Found->second);
      GetOutputStream() << Line;
    }
  }

 private:
  std::map<std::string, double> mDecode, mMemset;
};

}  // namespace

int main(int argc, char **argv) {
  gBenchBootServices.AllocatePool = BenchAllocatePool;
  gBenchBootServices.FreePool = BenchFreePool;
  gBS = &gBenchBootServices;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
