// SPDX-License-Identifier: BSD-2-Clause-Patent
// Provisioning from USB media, through whole boots: which file is taken, which record is loaded,
// what the run shows, and what the file holds afterwards.
#include <cstring>
#include <functional>

#include "ProvisioningFixture.h"

using namespace provtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The file as consumption leaves it: slot Index zero from its EntryOffset to its end, its
// RecordPending bit clear, the counter one up; every other byte as it was.
Bytes ConsumedForm(Bytes File, uint32_t Index) {
  // The slot's place and length come from the file header, the entry offset from the record
  // itself. With one header block, one-block slots and an entry offset of 32, slot 0 is cleared
  // from byte 544 to 1023 and its first 32 bytes are kept.
  const uint64_t Slot = SlotOffsetOf(File, Index);
  const uint32_t SlotBytes = ReadLe16(File, HEADER_RECORD_BLOCKS) * BLOCK;
  const uint16_t EntryOffset = ReadLe16(File, Slot + RECORD_ENTRY_OFFSET);
  std::fill(File.begin() + Slot + EntryOffset, File.begin() + Slot + SlotBytes, 0);
  // Clears one bit and leaves the other flags, such as the scrambled one, as they were.
  File[Slot + RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
  const uint32_t Counter = ConsumedCount(File) + 1;
  // Written byte by byte with the lowest first, so the expected counter has the file's byte order
  // whatever machine runs the test.
  for (int I = 0; I < 4; ++I) File[HEADER_CONSUMED + I] = static_cast<uint8_t>(Counter >> (8 * I));
  return File;
}

// ---- The outcome of a run, row by row ----------------------------------------------------------
struct OutcomeRow {
  // One row of the outcome table. Setup may edit the file, its first record or the platform before
  // the boot. Error97 and Consumed are separate because neither follows from the other: all four
  // combinations occur below.
  const char *Name;
  std::function<void(ProvisioningFileBuilder &File, RecordBuilder &Record, sim::Platform &P)> Setup;
  bool Error97;
  bool Consumed;
};

void PrintTo(const OutcomeRow &Row, std::ostream *Os) { *Os << Row.Name; }

// The fixture is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base class.
class OutcomeTest : public ProvisioningTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(OutcomeTest, ShowsError97AndConsumesAsTheTableSays) {
  ProvisioningFileBuilder File;
  // Setup uses this reference after the second record has been added, which relies on the builder
  // keeping its records in place.
  RecordBuilder &Record = File.Record();
  Record.Credential(ENGINE_CREDENTIAL).Entry("WordSetting", U32(7));
  File.Record().Credential(ENGINE_CREDENTIAL);
  GetParam().Setup(File, Record, P);
  // Original is a copy for comparison, while OnStick refers to the stick's live contents. The file
  // has to be built after Setup, or the row's changes would not be in it.
  const Bytes Original = File.Build();
  std::vector<uint8_t> &OnStick = Stick(Original);

  // The boot must succeed in each row, even where the provisioning run itself fails.
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);

  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Ui, Err(97)), GetParam().Error97 ? 1u : 0u);
  if (GetParam().Consumed) {
    EXPECT_EQ(OnStick, ConsumedForm(Original, 0));
  } else {
    EXPECT_EQ(OnStick, Original);
    // Equal contents are not enough: writing the same bytes back would pass the comparison above,
    // so the timeline must show no write at all.
    EXPECT_THAT(FileCalls("Write"), ::testing::IsEmpty());
  }
  // Whatever happened, the configuration bracket was begun and ended.
  EXPECT_EQ(P.Engine.State().HostConfiguration.Begins, 1u);
  EXPECT_EQ(P.Engine.State().HostConfiguration.Ends, 1u);
}

