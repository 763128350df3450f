// SPDX-License-Identifier: BSD-2-Clause-Patent
// provtool: makes, shows and checks provisioning files (setup.bin) with the driver's own format
// code.
//   provtool create DESCRIPTION.json -o setup.bin [--force] [--machines LIST.csv|LIST.json]
//   provtool show setup.bin [--json] [--reveal]
//   provtool check setup.bin [--json] [--all]
// "-" is standard input (DESCRIPTION, LIST, the file of show and check) or standard output (-o).
// Exit status: 0 success (check: the record(s) would be applied), 1 check: not so; 2 usage
// errors, bad descriptions, unreadable inputs, an output that exists or may not be replaced;
// 3 the output could not be written (the file, or standard output).
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Check.h"
#include "Description.h"
#include "Fleet.h"
#include "Inspect.h"
#include "JsonReader.h"
#include "SafeFiles.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_NO = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_WRITE = 3;

// Returns the status so that a caller can report and leave in one statement. Messages go to
// standard error, which keeps them out of a file or JSON written to standard output.
int Complain(const std::string &Message, int Status = EXIT_USAGE) {
  std::fprintf(stderr, "provtool: %s\n", Message.c_str());
  return Status;
}

// Meant for inputs only: the dash of an output would be named wrongly as standard input.
std::string NameOf(const std::string &Path) { return toolio::IsStandardStream(Path) ? "standard input" : Path; }

// Standard output, or a complaint and EXIT_WRITE when it cannot take the text.
int Print(const std::string &Text, int Status) {
  // An empty string means success. A failed write replaces the caller's status, so a check whose
  // verdict could not be printed ends with 3, not with 0 or 1.
  const std::string Failed = toolio::WriteStandardOutput(Text);
  if (!Failed.empty()) return Complain("cannot write to standard output: " + Failed, EXIT_WRITE);
  return Status;
}

// Filled in by the command line parser. An empty Machines means that no list was given and the
// description is used as it stands.
struct CreateOptions {
  std::string Description, Output, Machines;
  bool Force = false;
};

// The order is: test the output, read the inputs, build the whole file in memory, then write. An
// error in the inputs therefore leaves the output untouched.
int Create(const CreateOptions &Options) {
  const bool ToStandardOutput = toolio::IsStandardStream(Options.Output);
  // Before anything is read (a credential from standard input, say): what has the name stays.
  if (ToStandardOutput) {
    if (isatty(STDOUT_FILENO)) return Complain("standard output is a terminal; a provisioning file is binary");
  } else {
    // Nothing is written yet; Written here only means that the path may be used. The write at the
    // end still has to handle a refusal, because the path can change while the inputs are read.
    const toolio::WriteOutcome Allowed = toolio::CheckOutputPath(Options.Output, Options.Force);
    if (Allowed.Result != toolio::WriteResult::Written) return Complain(Allowed.Message);
  }
  // Standard input can be read through only once, so the second reader would find nothing left.
  if (toolio::IsStandardStream(Options.Description) && toolio::IsStandardStream(Options.Machines))
    return Complain("the description and the machine list cannot both come from standard input");
  provtool::Bytes File;
  const std::string DescriptionName = NameOf(Options.Description);
  try {
    const std::string Text = toolio::ReadInputText(Options.Description, provtool::MAX_DESCRIPTION_SIZE);
    provtool::SecretInputs Inputs = provtool::SecretInputs::OfProcess();
    const bool StandardInputTaken =
        toolio::IsStandardStream(Options.Description) || toolio::IsStandardStream(Options.Machines);
    // Standard input belongs to the description or the list here, so a credential asked for from
    // it cannot be had. The replaced reader throws a DescriptionError, which the handler below
    // reports like other faults in the description.
    if (StandardInputTaken) {
      Inputs.StandardInputLine = [](const std::string &, bool) -> std::optional<provtool::Bytes> {
        throw provtool::DescriptionError(
            "a credential from {\"stdin\": true}, but standard input holds the description or the list; use {\"env\": "
            "NAME}");
      };
    }
    provtool::FileSpec Spec;
    // Without a list the text is parsed in one step. With one, the template is first parsed as
    // plain JSON, ExpandFleet repeats its record for each machine, and only the expanded
    // description is turned into a FileSpec. Credentials are thus looked up after the expansion,
    // through the same Inputs.
    if (Options.Machines.empty()) {
      Spec = provtool::ParseDescriptionText(Text, Inputs);
    } else {
      const std::string List = toolio::ReadInputText(Options.Machines, provtool::MAX_DESCRIPTION_SIZE);
      const nlohmann::ordered_json Template = provtool::ParseDescriptionJson(Text);
      Spec = provtool::ParseDescription(provtool::ExpandFleet(Template, List, NameOf(Options.Machines)), Inputs);
    }
    File = provtool::BuildProvisioningFile(Spec);
  } catch (const toolio::InputError &Error) {
    // An input error is printed as it is, while a description error gets the name of the
    // description in front.
    return Complain(Error.what());
  } catch (const provtool::DescriptionError &Error) {
    return Complain(DescriptionName + ": " + Error.what());
  }
  if (ToStandardOutput) {
    const std::string Failed = toolio::WriteStandardOutput(std::string(File.begin(), File.end()));
    return Failed.empty() ? EXIT_OK : Complain("cannot write to standard output: " + Failed, EXIT_WRITE);
  }
  const toolio::WriteOutcome Written =
      toolio::WriteFileAtomically(Options.Output, File.data(), File.size(), {Options.Force, true});
  // Exists and Refused are the user's to solve and end with 2; Failed means that the write itself
  // went wrong and ends with 3.
  switch (Written.Result) {
    case toolio::WriteResult::Written: return EXIT_OK;
    case toolio::WriteResult::Exists:
    case toolio::WriteResult::Refused: return Complain(Written.Message);
    case toolio::WriteResult::Failed: return Complain(Written.Message, EXIT_WRITE);
  }
  // Reached only by a result outside the enumerators above; it counts as a failed write.
  return EXIT_WRITE;
}

