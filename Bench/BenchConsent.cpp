// SPDX-License-Identifier: BSD-2-Clause-Patent
// The consent image path as the firmware runs it, stage by stage, on the real pictures, beside a
// glibc memset of the same pixel buffer. The ratios to that memset are the figures of merit:
// they stay comparable across machines. The driver and the kit come from the firmware object
// (see CMakeLists.txt): ZeroMem, CopyMem, the pool functions and the decoder are the image's.
//
// Stages, each timed on its own:
//   ZeroFill     the zero fill of the image bytes (the pixels are not zero-filled: the decoder
//                writes every one of them)
//   ChunkCopies  the copies of the image bytes out of the replies, 1024 bytes a chunk
//   Decode       DecodeRle4Rows, which writes the rows straight into screen order: the decode
//                and the flip of the bottom-up picture in one pass
//   WholePath    FetchConsentImage from the first chunk to the pixels ready for DrawImage, and
//                the release of the pixels; the engine's side (filling each reply) included
//
// Each figure is measured in four ways, against a memset measured the same way: warm (back to
// back, the fastest of 10 repetitions: the best case), and one call at a time, interleaved,
// lone and flushed (see ReportOneCallAtATime).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "Engine/Engine.h"
#include "Requests/Requests.h"

namespace {

struct ConsentBmp {
  std::vector<uint8_t> Bytes;
  uint32_t Width = 0, Height = 0;
  size_t PixelBytes() const { return static_cast<size_t>(Width) * Height * 4; }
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
const ConsentBmp *gServed = nullptr;  // the picture the engine stand-in serves

// Firmware pool is resident memory: freed blocks are kept by size and handed out again, so no
// stage pays the host's page faults on fresh memory.
std::multimap<size_t, void *> gFreeBlocks;
std::map<void *, size_t> gBlockSizes;
EFI_STATUS EFIAPI BenchAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  auto Found = gFreeBlocks.find(Size);
  if (Found != gFreeBlocks.end()) {
    *Buffer = Found->second;
    gFreeBlocks.erase(Found);
    return EFI_SUCCESS;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  gBlockSizes[*Buffer] = Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BenchFreePool(VOID *Buffer) {
  gFreeBlocks.emplace(gBlockSizes.at(Buffer), Buffer);
  return EFI_SUCCESS;
}

// The engine's side of GetConsentImageInfo and GetConsentImageChunk, for the served picture.
EFI_STATUS EFIAPI BenchSendReceive(UINT32, VOID *Buffer, UINT32, UINT32 *, EFI_GUID *) {
  uint8_t *Bytes = static_cast<uint8_t *>(Buffer);
  uint32_t Command;
  std::memcpy(&Command, Bytes + 4, 4);
  uint32_t Length = 0;
  if (Command == CMD_GET_CONSENT_IMAGE_INFO) {
    const uint32_t Size = static_cast<uint32_t>(gServed->Bytes.size());
    std::memcpy(Bytes + MANAGEMENT_REPLY_PAYLOAD, &Size, 4);
    Length = 8;
  } else if (Command == CMD_GET_CONSENT_IMAGE_CHUNK) {
    uint32_t Offset, Count;
    std::memcpy(&Offset, Bytes + MANAGEMENT_REQUEST_PAYLOAD + 4, 4);
    std::memcpy(&Count, Bytes + MANAGEMENT_REQUEST_PAYLOAD + 8, 4);
    std::memcpy(Bytes + MANAGEMENT_REPLY_PAYLOAD, &Count, 4);
    std::memcpy(Bytes + MANAGEMENT_REPLY_PAYLOAD + 4, gServed->Bytes.data() + Offset, Count);
    Length = 8 + Count;
  } else {
    return EFI_UNSUPPORTED;
  }
  Command |= MANAGEMENT_REPLY_BIT;
  std::memcpy(Bytes + 4, &Command, 4);
  std::memcpy(Bytes + 8, &Length, 4);
  std::memset(Bytes + MANAGEMENT_ENGINE_STATUS_OFFSET, 0, 4);
  return EFI_SUCCESS;
}
ManagementClientProtocol gBenchClient = {BenchSendReceive};

EFI_STATUS EFIAPI BenchLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (std::memcmp(Protocol, &gManagementClientProtocolGuid, sizeof(EFI_GUID)) != 0) return EFI_NOT_FOUND;
  *Interface = &gBenchClient;
  return EFI_SUCCESS;
}
EFI_BOOT_SERVICES gBenchBootServices;

std::string Label(const ConsentBmp &Bmp) { return std::to_string(Bmp.Width) + "x" + std::to_string(Bmp.Height); }

// Runs Body once per iteration on the picture of the benchmark's argument.
template <typename Body>
void Stage(benchmark::State &State, Body &&Run) {
  const ConsentBmp &Bmp = Picture(static_cast<int>(State.range(0)));
  gServed = &Bmp;
  for (auto _ : State) {
    if (!Run(Bmp)) {
      State.SkipWithError("the firmware path failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  State.SetLabel(Label(Bmp));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bmp.PixelBytes()));
}

// The memset and the decoder write the pixel block that the pool hands FetchConsentImage too,
// so that every stage writes the same memory.
bool RunMemset(const ConsentBmp &Bmp) {
  static int Fill = 0;
  VOID *Pixels = AllocatePool(Bmp.PixelBytes());
  std::memset(Pixels, ++Fill, Bmp.PixelBytes());
  benchmark::DoNotOptimize(Pixels);
  FreePool(Pixels);
  return true;
}

bool RunDecode(const ConsentBmp &Bmp) {
  UINT32 *Pixels = static_cast<UINT32 *>(AllocatePool(Bmp.PixelBytes()));
  const EFI_STATUS Status = DecodeRle4Rows(Pixels, Bmp.Bytes.data() + 118, static_cast<UINT32>(Bmp.Bytes.size() - 118),
                                           Bmp.Width, Bmp.Height, Bmp.Bytes.data() + 54);
  benchmark::DoNotOptimize(Pixels[0]);
  FreePool(Pixels);
  return Status == EFI_SUCCESS;
}

bool RunWholePath(const ConsentBmp &Bmp) {
  UINT32 Width = 0, Height = 0, *Pixels = nullptr;
  if (FetchConsentImage(1920, 1080, 2, &Width, &Height, &Pixels) != EFI_SUCCESS) return false;
  benchmark::DoNotOptimize(Pixels[0]);
  FreePool(Pixels);
  return Width == Bmp.Width && Height == Bmp.Height;
}

void Memset(benchmark::State &State) { Stage(State, RunMemset); }

void ZeroFill(benchmark::State &State) {
  std::vector<uint8_t> Image(Picture(static_cast<int>(State.range(0))).Bytes.size());
  Stage(State, [&](const ConsentBmp &) {
    ZeroMem(Image.data(), Image.size());
    return true;
  });
}

void ChunkCopies(benchmark::State &State) {
  std::vector<uint8_t> Image(Picture(static_cast<int>(State.range(0))).Bytes.size());
  Stage(State, [&](const ConsentBmp &Bmp) {
    for (size_t Offset = 0; Offset < Image.size(); Offset += CONSENT_IMAGE_CHUNK_MAX) {
      CopyMem(Image.data() + Offset, Bmp.Bytes.data() + Offset,
              std::min<size_t>(CONSENT_IMAGE_CHUNK_MAX, Image.size() - Offset));
    }
    benchmark::DoNotOptimize(Image.data());
    return true;
  });
}

void Decode(benchmark::State &State) { Stage(State, RunDecode); }
void WholePath(benchmark::State &State) { Stage(State, RunWholePath); }

// The machine is shared: the fastest of several repetitions is the figure least disturbed by
// other work, for both sides of each ratio.
double Fastest(const std::vector<double> &Values) { return *std::min_element(Values.begin(), Values.end()); }

#define MB_STAGE(Function)                \
  BENCHMARK(Function)                     \
      ->Arg(0)                            \
      ->Arg(1)                            \
      ->Unit(benchmark::kMicrosecond)     \
      ->MinTime(0.05)                     \
      ->Repetitions(10)                   \
      ->ComputeStatistics("min", Fastest) \
      ->ReportAggregatesOnly(true)
MB_STAGE(Memset);
MB_STAGE(ZeroFill);
MB_STAGE(ChunkCopies);
MB_STAGE(Decode);
MB_STAGE(WholePath);

// One line per figure, "ratio <picture> <stage> <way> <value>": the stage's time over the
// memset's, measured the same way. scripts/bench-consent.sh gathers them over several runs.
void PrintRatio(std::ostream &Out, const std::string &Picture, const char *Stage, const char *Way, double Ratio) {
  char Line[112];
  std::snprintf(Line, sizeof(Line), "ratio %s %s %s %.2f\n", Picture.c_str(), Stage, Way, Ratio);
  Out << Line;
}

// Prints the usual table, then each stage's warm ratio per picture: from the "min" aggregate
// when repetitions ran, else from the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that the ratio lines can be picked out of a pipe.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      if (R.error_occurred) continue;
      const bool Single = R.run_type == Run::RT_Iteration && R.repetitions <= 1;
      const bool Fastest = R.run_type == Run::RT_Aggregate && R.aggregate_name == "min";
      if (Single || Fastest) mTimes[R.report_label][R.run_name.function_name] = R.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto &[Picture, Stages] : mTimes) {
      const auto Memset = Stages.find("Memset");
      if (Memset == Stages.end() || Memset->second <= 0) continue;
      for (const char *Name : {"ZeroFill", "ChunkCopies", "Decode", "WholePath"}) {
        const auto Found = Stages.find(Name);
        if (Found != Stages.end()) PrintRatio(GetOutputStream(), Picture, Name, "warm", Found->second / Memset->second);
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> mTimes;
};

// ---- Interleaved, lone and flushed calls, timed one call at a time ---------------------------
using Clock = std::chrono::steady_clock;
using StageRun = bool (*)(const ConsentBmp &);
constexpr int INTERLEAVED_ROUNDS = 31;
constexpr int LONE_CALLS = 15;
constexpr size_t FLUSH_BYTES = size_t{64} << 20;  // twice the largest last-level cache measured on

struct TimedStage {
  const char *Name;
  StageRun Run;
  std::vector<double> Seconds;
};

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t Middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

bool TimeOnce(TimedStage &Stage, const ConsentBmp &Bmp) {
  const Clock::time_point Start = Clock::now();
  const bool Done = Stage.Run(Bmp);
  benchmark::ClobberMemory();
  Stage.Seconds.push_back(std::chrono::duration<double>(Clock::now() - Start).count());
  return Done;
}

// The work between two images, as the firmware does it: the other picture fetched, decoded and
// drawn (its pixels copied into a frame buffer of the larger screen's size).
bool DrawOtherPicture(const ConsentBmp &Other) {
  static std::vector<uint32_t> FrameBuffer(Picture(1).PixelBytes() / 4);
  const ConsentBmp *const Served = gServed;
  gServed = &Other;
  UINT32 Width = 0, Height = 0, *Pixels = nullptr;
  const bool Drawn = FetchConsentImage(1920, 1080, 3, &Width, &Height, &Pixels) == EFI_SUCCESS;
  if (Drawn) {
    std::memcpy(FrameBuffer.data(), Pixels, Other.PixelBytes());
    FreePool(Pixels);
  }
  benchmark::DoNotOptimize(FrameBuffer.data());
  gServed = Served;
  return Drawn;
}

// Memory traffic beyond the caches: a buffer larger than them written and read, so that no
// line of the pixels is left in any cache.
void FlushCaches() {
  static std::vector<uint8_t> Scratch(FLUSH_BYTES);
  static uint8_t Fill = 0;
  std::memset(Scratch.data(), ++Fill, Scratch.size());
  uint64_t Sum = 0;
  for (size_t At = 0; At < Scratch.size(); At += 64) Sum += Scratch[At];
  benchmark::DoNotOptimize(Sum);
}

// Prints the ratios of Decode and WholePath for both pictures, each stage timed one call at a
// time against memset timed the same way:
//   interleaved  rounds of memset, Decode and WholePath, one call each in turn
//   lone         single calls, each after the other picture was fetched, decoded and drawn
//   flushed      single calls, each after that and a cache flush: the worst case, where the
//                decoder's stores must first read every line from memory and memset's do not
// False when the firmware path failed.
bool ReportOneCallAtATime(std::ostream &Out) {
  for (int Which = 0; Which < 2; ++Which) {
    const ConsentBmp &Bmp = Picture(Which);
    for (const char *Way : {"interleaved", "lone", "flushed"}) {
      const bool Interleaved = std::strcmp(Way, "interleaved") == 0;
      const bool Flushed = std::strcmp(Way, "flushed") == 0;
      TimedStage Stages[] = {{"Memset", RunMemset, {}}, {"Decode", RunDecode, {}}, {"WholePath", RunWholePath, {}}};
      gServed = &Bmp;
      for (TimedStage &Stage : Stages) Stage.Run(Bmp);  // the buffers exist before any timing
      for (int Round = 0; Round < (Interleaved ? INTERLEAVED_ROUNDS : LONE_CALLS); ++Round) {
        for (TimedStage &Stage : Stages) {
          if (!Interleaved && !DrawOtherPicture(Picture(1 - Which))) return false;
          if (Flushed) FlushCaches();
          if (!TimeOnce(Stage, Bmp)) return false;
        }
      }
      const double Memset = Median(Stages[0].Seconds);
      for (size_t Index = 1; Index < std::size(Stages); ++Index) {
        PrintRatio(Out, Label(Bmp), Stages[Index].Name, Way, Median(Stages[Index].Seconds) / Memset);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  gBenchBootServices.AllocatePool = BenchAllocatePool;
  gBenchBootServices.FreePool = BenchFreePool;
  gBenchBootServices.LocateProtocol = BenchLocateProtocol;
  gBS = &gBenchBootServices;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  if (!ReportOneCallAtATime(std::cout)) {
    std::fprintf(stderr, "the firmware path failed\n");
    return 1;
  }
  return 0;
}
