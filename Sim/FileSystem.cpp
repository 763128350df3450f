// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Sim/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Core/FaultRule.h"

namespace sim {

namespace {

// Serves the UEFI file protocols from volumes held in memory. Publish hands each volume's protocol
// structures to an installer; the firmware side then calls the static slots, which cast This back
// to the volume state or file handle around it. A file slot first has Check confirm the handle,
// then asks Injected for a scripted failure, then works on the volume's Files and records the
// outcome on the timeline. Handles, fault rules, counts and problems are shared through one Impl.
// EndBoot drops handles and volume states, so Publish has to run again before the next boot.
constexpr UINT64 FILE_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 SIMPLE_FILE_SYSTEM_REVISION = 0x00010000;
// Open compares the mode for equality with these three, so write without read, or create without
// write, is refused with EFI_INVALID_PARAMETER.
constexpr UINT64 VALID_MODES[] = {EFI_FILE_MODE_READ, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE};
constexpr UINT64 ATTRIBUTE_READ_ONLY = 0x01;
constexpr UINT64 ATTRIBUTE_DIRECTORY = 0x10;
constexpr UINT64 ATTRIBUTE_ARCHIVE = 0x20;
constexpr UINT64 POSITION_END = ~0ULL;

// The form names compare in: no leading backslashes, lower case.
std::string Normalised(const std::string &Name) {
  // Inner backslashes stay: "\EFI\Boot.BIN" becomes "efi\boot.bin", and a name of backslashes
  // alone becomes empty, which Open takes as the root directory.
  size_t Start = 0;
  while (Start < Name.size() && Name[Start] == '\\') Start++;
  std::string Out = Name.substr(Start);
  // The unsigned cast is needed because tolower is undefined for negative values, which UTF-8
  // bytes from 0x80 up would be where char is signed.
  for (char &C : Out) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
}

// The result has at least one character, a backslash, so callers can take substr(1) to get the
// name without it.
std::string Displayed(const std::string &Name) { return Name.empty() || Name[0] != '\\' ? "\\" + Name : Name; }

// Open builds its record text before it tests the name for null, hence the "(null)" answer. The
// cap of 1024 units keeps an unterminated name from growing the text without end.
std::string Utf8(const CHAR16 *Text) {
  std::string Out;
  if (Text == nullptr) return "(null)";
  for (size_t I = 0; Text[I] != 0 && I < 1024; I++) AppendUtf8(Out, Text[I]);
  return Out;
}

void Append(std::vector<uint8_t> &Out, std::initializer_list<uint8_t> Bytes) { Out.insert(Out.end(), Bytes); }
void Append16(std::vector<uint8_t> &Out, uint16_t V) { Append(Out, {uint8_t(V), uint8_t(V >> 8)}); }
// Low half first gives little-endian bytes, as device paths need: 0x0A0341D0 is stored as D0 41 03
// 0A.
void Append32(std::vector<uint8_t> &Out, uint32_t V) {
  Append16(Out, uint16_t(V));
  Append16(Out, uint16_t(V >> 16));
}
void Append64(std::vector<uint8_t> &Out, uint64_t V) {
  Append32(Out, uint32_t(V));
  Append32(Out, uint32_t(V >> 32));
}

// ACPI PciRoot(0): PNP0A03 in EISA form, UID 0.
void AppendPciRoot(std::vector<uint8_t> &Out) {
  // The length field counts the whole node: 4 bytes of header, 4 of hardware id and 4 of UID make
  // 12.
  Append(Out, {0x02, 0x01, 12, 0});
  Append32(Out, 0x0A0341D0);
  Append32(Out, 0);
}
// The node stores the function before the device, the reverse of the parameter order.
void AppendPci(std::vector<uint8_t> &Out, uint8_t Device, uint8_t Function) {
  Append(Out, {0x01, 0x01, 6, 0, Function, Device});
}
// Hard drive media node: partition 1 from sector 2048, 1 GiB.
void AppendPartition(std::vector<uint8_t> &Out, bool Gpt) {
  // 42 is the 4-byte header, 4 for the partition number, 8 each for start and size, 16 for the
  // signature and 2 for the closing type bytes. A field added or dropped here must change it, or a
  // reader walking the path lands in the wrong place.
  Append(Out, {0x04, 0x01, 42, 0});
  Append32(Out, 1);
  Append64(Out, 2048);
  // The size is in sectors: 0x200000 times 512 bytes is 1 GiB.
  Append64(Out, 0x200000);
  // The signature field takes 16 bytes in both forms; the MBR form uses the first four and pads
  // with zeros.
  if (Gpt)
    Append(Out, {0x3C, 0x8B, 0x41, 0x6E, 0x2D, 0x95, 0x4A, 0x4B, 0x9F, 0x1E, 0x5D, 0x37, 0x60, 0xB2, 0x0E, 0x84});
  else
    Append(Out, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Partition format, then signature type: 2 and 2 for GPT with a GUID, 1 and 1 for MBR with a
  // 32-bit signature. Both must agree with the signature written above.
  Append(Out, {uint8_t(Gpt ? 2 : 1), uint8_t(Gpt ? 2 : 1)});
}
// A path has no overall length, so a reader stops at this node; it must come last.
void AppendEnd(std::vector<uint8_t> &Out) { Append(Out, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}); }

}  // namespace

std::vector<uint8_t> UsbDevicePath(uint8_t Port) {
  std::vector<uint8_t> Out;
  AppendPciRoot(Out);
  AppendPci(Out, 0x14, 0);  // the USB host controller
  // Length 6 is the header plus one byte each for port and interface.
  Append(Out, {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, 0, Port, 0});
  AppendPartition(Out, false);
  AppendEnd(Out);
  return Out;
}

std::vector<uint8_t> SataDevicePath(uint8_t Port) {
  std::vector<uint8_t> Out;
  AppendPciRoot(Out);
  AppendPci(Out, 0x17, 0);  // the SATA controller
  // Length 10 is the header plus three 16-bit fields: port, port multiplier and logical unit.
  Append(Out, {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0});
  Append16(Out, Port);
  Append16(Out, 0xFFFF);  // no port multiplier
  Append16(Out, 0);
  AppendPartition(Out, true);
  AppendEnd(Out);
  return Out;
}

const char *FileOpName(FileOp Op) {
  switch (Op) {
    case FileOp::OpenVolume: return "OpenVolume";
    case FileOp::Open: return "Open";
    case FileOp::Close: return "Close";
    case FileOp::Read: return "Read";
    case FileOp::Write: return "Write";
    case FileOp::GetPosition: return "GetPosition";
    case FileOp::SetPosition: return "SetPosition";
    case FileOp::GetInfo: return "GetInfo";
    case FileOp::SetInfo: return "SetInfo";
    case FileOp::Flush: return "Flush";
    case FileOp::Delete: return "Delete";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "?";
}

// Both sides are normalised, so "\A.TXT" finds a file stored as "a.txt". The pointer leads into
// the volume's own content, so writes through it change the file, and it is dead once that file is
// deleted. Null when nothing matches.
std::vector<uint8_t> *Volume::File(const std::string &FileName) {
  const std::string Wanted = Normalised(FileName);
  for (auto &[Name, Content] : Files)
    if (Normalised(Name) == Wanted) return &Content;
  return nullptr;
}

void Volume::LoadFile(const std::string &FileName, const std::string &HostPath) {
  std::ifstream In(HostPath, std::ios::binary);
  // Thrown before Files is touched, so an unreadable host file leaves earlier content in place.
  if (!In) throw std::runtime_error("cannot read " + HostPath);
  Files[FileName].assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  // Remembered so that SaveFile with an empty HostPath can write back to the same place.
  HostPaths[FileName] = HostPath;
}

void Volume::SaveFile(const std::string &FileName, const std::string &HostPath) const {
  // The key must match exactly here, in case and leading backslash, unlike the lookup in File.
  const auto Content = Files.find(FileName);
  if (Content == Files.end()) throw std::runtime_error("no file " + FileName + " on " + Name);
  std::string Path = HostPath;
  if (Path.empty()) {
    const auto From = HostPaths.find(FileName);
    if (From == HostPaths.end()) throw std::runtime_error(FileName + " on " + Name + " came from no real file");
    Path = From->second;
  }
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Content->second.data()),
            static_cast<std::streamsize>(Content->second.size()));
  // One test covers a failed open as well, since writing to a failed stream does nothing and
  // leaves it failed.
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

struct FileSystems::Impl {
  struct VolumeState {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // first: OpenVolume finds the state from This
    Impl *Owner;
    Volume *Vol;
    // The installer gets a raw pointer to these bytes, so they must stay unchanged for as long as
    // the state lives.
    std::vector<uint8_t> Path;
  };
  struct FileHandle {
    EFI_FILE_PROTOCOL Protocol;  // first: the slots find the handle from This
    Impl *Owner;
    Volume *Vol;
    // Kept as a key instead of a content pointer, because another handle may delete the file while
    // this one is open.
    std::string Name;  // the key in Vol->Files; empty for the root directory
    bool Root;
    UINT64 Mode;
    // Byte offset for a file handle; a root handle leaves it at 0 and walks with DirectoryIndex.
    UINT64 Position = 0;
    size_t DirectoryIndex = 0;
    bool Open = true;
    std::string Shown() const { return Root ? "\\" : Displayed(Name); }
  };
  // One scripted failure. Op is ignored when Any is set.
  struct Fault {
    bool Any;  // counts operations of every kind
    FileOp Op;
    FaultRule Rule;
    EFI_STATUS Status;
  };

