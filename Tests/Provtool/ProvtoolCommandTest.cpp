// SPDX-License-Identifier: BSD-2-Clause-Patent
// The provtool binary: exit statuses, files written only whole and never over an existing one
// without --force, and credentials never echoed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SafeFiles.h"
#include "ProvisioningFileBuilder.h"
#include "ProvtoolFixture.h"

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// The outcome of one provtool run; Status is the exit status, or -1 when the process did not exit
// normally, for example when a signal ended it.
struct Result {
  int Status;
  std::string Out;
  std::string Err;
};

// Gives each test a fresh directory of its own, so Names() can show exactly which files a command
// left there.
class ProvtoolCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a mutable
    // string, and Dir is taken from it only after the call.
    std::string Template = (fs::temp_directory_path() / "provtool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string PathOf(const std::string &Name) const { return (Dir / Name).string(); }

  void Write(const std::string &Name, const std::string &Text) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a
    // program started next sees the whole text.
    std::ofstream(PathOf(Name), std::ios::binary) << Text;
  }

  // A file that is missing or cannot be opened reads as an empty string, so tests that depend on
  // content also check a size, a status or the directory listing.
  static std::string Read(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

  // Runs provtool with Arguments (shell words), Input on standard input and Environment
  // assignments before it.
  Result Run(const std::string &Arguments, const std::string &Input = "", const std::string &Environment = "") const {
    // Standard input is always a file, empty by default, so a command that reads it meets end of
    // file instead of waiting on a terminal.
    Write(".stdin", Input);
    // The change of directory lets tests use bare file names, in arguments as in the expected
    // messages. The assignments stand directly before the binary, so they hold for that one
    // process. Arguments is not quoted, because the shell has to split it into words.
    const std::string Command = "cd '" + Dir.string() + "' && " + Environment + " '" PROVTOOL_BINARY "' " + Arguments +
                                " <.stdin >.stdout 2>.stderr";
    const int Raw = std::system(Command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit, hence the test of WIFEXITED first. Both
    // output files must be read before the loop below deletes them.
    Result Out{WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, Read(PathOf(".stdout")), Read(PathOf(".stderr"))};
    // Without this removal the helper files would appear in Names() and break the exact listings
    // the tests expect.
    for (const char *Name : {".stdin", ".stdout", ".stderr"}) fs::remove(PathOf(Name));
    return Out;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> List;
    for (const auto &Entry : fs::directory_iterator(Dir)) List.push_back(Entry.path().filename().string());
    // Directory iteration has no specified order; sorting makes the list comparable with a literal
    // one.
    std::sort(List.begin(), List.end());
    return List;
  }

  fs::path Dir;
};

// The credential comes from SETUP_CREDENTIAL, so a create with this description needs that
// variable in Run's Environment argument.
const char *const GOOD =
    R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}},
                                                                       {"WordSetting": 7}]}]})";

TEST_F(ProvtoolCommandTest, BadDescriptionsExitWithTwoAndWriteNothing) {
  // Each pair holds the text put after the credential and the start of the expected message. The
  // credential is entry 1, so the first added entry is entry 2.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {R"({"Colour": 1})", "record 1, entry 2: unknown entry \"Colour\""},
      {R"({"WordSetting": true})", "record 1, entry 2 (WordSetting): wrong type"},
      {R"({"ByteSetting": 300})",
       "record 1, entry 2 (ByteSetting): value 300 is too large: expected a number 0 to 255"},
      {R"({"FqdnOption1": 2})", "record 1, entry 2 (FqdnOption1): value 2 is not valid: length 1, value 0 or 1"},
      {std::string(4, ' ') +
           [] {
             // Four hashes become entries 2 to 5, and the fourth, entry 5, is the one reported. 64
             // hex digits make the 32 bytes of a SHA-256 digest, so only the count is wrong.
             std::string List;
             for (int I = 0; I < 4; ++I) {
               List += std::string(I ? ", " : "") + R"({"HashToAdd": {"Algorithm": "SHA-256", "Digest": ")" +
                       std::string(64, 'F') + R"(", "Name": "h"}})";
             }
             return List;
           }(),
       "record 1, entry 5 (HashToAdd): more than three hashes"},
      {R"({"HostName": ")" + std::string(60, 'h') + R"("}, {"DomainName": ")" +
           [] {
             // Builds 200 characters with a dot after each 50 letters, which keeps the labels
             // valid. With the host name of 60 the total is 60 + 1 + 200 = 261, over the limit of
             // 255.
             std::string Name;
             for (size_t Index = 0; Index < 200; ++Index) Name.push_back((Index + 1) % 51 == 0 ? '.' : 'd');
             return Name;
           }() +
           "\"}",
       "record 1, entry 3 (DomainName): host name, \".\" and domain name take 261 bytes; the FQDN holds at most 255"},
  };
  for (const auto &[Entries, Message] : Cases) {
    SCOPED_TRACE(Message);
    // The credential is written literally here so that the checks below can prove it stays out of
    // the error text.
    Write("bad.json",
          R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "secret-one"}, )" + Entries + "]}]}");
    const Result Run1 = Run("create bad.json -o setup.bin");
    EXPECT_EQ(Run1.Status, 2);
    EXPECT_THAT(Run1.Err, HasSubstr("provtool: bad.json: " + Message));
    EXPECT_EQ(std::count(Run1.Err.begin(), Run1.Err.end(), '\n'), 1) << "one message";
    EXPECT_THAT(Run1.Err, Not(HasSubstr("secret-one")));
    // Neither setup.bin nor a temporary file may exist after a rejected description.
    EXPECT_EQ(Names(), std::vector<std::string>{"bad.json"});
  }
  // With no credential at all there is no entry to blame, so the message names only the record.
  Write("bad.json", R"({"Format": "2.0", "Records": [{"Entries": [{"WordSetting": 1}]}]})");
  const Result Missing = Run("create bad.json -o setup.bin");
  EXPECT_EQ(Missing.Status, 2);
  EXPECT_THAT(Missing.Err, HasSubstr("record 1: no CurrentCredential"));
  EXPECT_EQ(Names(), std::vector<std::string>{"bad.json"});
}

