// SPDX-License-Identifier: BSD-2-Clause-Patent
// Simulated volumes: device paths with the real node layouts, the file protocol's semantics
// as the provisioning code relies on them, fault injection and open-handle tracking.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "PlatformFixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// These tests use simulated volumes as a driver would: they find handles by protocol, open the
// root, open files from it and check both the returned status and the bytes left in the volume's
// Files map. Walk flattens a device path into comparable nodes, and OpenRoot takes a handle to an
// open root directory. Each handle opened has to be closed by the test, because one left open is
// counted as a problem. Faults are armed just before the operation they should hit.
struct Node {
  uint8_t Type, SubType;
  uint16_t Length;
  bool operator==(const Node &) const = default;
};

// Collects the nodes up to and including the end node. The limit of 16 stops the walk on a
// malformed path, where a zero length would otherwise keep it on the same node forever.
std::vector<Node> Walk(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<Node> Nodes;
  const auto *At = reinterpret_cast<const uint8_t *>(Path);
  for (int Guard = 0; Guard < 16; Guard++) {
    // The length is stored as two little-endian bytes and is put together bytewise because nodes
    // need not be aligned. It includes the four header bytes, so adding it to At reaches the next
    // node.
    Node N{At[0], At[1], static_cast<uint16_t>(At[2] | (At[3] << 8))};
    Nodes.push_back(N);
    if (N.Type == END_DEVICE_PATH_TYPE && N.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    At += N.Length;
  }
  return Nodes;
}

// The caller owns the returned root and must close it. The checks are EXPECT and not ASSERT
// because a GoogleTest ASSERT cannot be used in a function that returns a value.
EFI_FILE_PROTOCOL *OpenRoot(EFI_HANDLE Handle) {
  EFI_GUID Guid = gEfiSimpleFileSystemProtocolGuid;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &Guid, reinterpret_cast<VOID **>(&Fs)), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EXPECT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  return Root;
}

}  // namespace

TEST_F(PlatformTest, VolumesCarryRealDevicePathsInTheOrderAdded) {
  P.Files.AddUsbStick("usb0");
  P.Files.AddInternalDisk("disk0");
  P.Files.AddUsbStick("usb1");
  EFI_GUID FileSystem = gEfiSimpleFileSystemProtocolGuid, DevicePath = gEfiDevicePathProtocolGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &FileSystem, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  std::vector<std::vector<Node>> Paths;
  for (UINTN N = 0; N < Count; N++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Handles[N], &DevicePath, reinterpret_cast<VOID **>(&Path)), EFI_SUCCESS);
    Paths.push_back(Walk(Path));
  }
  // LocateHandleBuffer allocates the array from the pool and leaves it to the caller to free.
  gBS->FreePool(Handles);
  // In order: an ACPI node, a PCI node, a USB or SATA node, a hard drive partition node and the
  // end node. Only the third differs between the two kinds of volume.
  const std::vector<Node> Usb = {{2, 1, 12}, {1, 1, 6}, {3, 5, 6}, {4, 1, 42}, {0x7F, 0xFF, 4}};
  const std::vector<Node> Sata = {{2, 1, 12}, {1, 1, 6}, {3, 0x12, 10}, {4, 1, 42}, {0x7F, 0xFF, 4}};
  EXPECT_THAT(Paths, ElementsAre(Usb, Sata, Usb));
  // The offset skips the 12-byte ACPI node, the 6-byte PCI node and the 4-byte header of the USB
  // node. Two sticks have the same node types and lengths, so the port is what tells their paths
  // apart.
  EXPECT_EQ(sim::UsbDevicePath(1)[12 + 6 + 4], 1) << "parent port of the first stick";
  EXPECT_EQ(sim::UsbDevicePath(2)[12 + 6 + 4], 2);
}

