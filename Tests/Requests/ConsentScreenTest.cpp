// SPDX-License-Identifier: BSD-2-Clause-Patent
// The consent display loop: the engine says which image is on screen, the driver draws each
// new one and forwards the keys, until the engine's end id or the answer to an Escape.
#include "ConsentImages.h"
#include "RequestsFixture.h"

namespace {

using consent::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Fixture for display tests that run against the simulated platform P. A test scripts the engine's
// replies and the key reads first, then calls ShowConsentScreen, then checks the recorded calls
// and the images drawn. Scripts have to be in place before the call, because the whole loop runs
// inside it.
class ConsentScreen : public RequestsTest {
 protected:
  // Keeps only the management calls that start with the poll's name, in order, so that image
  // fetches between polls do not disturb the LastId and Key sequence under test.
  std::vector<std::string> Polls() const {
    std::vector<std::string> Calls;
    for (const std::string &Call : Story({sim::EventKind::Management}))
      if (Call.rfind("PollConsentScreen", 0) == 0) Calls.push_back(Call);
    return Calls;
  }
  // The images drawn, checked against the reference decode of the BMPs expected, in order.
  void ExpectDrawn(const std::vector<const Bytes *> &Expected) const {
    const std::vector<sim::DrawnImage> &Drawn = P.Ui.Images();
    // A fatal check, since the loop below indexes Expected by the number of images drawn. It
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(Drawn.size(), Expected.size());
    for (size_t I = 0; I < Drawn.size(); ++I) {
      // 18 and 22 are the byte offsets of width and height in the BMP header.
      EXPECT_EQ(Drawn[I].Width, consent::Get32(*Expected[I], 18)) << "image " << I;
      EXPECT_EQ(Drawn[I].Height, consent::Get32(*Expected[I], 22)) << "image " << I;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole pixel arrays. A BMP that
      // the reference rejects decodes to an empty vector, so it shows up here as a difference.
      EXPECT_TRUE(Drawn[I].Pixels == consent::ReferenceDecode(*Expected[I])) << "image " << I;
    }
  }
  // No key for Reads reads, then Code.
  static std::vector<sim::KeyStep> KeysThen(size_t Reads, uint32_t Code) {
    // Each read takes one step: KeysThen(2, KEY_ESCAPE) answers the first two reads with no key
    // and the third with Escape.
    std::vector<sim::KeyStep> Steps(Reads, sim::KeyStep{0, KEY_NONE});
    Steps.push_back({0, Code});
    return Steps;
  }
};

TEST_F(ConsentScreen, FirstReplyOfOneEndsTheDisplayAtOnce) {
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  EXPECT_THAT(Story(), ElementsAre("PollConsentScreen(LastId=0 Key=0)"));
  EXPECT_TRUE(P.Ui.Images().empty());
}

TEST_F(ConsentScreen, ImageAlreadyOnScreenIsNeitherFetchedNorDrawn) {
  // The first reply equals LastId, which is still 0, so the loop goes straight to the key read;
  // the second reply, 1, ends it.
  P.Engine.SetConsentIds({0, 1});  // 0: what the driver last showed since it was loaded
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  EXPECT_THAT(Story(),
              ElementsAre("PollConsentScreen(LastId=0 Key=0)", "ReadKey()", "PollConsentScreen(LastId=0 Key=0)"));
}

TEST_F(ConsentScreen, EscapeReachesTheEngineItsAnswerIsDrawnThenTheDisplayEnds) {
  const Bytes First = consent::MakePictureBmp(21, 9, 1), Answer = consent::MakePictureBmp(10, 4, 2);
  P.Engine.SetImage(5, First);
  P.Engine.SetImage(6, Answer);
  // A step with a key is held back until a poll carries that key. The engine therefore repeats 5
  // for the two polls with Key=0 and answers 6 to the poll with Key=1. The final step is not
  // reached, because the answer to Escape already ends the display.
  P.Engine.SetConsentSteps({{5}, {6, KEY_ESCAPE}, {1}});
  P.Ui.Keys(KeysThen(2, KEY_ESCAPE));

  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  EXPECT_THAT(Polls(), ElementsAre("PollConsentScreen(LastId=0 Key=0)", "PollConsentScreen(LastId=5 Key=0)",
                                   "PollConsentScreen(LastId=5 Key=0)", "PollConsentScreen(LastId=5 Key=1)"));
  ExpectDrawn({&First, &Answer});
  EXPECT_EQ(P.Ui.ReadKeyCalls(), 3u);  // none after the answer to Escape
  EXPECT_EQ(Story().back(), "DrawImage(10,4)");
}

TEST_F(ConsentScreen, EscapeAnsweredWithTheEndIdDrawsNothingMore) {
  const Bytes First = consent::MakePictureBmp(8, 8, 3);
  P.Engine.SetImage(5, First);
  P.Engine.SetConsentSteps({{5}, {1, KEY_ESCAPE}});
  P.Ui.Keys(KeysThen(0, KEY_ESCAPE));
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  ExpectDrawn({&First});
  EXPECT_THAT(Polls(), ElementsAre("PollConsentScreen(LastId=0 Key=0)", "PollConsentScreen(LastId=5 Key=1)"));
}

TEST_F(ConsentScreen, EveryKeyCodeIsForwardedUnchanged) {
  P.Engine.SetImage(5, consent::MakePictureBmp(4, 4, 0));
  // Five polls have four key reads between them, but only three are scripted. The last poll shows
  // that a read after the end of the script counts as no key.
  P.Engine.SetConsentIds({5, 5, 5, 5, 1});
  P.Ui.Keys({{0, KEY_ENTER}, {0, 77}, {0, KEY_NONE}});
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  EXPECT_THAT(Polls(), ElementsAre("PollConsentScreen(LastId=0 Key=0)", "PollConsentScreen(LastId=5 Key=2)",
                                   "PollConsentScreen(LastId=5 Key=77)", "PollConsentScreen(LastId=5 Key=0)",
                                   "PollConsentScreen(LastId=5 Key=0)"));
  EXPECT_EQ(P.Ui.Images().size(), 1u);
}

TEST_F(ConsentScreen, SequenceOfImagesDrawsEachNewOneOnceWithItsOwnPixels) {
  const std::string Data = std::string(MB_SHARED_DATA_DIR) + "/";
  const Bytes Small = sim::Engine::LoadBmp(Data + "consent_1024x768_rle4.bmp");
  const Bytes Large = sim::Engine::LoadBmp(Data + "consent_1920x1080_rle4.bmp");
  const Bytes Odd = consent::MakePictureBmp(13, 7, 4), Even = consent::MakePictureBmp(30, 6, 5);
  P.Engine.SetImage(11, Small);
  P.Engine.SetImage(12, Odd);
  P.Engine.SetImage(13, Even);
  P.Engine.SetImage(14, Large);
  // Eight polls use seven of these steps. The seventh poll has no key yet, so 12 is repeated; the
  // eighth carries Escape and gets 14, which is drawn as the last image.
  P.Engine.SetConsentSteps({{11}, {11}, {12}, {12}, {13}, {12}, {14, KEY_ESCAPE}, {1}});
  P.Ui.Keys(KeysThen(6, KEY_ESCAPE));

  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  // Odd appears twice because a reply is compared only with the image shown last: 12 is drawn
  // again after 13 has replaced it, while an immediate repeat is skipped.
  ExpectDrawn({&Small, &Odd, &Even, &Odd, &Large});
  EXPECT_EQ(P.Engine.CountOf("GetConsentImageInfo"), 5u);
  EXPECT_EQ(P.Engine.CountOf("PollConsentScreen"), 8u);
  EXPECT_EQ(Polls().back(), "PollConsentScreen(LastId=12 Key=1)");
  // The screen resolution is asked for each image and passed on.
  EXPECT_EQ(Count(sim::EventKind::Ui, "GetScreenResolution()"), 5u);
  // Index 1 is the call right after the first poll. First and Second carry the screen resolution,
  // not a size taken from the image.
  EXPECT_EQ(Story({sim::EventKind::Management})[1], "GetConsentImageInfo(First=1024 Second=768 Id=11)");
}

TEST_F(ConsentScreen, LastShownImageIsRememberedAcrossDisplays) {
  P.Engine.SetImage(5, consent::MakePictureBmp(6, 3, 1));
  P.Engine.SetConsentIds({5, 1});
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  // Drops the first display's calls so that Polls below covers the second display alone.
  P.Timeline.Clear();
  P.Engine.SetConsentIds({5, 1});
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  EXPECT_THAT(Polls(), ElementsAre("PollConsentScreen(LastId=5 Key=0)", "PollConsentScreen(LastId=5 Key=0)"));
  // This one image is from the first display; the second began with LastId=5, got 5 and drew
  // nothing.
  EXPECT_EQ(P.Ui.Images().size(), 1u);
}

// Failures on the way to a drawn image: the display ends with EFI_DEVICE_ERROR, the image
// is not counted as shown and its pixels are released.
struct FailureCase {
  const char *Name;
  // Runs after the image and the replies are set up, so a case can also replace them, as
  // DecodeFails does with image 5.
  void (*Break)(sim::Platform &P);
};
void PrintTo(const FailureCase &C, std::ostream *Os) { *Os << C.Name; }

class ConsentFailure : public ConsentScreen, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsentFailure, EndsTheDisplayWithoutCountingTheImageAsShown) {
  P.Engine.SetImage(5, consent::MakePictureBmp(12, 5, 2));
  P.Engine.SetConsentIds({5, 1});
  GetParam().Break(P);
  EXPECT_EQ(ShowConsentScreen(), EFI_DEVICE_ERROR);
  // No key is read, which places the failure before the loop's first key read.
  EXPECT_EQ(P.Ui.ReadKeyCalls(), 0u);
  EXPECT_EQ(P.Pool.LiveAllocations(), 0u);