TEST_F(ProvtoolCommandTest, WritesAWholeFileAndReplacesItOnlyWithForce) {
  Write("good.json", GOOD);
  ASSERT_EQ(Run("create good.json -o setup.bin", "", "SETUP_CREDENTIAL=Engine-Admin1").Status, 0);
  const std::string First = Read(PathOf("setup.bin"));
  // One 512-byte header block and one record slot of a single block: 2 * 512 = 1024.
  EXPECT_EQ(First.size(), 1024u);
  struct stat Info {};
  ASSERT_EQ(stat(PathOf("setup.bin").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u) << "the file holds credentials";

  // Changes WordSetting from 7 to 8 so that the new file must differ from the first; otherwise the
  // comparisons below could not tell a kept file from a replaced one.
  Write("good.json", std::string(GOOD).replace(std::string(GOOD).find("7}"), 1, "8"));
  const Result Again = Run("create good.json -o setup.bin", "", "SETUP_CREDENTIAL=Engine-Admin1");
  EXPECT_EQ(Again.Status, 2);
  EXPECT_THAT(Again.Err, HasSubstr("setup.bin exists; use --force to replace it"));
  EXPECT_EQ(Read(PathOf("setup.bin")), First);

  EXPECT_EQ(Run("create good.json -o setup.bin --force", "", "SETUP_CREDENTIAL=Engine-Admin1").Status, 0);
  EXPECT_NE(Read(PathOf("setup.bin")), First);
  EXPECT_EQ(Names(), (std::vector<std::string>{"good.json", "setup.bin"})) << "no temporary file is left";

  // Status 3 marks output that could not be written, apart from status 2 for a bad description or
  // a refused overwrite.
  const Result NoDirectory = Run("create good.json -o missing/setup.bin", "", "SETUP_CREDENTIAL=Engine-Admin1");
  EXPECT_EQ(NoDirectory.Status, 3);
  EXPECT_THAT(NoDirectory.Err, HasSubstr("cannot write in missing"));
}

// A write that fails (here in a directory without write permission for the temporary file, or
// over a directory) leaves neither the temporary file nor anything else behind.
TEST_F(ProvtoolCommandTest, FailedWriteLeavesNoTemporaryFile) {
  const provtool::Bytes Data(512, 1);
  // A non-empty directory now occupies the target path, and the write must be refused although the
  // target exists only as a directory.
  fs::create_directory(Dir / "setup.bin");
  Write("setup.bin/keep", "x");
  const toolio::WriteOutcome Outcome =
      toolio::WriteFileAtomically(PathOf("setup.bin"), Data.data(), Data.size(), {true, true});
  EXPECT_EQ(Outcome.Result, toolio::WriteResult::Refused);
  EXPECT_THAT(Outcome.Message, HasSubstr("setup.bin is a directory; only a regular file is written or replaced"));
  EXPECT_EQ(Names(), std::vector<std::string>{"setup.bin"});
  // Root is not held back by permission bits, so the denied write can be provoked only as another
  // user.
  if (geteuid() != 0) {
    // Read and search permission remain but write permission is gone, so no new file can be
    // created inside. This is a system error, reported as Failed, where the directory target above
    // was Refused.
    fs::permissions(Dir / "setup.bin", fs::perms::owner_read | fs::perms::owner_exec);
    const toolio::WriteOutcome Denied =
        toolio::WriteFileAtomically(PathOf("setup.bin/new.bin"), Data.data(), Data.size(), {true, true});
    EXPECT_EQ(Denied.Result, toolio::WriteResult::Failed);
    EXPECT_THAT(Denied.Message, HasSubstr("Permission denied"));
    // Write permission has to come back before TearDown, since remove_all could not delete the
    // file inside without it and would throw.
    fs::permissions(Dir / "setup.bin", fs::perms::owner_all);
    EXPECT_EQ(fs::directory_iterator(Dir / "setup.bin")->path().filename(), "keep");
  }
}

TEST_F(ProvtoolCommandTest, CredentialFromStandardInputIsNeverEchoed) {
  Write("stdin.json",
        R"({"Format": "4.0", "Records": [{"Scrambled": true, "Entries": [{"CurrentCredential": {"stdin": true}}]}]})");
  // The newline ends the credential and is not part of it: the 15 bytes expected below are exactly
  // the letters and hyphens of Secret-Via-Pipe.
  const Result Created = Run("create stdin.json -o setup.bin", "Secret-Via-Pipe\n");
  ASSERT_EQ(Created.Status, 0) << Created.Err;
  EXPECT_THAT(Created.Out + Created.Err, Not(HasSubstr("Secret-Via-Pipe")));
  const Result Shown = Run("show setup.bin");
  EXPECT_EQ(Shown.Status, 0);
  EXPECT_THAT(Shown.Out, Not(HasSubstr("Secret-Via-Pipe")));
  EXPECT_THAT(Shown.Out, HasSubstr("<hidden, 15 bytes>"));
  // Shows that the credential did reach the file and is unscrambled on reading, so the checks for
  // its absence are not met by an empty value.
  EXPECT_THAT(Run("show setup.bin --reveal").Out, HasSubstr("\"Secret-Via-Pipe\""));
  EXPECT_THAT(Run("show setup.bin --json").Out, Not(HasSubstr("Secret-Via-Pipe")));
}

TEST_F(ProvtoolCommandTest, CheckExitsWithZeroOnlyWhenTheNextRecordWouldBeApplied) {
  Write("good.json", GOOD);
  ASSERT_EQ(Run("create good.json -o setup.bin", "", "SETUP_CREDENTIAL=Engine-Admin1").Status, 0);
  const Result Applied = Run("check setup.bin");
  EXPECT_EQ(Applied.Status, 0);
  EXPECT_THAT(Applied.Out, HasSubstr("would be applied, given the engine accepts the credential"));

  // The builder is used because create would reject this value: TextSetting needs 1 to 224 bytes,
  // and here it has none.
  provtest::ProvisioningFileBuilder Refused;
  Refused.Record().Credential("x").Entry("TextSetting", provtest::Bytes{});
  const provtest::Bytes RefusedBytes = Refused.Build();
  // The bytes are written with an explicit length, so zero bytes inside the file do not cut it
  // short.
  std::ofstream(PathOf("refused.bin"), std::ios::binary)
      .write(reinterpret_cast<const char *>(RefusedBytes.data()), static_cast<std::streamsize>(RefusedBytes.size()));
  const Result NotApplied = Run("check refused.bin");
  EXPECT_EQ(NotApplied.Status, 1);
  EXPECT_THAT(NotApplied.Out,
              HasSubstr("the driver shows code 9, TextSetting at offset 44 breaks its rule (length 1 to 224"));
  EXPECT_THAT(NotApplied.Out, HasSubstr("the run is aborted and error 97 follows"));
  const Result Json = Run("check refused.bin --json");
  EXPECT_EQ(Json.Status, 1);
  // Arrays compare in order, so code 9 must come first and the closing error 97 second.
  EXPECT_EQ(nlohmann::json::parse(Json.Out)["Errors"], (nlohmann::json{9, 97}));

  // These 23 bytes are fewer than the 512 of one block. The file can be read but would not be
  // applied, hence status 1; a file that cannot be opened gives 2 below.
  Write("short.bin", "not a provisioning file");
  const Result NotTaken = Run("check short.bin");
  EXPECT_EQ(NotTaken.Status, 1);
  EXPECT_THAT(NotTaken.Out, HasSubstr("Not taken: the header check fails: shorter than one block"));

  EXPECT_EQ(Run("check absent.bin").Status, 2);
  EXPECT_EQ(Run("show absent.bin").Status, 2);
  EXPECT_EQ(Run("check").Status, 2);
  EXPECT_EQ(Run("").Status, 2);
  EXPECT_EQ(Run("create good.json").Status, 2) << "no output named";
  EXPECT_EQ(Run("--help").Status, 0);
}

}  // namespace
