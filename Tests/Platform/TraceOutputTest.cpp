// SPDX-License-Identifier: BSD-2-Clause-Patent
// Trace output: every post code also goes to the platform trace window as one SyS-T string
// message, when the trace control byte allows it.
#include <cstring>
#include <ostream>

#include "PlatformFixture.h"
#include "SysTDecoder.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint8_t TRACING_ON = 0x05;

uint64_t LittleEndian(const std::string &Text, size_t At, size_t Width) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Width; I++) Value |= static_cast<uint64_t>(static_cast<uint8_t>(Text[At + I])) << (8 * I);
  return Value;
}

// What the window must receive for one string message: header, GUID, length, the text in
// 8-byte pieces and then 4, 2 and 1 bytes, the closing write.
std::vector<sim::TraceWrite> ExpectedWrites(const std::string &Text) {
  std::vector<sim::TraceWrite> W = {{0x10, 4, 0x01FF0242},
                                    {0x00, 8, 0x4D62B86890DADB68ULL},  // GUID bytes 0-7: 68 DB DA 90 68 B8 62 4D
                                    {0x00, 8, 0x39A04DB6B3097FA0ULL},  // bytes 8-15: A0 7F 09 B3 B6 4D A0 39
                                    {0x00, 2, Text.size()}};
  size_t At = 0;
  for (; Text.size() - At >= 8; At += 8) W.push_back({0x00, 8, LittleEndian(Text, At, 8)});
  for (size_t Width : {4, 2, 1}) {
    if (Text.size() - At >= Width) {
      W.push_back({0x00, static_cast<uint8_t>(Width), LittleEndian(Text, At, Width)});
      At += Width;
    }
  }
  W.push_back({0x30, 4, 0});
  return W;
}

MATCHER(SameWrite, "") {
  const sim::TraceWrite &A = std::get<0>(arg), &B = std::get<1>(arg);
  return A.Offset == B.Offset && A.Width == B.Width && A.Value == B.Value;
}

std::vector<std::string> Widths(const std::vector<sim::TraceWrite> &Writes) {
  std::vector<std::string> Out;
  for (const sim::TraceWrite &W : Writes) Out.push_back(std::to_string(W.Offset) + ":" + std::to_string(W.Width));
  return Out;
}

class TraceOutputTest : public PlatformTest {
 protected:
  void SetUp() override { P.Bus.SetTraceControl(TRACING_ON); }
};

TEST_F(TraceOutputTest, PostCodeIsSentAsOneSysTStringMessage) {
  EXPECT_EQ(PostCode(0x0E07), 0x0E07u);
  const std::string Text = "POSTCODE = <00000E07>\n";
  ASSERT_EQ(Text.size(), 22u);
  EXPECT_THAT(P.Bus.TraceWrites(), ::testing::Pointwise(SameWrite(), ExpectedWrites(Text)));
  // 22 bytes: two u64, one u32, one u16 between the length and the close.
  EXPECT_THAT(Widths(P.Bus.TraceWrites()),
              ElementsAre("16:4", "0:8", "0:8", "0:2", "0:8", "0:8", "0:4", "0:2", "48:4"));

  const auto Messages = syst::Decode(P.Bus.TraceWrites());
  ASSERT_EQ(Messages.size(), 1u);
  const syst::Message &M = Messages[0];
  EXPECT_EQ(M.Header.Type(), 2);
  EXPECT_EQ(M.Header.Severity(), 4);
  EXPECT_TRUE(M.Header.LengthPresent());
  EXPECT_TRUE(M.Header.GuidPresent());
  EXPECT_FALSE(M.Header.Location() || M.Header.Checksum() || M.Header.Timestamp());
  EXPECT_EQ(M.Header.Subtype(), 1);
  ASSERT_TRUE(M.Guid.has_value());
  EXPECT_TRUE(*M.Guid == gManageabilityBootDxeFileGuid);
  EXPECT_EQ(M.Length, 22);
  EXPECT_EQ(M.Payload, Text);
  EXPECT_TRUE(M.Closed);
  EXPECT_THAT(M.Problems, IsEmpty());
  EXPECT_EQ(syst::Render(M),
            "SyS-T string sev=4 subtype=1 guid={90DADB68-B868-4D62-A07F-09B3B64DA039} len=22 "
            "\"POSTCODE = <00000E07>\\n\"");
}

TEST_F(TraceOutputTest, WideValueIsTracedInFullWhileThePortGetsItsLowHalf) {
  PostCode(0x12345678);
  EXPECT_THAT(P.Bus.PostCodes(), ElementsAre(0x5678));
  EXPECT_THAT(syst::Strings(P.Bus.TraceWrites()), ElementsAre("POSTCODE = <12345678>\n"));
  PostCode(0xABCDEF01);  // hexadecimal digits in upper case
  EXPECT_THAT(syst::Strings(P.Bus.TraceWrites()), ElementsAre("POSTCODE = <12345678>\n", "POSTCODE = <ABCDEF01>\n"));
}

