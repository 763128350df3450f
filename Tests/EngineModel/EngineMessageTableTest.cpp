// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's message table, which the model, the records' decoder, mbsim's report, the scenario
// reader and the fuzz harness all read: every message the driver sends has its row (and no row
// answers a message the driver does not know), and every row is whole: a handler, a gloss, and
// layouts that lie within the message.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Core/EngineCore.h"
#include "EngineDecode.h"

namespace {

struct Rows {
  const EngineMessage *First = nullptr;
  UINT32 Count = 0;
  Rows() { First = EngineCoreMessages(&Count); }
  const EngineMessage *begin() const { return First; }
  const EngineMessage *end() const { return First + Count; }
};

// The codes the driver sends, as its engine header defines them (kernel messages KERNEL_*,
// management commands CMD_*), read from the header itself so that a message added there
// without its row fails here.
std::map<uint32_t, std::string> DriverCodes(EngineMessageKind Kind) {
  std::ifstream In(std::string(MB_SOURCE_DIR) + "/ManageabilityBootPkg/ManageabilityBootDxe/Engine/Engine.h");
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Header = Text.str();
  const std::regex Definition(Kind == EngineMessageKind::Kernel
                                  ? R"(constexpr UINT32 (KERNEL_[A-Z0-9_]+) = (0x[0-9A-F]+);)"
                                  : R"(constexpr UINT32 (CMD_[A-Z0-9_]+) = (0x[0-9A-F]+);)");
  std::map<uint32_t, std::string> Codes;
  for (std::sregex_iterator It(Header.begin(), Header.end(), Definition), End; It != End; ++It) {
    const std::string Name = (*It)[1];
    // The kernel header's masks and bounds are no messages.
    if (Name.rfind("KERNEL_HEADER_", 0) == 0 || Name == "KERNEL_RESULT_LIMIT") continue;
    Codes[static_cast<uint32_t>(std::stoul((*It)[2], nullptr, 16))] = Name;
  }
  return Codes;
}

TEST(EngineMessageTable, HasARowForEveryMessageTheDriverSendsAndNoOther) {
  for (EngineMessageKind Kind : {EngineMessageKind::Kernel, EngineMessageKind::Management}) {
    const std::map<uint32_t, std::string> Driver = DriverCodes(Kind);
    ASSERT_GT(Driver.size(), 5u) << "the driver's engine header was not read";
    std::set<uint32_t> Table;
    for (const EngineMessage &Row : Rows())
      if (Row.Kind == Kind) Table.insert(Row.Code);
    for (const auto &[Code, Name] : Driver) EXPECT_TRUE(Table.count(Code)) << Name << " has no row in the table";
    for (uint32_t Code : Table) EXPECT_TRUE(Driver.count(Code)) << "the driver sends no message " << Code;
  }
}

TEST(EngineMessageTable, EveryRowIsWholeAndItsLayoutsLieWithinTheMessage) {
  std::set<std::string> Names;
  std::set<std::pair<EngineMessageKind, uint32_t>> Codes;
  for (const EngineMessage &Row : Rows()) {
    SCOPED_TRACE(Row.Name);
    EXPECT_TRUE(Names.insert(Row.Name).second) << "a name given twice";
    EXPECT_TRUE(Codes.insert({Row.Kind, Row.Code}).second) << "a code given twice";
    EXPECT_NE(Row.Handler, nullptr);
    ASSERT_NE(Row.Gloss, nullptr);
    EXPECT_GT(std::string(Row.Gloss).size(), 5u);
    const bool Kernel = Row.Kind == EngineMessageKind::Kernel;
    EXPECT_EQ(Kernel ? sim::enginedecode::KernelName(Row.Code) : sim::enginedecode::CommandName(Row.Code), Row.Name);

    // Field offsets count from the message (kernel) or from the payload (management).
    const uint32_t RequestHeader = Kernel ? 0 : 12, ReplyHeader = Kernel ? 0 : 16;
    const uint32_t RequestBytes = Row.RequestBytes != 0 ? Row.RequestBytes : Row.Variable.Base + Row.Variable.MaxCount;
    EXPECT_GE(RequestBytes, Kernel ? 4u : 12u);
    EXPECT_GE(Row.ReplyBytes, Kernel ? 4u : 16u);
    if (Row.RequestBytes == 0) {
      EXPECT_LE(Row.Variable.MinCount, Row.Variable.MaxCount);
      EXPECT_LE(Row.Variable.CountAt + 2u, Row.Variable.Base);
    }
    const auto Within = [](const EngineLayout &Layout, uint32_t Header, uint32_t Bytes) {
      for (uint32_t Index = 0; Index < Layout.Count; ++Index) {
        const EngineField &Field = Layout.Fields[Index];
        SCOPED_TRACE(Field.Name);
        uint32_t Width = 4;
        switch (Field.Form) {
          case EngineFieldForm::Dec8:
          case EngineFieldForm::Dec8UnlessFour:
          case EngineFieldForm::ResultHex: Width = 1; break;
          case EngineFieldForm::Dec16: Width = 2; break;
          case EngineFieldForm::List32: Width = 4 * Field.Size; break;
          case EngineFieldForm::CountedText: Width = Field.Size == 0xFFFF ? 1 : Field.Size; break;
          case EngineFieldForm::Bytes:
          case EngineFieldForm::Text:
          case EngineFieldForm::Secret:
          case EngineFieldForm::AnySet: Width = Field.Size; break;
          default: break;
        }
        EXPECT_LE(Header + Field.Offset + Width, Bytes) << "the field runs beyond the message";
      }
    };
    Within(Row.Request, RequestHeader, RequestBytes);
    Within(Row.Reply, ReplyHeader, Row.ReplyBytes);
  }
}

}  // namespace