  explicit Impl(FileSystems &TheOwner) : Owner(TheOwner) {}
  FileSystems &Owner;
  // Empty before Publish and after EndBoot; AddVolume reads it to tell whether a new volume must
  // be installed at once.
  Installer Install;
  // Held by pointer because the protocol addresses given out lie inside the objects, which must
  // not move when the vector grows. The same holds for Handles.
  std::vector<std::unique_ptr<VolumeState>> States;
  std::vector<std::unique_ptr<FileHandle>> Handles;  // closed ones too, to tell a use after close
  std::vector<std::string> Problems;
  std::vector<Fault> Faults;
  // Raised in Injected, so calls turned away earlier, for a bad handle say, are not counted.
  // EndBoot leaves the counts alone.
  std::map<FileOp, uint64_t> Counts;

  void Publish(Volume &Vol);
  // Counts the operation and returns the injected failure, if any.
  EFI_STATUS Injected(FileOp Op);
  FileHandle *Check(EFI_FILE_PROTOCOL *This, FileOp Op);
  FileHandle *NewHandle(Volume *Vol, std::string Name, bool Root, UINT64 Mode);
  // Fields: the bytes read or written, for the detailed record.
  void Record(FileOp Op, const std::string &Args, const Volume *Vol, const std::string &Result,
              std::string Fields = "") {
    Owner.mTimeline.Add(EventKind::File, FileOpName(Op), Args, (Vol ? Vol->Name + ": " : std::string()) + Result,
                        std::move(Fields));
  }
  std::string DataFields(const void *Data, size_t Size) const {
    // Skips the hex conversion when the timeline keeps no detail.
    if (!Owner.mTimeline.Detailed()) return "";
    return JsonFields().Text("data_hex", Owner.mTimeline.Hex(static_cast<const uint8_t *>(Data), Size)).Take();
  }

