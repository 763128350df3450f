// SPDX-License-Identifier: BSD-2-Clause-Patent
// mbsim's JSON scenarios turned into what the firmware harness and stand-ins read: per boot a
// scenario file in the line form of Firmware/Common/ScenarioFile.h, the engine model's state as
// a binary file, the consent images, and the files of every volume (a USB stick or an internal
// disk each).
//
// The scenario is read through mbsim's own parser and applied to a simulated platform; what the
// firmware is given is read back from that platform, so every key means in OVMF what it means in
// the simulator. Keys the firmware cannot honour are refused by name (FirmwareKeyProblems):
// anything not on the list of keys below, so a key added to mbsim later is refused until the
// firmware side learns it, never dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scenario.h"
#include "Sim/FileSystem.h"

namespace fwscenario {

using Bytes = std::vector<uint8_t>;

// Every key of the JSON scenario that the firmware cannot honour, as "$.boots[1].faults" paths
// with the reason; empty when the whole scenario runs in firmware.
std::vector<std::string> FirmwareKeyProblems(const nlohmann::ordered_json &Json);

// One volume as the firmware test makes it: a FAT image with these root files, on a USB stick
// or an internal disk.
struct VolumeFiles {
  bool Usb = true;
  bool ReadOnly = false;
  std::map<std::string, Bytes> Files;  // by file name, without the leading backslash
};

VolumeFiles ReadVolume(const sim::Volume &V);

// USB sticks (on the xHCI controller's ports) and internal disks a firmware boot can have, each.
constexpr size_t VOLUME_ROOM = 4;

// What one firmware boot reads, taken from the platform the scenario's steps prepared.
struct FirmwareBoot {
  std::string Text;                     // \scenario.txt, without the expectations
  std::optional<Bytes> EngineState;     // \engine<N>.bin when this boot sets the engine
  std::map<std::string, Bytes> Images;  // ESP files of the consent images
  // The volumes' files before this boot, in the scenario's order, when it (re)writes them here.
  std::optional<std::vector<VolumeFiles>> Volumes;
  std::vector<std::string> Problems;  // what the platform holds that the firmware cannot
};

// Boot is 1-based. EngineChanged/VolumesChanged: this boot's section sets the engine/volumes
// (the first boot always does); otherwise the firmware keeps what the boot before left.
// Sections: the JSON objects whose faults, actions and engine overrides apply at this boot (the
// top level and the first boot's object, or this boot's object).
FirmwareBoot SnapshotBoot(mbsim::RunState &State, const std::string &Name, int Boot, bool EngineChanged,
                          bool VolumesChanged, const std::vector<const nlohmann::ordered_json *> &Sections);

}  // namespace fwscenario