TEST_F(PlatformTest, FilesOpenCaseInsensitivelyAndReadWriteInPlace) {
  sim::Volume &Stick = P.Files.AddUsbStick();
  std::vector<uint8_t> Content(2048);
  // Each byte holds its own index modulo 256, so byte 512 is 0.
  for (size_t N = 0; N < Content.size(); N++) Content[N] = static_cast<uint8_t>(N);
  Stick.Files["\\setup.bin"] = Content;
  EFI_FILE_PROTOCOL *Root = OpenRoot(P.HandlesWith(gEfiSimpleFileSystemProtocolGuid)[0]);

  EFI_FILE_PROTOCOL *File = nullptr;
  CHAR16 Missing[] = u"\\other.bin", Name[] = u"\\SETUP.BIN";
  EXPECT_EQ(Root->Open(Root, &File, Missing, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_NOT_FOUND);
  EXPECT_TRUE(Stick.Files.count("\\other.bin") == 0) << "never created without CREATE";
  ASSERT_EQ(Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
  // The root is closed first on purpose: the file opened from it must go on working.
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);

  // GetInfo: the size needed first, then the info.
  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  UINTN Size = 0;
  ASSERT_EQ(File->GetInfo(File, &InfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The name takes 20 bytes, nine characters and a terminator of two bytes each, and the total of
  // 100 is the size seen in the second GetInfo call below.
  EXPECT_EQ(Size, offsetof(EFI_FILE_INFO, FileName) + sizeof(u"setup.bin"));
  // 64-bit elements give the buffer the alignment EFI_FILE_INFO needs. The size is rounded up, so
  // 100 bytes take 13 elements.
  std::vector<uint64_t> Info((Size + 7) / 8);
  ASSERT_EQ(File->GetInfo(File, &InfoGuid, &Size, Info.data()), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Info.data())->FileSize, 2048u);

  uint8_t Buffer[1024];
  Size = sizeof Buffer;
  ASSERT_EQ(File->SetPosition(File, 512), EFI_SUCCESS);
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 1024u);
  EXPECT_EQ(Buffer[0], 0);  // byte 512
  // Read replaces Size with the number of bytes read, so it is set again before each call.
  Size = sizeof Buffer;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  // The first read moved the position from 512 to 1536, which leaves 512 of the 2048 bytes.
  EXPECT_EQ(Size, 512u) << "a read at the end returns what is left";

  uint32_t Counter = 2;
  Size = sizeof Counter;
  ASSERT_EQ(File->SetPosition(File, 32), EFI_SUCCESS);
  ASSERT_EQ(File->Write(File, &Size, &Counter), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  // The 32-bit value 2 is stored as the bytes 2, 0, 0, 0. The comparison of the whole file shows
  // that nothing around them changed.
  Content[32] = 2, Content[33] = Content[34] = Content[35] = 0;
  EXPECT_EQ(Stick.Files["\\setup.bin"], Content);

  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::File),
              ElementsAre("OpenVolume(usb0)", "Open(\\other.bin, mode=3)", "Open(\\SETUP.BIN, mode=3)", "Close(\\)",
                          "GetInfo(\\setup.bin, size=0)", "GetInfo(\\setup.bin, size=100)",
                          "SetPosition(\\setup.bin, 512)", "Read(\\setup.bin, off=512, len=1024)",
                          "Read(\\setup.bin, off=1536, len=1024)", "SetPosition(\\setup.bin, 32)",
                          "Write(\\setup.bin, off=32, len=4)", "Close(\\setup.bin)"));
  EXPECT_EQ(P.Timeline.Of(sim::EventKind::File)[7]->Detail, "usb0: EFI_SUCCESS, 1024 bytes");
}

TEST_F(PlatformTest, ReadOnlyMediaFaultsAndHandlesLeftOpen) {
  // The second argument makes the volume read-only. The key has no leading backslash here, yet
  // opening \setup.bin finds the file.
  P.Files.AddUsbStick("ro", true).Files["setup.bin"] = std::vector<uint8_t>(512);
  P.Files.AddUsbStick("rw").Files["setup.bin"] = std::vector<uint8_t>(512);
  const auto Handles = P.HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  CHAR16 Name[] = u"\\setup.bin";
  EFI_FILE_PROTOCOL *File = nullptr;

  EFI_FILE_PROTOCOL *ReadOnly = OpenRoot(Handles[0]);
  // A read-only volume refuses the write mode at the open, before any write is tried.
  EXPECT_EQ(ReadOnly->Open(ReadOnly, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_WRITE_PROTECTED);
  ASSERT_EQ(ReadOnly->Open(ReadOnly, &File, Name, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  File->Close(File);
  ReadOnly->Close(ReadOnly);

  // The second write fails; the first lands.
  EFI_FILE_PROTOCOL *Root = OpenRoot(Handles[1]);
  ASSERT_EQ(Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
  P.Files.FailNth(sim::FileOp::Write, 2);
  uint8_t Byte = 0x5A;
  UINTN Size = 1;
  EXPECT_EQ(File->Write(File, &Size, &Byte), EFI_SUCCESS);
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, &Byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(P.Files.Find("rw")->Files["setup.bin"][0], 0x5A);
  // The failed write must leave the volume as it was, so the second byte is still 0.
  EXPECT_EQ(P.Files.Find("rw")->Files["setup.bin"][1], 0);
  // Hits the next file operation of whatever kind, here SetPosition.
  P.Files.FailNthAny(1, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(File->SetPosition(File, 0), EFI_VOLUME_CORRUPTED);
  File->Close(File);

  // The root stays open: a problem the fixture would report.
  EXPECT_EQ(P.Files.OpenHandles(), 1u);
  ASSERT_EQ(P.Problems().size(), 1u);
  EXPECT_THAT(P.Problems()[0], HasSubstr("File handle left open: rw:\\"));
  // Closed at last, so that the fixture does not find the handle open at the end.
  Root->Close(Root);
}

TEST_F(PlatformTest, AFileCopiedFromDiskIsWrittenBackOnRequest) {
  const std::string Path = ::testing::TempDir() + "sim_setup.bin";
  {
    // The inner block closes the stream, so the text is on disk before LoadFile reads it.
    std::ofstream Out(Path, std::ios::binary);
    Out << "original";
  }
  sim::Volume &Stick = P.Files.AddUsbStick();
  Stick.LoadFile("\\setup.bin", Path);
  EFI_FILE_PROTOCOL *Root = OpenRoot(P.HandlesWith(gEfiSimpleFileSystemProtocolGuid)[0]);
  EFI_FILE_PROTOCOL *File = nullptr;
  CHAR16 Name[] = u"\\setup.bin";
  ASSERT_EQ(Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
  char Changed[] = "CHANGED";
  // Seven bytes leave out the terminator. The file has eight, so the last letter of "original"
  // survives and the result is "CHANGEDl".
  UINTN Size = 7;
  ASSERT_EQ(File->Write(File, &Size, Changed), EFI_SUCCESS);
  File->Close(File);
  Root->Close(Root);

  std::ifstream Before(Path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Before), {}), "original") << "a copy, not the file itself";
  Stick.SaveFile("\\setup.bin");
  std::ifstream After(Path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(After), {}), "CHANGEDl");
  std::remove(Path.c_str());
}
