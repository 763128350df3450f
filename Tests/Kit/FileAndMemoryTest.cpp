// SPDX-License-Identifier: BSD-2-Clause-Patent
// FileHandleGetInfo/FileHandleGetSize, the memory routines and the host IoLib.
#include <cstring>
#include <tuple>
#include <vector>

#include "HostBus.h"
#include "KitFixture.h"

namespace {

// Exercises the file-info helpers against a fake file protocol, the memory and unaligned-access
// routines on small byte arrays, and the host port and memory access against a bus that records
// what reaches it. The fake's callback finds its state through gFile, not through the protocol
// pointer it is handed, so the fixture sets that global on construction and clears it on
// destruction. The bus test likewise installs its recorder in the global gHostBus, which has to be
// null when it starts and is reset before the recorder goes out of scope.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol;
  UINTN ReportedSize;       // what the size query reports
  EFI_STATUS SecondStatus;  // result of the call with a buffer
  int Calls;
};
FakeFile *gFile = nullptr;

// Plays both halves of the size-then-fetch protocol: a size below ReportedSize gets the needed
// size back with EFI_BUFFER_TOO_SMALL, and SecondStatus is consulted just when the offered size is
// large enough.
EFI_STATUS EFIAPI FakeGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  gFile->Calls++;
  if (!(*Type == gEfiFileInfoGuid)) return EFI_UNSUPPORTED;
  if (*Size < gFile->ReportedSize) {
    *Size = gFile->ReportedSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(gFile->SecondStatus)) return gFile->SecondStatus;
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = *Size;
  Info->FileSize = 0x12345;
  Info->FileName[0] = u'x';
  return EFI_SUCCESS;
}

class FileHandleTest : public KitTest {
 protected:
  FileHandleTest() { gFile = &File; }
  ~FileHandleTest() override { gFile = nullptr; }
  FakeFile File{{}, sizeof(EFI_FILE_INFO) + 16, EFI_SUCCESS, 0};
  // File starts with null protocol members, so GetInfo is filled in here before a test hands the
  // pointer out.
  EFI_FILE_HANDLE Handle() {
    File.Protocol.GetInfo = FakeGetInfo;
    return &File.Protocol;
  }
};

