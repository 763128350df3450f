// SPDX-License-Identifier: BSD-2-Clause-Patent
// Provisioning files in provtool's description form inside a scenario, inline or as a path:
// the same bytes as provtool create makes, credentials from the environment, the tool's rules
// and messages at the scenario's path, and the credentials registered as secrets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ByteSources.h"
#include "Description.h"
#include "JsonReader.h"
#include "Scenario.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// The credential is given as the name of an environment variable, so its value is not in this
// text. Building succeeds while MBSIM_TEST_CREDENTIAL is set, and the last check of this file
// relies on it failing once the variable is gone.
const char *const DESCRIPTION = R"({"Format": "2.0", "Records": [{"Scrambled": true, "Entries": [
    {"CurrentCredential": {"env": "MBSIM_TEST_CREDENTIAL"}}, {"HostName": "ws-0042"}]}]})";

// Places the argument under the key "provisioning", which is why errors from here carry the path
// $.provisioning. Secrets may be null when a test does not look at the credentials.
mbsim::Bytes Built(const std::string &Provisioning, const std::string &BaseDir, std::vector<std::string> *Secrets) {
  // Provisioning is pasted in as raw JSON: an object goes in as it is, while a path has to bring
  // its own quotes, as in "\"site.json\"".
  const nlohmann::ordered_json Json = mbsim::ParseJsonText(R"({"provisioning": )" + Provisioning + "}", "test.json");
  const mbsim::JsonNode Node(Json, "test.json");
  return mbsim::BuildProvisioningFile(Node["provisioning"], {BaseDir, Secrets});
}

// Catches ScenarioError alone, so an exception of another type fails the test. A build that
// succeeds gives "(no error)", which then shows up in the failed match.
std::string ErrorOf(const std::string &Provisioning, const std::string &BaseDir = ".") {
  try {
    Built(Provisioning, BaseDir, nullptr);
  } catch (const mbsim::ScenarioError &Error) {
    return Error.what();
  }
  return "(no error)";
}

class ProvisioningDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MBSIM_TEST_CREDENTIAL", "Engine-Admin1", 1);
    std::string Template = (fs::temp_directory_path() / "mbsim-description-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // the name is read back afterwards. The fresh directory keeps parallel runs apart.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(Dir / "site.json") << DESCRIPTION;
  }
  void TearDown() override {
    unsetenv("MBSIM_TEST_CREDENTIAL");
    fs::remove_all(Dir);
  }
  fs::path Dir;
};

TEST_F(ProvisioningDescription, InlineOrAsAPathGivesProvtoolsBytes) {
  // Runs after SetUp has set the variable, so provtool's own parser and builder give the expected
  // bytes from the same credential.
  provtool::SecretInputs Inputs = provtool::SecretInputs::OfProcess();
  const provtool::Bytes Expected = provtool::BuildProvisioningFile(provtool::ParseDescriptionText(DESCRIPTION, Inputs));
  std::vector<std::string> Secrets;
  const mbsim::Bytes Inline = Built(DESCRIPTION, Dir.string(), &Secrets);
  EXPECT_EQ(Inline, mbsim::Bytes(Expected.begin(), Expected.end()));
  EXPECT_THAT(Secrets, Contains("Engine-Admin1"));
  EXPECT_EQ(Built("\"site.json\"", Dir.string(), nullptr), Inline) << "a path, from the scenario's folder";
}

TEST_F(ProvisioningDescription, ErrorsNameTheScenarioPathAndTheRule) {
  // Records and entries are counted from 1 in this message: "record 1, entry 2" is
  // Records[0].Entries[1], the host name with the underscore.
  EXPECT_THAT(
      ErrorOf(R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "a"}, {"HostName": "ws_1"}]}]})"),
      HasSubstr("test.json: $.provisioning: record 1, entry 2 (HostName): \"ws_1\" is not a valid host name"));
  EXPECT_THAT(ErrorOf(R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"stdin": true}}]}]})"),
              HasSubstr("a scenario takes a credential as text or {\"env\": NAME}, not {\"stdin\": true}"));
  EXPECT_THAT(ErrorOf("\"absent.json\"", Dir.string()), HasSubstr("absent.json: No such file or directory"));
  // For a description read from a file, the message names that file and starts its path again at
  // $, instead of using test.json and $.provisioning.
  std::ofstream(Dir / "twice.json") << R"({"Format": "2.0", "Format": "1.0", "Records": []})";
  EXPECT_THAT(ErrorOf("\"twice.json\"", Dir.string()), HasSubstr("twice.json: $: the key \"Format\" is given twice"));
  // TearDown unsets the variable again, which is harmless because unsetenv succeeds for a name
  // that is not set.
  unsetenv("MBSIM_TEST_CREDENTIAL");
  EXPECT_THAT(ErrorOf(DESCRIPTION), HasSubstr("the environment variable MBSIM_TEST_CREDENTIAL is not set"));
}

}  // namespace
