// The boot UI stand-in behind BootUiProtocol: records every call, plays a key script with
// virtual-time delays and read failures, has a screen resolution and an English text for each
// message id and error code. The key-script player and the texts live in Sim/Core (no STL),
// so the firmware harness shares them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ManageabilityBootDxe.h"
#include "Sim/Timeline.h"

namespace sim {

struct KeyStep {
  Micros After = 0;   // virtual time that must pass (since the previous key was taken) first
  uint32_t Code = 0;  // key code returned once the time has passed
  bool Fail = false;  // the read returns EFI_DEVICE_ERROR instead of a key
};

struct DrawnImage {
  uint32_t Width, Height;
  std::vector<uint32_t> Pixels;
};

class BootUi {
 public:
  BootUi(Clock &Clock, Timeline &Timeline);
  BootUiProtocol *Protocol();

  // Keys: consumed in order; reads before a step's time has come return 0 (no key). When the
  // script is exhausted, reads return KeyWhenExhausted (default 0) or fail when FailWhenExhausted.
  void Keys(std::vector<KeyStep> Steps);
  void PressAfter(Micros After, uint32_t Code) { mSteps.push_back({After, Code, false}); }
  uint32_t KeyWhenExhausted = 0;
  bool FailWhenExhausted = false;
  uint16_t ScreenFirst = 1024, ScreenSecond = 768;
  EFI_STATUS DrawStatus = EFI_SUCCESS;
  EFI_STATUS ResolutionStatus = EFI_SUCCESS;

  const std::vector<DrawnImage> &Images() const { return mImages; }
  uint64_t ReadKeyCalls() const { return mReadKeyCalls; }

  static std::string MessageText(uint32_t MessageId);
  static std::string ErrorText(uint32_t ErrorCode);

  // Slots, called through the protocol.
  EFI_STATUS PrepareScreen(BOOLEAN HandBack);
  EFI_STATUS ShowMessage(UINT32 Id);
  EFI_STATUS ShowError(UINT32 Code, UINT32 Reserved);
  EFI_STATUS DrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height);
  EFI_STATUS ReadKey(UINT32 *Key);
  EFI_STATUS GetScreenResolution(UINT16 *First, UINT16 *Second);
  EFI_STATUS ClearScreen();

 private:
  struct Wrapper {
    BootUiProtocol Protocol;
    BootUi *Self;
  } mWrapper;
  Clock &mClock;
  Timeline &mTimeline;
  std::vector<KeyStep> mSteps;
  size_t mNext = 0;
  Micros mLastTaken = 0;
  std::vector<DrawnImage> mImages;
  uint64_t mReadKeyCalls = 0;
};

}  // namespace sim
