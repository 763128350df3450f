// SPDX-License-Identifier: BSD-2-Clause-Patent
// The consent image: the RLE4 decoder, which writes the bottom-up rows straight into screen
// order and sets every pixel itself (zero where a refused stream did not reach), and the fetch
// from the engine in chunks, with the hostile replies and sizes that must
// be refused and every allocation's failure.
#include <random>

#include "ConsentImages.h"
#include "RequestsFixture.h"

namespace {

using consent::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// This value fills the whole buffer, not just the guard, so a pixel the decoder skips keeps it and
// fails the comparison with the expected colours.
constexpr uint32_t SENTINEL = 0x5A5A5A5A;
constexpr size_t GUARD_PIXELS = 300;  // more than any run, so an overshoot past the end shows

// Lays the sixteen colours out as the 64 bytes in which a bitmap file holds them, four bytes per
// entry, because the decoder takes the table as raw bytes.
Bytes TableBytes(const consent::Colours &Table = consent::TestColours()) {
  Bytes B(64);
  for (uint32_t Index = 0; Index < 16; ++Index) consent::Put32(B, 4 * Index, Table[Index]);
  return B;
}

struct Decoded {
  EFI_STATUS Status;
  std::vector<uint32_t> Pixels;  // Width x Height, as the decoder left them (top row first)
  bool GuardIntact;
};

// Decodes into a buffer of sentinel pixels, Width x Height and a guard behind, so that a pixel
// the decoder leaves unset shows as well as one written past the end; the data sits in a buffer
// of exactly its length, so that a read past it is caught by the sanitizer.
Decoded Decode(uint32_t Width, uint32_t Height, const Bytes &Rle,
               const consent::Colours &Table = consent::TestColours()) {
  const size_t Total = static_cast<size_t>(Width) * Height;
  std::vector<uint32_t> Buffer(Total + GUARD_PIXELS, SENTINEL);
  const Bytes Colours = TableBytes(Table);
  // An empty stream still gets one byte, so that the pointer is to a real element while the length
  // handed over stays 0.
  std::unique_ptr<uint8_t[]> Data(new uint8_t[Rle.size() + (Rle.empty() ? 1 : 0)]);
  std::copy(Rle.begin(), Rle.end(), Data.get());
  const EFI_STATUS Status =
      DecodeRle4Rows(Buffer.data(), Data.get(), static_cast<UINT32>(Rle.size()), Width, Height, Colours.data());
  // The guard has to be looked at before the resize below cuts it off.
  const bool Intact = std::all_of(Buffer.begin() + Total, Buffer.end(), [](uint32_t V) { return V == SENTINEL; });
  Buffer.resize(Total);
  return {Status, Buffer, Intact};
}

// ---- DecodeRle4Rows ---------------------------------------------------------------------------

struct DecodeCase {
  const char *Name;
  uint32_t Width, Height;
  // Pairs of a count and a byte holding two colour indexes, high half first, which alternate over
  // the run. A count of 0 starts an escape: 0, 0 ends the row and 0, 1 ends the bitmap.
  Bytes Rle;
  EFI_STATUS Status;
  // Left empty for refused streams, whose pixels are not compared.
  std::vector<uint8_t> Indexes;  // on success: the buffer as colour indexes, top row first
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const DecodeCase &C, std::ostream *Os) { *Os << C.Name; }

class Rle4Decode : public RequestsTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Rle4Decode, DecodesTheSubsetAndRefusesTheRest) {
  const DecodeCase &C = GetParam();
  const Decoded D = Decode(C.Width, C.Height, C.Rle);
  EXPECT_EQ(D.Status, C.Status);
  EXPECT_TRUE(D.GuardIntact) << "written past Width x Height";
  if (C.Status == EFI_SUCCESS) {
    const consent::Colours Table = consent::TestColours();
    std::vector<uint32_t> Expected;
    for (uint8_t Index : C.Indexes) Expected.push_back(Table[Index]);
    EXPECT_THAT(D.Pixels, ElementsAreArray(Expected));
  } else {
    // The runs before the refused pair, and zero over the rest: no pixel keeps what was there.
    std::string Error;
    EXPECT_EQ(D.Pixels, consent::ReferencePixels(consent::MakeBmp(C.Width, C.Height, C.Rle), Error));
    EXPECT_FALSE(Error.empty());
  }
}