  // The slots are static with the EFIAPI calling convention because the protocol structures hold
  // plain C function pointers; This is their one way back to the object.
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *FileName, UINT64 Mode,
                                UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer);
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer);
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This);
  static std::vector<uint8_t> Info(const FileHandle &H, const std::string &Name, uint64_t Size);
};

FileSystems::FileSystems(Timeline &Timeline) : mTimeline(Timeline), mImpl(std::make_unique<Impl>(*this)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to destroy it.
FileSystems::~FileSystems() = default;

Volume &FileSystems::AddVolume(std::string Name, bool Usb, bool ReadOnly) {
  // Ports number volumes of the same kind: the first USB volume gets 1 and the second 2, while
  // SATA starts at 0. This keeps the generated device paths apart.
  uint8_t Port = Usb ? 1 : 0;
  for (const Volume &Each : mVolumes)
    if (Each.Usb == Usb) Port++;
  mVolumes.push_back(Volume{});
  // Volume states and handles store this element's address, so mVolumes must not move its elements
  // as it grows.
  Volume &Vol = mVolumes.back();
  Vol.Name = std::move(Name);
  Vol.Usb = Usb;
  Vol.ReadOnly = ReadOnly;
  Vol.Port = Port;
  // Publishing happens before the caller gets the reference, so a DevicePath set on it afterwards
  // takes effect at the next Publish.
  if (mImpl->Install) mImpl->Publish(Vol);
  return Vol;
}

Volume *FileSystems::Find(const std::string &Name) {
  for (Volume &Vol : mVolumes)
    if (Vol.Name == Name) return &Vol;
  return nullptr;
}

void FileSystems::FailNth(FileOp Op, uint64_t N, EFI_STATUS Status) {
  mImpl->Faults.push_back({false, Op, FaultRule{N, false}, Status});
}

void FileSystems::FailFrom(FileOp Op, uint64_t N, EFI_STATUS Status) {
  mImpl->Faults.push_back({false, Op, FaultRule{N, true}, Status});
}

void FileSystems::FailNthAny(uint64_t N, EFI_STATUS Status) {
  // FileOp::Open only fills the field; Any makes the rule match every kind of operation.
  mImpl->Faults.push_back({true, FileOp::Open, FaultRule{N, false}, Status});
}

void FileSystems::ClearFaults() { mImpl->Faults.clear(); }

uint64_t FileSystems::Count(FileOp Op) const {
  auto It = mImpl->Counts.find(Op);
  // A lookup by find adds no entry, and an operation not yet seen answers 0.
  return It == mImpl->Counts.end() ? 0 : It->second;
}

size_t FileSystems::OpenHandles() const {
  size_t N = 0;
  for (const auto &H : mImpl->Handles) N += H->Open ? 1 : 0;
  return N;
}

std::vector<std::string> FileSystems::Problems() const {
  // Works on a copy, so a handle that is open now and closed later is gone from the next answer,
  // while the stored problems remain.
  std::vector<std::string> Out = mImpl->Problems;
  for (const auto &H : mImpl->Handles)
    if (H->Open) Out.push_back("File handle left open: " + H->Vol->Name + ":" + H->Shown());
  return Out;
}

void FileSystems::Publish(Installer Install) {
  mImpl->Install = std::move(Install);
  // An empty installer leaves the volumes unpublished.
  if (!mImpl->Install) return;
  for (Volume &Vol : mVolumes) mImpl->Publish(Vol);
}

void FileSystems::EndBoot() {
  // Leaks must be noted before the handles are cleared, since the message needs their volume and
  // name. Afterwards protocol pointers from this boot dangle and must not be called. Files, counts
  // and fault rules carry over into the next boot.
  for (const auto &H : mImpl->Handles)
    if (H->Open)
      mImpl->Problems.push_back("File handle left open at the end of a boot: " + H->Vol->Name + ":" + H->Shown());
  mImpl->Handles.clear();
  mImpl->States.clear();
  mImpl->Install = nullptr;
}

void FileSystems::Impl::Publish(Volume &Vol) {
  auto State = std::make_unique<VolumeState>();
  State->Protocol = {SIMPLE_FILE_SYSTEM_REVISION, OpenVolume};
  State->Owner = this;
  State->Vol = &Vol;
  // An explicit path wins; otherwise the bus kind and port make one.
  State->Path = Vol.DevicePath ? *Vol.DevicePath : (Vol.Usb ? UsbDevicePath(Vol.Port) : SataDevicePath(Vol.Port));
  EFI_HANDLE Handle = nullptr;
  // The handle that comes back goes into the second install, so the file system can join its
  // device path; without a path that install gets a null handle.
  if (Vol.HasDevicePath) Handle = Install(gEfiDevicePathProtocolGuid, State->Path.data(), nullptr);
  Install(gEfiSimpleFileSystemProtocolGuid, &State->Protocol, Handle);
  // Moving the unique_ptr leaves the state where it is, so the pointers already installed stay
  // valid.
  States.push_back(std::move(State));
}

// Counts come first, so a call that is made to fail is counted too. Slots call this after their
// handle check, which means a rejected handle uses up no scripted failure.
EFI_STATUS FileSystems::Impl::Injected(FileOp Op) {
  ++Owner.mOps;
  ++Counts[Op];
  const Fault *Failing = nullptr;
  // The loop runs on after a hit, and Fails() stands before the null test, so each matching rule
  // is consulted on each operation. When several fire together, the one added first supplies the
  // status.
  for (Fault &F : Faults)
    if ((F.Any || F.Op == Op) && F.Rule.Fails() && Failing == nullptr) Failing = &F;
  return Failing != nullptr ? Failing->Status : EFI_SUCCESS;
}

// Looks the address up among the handles of this boot. An open one is returned; a closed or
// unknown one becomes an entry in Problems and a timeline record, and the null answer makes the
// slot return EFI_INVALID_PARAMETER.
FileSystems::Impl::FileHandle *FileSystems::Impl::Check(EFI_FILE_PROTOCOL *This, FileOp Op) {
  for (const auto &H : Handles) {
    if (&H->Protocol != This) continue;
    if (H->Open) return H.get();
    Problems.push_back(std::string(FileOpName(Op)) + " on a closed file handle (" + H->Vol->Name + ":" + H->Shown() +
                       ")");
    Record(Op, H->Shown(), H->Vol, "closed handle: EFI_INVALID_PARAMETER");
    return nullptr;
  }
  Problems.push_back(std::string(FileOpName(Op)) + " on a pointer that is no open file handle");
  Record(Op, "?", nullptr, "unknown handle: EFI_INVALID_PARAMETER");
  return nullptr;
}

// Handles owns the result until EndBoot; callers pass out the address of its Protocol member.
FileSystems::Impl::FileHandle *FileSystems::Impl::NewHandle(Volume *Vol, std::string Name, bool Root, UINT64 Mode) {
  auto H = std::make_unique<FileHandle>();
  // The functions are matched by position, so their order must be that of EFI_FILE_PROTOCOL.
  // Members after Flush, if the structure has them, are zeroed.
  H->Protocol = {
      FILE_PROTOCOL_REVISION, Open, Close, Delete, Read, Write, GetPosition, SetPosition, GetInfo, SetInfo, Flush};
  H->Owner = this;
  H->Vol = Vol;
  H->Name = std::move(Name);
  H->Root = Root;
  H->Mode = Mode;
  Handles.push_back(std::move(H));
  return Handles.back().get();
}

// Every slot below finds its owner through the handle: the file protocol carries no context.
static FileSystems::Impl *OwnerOf(EFI_FILE_PROTOCOL *This) {
  // A null This has no owner to record it, so the slots answer EFI_INVALID_PARAMETER without a
  // count or a timeline event.
  if (This == nullptr) return nullptr;
  // Valid because Protocol is the first member, so both share one address.
  return reinterpret_cast<FileSystems::Impl::FileHandle *>(This)->Owner;
}

EFI_STATUS EFIAPI FileSystems::Impl::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  auto *State = reinterpret_cast<VolumeState *>(This);
  Impl &I = *State->Owner;
  // Tested ahead of Injected, so this bad call neither counts nor uses up a scripted failure.
  if (Root == nullptr) {
    I.Record(FileOp::OpenVolume, State->Vol->Name, State->Vol, "EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  if (const EFI_STATUS Status = I.Injected(FileOp::OpenVolume); EFI_ERROR(Status)) {
    I.Record(FileOp::OpenVolume, State->Vol->Name, State->Vol, StatusName(Status) + " (injected)");
    return Status;
  }
  *Root = &I.NewHandle(State->Vol, "", true, EFI_FILE_MODE_READ | (State->Vol->ReadOnly ? 0 : EFI_FILE_MODE_WRITE))
               ->Protocol;
  I.Record(FileOp::OpenVolume, State->Vol->Name, State->Vol, "EFI_SUCCESS");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSystems::Impl::Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *FileName,
                                          UINT64 Mode, UINT64 Attributes) {
  (void)Attributes;
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::Open) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const std::string Name = Utf8(FileName);
  char ModeText[32];
  std::snprintf(ModeText, sizeof ModeText, "mode=%llX", static_cast<unsigned long long>(Mode));
  // Built before the arguments are checked, so that refused calls are recorded with what was
  // asked.
  const std::string Args = Name + ", " + ModeText;
  auto Done = [&](EFI_STATUS Status, const std::string &Note = "") {
    I->Record(FileOp::Open, Args, H->Vol, StatusName(Status) + Note);
    return Status;
  };
  if (New == nullptr || FileName == nullptr) return Done(EFI_INVALID_PARAMETER);
  bool ValidMode = false;
  for (UINT64 Valid : VALID_MODES) ValidMode = ValidMode || Mode == Valid;
  if (!ValidMode) return Done(EFI_INVALID_PARAMETER);
  if (const EFI_STATUS Status = I->Injected(FileOp::Open); EFI_ERROR(Status)) return Done(Status, " (injected)");
  // Decided by the mode alone, before the lookup: on a read-only volume, opening even a missing
  // file for writing gives EFI_WRITE_PROTECTED.
  if ((Mode & EFI_FILE_MODE_WRITE) != 0 && H->Vol->ReadOnly) return Done(EFI_WRITE_PROTECTED);
  const std::string Wanted = Normalised(Name);
  // Any handle can reopen the root this way, and the new handle starts its own directory walk at
  // the first entry.
  if (Wanted.empty() || Wanted == ".") {
    *New = &I->NewHandle(H->Vol, "", true, Mode)->Protocol;
    return Done(EFI_SUCCESS);
  }
  // A relative name needs a directory to start from, and the root is the one directory here. A
  // leading backslash makes the name absolute, so it works from a file handle too. Name[0] exists
  // because Wanted is not empty.
  if (!H->Root && Name[0] != '\\') return Done(EFI_NOT_FOUND, ", not a directory");
  std::string Key;
  // Key takes the stored spelling, which Delete needs for its exact erase.
  for (const auto &[Each, Content] : H->Vol->Files)
    if (Normalised(Each) == Wanted) Key = Each;
  if (Key.empty()) {
    if ((Mode & EFI_FILE_MODE_CREATE) == 0) return Done(EFI_NOT_FOUND);
    // Creating "new.txt" stores "\new.txt". An existing file opened with the create mode keeps its
    // content.
    Key = Displayed(Name);
    // Indexing with a new key is what adds the empty file.
    H->Vol->Files[Key];
  }
  *New = &I->NewHandle(H->Vol, Key, false, Mode)->Protocol;
  return Done(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FileSystems::Impl::Close(EFI_FILE_PROTOCOL *This) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::Close) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = I->Injected(FileOp::Close);
  // Closed even when a failure is injected, so the handle is not reported as left open and a
  // second Close counts as a use after close.
  H->Open = false;
  I->Record(FileOp::Close, H->Shown(), H->Vol, StatusName(Status) + (EFI_ERROR(Status) ? " (injected)" : ""));
  return Status;
}