// A record that is no longer pending raises error 97 and is still counted as consumed, so the next
// boot moves on; one with a bad block count or no entry offset raises it and stays. An unknown
// entry, a hold or an engine already provisioned ends without 97 and leaves the file. The two
// KeepRecords rows differ just in format, and 1.0 ignores the flag.
INSTANTIATE_TEST_SUITE_P(
    Provisioning, OutcomeTest,
    ::testing::Values(
        OutcomeRow{"AllApplied", [](auto &, auto &, auto &) {}, false, true},
        OutcomeRow{"EscapeAtTheFirstPrompt",
                   [](auto &, auto &, sim::Platform &P) {
                     // The scripted key replaces the Enter that the fixture gives by default.
                     P.Ui.Keys({{0, KEY_ESCAPE}});
                   },
                   false, false},
        OutcomeRow{"KeyReadFailsAtTheFirstPrompt",
                   [](auto &, auto &, sim::Platform &P) {
                     // Here the key read itself reports failure. The expected outcome equals that
                     // of Escape: without a confirmed key nothing is applied or written.
                     P.Ui.Keys({{0, 0, true}});
                   },
                   false, false},
        OutcomeRow{"RecordPendingAlreadyClear", [](auto &, RecordBuilder &R, auto &) { R.Pending(false); }, true, true},
        OutcomeRow{"BlockCountEleven", [](auto &, RecordBuilder &R, auto &) { R.BlockCount(11); }, true, false},
        OutcomeRow{"EntryOffsetZero", [](auto &, RecordBuilder &R, auto &) { R.EntryOffset(0); }, true, false},
        OutcomeRow{"ErrorWithErrorStatus",  // the engine refuses the credential: code 1, the run fails
                   [](auto &, auto &, sim::Platform &P) { P.Engine.SetCredential("Another-One"); }, true, false},
        OutcomeRow{"ErrorWithSuccessStatus",  // an unknown entry: a composed code, a quiet ending
                   [](auto &, RecordBuilder &R, auto &) { R.Entry(3, 1, U8(0)); }, false, false},
        OutcomeRow{"HoldRecord", [](auto &, RecordBuilder &R, auto &) { R.Entry("HoldRecord", U8(1)); }, false, false},
        OutcomeRow{"ProvisionedAlready",
                   [](auto &, auto &, sim::Platform &P) { P.Engine.State().Provisioning.State = 2; }, false, false},
        OutcomeRow{"KeepRecordsInVersion20",
                   [](ProvisioningFileBuilder &F, auto &, auto &) { F.Format(FORMAT_2_0).KeepRecords(); }, false,
                   false},
        OutcomeRow{"KeepRecordsInVersion10",
                   [](ProvisioningFileBuilder &F, auto &, auto &) { F.Format(FORMAT_1_0).KeepRecords(); }, false,
                   true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Which file is taken ---------------------------------------------------------------------
TEST_F(ProvisioningTest, OnlyTheFirstOfTwoSticksIsUsed) {
  // Both sticks carry the same valid bytes, so their order is all that can decide between them.
  // The second must keep its record for a later boot.
  ProvisioningFileBuilder File;
  File.Add(Record());
  const Bytes Original = File.Build();
  std::vector<uint8_t> &First = Stick(Original, "usb0");
  std::vector<uint8_t> &Second = Stick(Original, "usb1");
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(First, ConsumedForm(Original, 0));
  EXPECT_EQ(Second, Original);
}

TEST_F(ProvisioningTest, SecondStickIsUsedWhenTheFirstHasEveryRecordConsumed) {
  ProvisioningFileBuilder Used;
  // One record, one consumed: the header check gives AllConsumed, which has to let the search go
  // on to the next stick instead of ending it.
  Used.Add(Record()).Consumed(1);
  ProvisioningFileBuilder Fresh;
  Fresh.Add(Record().Entry("WordSetting", U32(0x55)));
  const Bytes UsedBytes = Used.Build(), FreshBytes = Fresh.Build();
  std::vector<uint8_t> &First = Stick(UsedBytes, "usb0");
  std::vector<uint8_t> &Second = Stick(FreshBytes, "usb1");
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(First, UsedBytes);
  EXPECT_EQ(Second, ConsumedForm(FreshBytes, 0));
  // The word 0x55 is in the second file alone, so it shows where the applied record came from.
  EXPECT_EQ(P.Engine.State().Stored.Word, 0x55u);
  // The file that was not taken was closed at once.
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::File), Contains("Close(\\setup.bin)"));
}

TEST_F(ProvisioningTest, FileOnADiskWithoutUsbNodeIsNeverOpened) {
  ProvisioningFileBuilder File;
  File.Add(Record());
  // The file is valid and has the expected name; the volume differs from a stick just in its
  // device path.
  sim::Volume &Disk = P.Files.AddInternalDisk("disk0");
  Disk.Files["\\setup.bin"] = File.Build();
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  // The event detail starts with the volume's name, and rfind from position 0 is a prefix test.
  // The check covers every file event, so even an open that is closed again at once would fail it.
  for (const sim::Event *E : P.Timeline.Of(sim::EventKind::File)) {
    EXPECT_NE(E->Detail.rfind("disk0:", 0), 0u) << E->Call();
  }
  EXPECT_THAT(Shown(), Not(Contains(Msg(102))));
  EXPECT_EQ(P.Engine.State().HostConfiguration.Begins, 0u) << "no provisioning run";
}

TEST_F(ProvisioningTest, ReadOnlyStickIsPassedOver) {
  ProvisioningFileBuilder File;
  File.Add(Record());
  const Bytes Original = File.Build();
  // The second argument makes the volume read-only. A record taken from it could not be marked as
  // consumed and would be offered again at each boot, so the search must go on to the writable
  // stick.
  sim::Volume &ReadOnly = P.Files.AddUsbStick("usb0", true);
  ReadOnly.Files["\\setup.bin"] = Original;
  std::vector<uint8_t> &Writable = Stick(Original, "usb1");
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(ReadOnly.Files["\\setup.bin"], Original);
  EXPECT_EQ(Writable, ConsumedForm(Original, 0));
}

TEST_F(ProvisioningTest, MalformedDevicePathIsNotFollowed) {
  ProvisioningFileBuilder File;
  File.Add(Record());
  const Bytes Original = File.Build();
  // A node of length 0 before the USB node: stepping over it would never reach the end.
  sim::Volume &Odd = P.Files.AddUsbStick("odd");
  // The last two bytes are the node's length, which in a UEFI device path counts its own 4-byte
  // header, so any value below 4 is malformed. A real USB node follows, which a walk that simply
  // added 4 would reach and accept.
  Odd.DevicePath = Concat({Bytes{0x01, 0x01, 0x00, 0x00}, sim::UsbDevicePath()});
  Odd.Files["\\setup.bin"] = Original;
  std::vector<uint8_t> &Good = Stick(Original, "usb1");
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(Odd.Files["\\setup.bin"], Original);
  EXPECT_EQ(Good, ConsumedForm(Original, 0));
}

TEST_F(ProvisioningTest, InvalidFilesAreNotTakenAndNothingIsShown) {
  for (auto Change : std::vector<std::function<void(ProvisioningFileBuilder &)>>{
           [](auto &F) { F.SizeDelta(1); }, [](auto &F) { F.Consumed(1); }, [](auto &F) { F.Version(9, 9); },
           [](auto &F) { F.SlotBlocks(0); }}) {
    ProvisioningFileBuilder File;
    File.Add(Record());
    Change(File);
    Stick(File.Build());
    // Each round must be judged by its own boot. Left in place, the events of an earlier round
    // could supply the Close that is expected below.
    P.Timeline.Clear();
    ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
    EXPECT_THAT(Shown(), Not(Contains(Msg(102))));
    EXPECT_THAT(FileCalls("Write"), ::testing::IsEmpty());
    EXPECT_THAT(P.Timeline.Calls(sim::EventKind::File), Contains("Close(\\setup.bin)"));
  }
}

// ---- The consumed slot -------------------------------------------------------------------------
TEST_F(ProvisioningTest, SlotOneOfThreeIsConsumedByteForByteSlotBeforeCounter) {
  ProvisioningFileBuilder File;
  File.Add(Record().Entry("WordSetting", U32(1)));
  File.Add(Record().Entry("WordSetting", U32(2)).Entry("ServerName", Text("one.example")));
  File.Add(Record().Entry("WordSetting", U32(3)));
  // With one slot consumed and slots of two blocks, the record to use starts at 1536. The records
  // hold the words 1, 2 and 3, so the stored word names the slot that was applied.
  File.Consumed(1).SlotBlocks(2);
  const Bytes Original = File.Build();
  std::vector<uint8_t> &OnStick = Stick(Original);

  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);

  EXPECT_EQ(P.Engine.State().Stored.Word, 2u) << "the record of slot 1 was applied";
  EXPECT_THAT(FileCalls("Read"), Contains("Read(\\setup.bin, off=1536, len=1024)"));  // (1 + 2) * 512
  // Fixes the number of writes and their order. If the slot write fails, its entries are still
  // there; if the counter write fails, the slot is already cleared and a later boot can recognise
  // it as stale. The counter write covers its 4 bytes alone and leaves the rest of the header
  // untouched.
  EXPECT_THAT(FileCalls("Write"),
              ElementsAre("Write(\\setup.bin, off=1536, len=1024)", "Write(\\setup.bin, off=32, len=4)"));
  ASSERT_EQ(OnStick.size(), Original.size());
  const Bytes Slot = SlotOf(OnStick, 1);
  EXPECT_EQ(ConsumedCount(OnStick), 2u);
  EXPECT_EQ(ReadLe32(Slot, RECORD_FLAGS) & RECORD_PENDING, 0u);
  // The whole slot behind the record header is zero, including the second block, which this short
  // record did not need.
  EXPECT_EQ(Bytes(Slot.begin() + DEFAULT_ENTRY_OFFSET, Slot.end()), Bytes(1024 - DEFAULT_ENTRY_OFFSET, 0));
  EXPECT_EQ(OnStick, ConsumedForm(Original, 1)) << "nothing else in the file has changed";
}