// Three rows of 600 pixels, each made of runs of 255, 255 and 90. The first run's high index is
// the number of the data row (0x01, 0x11, 0x21), so rows that are swapped or overwritten by a
// neighbour can be told apart.
Bytes LongRows() {
  Bytes Rle;
  for (uint8_t Row = 0; Row < 3; ++Row) {
    Rle.insert(Rle.end(), {255, static_cast<uint8_t>(0x10 * Row + 1), 255, 0x77, 90, 0x9A, 0, 0});
  }
  return Rle;
}
std::vector<uint8_t> LongRowIndexes() {
  std::vector<uint8_t> Indexes;
  // Counts 2, 1, 0, since the last data row is the top one on the screen. The test comes before
  // the decrement, so the body never sees the wrapped value of the unsigned counter.
  for (uint8_t Row = 3; Row-- > 0;) {
    // Every run starts again with its high index: 255 is odd, so this one both starts and ends
    // with the row number, and the run of 90 below starts with 9.
    for (int I = 0; I < 255; ++I) Indexes.push_back(I % 2 == 0 ? Row : 1);
    for (int I = 0; I < 255; ++I) Indexes.push_back(7);
    for (int I = 0; I < 90; ++I) Indexes.push_back(I % 2 == 0 ? 9 : 10);
  }
  return Indexes;
}

