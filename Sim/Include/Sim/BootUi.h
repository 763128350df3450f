// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot UI stand-in behind BootUiProtocol: records every call on the timeline (Ui events:
// Name = slot, Args = the arguments, Detail = the English text or the result), plays a key
// script with virtual-time delays and read failures, has a screen resolution and an English
// text for each message id and error code. The key-script player and the texts live in
// Sim/Core (no STL), so the firmware harness shares them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/BootUiCore.h"
#include "Core/FaultRule.h"
#include "ProtocolBindings.h"
#include "Sim/Timeline.h"

namespace sim {

// One DrawImage call: the pixels as drawn and when.
struct DrawnImage {
  uint32_t Width, Height;
  std::vector<uint32_t> Pixels;
  Micros Time;
};

class BootUi {
 public:
  BootUi(Clock &Clock, Timeline &Timeline);
  BootUi(const BootUi &) = delete;
  BootUi &operator=(const BootUi &) = delete;
  BootUiProtocol *Protocol() { return &mWrapper.Protocol; }  // what the platform installs

  // Keys, consumed in order (KeyStep in Core/BootUiCore.h: After, Code, Fail). A step's After
  // is the virtual time since the previous key was taken (for the first step: since the first
  // ReadKey after Keys()); reads before that return EFI_SUCCESS with code 0 (no key). A Fail
  // step makes that read return EFI_DEVICE_ERROR. When the script is exhausted, reads return
  // KeyWhenExhausted (default 0) or fail when FailWhenExhausted. The script persists across
  // boots; Keys() starts a new one.
  void Keys(std::vector<KeyStep> Steps);
  void PressAfter(Micros After, uint32_t Code) { mSteps.push_back({After, Code, false}); }
  void Press(uint32_t Code) { PressAfter(0, Code); }
  void FailRead(Micros After = 0) { mSteps.push_back({After, 0, true}); }
  uint32_t KeyWhenExhausted = 0;
  bool FailWhenExhausted = false;
  size_t KeysTaken() const { return mPlayer.StepsTaken(); }
  const std::vector<KeyStep> &Script() const { return mSteps; }  // as Keys() and the presses set it

  uint16_t ScreenFirst = 1024, ScreenSecond = 768;  // what GetScreenResolution answers
  EFI_STATUS DrawStatus = EFI_SUCCESS;
  EFI_STATUS ResolutionStatus = EFI_SUCCESS;

  const std::vector<DrawnImage> &Images() const { return mImages; }  // successful draws, in order
  uint64_t ReadKeyCalls() const { return mReadKeyCalls; }
  // A key pressed now, outside the script: the next read returns it (before the script's keys).
  void PressKey(uint32_t Code) { mPressed.push_back(Code); }
  // The Nth ReadKey from now (or, with From, every one from the Nth) returns Status and reads
  // nothing; cleared by ClearReadResults.
  void ScriptReadResult(uint64_t Nth, bool From, EFI_STATUS Status) {
    mReadResults.push_back({FaultRule{Nth, From}, Status});
  }
  void ClearReadResults() { mReadResults.clear(); }

  static std::string MessageText(uint32_t MessageId);  // "Message 150" for an unknown id
  static std::string ErrorText(uint32_t ErrorCode);    // the text ShowError puts up for that code

  // Slots, called through the protocol. DrawImage returns EFI_INVALID_PARAMETER for null pixels
  // and DrawStatus when it is set, drawing nothing in either case.
  EFI_STATUS PrepareScreen(BOOLEAN HandBack);
  EFI_STATUS ShowMessage(UINT32 Id);
  EFI_STATUS ShowError(UINT32 Code, UINT32 Reserved);
  EFI_STATUS DrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height);
  EFI_STATUS ReadKey(UINT32 *Key);
  EFI_STATUS GetScreenResolution(UINT16 *First, UINT16 *Second);
  EFI_STATUS ClearScreen();

 private:
  struct Slots;
  struct Wrapper {
    BootUiProtocol Protocol;  // first: the slots find the wrapper from This
    BootUi *Self;
  } mWrapper;
  Clock &mClock;
  Timeline &mTimeline;
  std::vector<KeyStep> mSteps;
  KeyScriptPlayer mPlayer;
  Micros mLastReadTime = 0;
  bool mLastReadEmpty = false;
  std::vector<DrawnImage> mImages;
  uint64_t mReadKeyCalls = 0;
  std::vector<uint32_t> mPressed;
  struct ReadResult {
    FaultRule Rule;
    EFI_STATUS Status;
  };
  std::vector<ReadResult> mReadResults;
};

}  // namespace sim