TEST_F(ProvisioningTest, EscapeLeavesTheFileByteForByteUnchanged) {
  ProvisioningFileBuilder File;
  File.Add(Record().Entry("WordSetting", U32(1)));
  const Bytes Original = File.Build();
  std::vector<uint8_t> &OnStick = Stick(Original);
  P.Ui.Keys({{0, KEY_ESCAPE}});
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(OnStick, Original);
  // After the two prompt messages nothing more is shown, neither an error nor a completion
  // message. The engine is not asked to verify the credential either, so Escape takes effect
  // before the record is used.
  EXPECT_THAT(Shown(), ElementsAre(Msg(102), Msg(103)));
  EXPECT_EQ(P.Engine.CountOf("VerifyCredential"), 0u);
}

TEST_F(ProvisioningTest, KeepRecordsInVersion20OffersTheSameRecordAtEveryBoot) {
  ProvisioningFileBuilder File;
  File.Format(FORMAT_2_0).KeepRecords().Add(Record());
  const Bytes Original = File.Build();
  std::vector<uint8_t> &OnStick = Stick(Original);
  // The timeline and the engine's requests are not cleared between the two boots, so the counts of
  // 2 below mean one full application per boot.
  for (int Boot = 1; Boot <= 2; ++Boot) {
    ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
    EXPECT_EQ(OnStick, Original);
  }
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Ui, Msg(109)), 2u);
  EXPECT_EQ(P.Engine.CountOf("VerifyCredential"), 2u);
  EXPECT_THAT(FileCalls("Write"), ::testing::IsEmpty());
}