EFI_STATUS EFIAPI FileSystems::Impl::Delete(EFI_FILE_PROTOCOL *This) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::Delete) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = I->Injected(FileOp::Delete);
  // The handle is closed whatever the outcome.
  H->Open = false;
  // An injected error, the root directory and a handle without write mode all end in the same
  // warning. EFI_ERROR is false for a warning, so callers must compare the status itself.
  if (EFI_ERROR(Status) || H->Root || (H->Mode & EFI_FILE_MODE_WRITE) == 0) {
    Status = EFI_WARN_DELETE_FAILURE;
  } else {
    // Other handles on this file stay open; their next Read, Write or GetInfo finds the file gone.
    H->Vol->Files.erase(H->Name);
  }
  I->Record(FileOp::Delete, H->Shown(), H->Vol, StatusName(Status));
  return Status;
}

EFI_STATUS EFIAPI FileSystems::Impl::Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::Read) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  // Taken now, since the record must show the offset and length as they were before the read
  // changes them.
  const std::string Args = H->Shown() + ", off=" + std::to_string(H->Position) +
                           ", len=" + (Size != nullptr ? std::to_string(*Size) : std::string("null"));
  auto Done = [&](EFI_STATUS Status, const std::string &Note = "") {
    const bool Data = Status == EFI_SUCCESS && Size != nullptr && Buffer != nullptr;
    I->Record(FileOp::Read, Args, H->Vol, StatusName(Status) + Note, Data ? I->DataFields(Buffer, *Size) : "");
    return Status;
  };
  if (Size == nullptr) return Done(EFI_INVALID_PARAMETER);
  if (const EFI_STATUS Status = I->Injected(FileOp::Read); EFI_ERROR(Status)) {
    *Size = 0;
    return Done(Status, " (injected)");
  }
  if (H->Root) {
    // A directory read returns the next entry's EFI_FILE_INFO; 0 bytes at the end.
    auto It = H->Vol->Files.begin();
    // The index is clamped because files may have been deleted since the last read, and advancing
    // past the end is undefined.
    std::advance(It, static_cast<std::ptrdiff_t>(std::min(H->DirectoryIndex, H->Vol->Files.size())));
    if (It == H->Vol->Files.end()) {
      *Size = 0;
      return Done(EFI_SUCCESS, ", end of directory");
    }
    // Entries carry the stored path without its first backslash, so "\EFI\a.bin" is listed as
    // "EFI\a.bin" in the root.
    const std::vector<uint8_t> Entry = Info(*H, Displayed(It->first).substr(1), It->second.size());
    // The needed size goes back and the index stays, so a retry with a larger buffer gets the same
    // entry.
    if (*Size < Entry.size()) {
      *Size = Entry.size();
      return Done(EFI_BUFFER_TOO_SMALL);
    }
    if (Buffer == nullptr) return Done(EFI_INVALID_PARAMETER);
    std::memcpy(Buffer, Entry.data(), Entry.size());
    *Size = Entry.size();
    H->DirectoryIndex++;
    return Done(EFI_SUCCESS, ", entry " + It->first);
  }
  std::vector<uint8_t> *Content = H->Vol->File(H->Name);
  if (Content == nullptr) return Done(EFI_DEVICE_ERROR, ", the file is gone");
  // Also keeps the subtraction below from wrapping. A position exactly at the end passes and reads
  // 0 bytes with success.
  if (H->Position > Content->size()) return Done(EFI_DEVICE_ERROR, ", position past the end");
  // With a 10-byte file at position 8, a request for 5 bytes gives 2.
  const UINTN Count = std::min<UINTN>(*Size, Content->size() - H->Position);
  // A null buffer is accepted when there is nothing to copy.
  if (Count > 0 && Buffer == nullptr) return Done(EFI_INVALID_PARAMETER);
  if (Count > 0) std::memcpy(Buffer, Content->data() + H->Position, Count);
  H->Position += Count;
  *Size = Count;
  return Done(EFI_SUCCESS, ", " + std::to_string(Count) + " bytes");
}

