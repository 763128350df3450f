// SPDX-License-Identifier: BSD-2-Clause-Patent
// mbsim [SCENARIO.json]: runs ManageabilityBootDxe on a simulated platform, boot by boot, and
// tells what it did. Without a scenario it runs the built-in one: a provisioning USB stick with
// a two-record setup.bin, over two boots.
//
// SCENARIO "-" is standard input.
// Exit status: 0 all well; 1 a leak, double free, secret left in freed pool or open file
// handle, or an output that could not be written (the report on standard output, the page,
// a picture, a write-back); 2 a malformed scenario or command line, nothing run; 3 the
// watchdog stopped a boot that would never end.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>

#include "JsonReader.h"
#include "PngImages.h"
#include "Report.h"
#include "Runner.h"
#include "SafeFiles.h"
#include "StreamedFile.h"

namespace {

// Reads the command line, loads a scenario, lets a Runner play its boots and passes each result to
// a text or JSON report. The command line, the scenario and the picture folder are settled before
// the report begins. Then come Begin, one Boot for each finished or stopped boot, WriteBack if
// asked for, and End, after which Stdout.Finish tells whether the output could be written.
// Problems from the runner and the picture files are collected and decide the exit status.
constexpr int EXIT_PROBLEMS = 1;
// Also returned when the picture folder cannot be created, which is found out before the run.
constexpr int EXIT_SCENARIO = 2;

// The watchdog's limit must be a finite number: NaN compares as inside any range and would turn
// the watchdog off.
std::string FiniteSeconds(std::string &Text) {
  char *End = nullptr;
  const double Value = std::strtod(Text.c_str(), &End);
  if (End == Text.c_str() || *End != 0 || !std::isfinite(Value)) return "expected a number of seconds, got " + Text;
  return "";
}

// The folders of the installed package (CMakeLists.txt's install section) when mbsim runs from
// an installed bin/ folder; --write-back never writes there.
std::vector<std::filesystem::path> InstalledFolders() {
  std::error_code Failed;
  const std::filesystem::path Binary = std::filesystem::read_symlink("/proc/self/exe", Failed);
  if (Failed || Binary.parent_path().filename() != "bin") return {};
  const std::filesystem::path Prefix = Binary.parent_path().parent_path();
  return {Prefix / "share/doc/manageabilitybootdxe", Prefix / "share/manageabilitybootdxe"};
}

// The real file of a volume file that lies in the installed package, or "".
std::string InstalledFileAmong(mbsim::Runner &Runner) {
  const std::vector<std::filesystem::path> Folders = InstalledFolders();
  for (const sim::Volume &V : Runner.Platform().Files.Volumes()) {
    for (const auto &[File, Host] : V.HostPaths) {
      std::error_code Failed;
      const std::filesystem::path Real = std::filesystem::weakly_canonical(Host, Failed);
      for (const std::filesystem::path &Folder : Folders) {
        const std::string Inside = Folder.string() + "/";
        if (!Failed && Real.string().compare(0, Inside.size(), Inside) == 0) return Host;
      }
    }
  }
  return "";
}

// Returns the exit status so that callers can report and return in one statement. An empty Reason
// leaves out the colon.
int CannotWriteOutput(const std::string &Reason) {
  std::cerr << "mbsim: cannot write the report to standard output" << (Reason.empty() ? "" : ": ") << Reason << "\n";
  return EXIT_PROBLEMS;
}

}  // namespace