TEST_F(ProvisioningTest, ScrambledRecordBehavesAsThePlainOneAndKeepsItsFlag) {
  // Takes the builder by value and adds the same entries to both records, so scrambling is the one
  // difference between the two files.
  auto Entries = [](RecordBuilder R) {
    return R.Entry("WordSetting", U32(0x1234))
        .Entry("HostName", Text("pc7"))
        .Entry("NewCredential", Text(NEW_CREDENTIAL));
  };
  ProvisioningFileBuilder Plain, Scrambled;
  Plain.Add(Entries(Record()));
  Scrambled.Add(Entries(Record().Scrambled()));
  std::vector<uint8_t> &OnStick = Stick(Plain.Build());

  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  // Copies of the first boot's requests and messages, taken before the reset and the clearing
  // below remove them.
  const std::vector<std::string> PlainCalls = P.Engine.RequestCalls();
  const std::vector<std::string> PlainShown = Shown();

  // The first boot replaced the engine's credential. Without the reset the second record, which
  // carries the old one, would be refused.
  P.Engine.Reset();
  P.RecordStore.Record.reset();  // the flags record is synchronised again, as in the first boot
  P.Timeline.Clear();
  // Assigning through the reference changes the contents of the same stick, so the second boot
  // finds the scrambled file in the same place.
  OnStick = Scrambled.Build();
  const Bytes Original = OnStick;
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.RequestCalls(), PlainCalls);
  EXPECT_EQ(Shown(), PlainShown);
  EXPECT_EQ(P.Engine.State().Stored.Word, 0x1234u);
  EXPECT_EQ(P.Engine.Credential(), NEW_CREDENTIAL);
  // The consumed area holds plain zero bytes here too, not scrambled zeros, although the scrambled
  // flag checked next is still set.
  EXPECT_EQ(OnStick, ConsumedForm(Original, 0));
  EXPECT_NE(ReadLe32(SlotOf(OnStick, 0), RECORD_FLAGS) & RECORD_SCRAMBLED, 0u);
}