TEST_F(TraceOutputTest, LongTextIsCutAt255Characters) {
  std::string Long;
  for (int I = 0; I < 300; I++) Long += static_cast<char>('!' + I % 90);
  TraceString("%a", Long.c_str());
  const std::string Sent = Long.substr(0, 255);
  EXPECT_THAT(P.Bus.TraceWrites(), ::testing::Pointwise(SameWrite(), ExpectedWrites(Sent)));
  const auto Messages = syst::Decode(P.Bus.TraceWrites());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Length, 255);
  EXPECT_EQ(Messages[0].Payload, Sent);
}

TEST_F(TraceOutputTest, EmptyTextSendsNothingAndCreatesNoHandle) {
  TraceString("%a", "");
  EXPECT_THAT(P.Bus.TraceWrites(), IsEmpty());
  EXPECT_EQ(P.Pool.AllocationCount(), 0u);
}

struct ControlCase {
  uint8_t Control;
  bool On;
};
void PrintTo(const ControlCase &C, std::ostream *Os) { *Os << "0x" << std::hex << unsigned(C.Control); }

class TraceControlTest : public PlatformTest, public ::testing::WithParamInterface<ControlCase> {};

// On only when the byte is not 0xFF and has bits 0 and 2 set; it is read at every line.
TEST_P(TraceControlTest, ControlByteSwitchesTracing) {
  P.Bus.SetTraceControl(GetParam().Control);
  PostCode(0x0E07);
  EXPECT_EQ(syst::Strings(P.Bus.TraceWrites()).size(), GetParam().On ? 1u : 0u);
  EXPECT_THAT(P.Bus.PostCodes(), ElementsAre(0x0E07));  // the port is written either way
  P.Bus.SetTraceControl(GetParam().On ? 0xFF : TRACING_ON);
  PostCode(0x0E27);
  EXPECT_THAT(syst::Strings(P.Bus.TraceWrites()),
              ElementsAre(GetParam().On ? "POSTCODE = <00000E07>\n" : "POSTCODE = <00000E27>\n"));
}

INSTANTIATE_TEST_SUITE_P(Bytes, TraceControlTest,
                         ::testing::Values(ControlCase{0x05, true}, ControlCase{0x07, true}, ControlCase{0xFD, true},
                                           ControlCase{0x01, false}, ControlCase{0x04, false}, ControlCase{0x03, false},
                                           ControlCase{0xFF, false}));

// Without pool for the operations table a static one serves, and tracing works.
TEST_F(TraceOutputTest, OperationsTableFromStaticStorageWhenPoolIsExhausted) {
  P.Pool.FailNth(1);
  PostCode(0x0E07);
  EXPECT_THAT(P.Bus.TraceWrites(), ::testing::Pointwise(SameWrite(), ExpectedWrites("POSTCODE = <00000E07>\n")));
  EXPECT_EQ(P.Pool.AllocationCount(), 2u);
  EXPECT_EQ(P.Pool.LiveAllocations(), 1u);  // the handle, kept for the boot
}

// Without pool for the handle tracing stays off for the rest of the boot and the allocation
// is not tried again; the next boot starts afresh.
TEST_F(TraceOutputTest, NoHandleSwitchesTracingOffForTheBoot) {
  P.Pool.FailNth(2);
  PostCode(0x0E07);
  PostCode(0x0E27);
  EXPECT_THAT(P.Bus.TraceWrites(), IsEmpty());
  EXPECT_THAT(P.Bus.PostCodes(), ElementsAre(0x0E07, 0x0E27));
  EXPECT_EQ(P.Pool.AllocationCount(), 2u);
  EXPECT_EQ(P.Pool.LiveAllocations(), 0u);  // the unused operations table went back

  P.Boot();
  PostCode(0x0E07);
  EXPECT_THAT(syst::Strings(P.Bus.TraceWrites()), ElementsAre("POSTCODE = <00000E07>\n"));
}

TEST_F(TraceOutputTest, HandleIsCreatedOnceForTheBoot) {
  PostCode(0x0E07);
  PostCode(0x0E27);
  EXPECT_EQ(P.Pool.AllocationCount(), 2u);
  EXPECT_EQ(syst::Strings(P.Bus.TraceWrites()).size(), 2u);
}

// The write program's other item widths, and an unknown operation that writes nothing.
TEST_F(TraceOutputTest, WriteProgramItemWidths) {
  TraceHandle *Handle = GetTraceHandle();
  ASSERT_NE(Handle, nullptr);
  const uint8_t Record[] = {0x11, 0x22, 0x33, 0x44, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8};
  const uint8_t Program[] = {1,    4, 3, 0,  // three bytes from offset 4
                             4,    0, 1, 0,  // one u32 from offset 0
                             0x42, 0, 9, 0,  // unknown: nothing
                             8,    7, 1, 0,  // one u64 from offset 7
                             0xFF, 0, 0, 0};
  RunWriteProgram(Handle, Program, Record);
  EXPECT_THAT(P.Bus.TraceWrites(),
              ::testing::Pointwise(SameWrite(), std::vector<sim::TraceWrite>{{0x10, 4, 0x44332211},
                                                                             {0x00, 1, 0xA1},
                                                                             {0x00, 1, 0xA2},
                                                                             {0x00, 1, 0xA3},
                                                                             {0x00, 4, 0x44332211},
                                                                             {0x00, 8, 0xB8B7B6B5B4B3B2B1ULL},
                                                                             {0x30, 4, 0}}));
}

}  // namespace
