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
#include <functional>
#include <iostream>
#include <new>
#include <optional>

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

// Filled in by the command line parser. An empty Machines means that no list was given and the
// description is used as it stands.
struct CreateOptions {
  std::string Description, Output, Machines;
  bool Force = false;
};

// Pieces of standard output gathered into writes of 64 KiB.
class Gathered {
 public:
  explicit Gathered(const toolio::ByteSink &Sink) : mSink(Sink) {}
  void operator()(const std::string &Text) {
    mText += Text;
    if (mText.size() >= (1u << 16)) Flush();
  }
  void Flush() {
    if (!mText.empty()) mSink(reinterpret_cast<const uint8_t *>(mText.data()), mText.size());
    mText.clear();
  }

 private:
  const toolio::ByteSink &mSink;
  std::string mText;
};

std::string Blocks(uint32_t Count) { return std::to_string(Count) + (Count == 1 ? " block" : " blocks"); }

int Create(const CreateOptions &Options) {
  const bool ToStandardOutput = toolio::IsStandardStream(Options.Output);
  // Before anything is read (a credential from standard input, say): what has the name stays.
  if (ToStandardOutput) {
    if (isatty(STDOUT_FILENO)) return Complain("standard output is a terminal; a provisioning file is binary");
  } else {
    const toolio::WriteOutcome Allowed = toolio::CheckOutputPath(Options.Output, Options.Force);
    if (Allowed.Result != toolio::WriteResult::Written) return Complain(Allowed.Message);
  }
  if (toolio::IsStandardStream(Options.Description) && toolio::IsStandardStream(Options.Machines))
    return Complain("the description and the machine list cannot both come from standard input");
  const std::string DescriptionName = NameOf(Options.Description);
  // A single description is made whole; a fleet is checked whole, then made one record at a
  // time as it is written.
  provtool::Bytes File;
  std::optional<provtool::Fleet> Machines;
  uint32_t Records = 0, SlotBlocks = 0;
  uint64_t Size = 0;
  try {
    const std::string Text = toolio::ReadInputText(Options.Description, provtool::MAX_DESCRIPTION_SIZE);
    provtool::SecretInputs Inputs = provtool::SecretInputs::OfProcess();
    const bool StandardInputTaken =
        toolio::IsStandardStream(Options.Description) || toolio::IsStandardStream(Options.Machines);
    if (StandardInputTaken) {
      Inputs.StandardInputLine = [](const std::string &, bool) -> std::optional<provtool::Bytes> {
        throw provtool::DescriptionError(
            "a credential from {\"stdin\": true}, but standard input holds the description or the list; use {\"env\": "
            "NAME}");
      };
    }
    if (Options.Machines.empty()) {
      const provtool::FileSpec Spec = provtool::ParseDescriptionText(Text, Inputs);
      File = provtool::BuildProvisioningFile(Spec);
      Records = static_cast<uint32_t>(Spec.Records.size());
      SlotBlocks = provtool::SlotBlocksOf(Spec);
      Size = File.size();
    } else {
      // The template is checked before the list is read.
      Machines.emplace(provtool::ParseDescriptionJson(Text), Inputs);
      Machines->Check(toolio::ReadInputText(Options.Machines, provtool::MAX_DESCRIPTION_SIZE),
                      NameOf(Options.Machines));
      Records = Machines->RecordCount();
      SlotBlocks = Machines->SlotBlocks();
      Size = Machines->FileSize();
    }
  } catch (const toolio::InputError &Error) {
    return Complain(Error.what());
  } catch (const provtool::FleetListError &Error) {
    return Complain(Error.what());
  } catch (const provtool::DescriptionError &Error) {
    return Complain(DescriptionName + ": " + Error.what());
  }
  const toolio::ByteProducer Produce = [&](const toolio::ByteSink &Sink) {
    if (Machines)
      Machines->Write(Sink);
    else
      Sink(File.data(), File.size());
  };
  const std::string Wrote = "wrote " + (ToStandardOutput ? std::string("standard output") : Options.Output) + ": " +
                            std::to_string(Records) + (Records == 1 ? " record" : " records") + " in slots of " +
                            Blocks(SlotBlocks) + ", " + std::to_string(Size) + " bytes";
  try {
    if (ToStandardOutput) {
      const std::string Failed = toolio::WriteStandardOutput(Produce);
      if (!Failed.empty()) return Complain("cannot write to standard output: " + Failed, EXIT_WRITE);
      std::fprintf(stderr, "provtool: %s\n", Wrote.c_str());
      return EXIT_OK;
    }
    const toolio::WriteOutcome Written = toolio::WriteFileAtomically(Options.Output, Produce, {Options.Force, true});
    switch (Written.Result) {
      case toolio::WriteResult::Written: std::fprintf(stderr, "provtool: %s\n", Wrote.c_str()); return EXIT_OK;
      case toolio::WriteResult::Exists:
      case toolio::WriteResult::Refused: return Complain(Written.Message);
      case toolio::WriteResult::Failed: return Complain(Written.Message, EXIT_WRITE);
    }
  } catch (const provtool::DescriptionError &Error) {
    return Complain(Error.what());
  }
  return EXIT_WRITE;
}

// show and check read the file one slot at a time (standard input and pipes whole).
int WriteReport(const std::string &Path, const std::function<int(const provtool::FileView &, Gathered &)> &Report) {
  try {
    const provtool::OpenedFile File(Path, provtool::MAX_FILE_SIZE);
    int Status = EXIT_OK;
    const std::string Failed = toolio::WriteStandardOutput([&](const toolio::ByteSink &Sink) {
      Gathered Out(Sink);
      Status = Report(File.View(), Out);
      Out.Flush();
    });
    if (!Failed.empty()) return Complain("cannot write to standard output: " + Failed, EXIT_WRITE);
    return Status;
  } catch (const toolio::InputError &Error) {
    return Complain(Error.what());
  }
}

int Show(const std::string &Path, bool Json, bool Reveal) {
  return WriteReport(Path, [&](const provtool::FileView &File, Gathered &Out) {
    provtool::WriteDescription(File, Reveal, Json, std::ref(Out));
    return EXIT_OK;
  });
}

int Check(const std::string &Path, bool Json, bool All) {
  return WriteReport(Path, [&](const provtool::FileView &File, Gathered &Out) {
    if (All) return provtool::WriteFileVerdicts(File, Json, std::ref(Out)).AllApplied() ? EXIT_OK : EXIT_NO;
    const provtool::Verdict Verdict = provtool::CheckProvisioningFile(File);
    Out(Json ? provtool::VerdictJson(Verdict).dump(2) + "\n" : provtool::RenderVerdict(Verdict));
    return Verdict.Outcome == provtool::CheckOutcome::Applied ? EXIT_OK : EXIT_NO;
  });
}

}  // namespace

int main(int Argc, char **Argv) try {
  CLI::App App{"Makes, shows and checks provisioning files (setup.bin)", "provtool"};
  App.set_version_flag("--version", "provtool " MB_VERSION);
  App.set_help_all_flag("--help-all", "Print the help of every command and exit");
  App.require_subcommand(1);

  CreateOptions Creating;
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
    const int Status = App.exit(Error);
    std::cout.flush();
    if (!std::cout) return Complain("cannot write to standard output", EXIT_WRITE);
    return Status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  if (CreateCommand->parsed()) return Create(Creating);
  if (ShowCommand->parsed()) return Show(Path, Json, Reveal);
  return Check(Path, Json, All);
} catch (const std::bad_alloc &) {
  // Whatever ran out (a huge fleet, say), the tool says so and stops; nothing half-written stays.
  return Complain("out of memory");
}