// The slot is written, the counter is not: the next boot loads the same slot, refuses it after
// the prompt (code 0, error 97) and moves the counter past it; so it does after Escape.
TEST_F(ProvisioningTest, FailedCounterWriteMakesTheNextBootSkipTheStaleSlot) {
  for (const bool Escape : {false, true}) {
    ProvisioningFileBuilder File;
    File.Add(Record().Entry("WordSetting", U32(1)));
    File.Add(Record().Entry("WordSetting", U32(2)));
    const Bytes Original = File.Build();
    std::vector<uint8_t> &OnStick = Stick(Original);
    // The slot is the first write of a boot and the counter the second, so failing write 2 leaves
    // precisely the state between them.
    P.Files.FailNth(sim::FileOp::Write, 2);
    // Empties the key script, so that an Escape from the previous round cannot answer this boot's
    // prompts.
    P.Ui.Keys({});
    ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
    // The expected state is built by consuming slot 0 and then putting the four old counter bytes
    // back.
    Bytes SlotWritten = ConsumedForm(Original, 0);
    std::copy(Original.begin() + HEADER_CONSUMED, Original.begin() + HEADER_CONSUMED + 4,
              SlotWritten.begin() + HEADER_CONSUMED);
    // The second boot is meaningful only from this state, so the test stops if the first one left
    // anything else.
    ASSERT_EQ(OnStick, SlotWritten);

    P.Timeline.Clear();
    // Drops the requests of the first boot, which did verify the credential. The count of 0 below
    // then speaks for the second boot alone.
    P.Engine.ClearRequests();
    if (Escape) P.Ui.Keys({{0, KEY_ESCAPE}});
    ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
    if (Escape) {
      EXPECT_THAT(Shown(), ElementsAre(Msg(102), Msg(103)));
    } else {
      EXPECT_THAT(Shown(), ElementsAre(Msg(102), Msg(103), Err(0), Msg(101), Err(97)));
    }
    EXPECT_EQ(P.Engine.CountOf("VerifyCredential"), 0u);
    // The file ends up as if neither write had failed: slot 0 cleared, the counter at 1 and the
    // second record untouched for the next boot.
    EXPECT_EQ(OnStick, ConsumedForm(Original, 0)) << (Escape ? "after Escape" : "after Enter");
  }
}

TEST_F(ProvisioningTest, RefusedConfigurationBeginShowsItsErrorAndLeavesTheFile) {
  ProvisioningFileBuilder File;
  File.Add(Record());
  const Bytes Original = File.Build();
  std::vector<uint8_t> &OnStick = Stick(Original);
  // Makes the engine refuse the next request of this kind, which is the one that opens the
  // configuration bracket.
  P.Engine.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.EngineStatus = ENGINE_STATUS_CONFIGURATION_BEGUN});
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  // No prompt is among the messages, so the bracket is opened before the user is asked for
  // anything.
  EXPECT_THAT(Shown(), ElementsAre(Err(75)));
  EXPECT_EQ(OnStick, Original);
  EXPECT_EQ(P.Engine.CountOf("ControlHostConfiguration"), 1u) << "no end without a begin";
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::File), Contains("Close(\\setup.bin)"));
}

