// Simulated volumes behind EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL: real device
// paths (a USB stick: PCI root, PCI, USB, partition nodes; an internal disk: PCI root, PCI,
// SATA, partition nodes), files in memory or backed by a copy of a real file, read-only media,
// and fault injection on every file operation. Volumes and their files persist across boots.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ManageabilityBootDxe.h"
#include "Sim/Timeline.h"

namespace sim {

enum class FileOp { OpenVolume, Open, Close, Read, Write, SetPosition, GetInfo };
const char *FileOpName(FileOp Op);

struct Volume {
  std::string Name;
  bool Usb = true;
  bool ReadOnly = false;
  std::map<std::string, std::vector<uint8_t>> Files;  // path as "\\setup.bin"
};

class FileSystems {
 public:
  explicit FileSystems(Timeline &Timeline);
  ~FileSystems();
  // Volumes are published on handles in the order added.
  Volume &AddVolume(std::string Name, bool Usb, bool ReadOnly = false);
  Volume &AddUsbStick(std::string Name = "usb0") { return AddVolume(std::move(Name), true); }
  Volume &AddInternalDisk(std::string Name = "disk0") { return AddVolume(std::move(Name), false); }
  Volume *Find(const std::string &Name);
  std::vector<Volume> &Volumes() { return mVolumes; }

  // Fault injection: the Nth operation of that kind from now (1 = next) returns Status;
  // a count of 0 for "every one from the Nth on" with FailFrom.
  void FailNth(FileOp Op, uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR);
  // Fail the Nth file operation of any kind.
  void FailNthAny(uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR);
  uint64_t OperationCount() const { return mOps; }
  // Open file handles (a test checks that none is left open).
  size_t OpenHandles() const;

  // Called by Platform::Boot to publish the volumes on fresh handles.
  struct Impl;
  std::unique_ptr<Impl> mImpl;

 private:
  Timeline &mTimeline;
  std::vector<Volume> mVolumes;
  uint64_t mOps = 0;
  friend struct Impl;
};

}  // namespace sim
