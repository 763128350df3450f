// SPDX-License-Identifier: BSD-2-Clause-Patent
// The provisioning boot with every allocation, and then every file operation, failing in turn.
// The file must end unchanged, exactly consumed, or (only when the counter write failed) with
// its slot consumed and the counter as it was; and the run must end as its rules give for the
// place of the failure.
#include <gmock/gmock.h>

#include <map>

#include "FaultSweep.h"
#include "ProvisioningFileBuilder.h"
#include "ProvisioningPlatformFixture.h"
#include "Provisioning/ProvisioningFormat.h"

using namespace provtest;

namespace {

// A scrambled record with both credentials and entries sent now and at the end, in a slot of
// two blocks, before a second record.
Bytes SweepFile() {
  ProvisioningFileBuilder File;
  File.Add(RecordBuilder()
               .Credential(ENGINE_CREDENTIAL)
               .NewCredential(NEW_CREDENTIAL)
               .Entry("WordSetting", U32(0x1234))
               .Entry("HashToAdd", Hash(2, "Root-A"))
               .Entry("HostName", Text("host"))
               .Entry("DomainName", Text("example.com"))
               .Scrambled());
  File.Add(RecordBuilder().Credential(ENGINE_CREDENTIAL));
  File.SlotBlocks(2);
  return File.Build();
}

// The file after slot 0 is consumed; with CounterToo false the counter keeps its value.
Bytes Consumed(Bytes File, bool CounterToo = true) {
  const uint64_t Slot = SlotOffsetOf(File, 0);
  const uint32_t SlotBytes = ReadLe16(File, HEADER_RECORD_BLOCKS) * BLOCK;
  const uint16_t EntryOffset = ReadLe16(File, Slot + RECORD_ENTRY_OFFSET);
  std::fill(File.begin() + static_cast<std::ptrdiff_t>(Slot + EntryOffset),
            File.begin() + static_cast<std::ptrdiff_t>(Slot + SlotBytes), 0);
  File[Slot + RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
  if (CounterToo) File[HEADER_CONSUMED] += 1;
  return File;
}

struct Machine {
  std::unique_ptr<sim::Platform> P;
  std::vector<uint8_t> *File = nullptr;
};

Machine Prepare(const Bytes &File) {
  Machine M{std::make_unique<sim::Platform>()};
  sim::Platform &P = *M.P;
  PrepareProvisioningPlatform(P);
  sim::Volume &Stick = P.Files.AddUsbStick();
  Stick.Files["\\setup.bin"] = File;
  M.File = &Stick.Files["\\setup.bin"];
  return M;
}

uint64_t Count(const sim::Platform &P, const std::string &Call) {
  uint64_t Found = 0;
  for (const sim::Event &E : P.Timeline.Events()) Found += E.Call() == Call ? E.Repeat : 0;
  return Found;
}

bool StartsWith(const std::string &Text, const std::string &Prefix) { return Text.rfind(Prefix, 0) == 0; }

const std::string BEGIN = "ControlHostConfiguration(Action=0)";
const std::string PROMPT = "ShowMessage(102)";
const std::string APPLIED = "ShowMessage(109)";
const std::string RUN_FAILED = "ShowError(97,0)";

TEST(ProvisioningFaultSweep, EveryAllocationFailure) {
  const Bytes Original = SweepFile();
  const Bytes Done = Consumed(Original);

  uint64_t Allocations = 0;
  {
    Machine Clean = Prepare(Original);
    const uint64_t Before = Clean.P->Pool.AllocationCount();
    Clean.P->BootAndRun();
    Allocations = Clean.P->Pool.AllocationCount() - Before;
    ASSERT_EQ(*Clean.File, Done);
    sweep::ExpectNoProblems(*Clean.P);
  }
  ASSERT_GE(Allocations, 6u);

  std::map<std::string, int> Places;
  for (uint64_t K = 1; K <= Allocations; ++K) {
    Machine M = Prepare(Original);
    sim::Platform &P = *M.P;
    P.Pool.FailNth(K);
    P.BootAndRun();
    const sweep::Strike S = sweep::FindStrike(P, sim::EventKind::Pool, "(injected)");
    SCOPED_TRACE("allocation " + std::to_string(K) + ": " + S.Call);
    ASSERT_FALSE(S.Call.empty());
    sweep::ExpectNoProblems(P);
    EXPECT_EQ(Count(P, "ControlHostConfiguration(Action=0)"), Count(P, "ControlHostConfiguration(Action=1)"));

    if (!sweep::Happened(P, BEGIN, S.Index)) {
      // Discovery (handle list, file information, record buffer): no file found, nothing shown.
      ++Places["discovery"];
      EXPECT_EQ(Count(P, BEGIN), 0u);
      EXPECT_EQ(Count(P, PROMPT), 0u);
      EXPECT_EQ(*M.File, Original);
    } else if (!sweep::Happened(P, PROMPT, S.Index)) {
      // The working record: the run ends inside its bracket, showing nothing.
      ++Places["working record"];
      EXPECT_EQ(Count(P, PROMPT), 0u);
      EXPECT_EQ(Count(P, RUN_FAILED), 0u);
      EXPECT_EQ(*M.File, Original);
    } else if (!sweep::Happened(P, APPLIED, S.Index)) {
      // The interpreter's copy: error 97, the record stays pending.
      ++Places["interpreter copy"];
      EXPECT_EQ(Count(P, RUN_FAILED), 1u);
      EXPECT_EQ(Count(P, APPLIED), 0u);
      EXPECT_EQ(*M.File, Original);
    } else {
      // The header read before the write-back: nothing is written.
      ++Places["consumption"];
      EXPECT_EQ(Count(P, RUN_FAILED), 0u);
      EXPECT_EQ(*M.File, Original);
    }
  }
  for (const char *Place : {"discovery", "working record", "interpreter copy", "consumption"}) {
    EXPECT_GE(Places[Place], 1) << "no allocation failed in " << Place;
  }
}

TEST(ProvisioningFaultSweep, EveryFileOperationFailure) {
  const Bytes Original = SweepFile();
  const Bytes Done = Consumed(Original);
  const Bytes SlotOnly = Consumed(Original, false);
  Bytes CounterOnly = Original;
  CounterOnly[HEADER_CONSUMED] += 1;
  const std::string SlotAt = std::to_string(SlotOffsetOf(Original, 0));

  uint64_t Operations = 0;
  {
    Machine Clean = Prepare(Original);
    const uint64_t Before = Clean.P->Files.OperationCount();
    Clean.P->BootAndRun();
    Operations = Clean.P->Files.OperationCount() - Before;
    ASSERT_EQ(*Clean.File, Done);
  }
  ASSERT_GE(Operations, 15u);

  std::map<std::string, int> Places;
  for (uint64_t K = 1; K <= Operations; ++K) {
    Machine M = Prepare(Original);
    sim::Platform &P = *M.P;
    P.Files.FailNthAny(K, EFI_DEVICE_ERROR);
    P.BootAndRun();
    const sweep::Strike S = sweep::FindStrike(P, sim::EventKind::File, "EFI_DEVICE_ERROR");
    SCOPED_TRACE("file operation " + std::to_string(K) + ": " + S.Call);
    ASSERT_FALSE(S.Call.empty());
    sweep::ExpectNoProblems(P);
    // The two writes of the consumption are not checked: each can fail on its own.
    const bool Known = *M.File == Original || *M.File == Done || *M.File == SlotOnly || *M.File == CounterOnly;
    EXPECT_TRUE(Known) << "the file is in a state the two writes cannot leave";

    if (S.Call == "Close(\\)" || S.Call == "Close(\\setup.bin)") {
      // A failed Close still closes: the run goes on as if it had succeeded.
      ++Places["close"];
      EXPECT_EQ(*M.File, Done);
    } else if (!sweep::Happened(P, APPLIED, S.Index)) {
      // Discovery: the file is not taken and nothing is shown.
      ++Places["discovery"];
      EXPECT_EQ(Count(P, PROMPT), 0u);
      EXPECT_EQ(*M.File, Original);
    } else if (StartsWith(S.Call, "SetPosition(\\setup.bin, 32)") || StartsWith(S.Call, "Write(\\setup.bin, off=32,")) {
      // Only the counter is not written: the next boot skips the stale slot.
      ++Places["counter"];
      EXPECT_EQ(*M.File, SlotOnly);
    } else if (StartsWith(S.Call, "SetPosition(\\setup.bin, " + SlotAt + ")") ||
               StartsWith(S.Call, "Write(\\setup.bin, off=" + SlotAt + ",")) {
      // The slot is not written; the counter is, since the write's result is not looked at.
      ++Places["slot"];
      EXPECT_EQ(*M.File, CounterOnly);
    } else {
      // The header read before the write-back: nothing is written.
      ++Places["consumption header"];
      EXPECT_EQ(*M.File, Original);
    }
  }
  for (const char *Place : {"close", "discovery", "counter", "slot", "consumption header"}) {
    EXPECT_GE(Places[Place], 1) << "no file operation failed in " << Place;
  }
}

}  // namespace