TEST_F(FileHandleTest, GetInfoAsksForTheSizeThenFetches) {
  EFI_FILE_INFO *Info = FileHandleGetInfo(Handle());
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(File.Calls, 2);
  EXPECT_EQ(Info->FileSize, 0x12345u);
  // The returned info is a pool allocation owned by the caller, hence the FreePool below.
  EXPECT_EQ(LiveAllocations, 1u);
  FreePool(Info);

  UINT64 Size = 0;
  EXPECT_EQ(FileHandleGetSize(Handle(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 0x12345u);
}

TEST_F(FileHandleTest, FailuresGiveNoInfoAndLeakNothing) {
  // 7 is a marker: it must survive the failing FileHandleGetSize below, which shows that an error
  // leaves the output alone.
  UINT64 Size = 7;
  File.SecondStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(FileHandleGetInfo(Handle()), nullptr);
  EXPECT_EQ(FileHandleGetSize(Handle(), &Size), EFI_DEVICE_ERROR);

  // A reported size that cannot hold the fixed part would let callers read past the buffer.
  File.SecondStatus = EFI_SUCCESS;
  // The helper has to refuse after the size query: with an 8-byte buffer the fake's second call
  // would store FileSize beyond its end.
  File.ReportedSize = 8;
  EXPECT_EQ(FileHandleGetInfo(Handle()), nullptr);
  EXPECT_EQ(Size, 7u);
  EXPECT_EQ(FileHandleGetSize(nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleGetSize(Handle(), nullptr), EFI_INVALID_PARAMETER);
}

TEST(BaseMemoryLib, CopyMemHandlesOverlapAndCompareMemOrders) {
  UINT8 Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The target overlaps the source from above. A plain ascending byte copy would reread bytes
  // already overwritten and give 1, 2, 1, 2, 1, 2, 1, 8.
  CopyMem(Bytes + 2, Bytes, 5);
  const UINT8 Forward[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_EQ(std::memcmp(Bytes, Forward, 8), 0);
  // Now the target lies below the source, so a descending copy would be the one to destroy unread
  // bytes.
  CopyMem(Bytes, Bytes + 3, 5);
  const UINT8 Backward[8] = {2, 3, 4, 5, 8, 4, 5, 8};
  EXPECT_EQ(std::memcmp(Bytes, Backward, 8), 0);

  // 0x90 is negative as a signed char; the order expected below holds just for an unsigned
  // comparison.
  const UINT8 Low[2] = {1, 0x10}, High[2] = {1, 0x90};
  EXPECT_LT(CompareMem(Low, High, 2), 0);
  EXPECT_GT(CompareMem(High, Low, 2), 0);
  EXPECT_EQ(CompareMem(Low, High, 1), 0);
  EXPECT_TRUE(CompareGuid(&gEfiHobListGuid, &gEfiHobListGuid));
  EXPECT_FALSE(CompareGuid(&gEfiHobListGuid, &gEfiFileInfoGuid));

  UINT8 Secret[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(ZeroMem(Secret, sizeof(Secret)), Secret);
  EXPECT_EQ(SetMem(Bytes, 3, 0xAA), Bytes);
  EXPECT_EQ(Secret[4] | Secret[0], 0);
  EXPECT_EQ(Bytes[2], 0xAA);
  EXPECT_EQ(Bytes[3], 5);
}

TEST(BaseLib, UnalignedAccessIsLittleEndian) {
  UINT8 Bytes[11] = {};
  WriteUnaligned32(Bytes + 1, 0x11223344);
  WriteUnaligned16(Bytes + 5, 0x5566);
  EXPECT_EQ(Bytes[1], 0x44);
  EXPECT_EQ(Bytes[4], 0x11);
  EXPECT_EQ(ReadUnaligned32(Bytes + 1), 0x11223344u);
  EXPECT_EQ(ReadUnaligned16(Bytes + 5), 0x5566u);
  // Fills bytes 3 to 10, the last of the array, and overwrites part of the earlier values, so
  // those are read back first.
  WriteUnaligned64(Bytes + 3, 0x0102030405060708ULL);
  EXPECT_EQ(Bytes[3], 0x08);
  EXPECT_EQ(ReadUnaligned64(Bytes + 3), 0x0102030405060708ULL);
}

struct RecordingBus {
  HOST_BUS Bus{};
  std::vector<std::tuple<char, UINT64, UINT8, UINT64>> Accesses;  // kind, where, width, value
  int Pauses = 0;
};

TEST(IoLibHost, ForwardsToTheBusOrReadsAllOnes) {
  // With no bus, reads give all ones in the width of the access and a write returns its value.
  ASSERT_EQ(gHostBus, nullptr);
  EXPECT_EQ(MmioRead32(0xC00B0040), 0xFFFFFFFFu);
  EXPECT_EQ(IoRead16(0x80), 0xFFFFu);
  EXPECT_EQ(MmioRead64(0), ~0ULL);
  EXPECT_EQ(IoWrite8(0x80, 0x12), 0x12);
  CpuPause();

  RecordingBus Recorder;
  // Lambdas without captures convert to the plain function pointers of HOST_BUS; the recorder
  // therefore arrives through Context.
  Recorder.Bus.IoRead = [](void *Context, UINT16 Port, UINT8 Width) -> UINT64 {
    static_cast<RecordingBus *>(Context)->Accesses.emplace_back('i', Port, Width, 0);
    return 0x123456;
  };
  Recorder.Bus.IoWrite = [](void *Context, UINT16 Port, UINT8 Width, UINT64 Value) {
    static_cast<RecordingBus *>(Context)->Accesses.emplace_back('o', Port, Width, Value);
  };
  Recorder.Bus.MmioRead = [](void *Context, UINT64 Address, UINT8 Width) -> UINT64 {
    static_cast<RecordingBus *>(Context)->Accesses.emplace_back('r', Address, Width, 0);
    return 0x30;
  };
  Recorder.Bus.MmioWrite = [](void *Context, UINT64 Address, UINT8 Width, UINT64 Value) {
    static_cast<RecordingBus *>(Context)->Accesses.emplace_back('w', Address, Width, Value);
  };
  Recorder.Bus.CpuPause = [](void *Context) { static_cast<RecordingBus *>(Context)->Pauses++; };
  Recorder.Bus.Context = &Recorder;
  gHostBus = &Recorder.Bus;
  EXPECT_EQ(IoRead32(0x1808), 0x123456u);
  EXPECT_EQ(IoRead8(0x1808), 0x56u) << "a bus value wider than the access is cut";
  IoWrite16(0x80, 0x0E07);
  EXPECT_EQ(MmioRead32(0xC00B0060), 0x30u);
  MmioWrite8(0xFE1000E8, 0x5A);
  MmioWrite64(0x1000, 0x1122334455667788ULL);
  CpuPause();
  // The checks since the install are EXPECTs, which do not leave the test early; an ASSERT failing
  // there would skip this line and leave a dangling pointer.
  gHostBus = nullptr;

  using A = std::tuple<char, UINT64, UINT8, UINT64>;
  // Widths are in bytes, and reads are logged with value 0, whatever the bus answered.
  const std::vector<A> Expected = {A{'i', 0x1808, 4, 0},        A{'i', 0x1808, 1, 0},
                                   A{'o', 0x80, 2, 0x0E07},     A{'r', 0xC00B0060, 4, 0},
                                   A{'w', 0xFE1000E8, 1, 0x5A}, A{'w', 0x1000, 8, 0x1122334455667788ULL}};
  EXPECT_EQ(Recorder.Accesses, Expected);
  // The CpuPause made before the bus was installed is not counted.
  EXPECT_EQ(Recorder.Pauses, 1);
}

}  // namespace