// The header is read again before the write-back; should it name another slot size by then,
// the slot held is not written over a slot of a different size.
TEST_F(ProvisioningTest, HeaderChangedDuringTheRunIsNotFollowed) {
  ProvisioningFileBuilder File;
  File.Add(Record());
  File.Add(Record());
  std::vector<uint8_t> &OnStick = Stick(File.Build());
  P.Ui.Keys({{1000000, KEY_ENTER}});
  // The key arrives at 1000000 and the change at 500000, so the header changes while the prompt is
  // waiting: after the record was loaded and before anything is written back.
  P.Clock.After(500000, [&OnStick] {
    OnStick[HEADER_RECORD_BLOCKS] = 2;
    // The file grows by one block for each of the two slots, from 3 blocks to 1 + 2 * 2 = 5. The
    // new header is therefore valid in itself, and only a comparison with the slot size held since
    // loading can reveal the change.
    OnStick.resize(OnStick.size() + 2 * BLOCK, 0);
  });
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  // The record was applied all the same; the change affects the write-back and not the run.
  EXPECT_THAT(Shown(), Contains(Msg(109)));
  EXPECT_THAT(FileCalls("Write"), ::testing::IsEmpty());
}

// ---- Failures of every allocation and of every file operation ----------------------------------
struct RunResult {
  bool Found;
  std::vector<std::string> Shown;
};

class ProvisioningFailureTest : public ProvisioningTest {
 protected:
  // One provisioning pass as RunBootActions makes it, with the driver's calls made directly.
  RunResult RunOnce() {
    // A fresh context for each pass, so nothing from a failed pass reaches the next. The messages
    // are read from the timeline, which the caller has to clear beforehand if it wants this pass
    // alone.
    ProvisioningContext Context;
    const bool Found = FindProvisioningFile(&Context);
    if (Found) RunProvisioning(&Context);
    return {Found, Shown()};
  }
};

TEST_F(ProvisioningFailureTest, EveryAllocationFailureIsHandled) {
  ProvisioningFileBuilder File;
  File.Add(Record().Scrambled().Entry("NewCredential", Text(NEW_CREDENTIAL)));
  File.Add(Record());
  const Bytes Original = File.Build();
  const std::vector<std::string> Prompt = {Msg(102), Msg(103)};
  // The messages of a complete run. A failure while consuming still shows all four, since the
  // record has been applied by then.
  const std::vector<std::string> Done = {Msg(102), Msg(103), Msg(109), Msg(110)};
  struct Expected {
    const char *Allocation;
    bool Found;
    std::vector<std::string> Shown;
    bool Consumed;
  };
  // Row K names the Kth allocation of a pass, so a new allocation in the driver shifts the rows
  // behind it. The last row fails allocation 7, which does not take place; its success shows that
  // the six rows before it cover the pass.
  const std::vector<Expected> Table = {
      {"the handle list", false, {}, false},
      {"the file information", false, {}, false},
      {"the record buffer", false, {}, false},
      {"the working record", true, {}, false},
      {"the interpreter's copy", true, {Msg(102), Msg(103), Err(97)}, false},
      {"the file information when consuming", true, Done, false},
      {"nothing: all succeed", true, Done, true},
  };
  for (size_t K = 1; K <= Table.size(); ++K) {
    SCOPED_TRACE(Table[K - 1].Allocation);
    // Earlier rounds may have changed the credential, and the record would then be refused for a
    // reason that has nothing to do with memory.
    P.Engine.Reset();
    std::vector<uint8_t> &OnStick = Stick(Original);
    // The boot comes before the fault is armed, so its own allocations are not counted, and the
    // timeline is cleared after it so that its events do not mix with those of the pass.
    Reboot();
    P.Timeline.Clear();
    P.Pool.FailNth(K);
    const RunResult Result = RunOnce();
    P.Pool.FailNth(0);
    EXPECT_EQ(Result.Found, Table[K - 1].Found);
    EXPECT_EQ(Result.Shown, Table[K - 1].Shown);
    EXPECT_EQ(OnStick, Table[K - 1].Consumed ? ConsumedForm(Original, 0) : Original);
    // The new credential is expected in the last two rows. In row 6 the record has taken effect
    // and only its consumption fails, so the engine has changed while the file has not.
    EXPECT_EQ(P.Engine.Credential(), Table[K - 1].Consumed || K == 6 ? NEW_CREDENTIAL : ENGINE_CREDENTIAL);
    if (Result.Found) {
      // Whenever a file was found the bracket is closed again, even in row 4, which fails before
      // any message is shown.
      EXPECT_EQ(P.Engine.State().HostConfiguration.Ends, 1u);
    }
  }
}