EFI_STATUS EFIAPI FileSystems::Impl::Write(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::Write) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const std::string Args = H->Shown() + ", off=" + std::to_string(H->Position) +
                           ", len=" + (Size != nullptr ? std::to_string(*Size) : std::string("null"));
  // What the driver passed, whether or not it was written.
  auto Done = [&](EFI_STATUS Status, const std::string &Note = "") {
    const bool Data = Size != nullptr && Buffer != nullptr;
    I->Record(FileOp::Write, Args, H->Vol, StatusName(Status) + Note, Data ? I->DataFields(Buffer, *Size) : "");
    return Status;
  };
  if (Size == nullptr || (*Size > 0 && Buffer == nullptr)) return Done(EFI_INVALID_PARAMETER);
  if (const EFI_STATUS Status = I->Injected(FileOp::Write); EFI_ERROR(Status)) {
    *Size = 0;
    return Done(Status, " (injected)");
  }
  if (H->Root) return Done(EFI_UNSUPPORTED);
  // The volume is tested before the handle's mode, so a read-only volume answers
  // EFI_WRITE_PROTECTED whichever way the file was opened.
  if (H->Vol->ReadOnly) return Done(EFI_WRITE_PROTECTED);
  if ((H->Mode & EFI_FILE_MODE_WRITE) == 0) return Done(EFI_ACCESS_DENIED);
  std::vector<uint8_t> *Content = H->Vol->File(H->Name);
  if (Content == nullptr) return Done(EFI_DEVICE_ERROR, ", the file is gone");
  // Grows the file and never shortens it. Writing 4 bytes at position 12 of a 10-byte file makes
  // it 16 long, with bytes 10 and 11 zero.
  if (H->Position + *Size > Content->size()) Content->resize(H->Position + *Size, 0);
  if (*Size > 0) std::memcpy(Content->data() + H->Position, Buffer, *Size);
  H->Position += *Size;
  return Done(EFI_SUCCESS, ", " + std::to_string(*Size) + " bytes");
}

