// provtool: makes, shows and checks provisioning files (setup.bin) with the driver's own format
// code.
//   provtool create DESCRIPTION.json -o setup.bin [--force]
//   provtool show setup.bin [--json] [--reveal]
//   provtool check setup.bin [--json]
// Exit status: 0 success (check: the next record would be applied), 1 check: it would not be,
// or create: the file could not be written; 2 usage errors, bad descriptions, unreadable files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Check.h"
#include "Description.h"
#include "FileIo.h"
#include "Inspect.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_NO = 1;
constexpr int EXIT_USAGE = 2;

int Complain(const std::string &Message) {
  std::fprintf(stderr, "provtool: %s\n", Message.c_str());
  return EXIT_USAGE;
}

int Create(const std::string &DescriptionPath, const std::string &Output, bool Force) {
  // Before anything is read (a credential from standard input, say): an existing file stays.
  if (!Force && provtool::PathExists(Output)) return Complain(Output + " exists; use --force to replace it");
  std::ifstream In(DescriptionPath, std::ios::binary);
  if (!In) return Complain("cannot read " + DescriptionPath);
  std::ostringstream Text;
  Text << In.rdbuf();
  provtool::Bytes File;
  try {
    const provtool::FileSpec Spec = provtool::ParseDescriptionText(Text.str(), provtool::SecretInputs::OfProcess());
    File = provtool::BuildProvisioningFile(Spec);
  } catch (const provtool::DescriptionError &Error) {
    return Complain(DescriptionPath + ": " + Error.what());
  }
  const provtool::WriteOutcome Written = provtool::WriteFileAtomically(Output, File, Force);
  switch (Written.Result) {
    case provtool::WriteResult::Written: return EXIT_OK;
    case provtool::WriteResult::Exists: return Complain(Written.Message);
    case provtool::WriteResult::Failed: std::fprintf(stderr, "provtool: %s\n", Written.Message.c_str()); return EXIT_NO;
  }
  return EXIT_NO;
}

int Show(const std::string &Path, bool Json, bool Reveal) {
  provtool::Bytes File;
  try {
    File = provtool::ReadFileBytes(Path);
  } catch (const std::runtime_error &Error) {
    return Complain(Error.what());
  }
  const nlohmann::ordered_json Model = provtool::DescribeFile(File, Reveal);
  const std::string Text = Json ? Model.dump(2) + "\n" : provtool::RenderDescription(Model);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  return EXIT_OK;
}

int Check(const std::string &Path, bool Json) {
  provtool::Bytes File;
  try {
    File = provtool::ReadFileBytes(Path);
  } catch (const std::runtime_error &Error) {
    return Complain(Error.what());
  }
  const provtool::Verdict Verdict = provtool::CheckProvisioningFile(File);
  const std::string Text = Json ? provtool::VerdictJson(Verdict).dump(2) + "\n" : provtool::RenderVerdict(Verdict);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  return Verdict.Outcome == provtool::CheckOutcome::Applied ? EXIT_OK : EXIT_NO;
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"Makes, shows and checks provisioning files (setup.bin)", "provtool"};
  App.require_subcommand(1);

  std::string Description, Output, Path;
  bool Force = false, Json = false, Reveal = false;

  CLI::App *CreateCommand = App.add_subcommand("create", "Make a provisioning file from a JSON description");
  CreateCommand->add_option("description", Description, "The description (JSON)")->required();
  CreateCommand->add_option("-o,--output", Output, "The file to write")->required();
  CreateCommand->add_flag("--force", Force, "Replace an existing file");

  CLI::App *ShowCommand = App.add_subcommand("show", "Show what a provisioning file holds");
  ShowCommand->add_option("file", Path, "The provisioning file")->required();
  ShowCommand->add_flag("--json", Json, "JSON for scripts");
  ShowCommand->add_flag("--reveal", Reveal, "Show credentials in the clear");

  CLI::App *CheckCommand = App.add_subcommand("check", "Tell what the driver would do with the next record");
  CheckCommand->add_option("file", Path, "The provisioning file")->required();
  CheckCommand->add_flag("--json", Json, "JSON for scripts");

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &Error) {
    const int Status = App.exit(Error);
    return Status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  if (CreateCommand->parsed()) return Create(Description, Output, Force);
  if (ShowCommand->parsed()) return Show(Path, Json, Reveal);
  return Check(Path, Json);
}