TEST_F(ProvisioningFailureTest, EveryFileOperationFailureLeavesAConsistentFile) {
  ProvisioningFileBuilder File;
  File.Add(Record().Entry("WordSetting", U32(9)));
  File.Add(Record());
  const Bytes Original = File.Build();
  const Bytes Consumed = ConsumedForm(Original, 0);
  // The two half-done states: one with the slot cleared and the old counter, the other with the
  // slot intact and the new counter. Each is made by copying just the four counter bytes between
  // the full states.
  Bytes SlotOnly = Consumed, CounterOnly = Original;
  std::copy(Original.begin() + HEADER_CONSUMED, Original.begin() + HEADER_CONSUMED + 4,
            SlotOnly.begin() + HEADER_CONSUMED);
  std::copy(Consumed.begin() + HEADER_CONSUMED, Consumed.begin() + HEADER_CONSUMED + 4,
            CounterOnly.begin() + HEADER_CONSUMED);

  // A clean pass first, to learn how many file operations it makes.
  Stick(Original);
  P.Timeline.Clear();
  // The counter runs on across passes, so the number for this pass is a difference.
  const uint64_t Before = P.Files.OperationCount();
  ASSERT_TRUE(RunOnce().Found);
  const uint64_t Operations = P.Files.OperationCount() - Before;
  // Guards the loop below against passing with little or nothing to test, as it would if the clean
  // pass ended early.
  ASSERT_GT(Operations, 15u);

  for (uint64_t K = 1; K <= Operations; ++K) {
    SCOPED_TRACE("file operation " + std::to_string(K));
    std::vector<uint8_t> &OnStick = Stick(Original);
    Reboot();
    P.Timeline.Clear();
    // Armed after the reboot, so K counts the operations of the pass alone. The engine needs no
    // reset here: this record does not replace the credential, so it is accepted again in each
    // round.
    P.Files.FailNthAny(K);
    const RunResult Result = RunOnce();
    P.Files.ClearFaults();
    // Only the two writes (and their positioning) can leave the file half consumed.
    const bool Known = OnStick == Original || OnStick == Consumed || OnStick == SlotOnly || OnStick == CounterOnly;
    EXPECT_TRUE(Known);
    if (!Result.Found) {
      EXPECT_EQ(OnStick, Original);
    }
    // Any change to the file requires that the run got as far as message 109. A record must not be
    // lost without having been applied.
    if (OnStick != Original) {
      EXPECT_THAT(Result.Shown, Contains(Msg(109)));
    }
  }
}

// ---- The header read on a file whose information record is odd ---------------------------------
struct OddFile {
  // Has to stay the first member: the callbacks receive a pointer to it and cast that back to the
  // whole OddFile.
  EFI_FILE_PROTOCOL Protocol;
  UINTN InfoSize;               // what the first GetInfo asks for
  EFI_STATUS FirstInfoStatus;   // what the first GetInfo returns
  EFI_STATUS SecondInfoStatus;  // what the second returns
  UINT64 FileSize;
  bool ShortRead;
  int InfoCalls;
};

OddFile *Self(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<OddFile *>(This); }