  // The next display still reports nothing shown.
  P.Ui.DrawStatus = EFI_SUCCESS;
  // The two UI statuses stay in force until reset, so they are restored by hand along with the
  // engine overrides. Otherwise the second display could fail for the first one's reason.
  P.Ui.ResolutionStatus = EFI_SUCCESS;
  P.Engine.ClearOverrides();
  P.Engine.SetConsentIds({1});
  P.Timeline.Clear();
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  EXPECT_THAT(Polls(), ElementsAre("PollConsentScreen(LastId=0 Key=0)"));
}

INSTANTIATE_TEST_SUITE_P(
    Consent, ConsentFailure,
    ::testing::Values(
        FailureCase{"PollFails",
                    [](sim::Platform &P) {
                      P.Engine.OverrideNext(CMD_POLL_CONSENT_SCREEN, {.TransportStatus = EFI_DEVICE_ERROR});
                    }},
        FailureCase{"PollRefused",
                    [](sim::Platform &P) { P.Engine.OverrideNext(CMD_POLL_CONSENT_SCREEN, {.EngineStatus = 1}); }},
        FailureCase{"ResolutionFails", [](sim::Platform &P) { P.Ui.ResolutionStatus = EFI_DEVICE_ERROR; }},
        FailureCase{"FetchFails",
                    [](sim::Platform &P) { P.Engine.OverrideNext(CMD_GET_CONSENT_IMAGE_INFO, {.EngineStatus = 1}); }},
        FailureCase{"DecodeFails",
                    [](sim::Platform &P) {
                      // A run of three pixels (colours 1, 2, 1) and then an end of row, in a
                      // picture four wide: the row is one pixel short.
                      P.Engine.SetImage(5, consent::MakeBmp(4, 1, {3, 0x12, 0, 0}));
                    }},
        FailureCase{"PixelsNotAllocated", [](sim::Platform &P) { P.Pool.FailNth(2); }},
        FailureCase{"DrawFails", [](sim::Platform &P) { P.Ui.DrawStatus = EFI_DEVICE_ERROR; }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ConsentScreen, FailedKeyReadEndsTheDisplayWithItsStatusAfterTheImageWasShown) {
  P.Engine.SetImage(5, consent::MakePictureBmp(12, 5, 2));
  P.Engine.SetConsentIds({5, 1});
  // The third member makes the read itself fail, which differs from a read that finds no key.
  P.Ui.Keys({{0, 0, true}});
  EXPECT_EQ(ShowConsentScreen(), EFI_DEVICE_ERROR);
  EXPECT_EQ(P.Ui.Images().size(), 1u);
  P.Engine.SetConsentIds({1});
  P.Timeline.Clear();
  EXPECT_EQ(ShowConsentScreen(), EFI_SUCCESS);
  // LastId is 5 here, unlike in the failure cases above: the image counts as shown once drawn,
  // even if the display then ends in an error.
  EXPECT_THAT(Polls(), ElementsAre("PollConsentScreen(LastId=5 Key=0)"));
}

TEST_F(ConsentScreen, WithoutTheBootUiTheLookupFailsAndNothingIsSent) {
  P.Uninstall(gBootUiProtocolGuid);
  // Empties the record before the call, so that the check below sees only what the display itself
  // does.
  P.Timeline.Clear();
  EXPECT_EQ(ShowConsentScreen(), EFI_NOT_FOUND);
  EXPECT_THAT(Story(), IsEmpty());
}

}  // namespace