EFI_STATUS EFIAPI FileSystems::Impl::GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::GetPosition) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  // The null test short-circuits, so such a call is not counted.
  EFI_STATUS Status = Position == nullptr ? EFI_INVALID_PARAMETER : I->Injected(FileOp::GetPosition);
  if (!EFI_ERROR(Status) && H->Root) Status = EFI_UNSUPPORTED;
  if (!EFI_ERROR(Status)) *Position = H->Position;
  I->Record(FileOp::GetPosition, H->Shown(), H->Vol,
            StatusName(Status) + (EFI_ERROR(Status) ? "" : ", " + std::to_string(H->Position)));
  return Status;
}

EFI_STATUS EFIAPI FileSystems::Impl::SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::SetPosition) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const std::string Args = H->Shown() + ", " + (Position == POSITION_END ? "end" : std::to_string(Position));
  EFI_STATUS Status = I->Injected(FileOp::SetPosition);
  if (EFI_ERROR(Status)) {
    I->Record(FileOp::SetPosition, Args, H->Vol, StatusName(Status) + " (injected)");
    return Status;
  }
  // A directory can only be rewound: 0 restarts the listing, and other positions, the end
  // included, are unsupported.
  if (H->Root) {
    if (Position == 0)
      H->DirectoryIndex = 0;
    else
      Status = EFI_UNSUPPORTED;
  } else if (Position == POSITION_END) {
    const std::vector<uint8_t> *Content = H->Vol->File(H->Name);
    H->Position = Content != nullptr ? Content->size() : 0;
  } else {
    // Not checked against the size: past the end, a later Read fails, while a Write fills the gap
    // with zeros.
    H->Position = Position;
  }
  I->Record(FileOp::SetPosition, Args, H->Vol, StatusName(Status));
  return Status;
}