bool ReadFile(const std::string &Path, provtool::Bytes &File) {
  try {
    File = toolio::ReadInput(Path, provtool::MAX_FILE_SIZE);
    return true;
  } catch (const toolio::InputError &Error) {
    // The status from Complain is dropped, because both callers return EXIT_USAGE when they get
    // false.
    Complain(Error.what());
    return false;
  }
}

// Success means that the file could be read and shown. One that the driver would not take still
// ends with 0, and the text or JSON says so; check is the command whose status judges the file.
int Show(const std::string &Path, bool Json, bool Reveal) {
  provtool::Bytes File;
  if (!ReadFile(Path, File)) return EXIT_USAGE;
  const nlohmann::ordered_json Model = provtool::DescribeFile(File, Reveal);
  return Print(Json ? Model.dump(2) + "\n" : provtool::RenderDescription(Model), EXIT_OK);
}

int Check(const std::string &Path, bool Json, bool All) {
  provtool::Bytes File;
  if (!ReadFile(Path, File)) return EXIT_USAGE;
  // With All, one pending record that would not be applied is enough for EXIT_NO; without it, only
  // the verdict on the next record counts.
  if (All) {
    const provtool::FileVerdicts Verdicts = provtool::CheckEveryRecord(File);
    return Print(Json ? provtool::FileVerdictsJson(Verdicts).dump(2) + "\n" : provtool::RenderFileVerdicts(Verdicts),
                 Verdicts.AllApplied() ? EXIT_OK : EXIT_NO);
  }
  const provtool::Verdict Verdict = provtool::CheckProvisioningFile(File);
  return Print(Json ? provtool::VerdictJson(Verdict).dump(2) + "\n" : provtool::RenderVerdict(Verdict),
               Verdict.Outcome == provtool::CheckOutcome::Applied ? EXIT_OK : EXIT_NO);
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"Makes, shows and checks provisioning files (setup.bin)", "provtool"};
  App.set_version_flag("--version", "provtool " MB_VERSION);
  // Exactly one subcommand must be given, which is why the last return of main can run Check
  // without asking whether it was parsed.
  App.require_subcommand(1);

  CreateOptions Creating;
  // Path and Json are bound to both show and check; this works because only one of them can be
  // parsed in a run.
  std::string Path;
  bool Json = false, Reveal = false, All = false;

  CLI::App *CreateCommand = App.add_subcommand("create", "Make a provisioning file from a JSON description");
  CreateCommand->add_option("description", Creating.Description, "The description (JSON; - for standard input)")
      ->required();
  CreateCommand->add_option("-o,--output", Creating.Output, "The file to write (- for standard output)")->required();
  CreateCommand->add_flag("--force", Creating.Force, "Replace an existing regular file");
  CreateCommand->add_option("--machines", Creating.Machines,
                            "One record per machine: the description is the template, this list (CSV or JSON) "
                            "gives each machine's values");

  CLI::App *ShowCommand = App.add_subcommand("show", "Show what a provisioning file holds");
  ShowCommand->add_option("file", Path, "The provisioning file (- for standard input)")->required();
  ShowCommand->add_flag("--json", Json, "JSON for scripts");
  ShowCommand->add_flag("--reveal", Reveal, "Show credentials in the clear");

  CLI::App *CheckCommand = App.add_subcommand("check", "Tell what the driver would do with the next record");
  CheckCommand->add_option("file", Path, "The provisioning file (- for standard input)")->required();
  CheckCommand->add_flag("--json", Json, "JSON for scripts");
  CheckCommand->add_flag("--all", All, "Judge every pending record, each as if it were the next one");

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &Error) {
    // Help and version requests arrive as exceptions too: exit prints their text and returns 0.
    // Other codes of the library are turned into 2, so they cannot be mistaken for the tool's own
    // 1 and 3.
    const int Status = App.exit(Error);
    // Flushing here brings out a failed write, such as help text sent to a full disk, while the
    // status can still report it.
    std::cout.flush();
    if (!std::cout) return Complain("cannot write to standard output", EXIT_WRITE);
    return Status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  if (CreateCommand->parsed()) return Create(Creating);
  if (ShowCommand->parsed()) return Show(Path, Json, Reveal);
  return Check(Path, Json, All);
}
