// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Sim/BootUi.h"

#include <cstdio>

namespace sim {

// The protocol is the first member of the wrapper that also holds the object.
struct BootUi::Slots {
  // The cast back to Wrapper relies on the protocol being its first member, so both share one
  // address; a member placed before it would make Self load from the wrong spot.
  static BootUi &Self(BootUiProtocol *This) { return *reinterpret_cast<Wrapper *>(This)->Self; }
  static EFI_STATUS EFIAPI PrepareScreen(BootUiProtocol *This, BOOLEAN HandBack) {
    return Self(This).PrepareScreen(HandBack);
  }
  static EFI_STATUS EFIAPI ShowMessage(BootUiProtocol *This, UINT32 Id) { return Self(This).ShowMessage(Id); }
  static EFI_STATUS EFIAPI ShowError(BootUiProtocol *This, UINT32 Code, UINT32 Reserved) {
    return Self(This).ShowError(Code, Reserved);
  }
  static EFI_STATUS EFIAPI DrawImage(BootUiProtocol *This, UINT32 *Pixels, UINT32 Width, UINT32 Height) {
    return Self(This).DrawImage(Pixels, Width, Height);
  }
  static EFI_STATUS EFIAPI ReadKey(BootUiProtocol *This, UINT32 *Key) { return Self(This).ReadKey(Key); }
  static EFI_STATUS EFIAPI GetScreenResolution(BootUiProtocol *This, UINT16 *First, UINT16 *Second) {
    return Self(This).GetScreenResolution(First, Second);
  }
  static EFI_STATUS EFIAPI ClearScreen(BootUiProtocol *This) { return Self(This).ClearScreen(); }
};

BootUi::BootUi(Clock &Clock, Timeline &Timeline) : mClock(Clock), mTimeline(Timeline) {
  // The slots are filled by position, so this list follows the member order of BootUiProtocol.
  // Their signatures all differ, so a swapped pair does not compile.
  mWrapper.Protocol = {Slots::PrepareScreen, Slots::ShowMessage,         Slots::ShowError,  Slots::DrawImage,
                       Slots::ReadKey,       Slots::GetScreenResolution, Slots::ClearScreen};
  // The wrapper keeps a raw pointer, so this object must stay where it is for as long as a driver
  // holds the protocol.
  mWrapper.Self = this;
}

// Restart goes with the new script: it sets the step index back to 0 and lets the first step's
// time count from the next ReadKey, instead of carrying the old position over.
void BootUi::Keys(std::vector<KeyStep> Steps) {
  mSteps = std::move(Steps);
  mPlayer.Restart();
}

std::string BootUi::MessageText(uint32_t MessageId) {
  const char *Text = BootUiMessageText(MessageId);
  return Text != nullptr ? Text : "Message " + std::to_string(MessageId);
}

std::string BootUi::ErrorText(uint32_t ErrorCode) {
  char Text[96];
  BootUiErrorText(ErrorCode, Text, sizeof Text);
  return Text;
}

EFI_STATUS BootUi::PrepareScreen(BOOLEAN HandBack) {
  mTimeline.Add(EventKind::Ui, "PrepareScreen", std::to_string(HandBack),
                HandBack ? "screen handed back" : "screen taken");
  return EFI_SUCCESS;
}

EFI_STATUS BootUi::ShowMessage(UINT32 Id) {
  mTimeline.Add(EventKind::Ui, "ShowMessage", std::to_string(Id), MessageText(Id));
  return EFI_SUCCESS;
}

EFI_STATUS BootUi::ShowError(UINT32 Code, UINT32 Reserved) {
  char Args[32];
  // Composed codes are logged in hex so that their parts stay visible: 0x80102 gives "0x80102,0",
  // where decimal would give "524546,0".
  if (Code >= 0x80000 && Code <= 0x8FFFF)
    std::snprintf(Args, sizeof Args, "0x%X,%u", Code, Reserved);
  else
    std::snprintf(Args, sizeof Args, "%u,%u", Code, Reserved);
  mTimeline.Add(EventKind::Ui, "ShowError", Args, ErrorText(Code));
  return EFI_SUCCESS;
}

EFI_STATUS BootUi::DrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height) {
  const std::string Args = std::to_string(Width) + "," + std::to_string(Height);
  // Null pixels are refused before DrawStatus is looked at, and neither failure adds an image, so
  // mImages holds successful draws only.
  if (Pixels == nullptr) {
    mTimeline.Add(EventKind::Ui, "DrawImage", Args, "no pixels: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  if (DrawStatus != EFI_SUCCESS) {
    mTimeline.Add(EventKind::Ui, "DrawImage", Args, StatusName(DrawStatus));
    return DrawStatus;
  }
  DrawnImage Image{Width, Height, {}, mClock.Now()};
  // Width is widened before the multiplication, since 65536 x 65536 would wrap to 0 in 32 bits.
  // The caller must supply that many pixels; they are copied here.
  Image.Pixels.assign(Pixels, Pixels + static_cast<size_t>(Width) * Height);
  // The JSON carries a checksum of all 32 bits of every pixel; --images writes them whole.
  std::string Fields;
  if (mTimeline.Detailed()) {
    // A bitwise CRC-32 that takes each pixel's low byte first, starts from all ones and is
    // complemented at the end.
    uint32_t Crc = 0xFFFFFFFF;
    for (uint32_t Pixel : Image.Pixels) {
      for (int Byte = 0; Byte < 4; ++Byte) {
        Crc ^= (Pixel >> (8 * Byte)) & 0xFF;
        // 0 - (Crc & 1) is all ones when the outgoing bit is 1 and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
      }
    }
    // The image is not stored yet, hence size + 1; it equals the number in the event text, which
    // is built after push_back.
    Fields = JsonFields().Num("index", mImages.size() + 1).Num("pixels_crc32", ~Crc).Take();
  }
  mImages.push_back(std::move(Image));
  mTimeline.Add(EventKind::Ui, "DrawImage", Args, "image " + std::to_string(mImages.size()) + " drawn",
                std::move(Fields));
  return EFI_SUCCESS;
}

EFI_STATUS BootUi::ReadKey(UINT32 *Key) {
  mReadKeyCalls++;
  if (Key == nullptr) {
    mTimeline.Add(EventKind::Ui, "ReadKey", "", "no key pointer: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  const ReadResult *Failing = nullptr;
  // Fails() stands first in the condition so that it is called for each rule on each read, even
  // after a match. The first failing rule decides the status.
  for (ReadResult &R : mReadResults)
    if (R.Rule.Fails() && Failing == nullptr) Failing = &R;
  if (Failing != nullptr) {
    mTimeline.Add(EventKind::Ui, "ReadKey", "", StatusName(Failing->Status));
    return Failing->Status;
  }
  // Pressed keys go ahead of the script and use up none of its steps. An injected failure above
  // leaves them queued for the next read.
  if (!mPressed.empty()) {
    *Key = mPressed.front();
    mPressed.erase(mPressed.begin());
    char Name[32];
    BootUiKeyName(*Key, Name, sizeof Name);
    mLastReadEmpty = false;
    mLastReadTime = mClock.Now();
    mTimeline.Add(EventKind::Ui, "ReadKey", "", Name);
    return EFI_SUCCESS;
  }
  mPlayer.KeyWhenExhausted = KeyWhenExhausted;
  mPlayer.FailWhenExhausted = FailWhenExhausted;
  // A prompt that polls without waiting would never see a key that comes later in virtual
  // time: when the clock has not moved since the last empty read, the user's next key comes
  // at once, at its due time.
  uint64_t Due = 0;
  // If the last empty read was at 1000, the clock still shows 1000 and the next key is due at
  // 5000, the clock moves by 4000 and the read below takes that key. NextDue is false before the
  // script's first read, so that read never jumps. Due > Now also keeps the subtraction from
  // wrapping.
  if (mLastReadEmpty && mClock.Now() == mLastReadTime && mPlayer.NextDue(mSteps.data(), mSteps.size(), &Due) &&
      Due > mClock.Now()) {
    mClock.Advance(Due - mClock.Now());
  }
  UINT32 Code = 0;
  const KeyRead Result = mPlayer.Read(mSteps.data(), mSteps.size(), mClock.Now(), &Code);
  mLastReadTime = mClock.Now();
  mLastReadEmpty = Result == KeyRead::None;
  // Only a failed step becomes an error; a read that finds no key still returns EFI_SUCCESS.
  if (Result == KeyRead::Failed) {
    mTimeline.Add(EventKind::Ui, "ReadKey", "", "EFI_DEVICE_ERROR");
    return EFI_DEVICE_ERROR;
  }
  *Key = Code;
  char Name[32];
  BootUiKeyName(Code, Name, sizeof Name);
  mTimeline.Add(EventKind::Ui, "ReadKey", "", Name);
  return EFI_SUCCESS;
}

EFI_STATUS BootUi::GetScreenResolution(UINT16 *First, UINT16 *Second) {
  // Both pointers are checked before either is written, so a failing call leaves the outputs
  // untouched.
  if (First == nullptr || Second == nullptr) {
    mTimeline.Add(EventKind::Ui, "GetScreenResolution", "", "null pointer: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  if (ResolutionStatus != EFI_SUCCESS) {
    mTimeline.Add(EventKind::Ui, "GetScreenResolution", "", StatusName(ResolutionStatus));
    return ResolutionStatus;
  }
  *First = ScreenFirst;
  *Second = ScreenSecond;
  mTimeline.Add(EventKind::Ui, "GetScreenResolution", "",
                std::to_string(ScreenFirst) + "," + std::to_string(ScreenSecond));
  return EFI_SUCCESS;
}

EFI_STATUS BootUi::ClearScreen() {
  mTimeline.Add(EventKind::Ui, "ClearScreen", "", "screen cleared");
  return EFI_SUCCESS;
}

}  // namespace sim