INSTANTIATE_TEST_SUITE_P(
    Consent, Rle4Decode,
    ::testing::Values(
        DecodeCase{"OneRowEndingWithEndOfLine", 2, 1, {2, 0x12, 0, 0}, EFI_SUCCESS, {1, 2}},
        DecodeCase{"OneRowEndingWithEndOfBitmapOnly", 2, 1, {2, 0x12, 0, 1}, EFI_ABORTED, {}},
        DecodeCase{"RunOfFiveAlternates", 5, 1, {5, 0x12, 0, 0}, EFI_SUCCESS, {1, 2, 1, 2, 1}},
        DecodeCase{"RunsFillARowInOrder", 7, 1, {3, 0x34, 4, 0x56, 0, 0}, EFI_SUCCESS, {3, 4, 3, 5, 6, 5, 6}},
        DecodeCase{"FirstDataRowIsTheBottomRow",
                   3,
                   2,
                   {3, 0xAB, 0, 0, 1, 0xC0, 2, 0xDE, 0, 0},
                   EFI_SUCCESS,
                   {12, 13, 14, 10, 11, 10}},
        DecodeCase{"ShortRow", 5, 1, {3, 0x12, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"ShortFirstOfTwoRows", 2, 2, {1, 0x12, 0, 0, 2, 0x12, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"RunPastWidth", 5, 1, {6, 0x12, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"SecondRunPastWidth", 5, 1, {3, 0x12, 3, 0x12, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"LongRunPastTheLastRow", 4, 1, {255, 0x12, 0, 0}, EFI_ABORTED, {}},
        // Refusals after runs whose blocks were stored ahead of the decoding position: zero
        // from there to the row's end and over the rows not reached.
        DecodeCase{"DeltaAfterAShortRun", 40, 3, {40, 0x11, 0, 0, 3, 0x12, 0, 2, 1, 1}, EFI_ABORTED, {}},
        DecodeCase{"EndOfLineAfterAShortRun", 40, 2, {3, 0x12, 0, 0, 40, 0x33, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"DataEndsAfterALongRun", 300, 2, {255, 0x45, 20, 0x67}, EFI_ABORTED, {}},
        DecodeCase{
            "EndOfBitmapInTheLastRowIsSkipped", 2, 2, {2, 0x11, 0, 0, 0, 1, 2, 0x22, 0, 0}, EFI_SUCCESS, {2, 2, 1, 1}},
        DecodeCase{"EndOfBitmapBeforeTheLastRow", 2, 2, {2, 0x11, 0, 1, 0, 0, 2, 0x22, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"DeltaMode", 4, 2, {0, 2, 1, 1, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"AbsoluteMode", 4, 1, {0, 4, 0x12, 0x34, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"DataEndsInsideTheRow", 4, 1, {2, 0x12}, EFI_ABORTED, {}},
        DecodeCase{"HalfAPairAtTheEnd", 2, 1, {2, 0x12, 0}, EFI_ABORTED, {}},
        DecodeCase{"DataEndsBeforeTheLastRow", 2, 2, {2, 0x12, 0, 0}, EFI_ABORTED, {}},
        DecodeCase{"NoData", 2, 1, {}, EFI_ABORTED, {}},
        DecodeCase{"BytesAfterTheLastRowAreNotRead", 2, 1, {2, 0x12, 0, 0, 0, 5, 9}, EFI_SUCCESS, {1, 2}},
        DecodeCase{"HeightZeroReadsNothing", 5, 0, {}, EFI_SUCCESS, {}},
        DecodeCase{"WidthZeroRows", 0, 2, {0, 0, 0, 0}, EFI_SUCCESS, {}},
        // Runs whose last block would pass the row's end: into the row decoded before, and
        // for the top row's data, past the buffer.
        DecodeCase{"LongRunsEndingNearTheRowEnds", 600, 3, LongRows(), EFI_SUCCESS, LongRowIndexes()},
        DecodeCase{"ShortRunsEndingNearTheRowEnds",
                   11,
                   3,
                   {3, 0x12, 5, 0x34, 3, 0x56, 0, 0, 9, 0x78, 2, 0x9A, 0, 0, 1, 0xB0, 10, 0xCD, 0, 0},
                   EFI_SUCCESS,
                   {11, 12, 13, 12, 13, 12, 13, 12, 13, 12, 13,  //
                    7,  8,  7,  8,  7,  8,  7,  8,  7,  9,  10,  //
                    1,  2,  1,  3,  4,  3,  4,  3,  5,  6,  5}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Each call has one null pointer and is otherwise a valid row of two pixels, so the status can
// come only from that pointer.
TEST_F(RequestsTest, DecoderRefusesNullPointers) {
  UINT32 Pixels[2];
  const UINT8 Data[4] = {2, 0x12, 0, 0};
  const Bytes Table = TableBytes();
  EXPECT_EQ(DecodeRle4Rows(nullptr, Data, 4, 2, 1, Table.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeRle4Rows(Pixels, nullptr, 4, 2, 1, Table.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeRle4Rows(Pixels, Data, 4, 2, 1, nullptr), EFI_INVALID_PARAMETER);
}

// Random RLE4 streams of odd and even widths and heights: runs that split every row in many
// ways, and, in the hostile ones, runs crossing the row's end, short rows, deltas, absolute
// runs, ends of bitmap and data cut short. The decoder must give the reference's pixels, or
// refuse what the reference refuses with the reference's runs up to there and zero over the
// rest, and never write past the buffer.
Bytes RandomRle(uint32_t Width, uint32_t Height, bool Hostile, std::mt19937 &Random) {
  Bytes Rle;
  for (uint32_t Row = 0; Row < Height; ++Row) {
    // Counts only the pixels of the well-formed runs. The hostile pieces below leave it alone, so
    // the row is still filled after them and the decoder meets more data behind the fault.
    uint32_t X = 0;
    while (X < Width) {
      // The flag is tested first, so well-formed streams draw no random number here.
      if (Hostile && Random() % 24 == 0) {
        switch (Random() % 6) {
          case 0: {
            // One to eight pixels more than the row has left: with width 5 and X at 3, a count of
            // 3 to 10. In wide rows the cap of 255 can make the run fit, but as X does not move,
            // the runs that follow then add up to more than the width.
            const uint32_t Beyond = std::min<uint32_t>(255, Width - X + 1 + Random() % 8);
            Rle.insert(Rle.end(), {static_cast<uint8_t>(Beyond), 0x5A});
            break;
          }
          // An end of line while X is still below the width, which normally leaves the row short.
          case 1: Rle.insert(Rle.end(), {0, 0}); break;
          case 2:
            // The delta escape, with a step of 0 to 3 pixels across and 0 or 1 rows.
            Rle.insert(Rle.end(), {0, 2, static_cast<uint8_t>(Random() % 4), static_cast<uint8_t>(Random() % 2)});
            break;
          // Absolute mode with 3 to 8 literal indexes; the four bytes behind the count are enough
          // for eight.
          case 3: Rle.insert(Rle.end(), {0, static_cast<uint8_t>(3 + Random() % 6), 0x12, 0x34, 0x56, 0x78}); break;
          // Not a fault in every place: in the last data row an end of bitmap is skipped, so a
          // hostile stream can still be a valid one.
          case 4: Rle.insert(Rle.end(), {0, 1}); break;
          // Cuts the stream at any length from nothing to all of it. The added 1 also keeps the
          // divisor from being zero while the stream is empty.
          default: Rle.resize(Random() % (Rle.size() + 1)); return Rle;
        }
      }
      // A run's count is one byte, so a wider rest of the row takes several runs.
      const uint32_t Room = std::min<uint32_t>(255, Width - X);
      const uint32_t Pick = Random() % 4;
      // A quarter of the runs take all the room, a quarter any length within it, and half are
      // short, up to 9 pixels. With 20 pixels left that is 20, 1 to 20, or 1 to 9. The count is at
      // least 1 and at most the room, so the loop ends with X exactly at the width.
      const uint32_t Count = Pick == 0 ? Room : 1 + Random() % (Pick == 1 ? Room : std::min<uint32_t>(Room, 9));
      Rle.push_back(static_cast<uint8_t>(Count));
      Rle.push_back(static_cast<uint8_t>(Random()));
      X += Count;
    }
    // The end of bitmap goes before the last end of line, where the decoder has to step over it.
    // Behind it, it would be among the bytes that are not read.
    if (Row + 1 == Height && Random() % 2 == 0) Rle.insert(Rle.end(), {0, 1});
    Rle.insert(Rle.end(), {0, 0});
  }
  return Rle;
}

TEST_F(RequestsTest, DecoderMatchesTheReferenceOnRandomStreams) {
  std::mt19937 Random(20240611);
  size_t Refused = 0;
  for (const bool Hostile : {false, true}) {
    for (uint32_t Width : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 255u, 256u, 257u, 600u}) {
      for (uint32_t Height : {1u, 2u, 3u, 4u, 7u}) {
        for (int Stream = 0; Stream < (Hostile ? 6 : 1); ++Stream) {
          const Bytes Bmp = consent::MakeBmp(Width, Height, RandomRle(Width, Height, Hostile, Random));
          std::string Error;
          const std::vector<uint32_t> Expected = consent::ReferenceDecode(Bmp, Error);
          const Decoded D = Decode(Width, Height, Bytes(Bmp.begin() + 118, Bmp.end()));
          EXPECT_TRUE(D.GuardIntact) << Width << "x" << Height;
          if (!Error.empty()) {
            ++Refused;
            EXPECT_EQ(D.Status, EFI_ABORTED) << Width << "x" << Height << ": " << Error;
            EXPECT_EQ(D.Pixels, consent::ReferencePixels(Bmp, Error))
                << Width << "x" << Height << ": zero where refused";
            continue;
          }
          ASSERT_EQ(D.Status, EFI_SUCCESS) << Width << "x" << Height;
          ASSERT_EQ(D.Pixels, Expected) << Width << "x" << Height;
        }
      }
    }
  }
  EXPECT_GT(Refused, 100u) << "the hostile streams reach the refusals";
}

TEST_F(RequestsTest, DecoderMatchesTheReferenceOnTheRealPictures) {
  for (const char *Name : {"consent_1024x768_rle4.bmp", "consent_1920x1080_rle4.bmp"}) {
    const Bytes Bmp = sim::Engine::LoadBmp(std::string(MB_SHARED_DATA_DIR) + "/" + Name);
    // Bytes 18 and 22 are the width and height fields of the bitmap header.
    const uint32_t Width = consent::Get32(Bmp, 18), Height = consent::Get32(Bmp, 22);
    consent::Colours Table;
    // These pictures bring their own colours, so the table is read from the file at byte 54
    // instead of using the test colours.
    for (uint32_t Index = 0; Index < 16; ++Index) Table[Index] = consent::Get32(Bmp, 54 + 4 * Index);
    const Decoded D = Decode(Width, Height, Bytes(Bmp.begin() + 118, Bmp.end()), Table);
    ASSERT_EQ(D.Status, EFI_SUCCESS) << Name;
    EXPECT_TRUE(D.GuardIntact) << Name;
    EXPECT_TRUE(D.Pixels == consent::ReferenceDecode(Bmp)) << Name;
  }
}

// ---- FetchConsentImage ------------------------------------------------------------------------

class Fetch : public RequestsTest {
 protected:
  static constexpr uint32_t ID = 7;

  // After a refusal the sizes stay 0 and the pixels empty, so tests assert the status before they
  // compare the rest.
  struct Fetched {
    EFI_STATUS Status;
    uint32_t Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
  };
  Fetched Run(uint16_t First = 1024, uint16_t Second = 768, uint32_t Id = ID) {
    // A value that no image in these tests has as a side, so an output left unset on success
    // shows.
    UINT32 Width = 0xEEEE, Height = 0xEEEE;
    UINT32 *Pixels = nullptr;
    Fetched F{FetchConsentImage(First, Second, Id, &Width, &Height, &Pixels), 0, 0, {}};
    if (F.Status == EFI_SUCCESS) {
      F.Width = Width;
      F.Height = Height;
      F.Pixels.assign(Pixels, Pixels + static_cast<size_t>(Width) * Height);
      // On success the pixel buffer belongs to the caller; the copy above is taken before it is
      // released.
      FreePool(Pixels);
    } else {
      // After any failure the caller must not be left holding a pointer to a buffer.
      EXPECT_EQ(Pixels, nullptr);
    }
    return F;
  }
  // The chunk requests alone, in the order sent: the prefix test drops the GetConsentImageInfo
  // call. The timeline keeps growing, so a test that runs twice has to clear it before counting.
  std::vector<std::string> Chunks() const {
    std::vector<std::string> Calls;
    for (const std::string &Call : Story({sim::EventKind::Management}))
      if (Call.rfind("GetConsentImageChunk", 0) == 0) Calls.push_back(Call);
    return Calls;
  }
};

TEST_F(Fetch, FetchesAndDecodesTopRowFirst) {
  // Both sides are odd and differ, so swapped sizes would show. The file must stay within 1024
  // bytes, as one chunk is expected to carry all of it.
  const Bytes Bmp = consent::MakePictureBmp(13, 7, 3);
  P.Engine.SetImage(ID, Bmp);
  const Fetched F = Run(640, 480);
  ASSERT_EQ(F.Status, EFI_SUCCESS);
  EXPECT_EQ(F.Width, 13u);
  EXPECT_EQ(F.Height, 7u);
  EXPECT_EQ(F.Pixels, consent::ReferenceDecode(Bmp));
  EXPECT_THAT(Story({sim::EventKind::Management}),
              ElementsAre("GetConsentImageInfo(First=640 Second=480 Id=7)",
                          "GetConsentImageChunk(Id=7 Offset=0 Count=" + std::to_string(Bmp.size()) + ")"));
}

TEST_F(Fetch, ImageTravelsInChunksOfAtMost1024Bytes) {
  Bytes Bmp = consent::MakePictureBmp(40, 10, 1);
  // Makes sure that the resize below only adds bytes and does not cut off rows.
  ASSERT_LT(Bmp.size(), 2500u);
  Bmp.resize(2500, 0);  // bytes behind the last row are fetched, not decoded
  P.Engine.SetImage(ID, Bmp);
  const Fetched F = Run();
  ASSERT_EQ(F.Status, EFI_SUCCESS);
  EXPECT_EQ(F.Pixels, consent::ReferenceDecode(Bmp));
  EXPECT_THAT(Chunks(), ElementsAre("GetConsentImageChunk(Id=7 Offset=0 Count=1024)",
                                    "GetConsentImageChunk(Id=7 Offset=1024 Count=1024)",
                                    "GetConsentImageChunk(Id=7 Offset=2048 Count=452)"));
}

TEST_F(Fetch, ShorterChunksThanAskedAreAppendedWhereTheyBelong) {
  Bytes Bmp = consent::MakePictureBmp(40, 10, 2);
  Bmp.resize(1200, 0);
  P.Engine.SetImage(ID, Bmp);
  // The engine now answers with at most 100 bytes, whatever it is asked for.
  P.Engine.SetImageChunkLength(ID, 100);
  const Fetched F = Run();
  ASSERT_EQ(F.Status, EFI_SUCCESS);
  EXPECT_EQ(F.Pixels, consent::ReferenceDecode(Bmp));
  const std::vector<std::string> Calls = Chunks();
  ASSERT_EQ(Calls.size(), 12u);
  // The next offset moves on by what arrived, not by what was asked. The count is the smaller of
  // 1024 and the rest: 1100 bytes remain at offset 100, so 1024, and at offset 1100 the last 100.
  // That makes 1200 / 100 = 12 calls.
  EXPECT_EQ(Calls[1], "GetConsentImageChunk(Id=7 Offset=100 Count=1024)");
  EXPECT_EQ(Calls[11], "GetConsentImageChunk(Id=7 Offset=1100 Count=100)");
}

TEST_F(Fetch, ImageOf117BytesIsRefusedAfterItWasFetched) {
  Bytes Bmp = consent::MakePictureBmp(4, 2, 0);
  // One byte less than headers and colour table together.
  Bmp.resize(117);
  P.Engine.SetImage(ID, Bmp);
  EXPECT_EQ(Run().Status, EFI_INVALID_PARAMETER);
  EXPECT_THAT(Chunks(), ElementsAre("GetConsentImageChunk(Id=7 Offset=0 Count=117)"));
}

TEST_F(Fetch, SizeZeroIsRefusedBeforeAnythingIsAllocated) {
  P.Engine.SetImage(ID, consent::MakePictureBmp(4, 2, 0));
  P.Engine.SetImageReportedSize(ID, 0);
  // Taken after the engine is set up, so that the difference is due to the fetch alone.
  const uint64_t Allocations = P.Pool.AllocationCount();
  EXPECT_EQ(Run().Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.Pool.AllocationCount(), Allocations);
  EXPECT_THAT(Chunks(), IsEmpty());
}

// The largest image a screen can show: 118 header bytes, 2 bytes a pixel, 2 a row (the larger
// screen value counted as rows) and 2 for the end of the bitmap. A larger reported size is
// refused before anything is allocated or fetched; a size within the bound is fetched.
struct ScreenBoundCase {
  const char *Name;
  uint16_t First, Second;
  uint32_t Size;
  bool Fetched;
};

class ScreenBound : public Fetch, public ::testing::WithParamInterface<ScreenBoundCase> {};

TEST_P(ScreenBound, RefusesWhatTheScreenCannotShow) {
  const ScreenBoundCase &C = GetParam();
  P.Engine.SetImage(ID, consent::MakePictureBmp(4, 2, 0));
  P.Engine.SetImageReportedSize(ID, C.Size);
  // A first chunk of no bytes ends a fetch that gets that far at once.
  P.Engine.SetImageChunkLength(ID, 0);
  const uint64_t Allocations = P.Pool.AllocationCount();
  const EFI_STATUS Status = Run(C.First, C.Second).Status;
  // An accepted size shows as one chunk request followed by the abort for its empty reply; a
  // refused one has another status, no request and no allocation.
  if (C.Fetched) {
    EXPECT_EQ(Status, EFI_ABORTED);
    EXPECT_EQ(Chunks().size(), 1u);
  } else {
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    EXPECT_THAT(Chunks(), IsEmpty());
    EXPECT_EQ(P.Pool.AllocationCount(), Allocations);
  }
}

// For 1024 x 768 the bound is 118 + 1572864 + 2048 + 2 = 1575032 bytes, the same with the values
// swapped. With no screen it is 120, so 121 is refused. For the largest screen values it is over 8
// GiB; worked out in 32 bits it would wrap to 4294836344, below the reported 0xFFFFFFFF, and the
// size would be refused wrongly.
INSTANTIATE_TEST_SUITE_P(
    Consent, ScreenBound,
    ::testing::Values(ScreenBoundCase{"AtTheBound", 1024, 768, 118 + 2 * 1024 * 768 + 2 * 1024 + 2, true},
                      ScreenBoundCase{"OneByteMore", 1024, 768, 118 + 2 * 1024 * 768 + 2 * 1024 + 3, false},
                      ScreenBoundCase{"ValuesSwapped", 768, 1024, 118 + 2 * 1024 * 768 + 2 * 1024 + 3, false},
                      ScreenBoundCase{"EngineReports48MiB", 9285, 1152, 0x3008000, false},
                      ScreenBoundCase{"NoScreen", 0, 0, 121, false},
                      ScreenBoundCase{"LargestScreenValues", 0xFFFF, 0xFFFF, 0xFFFFFFFF, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(Fetch, RefusedInfoOrChunkAborts) {
  EXPECT_EQ(Run().Status, EFI_ABORTED);  // the engine has no image 7
  Bytes Bmp = consent::MakePictureBmp(40, 30, 4);
  Bmp.resize(2500, 0);
  P.Engine.SetImage(ID, Bmp);
  // Lets the first chunk through and fails the second in transport, hence the two requests counted
  // below.
  P.Engine.OverrideNext(CMD_GET_CONSENT_IMAGE_CHUNK, {.TransportStatus = EFI_DEVICE_ERROR}, 1, 1);
  // Leaves the events of the run above out of the count.
  P.Timeline.Clear();
  EXPECT_EQ(Run().Status, EFI_ABORTED);
  EXPECT_EQ(Chunks().size(), 2u);
  // Here the transport works and the engine itself reports an error; the caller gets the same
  // status for both.
  P.Engine.OverrideNext(CMD_GET_CONSENT_IMAGE_CHUNK, {.EngineStatus = 1});
  EXPECT_EQ(Run().Status, EFI_ABORTED);
}

TEST_F(Fetch, NullOutputsAreRefusedBeforeAnythingIsSent) {
  P.Engine.SetImage(ID, consent::MakePictureBmp(4, 2, 0));
  UINT32 Width, Height, *Pixels;
  EXPECT_EQ(FetchConsentImage(1, 2, ID, nullptr, &Height, &Pixels), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FetchConsentImage(1, 2, ID, &Width, nullptr, &Pixels), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FetchConsentImage(1, 2, ID, &Width, &Height, nullptr), EFI_INVALID_PARAMETER);
  // One check after all three calls is enough, since any of them would have left its request in
  // the story.
  EXPECT_THAT(Story({sim::EventKind::Management}), IsEmpty());
}

// Chunk replies that would make no progress or overrun the image: refused at once.
struct HostileChunk {
  const char *Name;
  size_t ImageSize;
  // What the engine returns for a chunk, even where more was asked for or less.
  uint32_t ReplyLength;
  size_t ChunksSent;
};
void PrintTo(const HostileChunk &C, std::ostream *Os) { *Os << C.Name; }

class HostileChunks : public Fetch, public ::testing::WithParamInterface<HostileChunk> {};

TEST_P(HostileChunks, AreRefusedWithoutWritingPastTheImage) {
  const HostileChunk &C = GetParam();
  Bytes Bmp = consent::MakePictureBmp(40, 30, 5);
  // May cut the picture short as well as extend it; the fetch aborts before the content matters.
  Bmp.resize(C.ImageSize, 0);
  P.Engine.SetImage(ID, Bmp);
  P.Engine.SetImageChunkLength(ID, C.ReplyLength);
  EXPECT_EQ(Run().Status, EFI_ABORTED);
  EXPECT_EQ(Chunks().size(), C.ChunksSent);
}

// An empty reply would leave the offset where it is, so asking again could go on for ever. Of 1200
// bytes the first request takes 1024 and the second asks for 176, which a reply of 1024 overruns.
INSTANTIATE_TEST_SUITE_P(Consent, HostileChunks,
                         ::testing::Values(HostileChunk{"EmptyReply", 1500, 0, 1},
                                           HostileChunk{"OneByteMoreThanAsked", 1500, 1025, 1},
                                           HostileChunk{"FarMoreThanAsked", 1500, 0x80000000, 1},
                                           // The first chunk is whole; the short last one is overrun.
                                           HostileChunk{"MoreThanTheLastChunkAsked", 1200, 1024, 2},
                                           HostileChunk{"MoreThanASmallImage", 200, 201, 1}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Sizes whose pixel buffer cannot be held: refused before the pixels are allocated.
struct SizeCase {
  const char *Name;
  uint32_t Width, Height;
};
void PrintTo(const SizeCase &C, std::ostream *Os) { *Os << C.Name; }

class OversizedImages : public Fetch, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OversizedImages, AreRefusedBeforeThePixelsAreAllocated) {
  const SizeCase &C = GetParam();
  Bytes Bmp = consent::MakePictureBmp(4, 2, 0);
  // Only the size fields change. The data is still that of a 4 x 2 picture, so the refusal has to
  // come from the header alone.
  consent::Put32(Bmp, 18, C.Width);
  consent::Put32(Bmp, 22, C.Height);
  P.Engine.SetImage(ID, Bmp);
  const uint64_t Allocations = P.Pool.AllocationCount();
  EXPECT_EQ(Run().Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(P.Pool.AllocationCount(), Allocations + 1) << "only the image bytes are allocated";
}

// In 32 bits 0x10000 squared is 0 and 0x10001 squared is 0x20001; 0x8000 squared still fits, but
// its four bytes a pixel come to 2^32, again 0. Sides of 16385 are refused although their product
// is small. A negative height, the bitmap format's mark for top-down rows, counts here as a huge
// unsigned one.
INSTANTIATE_TEST_SUITE_P(
    Consent, OversizedImages,
    ::testing::Values(SizeCase{"ProductWrapsToZero", 0x10000, 0x10000},
                      SizeCase{"ProductWrapsToSmall", 0x10001, 0x10001}, SizeCase{"BytesWrapToZero", 0x8000, 0x8000},
                      SizeCase{"WidthBeyondTheBound", 16385, 1}, SizeCase{"HeightBeyondTheBound", 1, 16385},
                      SizeCase{"TopDownHeight", 4, 0xFFFFFFFE}, SizeCase{"AllOnes", 0xFFFFFFFF, 0xFFFFFFFF}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// 16384 is the longest side taken. It is far wider than the 1024 x 768 screen passed in: the
// screen limits the bytes of the file, not the picture's sides.
TEST_F(Fetch, ImageAtTheBoundIsAccepted) {
  const Bytes Bmp = consent::MakePictureBmp(16384, 2, 6);
  P.Engine.SetImage(ID, Bmp);
  const Fetched F = Run();
  ASSERT_EQ(F.Status, EFI_SUCCESS);
  EXPECT_EQ(F.Pixels, consent::ReferenceDecode(Bmp));
}

// Each allocation failing in turn: the image bytes, the pixels, the scratch row.
struct AllocationCase {
  const char *Name;
  // Which allocation fails, counted from 1 in the order the fetch makes them.
  uint64_t Failing;
  EFI_STATUS Status;
  bool Fetched;
};
void PrintTo(const AllocationCase &C, std::ostream *Os) { *Os << C.Name; }

class AllocationFailure : public Fetch, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(AllocationFailure, ReleasesWhatWasAllocated) {
  const AllocationCase &C = GetParam();
  const Bytes Bmp = consent::MakePictureBmp(300, 20, 7);
  P.Engine.SetImage(ID, Bmp);
  P.Pool.FailNth(C.Failing);
  EXPECT_EQ(Run().Status, C.Status);
  // The size divided by 1024, rounded up: 1025 bytes would take two chunks. If the image bytes
  // cannot be allocated, no chunk is requested.
  EXPECT_EQ(Chunks().size(), C.Fetched ? (Bmp.size() + 1023) / 1024 : 0u);
  // One event in each case, although none, one or two allocations succeed before the failing one.
  EXPECT_EQ(P.Timeline.Of(sim::EventKind::Pool).size(), 1u);
  EXPECT_EQ(P.Pool.LiveAllocations(), 0u);
}

// The scratch row is needed only once the image is fetched and the pixels are allocated, so its
// failure has two buffers to release. It also has a status of its own, unlike the other two.
INSTANTIATE_TEST_SUITE_P(Consent, AllocationFailure,
                         ::testing::Values(AllocationCase{"ImageBytes", 1, EFI_OUT_OF_RESOURCES, false},
                                           AllocationCase{"Pixels", 2, EFI_OUT_OF_RESOURCES, true},
                                           AllocationCase{"ScratchRow", 3, EFI_DEVICE_ERROR, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(Fetch, DecodingFailureGivesTheDecodersStatusAndReleasesBoth) {
  // The first data row is whole, so decoding fails only after pixels have been allocated and a row
  // has been read.
  Bytes Bmp = consent::MakeBmp(4, 2, {4, 0x12, 0, 0, 3, 0x12, 0, 0});  // the second row is short
  P.Engine.SetImage(ID, Bmp);
  EXPECT_EQ(Run().Status, EFI_ABORTED);
  EXPECT_EQ(P.Pool.LiveAllocations(), 0u);
}

}  // namespace