int main(int Argc, char **Argv) try {
  CLI::App App{
      "Runs the ManageabilityBootDxe driver on a simulated platform, boot by boot, and prints what it did.\n"
      "Without SCENARIO it runs the built-in scenario: a provisioning USB stick with a two-record\n"
      "setup.bin, over two boots. Scenario files are described in docs/scenarios.md.",
      "mbsim"};
  std::string ScenarioPath, ImagesDir, HtmlPath, FirmwareRun;
  bool Json = false, ShowSecrets = false, Screen = false, Trace = false, All = false, WriteBack = false,
       DumpDefault = false;
  double TimeLimit = 600;
  App.set_version_flag("--version", "mbsim " MB_VERSION);
  App.add_option("scenario", ScenarioPath, "Scenario file (JSON; - for standard input)");
  App.add_flag("--json", Json, "Print JSON Lines (one object per line) instead of the readable timeline");
  App.add_flag("--show-secrets", ShowSecrets,
               "Show credentials and other secrets in full (they are masked as <n bytes> by default)");
  App.add_flag("--screen", Screen, "Show the console and boot screens as a person would have seen them");
  App.add_flag("--trace", Trace, "Show the decoded SyS-T trace messages of the platform trace window");
  App.add_option("--images", ImagesDir, "Write each picture the driver drew as a PNG file into this folder");
  App.add_option("--html", HtmlPath,
                 "Also write the run as one self-contained HTML page to this file (- for standard output, "
                 "instead of the timeline)");
  App.add_option("--firmware-run", FirmwareRun,
                 "With --html: show the same scenario's run in firmware beside the simulator's (the work "
                 "folder scripts/qemu-run.sh keeps)")
      ->check(CLI::ExistingDirectory);
  App.add_flag("--write-back", WriteBack,
               "Write the driver's changes to volume files back to the real files they came from");
  App.add_flag("--all", All, "Also show the events a reset cut off and the platform's own set-up events");
  App.add_option("--time-limit", TimeLimit, "Virtual seconds one boot may take before mbsim stops it")
      ->check(CLI::Validator(FiniteSeconds, ""))
      ->check(CLI::Range(0.001, 1e7));
  App.add_flag("--dump-default", DumpDefault, "Print the built-in scenario as a scenario file and exit");
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &Error) {
    const int Status = App.exit(Error);
    std::cout.flush();
    if (!std::cout) return CannotWriteOutput("");
    return Status == 0 ? 0 : EXIT_SCENARIO;
  }

  if (DumpDefault) {
    const std::string Failed = toolio::WriteStandardOutput(mbsim::DefaultScenarioText());
    return Failed.empty() ? 0 : CannotWriteOutput(Failed);
  }

  mbsim::Scenario Scenario;
  try {
    Scenario = ScenarioPath.empty() ? mbsim::DefaultScenario() : mbsim::LoadScenarioFile(ScenarioPath);
  } catch (const mbsim::ScenarioError &Error) {
    std::cerr << "mbsim: " << Error.what() << "\n";
    return EXIT_SCENARIO;
  }
  if (!ImagesDir.empty()) {
    std::error_code Failed;
    std::filesystem::create_directories(ImagesDir, Failed);
    if (Failed) {
      std::cerr << "mbsim: cannot create the folder " << ImagesDir << ": " << Failed.message() << "\n";
      return EXIT_SCENARIO;
    }
  }

  if (!FirmwareRun.empty() && HtmlPath.empty()) {
    std::cerr << "mbsim: --firmware-run goes with --html\n";
    return EXIT_SCENARIO;
  }
  const bool HtmlToStdout = toolio::IsStandardStream(HtmlPath);
  if (HtmlToStdout && Json) {
    std::cerr << "mbsim: --html - and --json both want standard output\n";
    return EXIT_SCENARIO;
  }
  // The page goes to its file as it is made, renamed into place at the end.
  std::unique_ptr<mbsim::StreamedFile> HtmlFile;
  if (!HtmlPath.empty() && !HtmlToStdout) {
    HtmlFile = std::make_unique<mbsim::StreamedFile>(HtmlPath);
    if (!HtmlFile->Error().empty()) {
      std::cerr << "mbsim: " << HtmlFile->Error() << "\n";
      return EXIT_PROBLEMS;
    }
  }

  const mbsim::ReportOptions Options{Screen, Trace, All};
  toolio::StandardOutput Stdout;
  std::vector<std::unique_ptr<mbsim::Report>> Reports;
  if (Json)
    Reports.push_back(mbsim::MakeJsonReport(Stdout.Stream(), Options));
  else if (!HtmlToStdout)
    Reports.push_back(mbsim::MakeTextReport(Stdout.Stream(), Options));
  mbsim::Runner *Running = nullptr;  // the page masks file contents with the run's secrets
  if (!HtmlPath.empty()) {
    mbsim::HtmlOptions Html{ShowSecrets, FirmwareRun, {}};
    Html.Hex = [&Running](const uint8_t *Data, size_t Size) { return Running->Platform().Timeline.Hex(Data, Size); };
    Reports.push_back(mbsim::MakeHtmlReport(HtmlFile ? HtmlFile->Stream() : Stdout.Stream(), std::move(Html)));
  }
  std::unique_ptr<mbsim::Report> Out = mbsim::MakeReports(std::move(Reports));
  auto FinishHtml = [&]() -> bool {
    if (!HtmlFile) return true;
    const std::string Failed = HtmlFile->Finish();
    if (!Failed.empty()) std::cerr << "mbsim: " << Failed << "\n";
    return Failed.empty();
  };
  const auto WallStart = std::chrono::steady_clock::now();
  auto WallMs = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - WallStart).count();
  };

  mbsim::RunOptions Run;
  Run.TimeLimitSeconds = TimeLimit;
  Run.Detailed = Out->WantsDetail();
  Run.ShowSecrets = ShowSecrets;
  if (Run.Detailed) {
    Run.BootStarted = [&Out](const mbsim::BootResult &Boot) { Out->BootStart(Boot); };
    Run.Detail = [&Out](const sim::Event &Event) { Out->Detail(Event); };
  }
  mbsim::Runner Runner(Scenario, Run);
  Running = &Runner;
  int Boots = 0;
  std::vector<std::string> ImageProblems;  // listed with the run's problems at the end
  Out->Begin(Scenario);
  auto OnBoot = [&](const mbsim::BootResult &Boot) {
    ++Boots;
    std::vector<std::string> Files;
    for (size_t I = 0; I < Boot.Images.size() && !ImagesDir.empty(); ++I) {
      const std::string Path = (std::filesystem::path(ImagesDir) /
                                ("boot" + std::to_string(Boot.Number) + "-picture" + std::to_string(I + 1) + ".png"))
                                   .string();
      std::string Error = mbsim::WritePng(Boot.Images[I], Path);
      if (Error.empty()) Error = mbsim::WriteBgra(Boot.Images[I], mbsim::BgraPathFor(Path));
      if (!Error.empty()) ImageProblems.push_back("picture not written: " + Error);
      Files.push_back(Error.empty() ? Path : std::string());
    }
    Out->Boot(Boot, Files);
    if (Boot.Stopped) {
      // The driver is still inside this boot: finish the report here; the runner then exits.
      mbsim::EndInfo End{Boots, Runner.Problems(), Boot.StopReason, 3, WallMs()};
      Out->End(End);
      FinishHtml();
      const std::string Failed = Stdout.Finish();
      if (!Failed.empty()) CannotWriteOutput(Failed);
      std::cerr << "mbsim: stopped boot " << Boot.Number << ": " << Boot.StopReason << "\n";
    }
  };
  try {
    Runner.Run(OnBoot);
  } catch (const mbsim::ScenarioError &Error) {
    Stdout.Finish();
    std::cerr << "mbsim: " << Error.what() << "\n";
    return EXIT_SCENARIO;
  }

  bool WriteBackFailed = false;
  const std::string Installed = WriteBack ? InstalledFileAmong(Runner) : "";
  if (!Installed.empty()) {
    // The packaged examples stay as shipped, also for root.
    std::cerr << "mbsim: --write-back refused: " << Installed
              << " is part of the installed package; copy the examples into a folder of your own and run them there\n";
    WriteBackFailed = true;
  } else if (WriteBack) {
    const std::vector<mbsim::Runner::WrittenBack> Written = Runner.WriteBack();
    for (const auto &W : Written) WriteBackFailed = WriteBackFailed || !W.Error.empty();
    Out->WriteBack(Written);
  }
  mbsim::EndInfo End{Boots, Runner.Problems(), std::nullopt, 0, WallMs()};
  End.Problems.insert(End.Problems.end(), ImageProblems.begin(), ImageProblems.end());
  End.ExitStatus = !End.Problems.empty() || WriteBackFailed ? EXIT_PROBLEMS : 0;
  Out->End(End);
  const bool HtmlWritten = FinishHtml();
  const std::string Failed = Stdout.Finish();
  for (const std::string &Problem : End.Problems) std::cerr << "mbsim: problem: " << Problem << "\n";
  if (!Failed.empty()) return CannotWriteOutput(Failed);
  return HtmlWritten ? End.ExitStatus : EXIT_PROBLEMS;
} catch (const std::bad_alloc &) {
  std::cerr << "mbsim: out of memory\n";
  return EXIT_PROBLEMS;
}
