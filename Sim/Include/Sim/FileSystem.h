// SPDX-License-Identifier: BSD-2-Clause-Patent
// Simulated volumes behind EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL: real device
// paths (a USB stick: PciRoot, PCI, USB, partition, end; an internal disk: PciRoot, PCI,
// SATA, partition, end), files in memory or copied from a real file, read-only media, fault
// injection on every file operation, every operation on the timeline as a File event
// ("Read(\\setup.bin, off=512, len=1024)", Detail "usb0: EFI_SUCCESS, 1024 bytes"), and
// tracking of open handles. Volumes and their files persist across boots.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProtocolBindings.h"
#include "Sim/Timeline.h"

namespace sim {

enum class FileOp { OpenVolume, Open, Close, Read, Write, GetPosition, SetPosition, GetInfo, SetInfo, Flush, Delete };
const char *FileOpName(FileOp Op);  // "Open", "Read", ... as the timeline names them

struct Volume {
  std::string Name;
  bool Usb = true;
  bool ReadOnly = false;  // opening for write fails with EFI_WRITE_PROTECTED
  // Files of the root directory, by name ("\\setup.bin" or "setup.bin"); the driver's names
  // match case-insensitively.
  std::map<std::string, std::vector<uint8_t>> Files;
  // The device path published for the volume; built from Usb (and Port) unless set here.
  std::optional<std::vector<uint8_t>> DevicePath;
  bool HasDevicePath = true;  // false: the handle carries no EFI_DEVICE_PATH_PROTOCOL
  uint8_t Port = 1;           // the USB port or SATA port in the built device path

  // The file of that name (case-insensitive, leading backslash optional), or null.
  std::vector<uint8_t> *File(const std::string &FileName);
  // Puts a copy of a real file under FileName; Save writes the current content back there
  // (or to another path). Both throw std::runtime_error on I/O failure.
  void LoadFile(const std::string &FileName, const std::string &HostPath);
  void SaveFile(const std::string &FileName, const std::string &HostPath = "") const;
  std::map<std::string, std::string> HostPaths;  // file name -> the real file it came from
};

// The device path bytes of a USB stick or an internal disk, end node included.
std::vector<uint8_t> UsbDevicePath(uint8_t Port = 1);
std::vector<uint8_t> SataDevicePath(uint8_t Port = 0);

class FileSystems {
 public:
  explicit FileSystems(Timeline &Timeline);
  ~FileSystems();
  FileSystems(const FileSystems &) = delete;
  FileSystems &operator=(const FileSystems &) = delete;

  // Volumes are published on handles in the order added; one added during a boot appears at
  // once. References stay valid.
  Volume &AddVolume(std::string Name, bool Usb, bool ReadOnly = false);
  Volume &AddUsbStick(std::string Name = "usb0", bool ReadOnly = false) {
    return AddVolume(std::move(Name), true, ReadOnly);
  }
  Volume &AddInternalDisk(std::string Name = "disk0") { return AddVolume(std::move(Name), false); }
  Volume *Find(const std::string &Name);  // by Volume::Name, or null
  std::deque<Volume> &Volumes() { return mVolumes; }

  // Fault injection, counted from now. The Nth operation of that kind (1 = the next) returns
  // Status and has no effect (a failed Close still closes the handle).
  void FailNth(FileOp Op, uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR);
  // Every operation of that kind from the Nth on.
  void FailFrom(FileOp Op, uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR);
  // The Nth file operation of any kind.
  void FailNthAny(uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR);
  void ClearFaults();
  // Operations so far, of every kind and of one kind.
  uint64_t OperationCount() const { return mOps; }
  uint64_t Count(FileOp Op) const;

  // Open file handles (roots included). One left open at the end of a test is a Problem.
  size_t OpenHandles() const;
  std::vector<std::string> Problems() const;

  // Platform wiring: Publish installs every volume through Install (GUID, interface, handle;
  // returns the handle) and remembers it for volumes added later; EndBoot forgets the handles
  // and protocol instances of the boot, turning handles left open into problems.
  using Installer = std::function<EFI_HANDLE(const EFI_GUID &, VOID *, EFI_HANDLE)>;
  void Publish(Installer Install);
  void EndBoot();

  struct Impl;

 private:
  Timeline &mTimeline;
  std::deque<Volume> mVolumes;
  uint64_t mOps = 0;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace sim