EFI_STATUS EFIAPI OddSetPosition(EFI_FILE_PROTOCOL *, UINT64) { return EFI_SUCCESS; }
// A short read still returns success and shows itself just in the reduced size, so the driver must
// compare the size and not rely on the status.
EFI_STATUS EFIAPI OddRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  if (Self(This)->ShortRead) *Size -= 1;
  std::memset(Buffer, 0x11, *Size);
  return EFI_SUCCESS;
}
// Follows the two-step UEFI pattern: the first call states the size needed, the second fills a
// buffer of that size. The call counter tells them apart, so an OddFile serves for one header
// read.
EFI_STATUS EFIAPI OddGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  OddFile *File = Self(This);
  if (File->InfoCalls++ == 0) {
    *Size = File->InfoSize;
    return File->FirstInfoStatus;
  }
  if (EFI_ERROR(File->SecondInfoStatus)) return File->SecondInfoStatus;
  // Just the file size is filled in; the other fields of the record keep whatever the buffer held.
  static_cast<EFI_FILE_INFO *>(Buffer)->FileSize = File->FileSize;
  return EFI_SUCCESS;
}

TEST_F(ProvisioningTest, FileInformationOfAbsurdSizeOrFailingIsRefusedWithoutLeak) {
  struct Case {
    const char *Name;
    UINTN InfoSize;
    EFI_STATUS First, Second;
    bool Read;
    bool ShortRead = false;
  };
  // The fixed part of the record takes 80 bytes, and ten 2-byte characters for the name bring it
  // to 100.
  const UINTN Normal = offsetof(EFI_FILE_INFO, FileName) + 2 * 10;
  // The first case is the one that must succeed. Sizes of 4097 and 16 lie outside the range that
  // is believed, 80 to 4096. A first call that succeeds without a buffer is refused too, since no
  // size was asked for.
  for (const Case &C : {Case{"normal", Normal, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, true},
                        Case{"huge", UINTN{1} << 40, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, false},
                        Case{"just above the bound", 4097, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, false},
                        Case{"smaller than the record", 16, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, false},
                        Case{"no size asked", Normal, EFI_SUCCESS, EFI_SUCCESS, false},
                        Case{"second call fails", Normal, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, false},
                        Case{"header read short", Normal, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, false, true}}) {
    SCOPED_TRACE(C.Name);
    OddFile File{};
    // These three functions are all that is provided. The other pointers stay null, so the header
    // read has to manage with them.
    File.Protocol.SetPosition = OddSetPosition;
    File.Protocol.Read = OddRead;
    File.Protocol.GetInfo = OddGetInfo;
    File.InfoSize = C.InfoSize;
    File.FirstInfoStatus = C.First;
    File.SecondInfoStatus = C.Second;
    File.FileSize = 4096;
    File.ShortRead = C.ShortRead;
    UINT8 Header[512];
    // A value that is neither 0 nor 4096, so the check below shows that the size is written on
    // failure as well.
    UINT64 Size = 7;
    const uint64_t Allocations = P.Pool.AllocationCount();
    EXPECT_EQ(ReadProvisioningHeader(&File.Protocol, Header, &Size), C.Read ? TRUE : FALSE);
    EXPECT_EQ(Size, C.Read ? 4096u : 0u);
    // Holds in every case, including those where the information is refused, so the header block
    // is read before the file information matters.
    EXPECT_EQ(Header[100], 0x11);
    // Matters most when the second call fails: by then the buffer has been allocated, and that
    // exit has to free it too.
    EXPECT_EQ(P.Pool.LiveAllocations(), 0u);
    // The case whose second call fails is left out on purpose, because it needs the buffer to get
    // that far. After a short header read no memory is requested at all.
    if (C.InfoSize > 4096 || C.InfoSize < 80 || C.First != EFI_BUFFER_TOO_SMALL || C.ShortRead) {
      EXPECT_EQ(P.Pool.AllocationCount(), Allocations) << "no allocation for a size not believed";
    }
  }
  UINT8 Header[512];
  UINT64 Size = 7;
  // A null file is refused like a failed read, with the size set to 0.
  EXPECT_FALSE(ReadProvisioningHeader(nullptr, Header, &Size));
  EXPECT_EQ(Size, 0u);
}

}  // namespace