// Builds the variable-length EFI_FILE_INFO for GetInfo and directory reads. An empty Name stands
// for the root directory.
std::vector<uint8_t> FileSystems::Impl::Info(const FileHandle &H, const std::string &Name, uint64_t Size) {
  // Counts from the FileName offset, because sizeof would include the structure's own name element
  // and padding. With the offset at 80, "a.txt" needs 80 + 6 * 2 = 92 bytes. The zero fill
  // supplies the terminator.
  std::vector<uint8_t> Out(offsetof(EFI_FILE_INFO, FileName) + (Name.size() + 1) * sizeof(CHAR16), 0);
  EFI_FILE_INFO Info{};
  Info.Size = Out.size();
  Info.FileSize = Size;
  // Rounds up to whole 512-byte sectors: 0 stays 0, 1 gives 512 and 513 gives 1024.
  Info.PhysicalSize = (Size + 511) / 512 * 512;
  // A fixed time makes the answer the same on each run; 2047 is the UEFI value for an unspecified
  // time zone.
  const EFI_TIME When = {2024, 1, 15, 9, 30, 0, 0, 0, 2047, 0, 0};
  Info.CreateTime = Info.LastAccessTime = Info.ModificationTime = When;
  Info.Attribute =
      (H.Vol->ReadOnly ? ATTRIBUTE_READ_ONLY : 0) | (Name.empty() ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE);
  std::memcpy(Out.data(), &Info, offsetof(EFI_FILE_INFO, FileName));
  for (size_t N = 0; N < Name.size(); N++) {
    // One unit per byte of the name, matching the size reserved above; the unsigned cast prevents
    // sign extension.
    const auto C = static_cast<CHAR16>(static_cast<unsigned char>(Name[N]));
    std::memcpy(Out.data() + offsetof(EFI_FILE_INFO, FileName) + N * sizeof(CHAR16), &C, sizeof C);
  }
  return Out;
}

