// SPDX-License-Identifier: BSD-2-Clause-Patent
// The consent display: the engine's images (sizes, bytes, dimensions), the sizes it reports, the
// chunk lengths it answers, the sequence of image ids, engine overrides and the user's keys all
// come from the input. Every key script ends in failed reads, which end the display. When the
// engine serves its images faithfully, every image drawn is compared with a plain reference
// decoding of the image; an image that does not decode, or is larger than the screen can show,
// must not be drawn. An image fetched through a reply that fails its header check is never
// drawn. The engine answers a bounded number of requests, so that a long fetch of short chunks
// stays within the fuzzer's time-out.
//
// Input: mode byte, the two screen values, the images, the consent steps, keys, overrides.
#include <algorithm>
#include <optional>

#include "ConsentReference.h"
#include "HarnessSupport.h"

namespace fuzz {

namespace {

constexpr uint32_t IMAGE_IDS[] = {2, 3, 4, 5, 0x1234, 0xFFFFFFFF};
constexpr uint32_t STEP_IDS[] = {1, 2, 3, 4, 5, 0, 0x1234, 0xFFFFFFFF, 6};
constexpr uint32_t STEP_KEYS[] = {ENGINE_ANY_KEY, ENGINE_ANY_KEY, KEY_NONE, KEY_ESCAPE, KEY_ENTER, 3};
constexpr uint32_t CHUNK_LENGTHS[] = {0, 1, 117, 1023, 1024, 1025, 4096, 0xFFFFFFFF};
constexpr uint32_t ONE_BYTE_CHUNKS_MAX = 2048;
constexpr size_t REQUEST_BUDGET = 20000;

// The most bytes an image that the screen can show needs in RLE4: headers, a one-pixel run per
// pixel, an end of line per row (the larger screen value counted as rows), an end of bitmap.
uint64_t ScreenImageLimit(uint16_t First, uint16_t Second) {
  return 118 + 2 * static_cast<uint64_t>(First) * Second + 2 * uint64_t{std::max(First, Second)} + 2;
}

struct ServedImage {
  uint32_t Id;
  Bytes Image;
  bool Faithful;  // served as it is: no reported size or chunk length of the engine's choosing
};

Bytes ImageFromInput(FuzzInput &In, uint8_t Flags) {
  Bytes Image;
  if ((Flags & 1) != 0) {
    // Raw bytes: any size, short ones included; dimensions kept within bounds when present.
    Image = In.SizedBytes(0xFFFF);
    if (Image.size() >= BMP_HEIGHT_OFFSET + 4) {
      PutLe32(Image.data() + BMP_WIDTH_OFFSET, ImageDimension(In, MAX_FUZZ_WIDTH));
      PutLe32(Image.data() + BMP_HEIGHT_OFFSET, ImageDimension(In, MAX_FUZZ_HEIGHT));
    }
    return Image;
  }
  const uint32_t Width = ImageDimension(In, MAX_FUZZ_WIDTH);
  const uint32_t Height = ImageDimension(In, MAX_FUZZ_HEIGHT);
  Bytes Colours = In.Bytes(64);
  Colours.resize(64, 0);
  return MakeRle4Bmp(Width, Height, Colours, In.SizedBytes(0xFFFF));
}

}  // namespace

Outcome RunConsentImage(const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  sim::Platform P;
  PlatformTweaks Tweaks(P);
  Tweaks.AfterBoot();
  P.InstallBootUi();
  const uint8_t Mode = In.U8();
  const bool ThroughRequests = (Mode & 1) != 0;
  if ((Mode & 2) != 0) P.Ui.DrawStatus = EFI_DEVICE_ERROR;
  if ((Mode & 4) != 0) P.Ui.ResolutionStatus = EFI_UNSUPPORTED;
  if ((Mode & 8) != 0) gRequestsState.LastShownConsentImageId = In.Pick(IMAGE_IDS);
  P.Ui.ScreenFirst = In.U16();
  P.Ui.ScreenSecond = In.U16();

  std::vector<ServedImage> Served;
  const unsigned ImageCount = In.U8() % 5;
  for (unsigned Index = 0; Index < ImageCount; ++Index) {
    const uint32_t Id = In.Pick(IMAGE_IDS);
    const uint8_t Flags = In.U8();
    Bytes Image = ImageFromInput(In, Flags);
    std::optional<uint32_t> Reported, ChunkLength;
    if ((Flags & 2) != 0) {
      const uint32_t Choice = In.U8();
      Reported = Choice < 64    ? Choice + 100
                 : Choice < 128 ? static_cast<uint32_t>(Image.size()) + (Choice & 3) - 2
                                : In.U32() % 0x20000;
    }
    if ((Flags & 4) != 0) ChunkLength = In.Pick(CHUNK_LENGTHS);
    // One byte per chunk is one request per byte: such an image stays short.
    if (ChunkLength == 1u) {
      if (Image.size() > ONE_BYTE_CHUNKS_MAX) Image.resize(ONE_BYTE_CHUNKS_MAX);
      if (Reported) Reported = std::min(*Reported, ONE_BYTE_CHUNKS_MAX);
    }
    P.Engine.SetImage(Id, Image);
    if (Reported) P.Engine.SetImageReportedSize(Id, *Reported);
    if (ChunkLength) P.Engine.SetImageChunkLength(Id, *ChunkLength);
    const bool Faithful = !Reported && !ChunkLength;
    // A later image of the same id replaces the earlier one.
    for (ServedImage &Earlier : Served)
      if (Earlier.Id == Id) Earlier.Id = 0;
    Served.push_back({Id, std::move(Image), Faithful});
  }

  std::vector<sim::ConsentStep> Steps(In.U8() % 12);
  for (sim::ConsentStep &Step : Steps) Step = {In.Pick(STEP_IDS), In.Pick(STEP_KEYS)};
  P.Engine.SetConsentSteps(Steps);

  P.Ui.Keys(KeyScript(In, 10, false));
  P.Ui.FailWhenExhausted = true;
  const std::vector<uint32_t> Codes = {CMD_POLL_CONSENT_SCREEN,     CMD_GET_CONSENT_IMAGE_INFO,
                                       CMD_GET_CONSENT_IMAGE_CHUNK, KERNEL_GET_HOST_REQUESTS,
                                       KERNEL_GET_ENGINE_SETTING,   KERNEL_CLEAR_HOST_REQUESTS};
  const bool Overridden = In.U8() != 0;
  if (Overridden) ScriptOverrides(P.Engine, In, Codes, 8);
  P.Engine.SetRequestLimit(REQUEST_BUDGET);

  if (ThroughRequests) {
    P.Engine.State().HostRequestWord = HOST_REQUEST_CONSENT_IMAGE;
    P.Engine.SetSetting(SETTING_CONSENT_IMAGE, 1);
    UINT32 Flags = 0;
    HandlePendingEngineRequests(TRUE, &Flags);
  } else {
    ShowConsentScreen();
  }

  std::vector<std::string> Problems;
  // Fetch k is the k-th GetConsentImageInfo and the chunks behind it; a fetch with a damaged
  // reply fails, so it is never drawn (and the display ends with it).
  size_t Fetch = 0;
  bool Damaged = false;
  for (const sim::EngineRequest &Request : P.Engine.Requests()) {
    if (Request.Code == CMD_GET_CONSENT_IMAGE_INFO) ++Fetch;
    const bool Fetching = Request.Code == CMD_GET_CONSENT_IMAGE_INFO || Request.Code == CMD_GET_CONSENT_IMAGE_CHUNK;
    const uint32_t Room = Fetching ? EngineCoreManagementReplySize(Request.Code) : 0;
    if (Room != 0 && Fetch != 0 && ReplyFailsHeaderCheck(Request, Room) && !Damaged) {
      Damaged = true;
      if (P.Ui.Images().size() >= Fetch) {
        Problems.push_back("image " + std::to_string(Fetch) +
                           " was drawn although a reply of its fetch failed its "
                           "header check");
      }
    }
  }
  const bool Faithful = !Overridden && P.Ui.DrawStatus == EFI_SUCCESS && P.Ui.ResolutionStatus == EFI_SUCCESS;
  // The i-th image fetched is the i-th drawn: any failure ends the display.
  const std::vector<const sim::EngineRequest *> Infos = P.Engine.RequestsNamed("GetConsentImageInfo");
  const std::vector<sim::DrawnImage> &Drawn = P.Ui.Images();
  if (Drawn.size() > Infos.size()) Problems.push_back("more images drawn than fetched");
  for (size_t Index = 0; Faithful && Index < Infos.size(); ++Index) {
    const Bytes &Request = Infos[Index]->Request;
    const uint32_t Id = Request.size() >= 20 ? Le32(Request.data() + 16) : 0;
    const ServedImage *Image = nullptr;
    for (const ServedImage &Candidate : Served)
      if (Candidate.Id == Id && Id != 0) Image = &Candidate;
    if (Image == nullptr || !Image->Faithful) break;
    ReferencePicture Expected;
    const bool Decodes = DecodeReference(Image->Image, &Expected);
    const bool Shown = Image->Image.size() <= ScreenImageLimit(P.Ui.ScreenFirst, P.Ui.ScreenSecond);
    const std::string Which = "image " + std::to_string(Index + 1) + " (id " + std::to_string(Id) + ")";
    if (!Decodes || !Shown) {
      if (Index < Drawn.size()) {
        Problems.push_back(Which + " was drawn although it " +
                           (Decodes ? "is larger than the screen can show" : "does not decode"));
      }
      if (Index + 1 < Infos.size()) Problems.push_back("the display went on after " + Which + " was refused");
      break;
    }
    if (Index >= Drawn.size()) {
      Problems.push_back(Which + " decodes but was not drawn");
      break;
    }
    if (Drawn[Index].Width != Expected.Width || Drawn[Index].Height != Expected.Height ||
        Drawn[Index].Pixels != Expected.Pixels) {
      Problems.push_back(Which + " was drawn with other pixels than its reference decoding");
    }
  }
  return Finish(P, std::move(Problems));
}

}  // namespace fuzz