EFI_STATUS EFIAPI FileSystems::Impl::GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::GetInfo) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const std::string Args = H->Shown() + ", size=" + (Size != nullptr ? std::to_string(*Size) : std::string("null"));
  auto Done = [&](EFI_STATUS Status, const std::string &Note = "") {
    I->Record(FileOp::GetInfo, Args, H->Vol, StatusName(Status) + Note);
    return Status;
  };
  if (Type == nullptr || Size == nullptr) return Done(EFI_INVALID_PARAMETER);
  if (const EFI_STATUS Status = I->Injected(FileOp::GetInfo); EFI_ERROR(Status)) return Done(Status, " (injected)");
  if (!(*Type == gEfiFileInfoGuid)) return Done(EFI_UNSUPPORTED, ", not EFI_FILE_INFO");
  uint64_t FileSize = 0;
  std::string Name;
  // For the root, name and size stay empty and 0, which Info turns into the directory attribute.
  if (!H->Root) {
    const std::vector<uint8_t> *Content = H->Vol->File(H->Name);
    if (Content == nullptr) return Done(EFI_DEVICE_ERROR, ", the file is gone");
    FileSize = Content->size();
    Name = Displayed(H->Name).substr(1);
  }
  const std::vector<uint8_t> Data = Info(*H, Name, FileSize);
  // Comes before the buffer test, so a caller can pass size 0 and a null buffer to learn the size,
  // then call again.
  if (*Size < Data.size()) {
    *Size = Data.size();
    return Done(EFI_BUFFER_TOO_SMALL, ", needs " + std::to_string(Data.size()));
  }
  if (Buffer == nullptr) return Done(EFI_INVALID_PARAMETER);
  std::memcpy(Buffer, Data.data(), Data.size());
  *Size = Data.size();
  return Done(EFI_SUCCESS, ", FileSize " + std::to_string(FileSize));
}

EFI_STATUS EFIAPI FileSystems::Impl::SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN, VOID *) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::SetInfo) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = I->Injected(FileOp::SetInfo);
  // Changes nothing in either case; the volume only decides which refusal is returned.
  if (!EFI_ERROR(Status)) Status = H->Vol->ReadOnly ? EFI_WRITE_PROTECTED : EFI_UNSUPPORTED;
  I->Record(FileOp::SetInfo, H->Shown(), H->Vol, StatusName(Status));
  return Status;
}

EFI_STATUS EFIAPI FileSystems::Impl::Flush(EFI_FILE_PROTOCOL *This) {
  Impl *I = OwnerOf(This);
  FileHandle *H = I != nullptr ? I->Check(This, FileOp::Flush) : nullptr;
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = I->Injected(FileOp::Flush);
  // Write stores straight into Files, so there is nothing to flush and only the handle's mode
  // matters. The root handle from OpenVolume on a read-only volume lacks write mode and is denied
  // as well.
  if (!EFI_ERROR(Status) && (H->Mode & EFI_FILE_MODE_WRITE) == 0) Status = EFI_ACCESS_DENIED;
  I->Record(FileOp::Flush, H->Shown(), H->Vol, StatusName(Status));
  return Status;
}

}  // namespace sim
