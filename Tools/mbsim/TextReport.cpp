// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readable report: a heading per boot, one line per event with its virtual time, the
// English text of every message and error beside its number, and a closing summary per boot.
#include <cstdio>
#include <set>

#include "Core/EngineCore.h"
#include "Report.h"
#include "ReportInternal.h"

namespace mbsim {

// Converts to the clock's own units first, because FormatDuration takes those rather than
// microseconds. It sits outside the unnamed namespace, so it has external linkage, unlike the
// helpers below.
std::string Duration(sim::Micros Micros) { return sim::Timeline::FormatDuration(Micros * sim::Clock::UnitsPerMicro); }

namespace {

// One event as Describe words it, before Print adds the time, the repeat count, the gloss and any
// after-reset mark.
struct Line {
  // Print pads this to ten characters, so a longer label would push its line's text out of the
  // column.
  std::string Label;  // the column after the time
  std::string Text;
};

// Compares the code as text, so the match depends on the exact spelling in the event: upper-case
// hex digits with the 0x prefix. Any other code gets an empty string, which the caller appends
// without effect. The two leading spaces separate the remark from the code.
std::string PostCodeMeaning(const std::string &Code) {
  if (Code == "0x0E07") return "  (RunBootActions begins)";
  if (Code == "0x0E27") return "  (RunBootActions ends)";
  return "";
}

// Joins a call and its result as "call -> result", and leaves the arrow out when there is no
// result to show.
std::string Arrow(const std::string &Call, const std::string &Detail) {
  return Detail.empty() ? Call : Call + " -> " + Detail;
}

Line Describe(const sim::Event &E, const std::string &TraceText) {
  using K = sim::EventKind;
  switch (E.Kind) {
    case K::PostCode: return {"postcode", "post code " + E.Args + PostCodeMeaning(E.Args)};
    case K::StatusCode:
      return {"status", (E.Name == "Progress" ? "progress code "
                         : E.Name == "Error"  ? "error code "
                                              : E.Name + " code ") +
                            E.Args};
    case K::Ui:
      if (E.Name == "ShowMessage") return {"screen", "message " + E.Args + ": \"" + E.Detail + "\""};
      if (E.Name == "ShowError")
        return {"screen", "ERROR " + E.Args.substr(0, E.Args.find(',')) + ": \"" + E.Detail + "\""};
      if (E.Name == "PrepareScreen")
        return {"screen", E.Args == "0" ? "the driver takes the screen (PrepareScreen 0)"
                                        : "the driver hands the screen back (PrepareScreen 1)"};
      if (E.Name == "ClearScreen") return {"screen", "screen cleared"};
      if (E.Name == "ReadKey") {
        if (E.Detail == "no key") return {"keyboard", "no key yet"};
        if (E.Detail.rfind("EFI_", 0) == 0) return {"keyboard", "key read fails (" + E.Detail + ")"};
        return {"keyboard", "key read: " + E.Detail};
      }
      if (E.Name == "DrawImage") {
        std::string Size = E.Args;
        const size_t Comma = Size.find(',');
        if (Comma != std::string::npos) Size[Comma] = 'x';
        return {"screen", "picture " + Size + " -> " + E.Detail};
      }
      if (E.Name == "GetScreenResolution") return {"screen", "screen resolution asked -> " + E.Detail};
      return {"screen", Arrow(E.Call(), E.Detail)};
    case K::Console:
      if (E.Name == "ClearScreen") return {"console", "console cleared"};
      return {"console", "\"" + E.Args + "\"" + (E.Detail.empty() ? "" : " -> " + E.Detail)};
    case K::Kernel:
    case K::Management: return {"engine", Arrow(E.Call(), E.Detail)};
    case K::File: return {"file", Arrow(E.Call(), E.Detail)};
    case K::Pool: return {"memory", Arrow(E.Call(), E.Detail)};
    case K::Reset: return {"RESET", Arrow(E.Call(), E.Detail) + ": the platform resets here"};
    case K::Stall:
      if (E.Name == "Delay") return {"wait", "busy wait of " + E.Args};
      return {"wait", "Stall " + E.Args};
    case K::Debug: return {"debug", E.Args + ": " + E.Detail};
    case K::Trace: return {"trace", TraceText.empty() ? "SyS-T \"" + E.Args + "\"" : TraceText};
    case K::Protocol:
      if (E.Name == "Install") return {"protocol", E.Args + " installed"};
      if (E.Name == "Uninstall") return {"protocol", E.Args + " uninstalled"};
      if (E.Name == "RegisterNotify")
        return {"protocol", "notify registered for installs of " + E.Args + " -> " + E.Detail};
      if (E.Name == "Notify") return {"protocol", "notify event signalled: " + E.Args + " (" + E.Detail + ")"};
      if (E.Name == "CloseEvent" && E.Args == "null")
        return {"protocol", "CloseEvent(null) -> " + E.Detail +
                                "  (the unconfiguration check, called by RunBootActions, has no event to close)"};
      return {"protocol", Arrow(E.Call(), E.Detail)};
    case K::Service: return {"platform", Arrow(E.Call(), E.Detail)};
    case K::Note:
      if (E.Name == "RunEntry") return {"--", "image entry: library constructors, then ManageabilityBootDxeEntry"};
      if (E.Name == "EntryReturned") return {"--", "the entry returned " + E.Args};
      if (E.Name == "RunBootActions") return {"--", "the platform calls RunBootActions"};
      if (E.Name == "BootActionsReturned") return {"--", "RunBootActions returned"};
      if (E.Name == "Problem") return {"PROBLEM", E.Detail};
      return {"note", Arrow(E.Call(), E.Detail)};
    case K::Scripted: return {"scenario", Arrow(E.Args, E.Detail)};
    default: return {sim::EventKindName(E.Kind), Arrow(E.Call(), E.Detail)};  // detailed record only
  }
  return {"note", E.Call()};
}

// What an engine request or platform service is for, said once per run beside its first use:
// for a kernel message or management command, its row in the engine's message table.
const char *Gloss(const sim::Event &E) {
  struct Entry {
    const char *Name, *Text;
  };
  static constexpr Entry GLOSSES[] = {
      {"GetEngineMode", "the engine's operating mode (0: normal)"},
      {"GetEngineStatus", "the engine's readiness (0: ready; 1 and 15: wait)"},
      {"RecordStore.Read", "the platform's record of the engine's flag bits"},
      {"RecordStore.Write", "the platform's record of the engine's flag bits"},
      {"OpenVolume", "opens the volume's root directory"},
      {"GetInfo", "the file's size: the first call asks how much room the answer needs"},
  };
  if (E.Kind != sim::EventKind::Kernel && E.Kind != sim::EventKind::Management && E.Kind != sim::EventKind::Service &&
      E.Kind != sim::EventKind::File)
    return nullptr;
  if (E.Kind == sim::EventKind::Kernel || E.Kind == sim::EventKind::Management) {
    UINT32 Count = 0;
    const EngineMessage *Messages = EngineCoreMessages(&Count);
    const EngineMessageKind Kind =
        E.Kind == sim::EventKind::Kernel ? EngineMessageKind::Kernel : EngineMessageKind::Management;
    for (UINT32 Index = 0; Index < Count; ++Index)
      if (Messages[Index].Kind == Kind && E.Name == Messages[Index].Name) return Messages[Index].Gloss;
  }
  for (const Entry &G : GLOSSES)
    if (E.Name == G.Name) return G.Text;
  return nullptr;
}

// Trace events are decided before All is looked at, so asking for all events does not bring in
// trace lines; only the Trace option does.
bool HiddenByDefault(const sim::Event &E, const ReportOptions &O) {
  if (E.Kind == sim::EventKind::Trace) return !O.Trace;
  if (O.All) return false;
  // The volumes appearing at the start of the first boot: the platform's doing, not the driver's.
  return E.Kind == sim::EventKind::Protocol && E.Name == "Install" &&
         (E.Args == "DevicePath" || E.Args == "SimpleFileSystem");
}

}  // namespace

EventLine DescribeEvent(const sim::Event &E, const std::string &TraceText) {
  Line L = Describe(E, TraceText);
  return {std::move(L.Label), std::move(L.Text)};
}

const char *EventGloss(const sim::Event &E) { return Gloss(E); }

namespace {

class TextReport : public Report {
 public:
  // Keeps a reference to the stream but a copy of the options: the stream must outlive the report,
  // and later changes to the caller's options have no effect.
  TextReport(std::ostream &Out, ReportOptions Options) : mOut(Out), mOptions(Options) {}

  void Begin(const Scenario &S) override {
    mOut << "mbsim: " << (S.Name.empty() ? S.Source : S.Name);
    if (!S.Name.empty()) mOut << "  (" << S.Source << ")";
    mOut << "\n";
    if (!S.Description.empty()) Wrapped(S.Description, "  ");
    mOut << "  " << S.Boots.size() << (S.Boots.size() == 1 ? " boot" : " boots")
         << " on one simulated machine; times are virtual, from the start of each boot.\n";
  }

  // ImageFiles is matched to B.Images by position and may be shorter or hold empty names; such
  // pictures are listed by size alone.
  void Boot(const BootResult &B, const std::vector<std::string> &ImageFiles) override {
    std::string Heading = "== Boot " + std::to_string(B.Number) + " of " + std::to_string(B.Of);
    if (!B.Title.empty()) Heading += ": " + B.Title;
    Heading += " ";
    // Pads the heading to 100 characters: "== Boot 1 of 2 " has 15, so 85 equals signs follow. The
    // test is needed because the subtraction is unsigned and would wrap to a huge count for a long
    // title.
    if (Heading.size() < 100) Heading += std::string(100 - Heading.size(), '=');
    mOut << "\n" << Heading << "\n";
    if (!B.Description.empty()) Wrapped(B.Description, "   ");
    mOut << "   boot UI: "
         << (B.Install == BootUiInstall::BeforeEntry  ? "installed before the entry"
             : B.Install == BootUiInstall::AfterEntry ? "installed after the entry (its notify fires)"
                                                      : "never installed")
         << "\n";

    if (mOptions.Screen) {
      mOut << "\n";
      std::string Transcript = ScreenTranscript(B);
      if (Transcript.empty()) Transcript = "(nothing was shown)\n";
      size_t Start = 0;
      // Prefixes every transcript line. Empty lines in the middle are kept, while a final newline
      // adds no empty line, since Start then equals the size. A last line without a newline is
      // printed too: substr clips the oversized count.
      while (Start < Transcript.size()) {
        const size_t End = Transcript.find('\n', Start);
        mOut << "   | " << Transcript.substr(Start, End - Start) << "\n";
        Start = End == std::string::npos ? Transcript.size() : End + 1;
      }
    } else {
      Timeline(B);
    }
    // With the timeline, trace messages already appear among the events. The screen transcript
    // takes the timeline's place, so they need a block of their own here.
    if (mOptions.Trace && mOptions.Screen) TraceBlock(B);
    Summary(B, ImageFiles);
  }

  void WriteBack(const std::vector<Runner::WrittenBack> &Files) override {
    mOut << "\nWrite-back:\n";
    if (Files.empty()) mOut << "   no volume file came from a real file\n";
    for (const Runner::WrittenBack &W : Files) {
      mOut << "   " << W.Volume << ":" << W.File << " -> " << W.HostPath << ": ";
      // An error takes precedence over Changed, so a failed write is never reported as written or
      // unchanged.
      if (!W.Error.empty())
        mOut << "FAILED: " << W.Error << "\n";
      else
        mOut << (W.Changed ? "written" : "unchanged, not written") << "\n";
    }
  }

  void End(const EndInfo &E) override {
    mOut << "\n";
    // Printed in addition to the closing line below; the count of problems there comes from
    // E.Problems alone.
    if (E.Stopped) mOut << "mbsim stopped the run: " << *E.Stopped << "\n";
    if (E.Problems.empty()) {
      mOut << "Done: " << E.Boots << (E.Boots == 1 ? " boot" : " boots")
           << ", no leak, double free or secret left in pool.";
    } else {
      mOut << "Done: " << E.Boots << (E.Boots == 1 ? " boot" : " boots") << ", " << E.Problems.size()
           << (E.Problems.size() == 1 ? " problem:" : " problems:");
      for (const std::string &P : E.Problems) mOut << "\n   " << P;
    }
    char Wall[64];
    // Formatting into a buffer leaves the stream's own precision and flags as the caller set them.
    std::snprintf(Wall, sizeof Wall, " (%.1f ms wall time)\n", E.WallMs);
    mOut << Wall;
  }

 private:
  // Greedy word wrap at spaces to 96 columns, indent included: with a two-space indent, 94 remain
  // for text. A longer word gets a line to itself and is not cut. Indent must be shorter than 96
  // characters, as the limit is an unsigned subtraction. Newlines in the text are not treated as
  // breaks.
  void Wrapped(const std::string &Text, const std::string &Indent) {
    std::string LineText;
    size_t Start = 0;
    while (Start < Text.size()) {
      size_t End = Text.find(' ', Start);
      if (End == std::string::npos) End = Text.size();
      const std::string Word = Text.substr(Start, End - Start);
      // The extra 1 is the space that would join the word to the line. The check for an empty line
      // keeps an overlong first word from producing a blank line.
      if (!LineText.empty() && LineText.size() + 1 + Word.size() > 96 - Indent.size()) {
        mOut << Indent << LineText << "\n";
        LineText.clear();
      }
      LineText += (LineText.empty() ? "" : " ") + Word;
      Start = End + 1;
    }
    if (!LineText.empty()) mOut << Indent << LineText << "\n";
  }

  void Timeline(const BootResult &B) {
    // The events to show, with the trace text of each trace event.
    std::vector<std::pair<size_t, std::string>> Shown;
    size_t TraceIndex = 0;
    size_t HiddenAfterReset = 0;
    for (size_t I = 0; I < B.Events.size(); ++I) {
      const sim::Event &E = B.Events[I];
      std::string TraceText;
      if (E.Kind == sim::EventKind::Trace) {
        if (TraceIndex < B.Trace.size()) TraceText = syst::Render(B.Trace[TraceIndex]);
        ++TraceIndex;
      }
      if (HiddenByDefault(E, mOptions)) continue;
      if (B.ResetAt != SIZE_MAX && I > B.ResetAt && !mOptions.All && !B.ContinuedAfterReset) {
        ++HiddenAfterReset;
        continue;
      }
      Shown.emplace_back(I, TraceText);
    }
    // A long run of one engine request with changing fields (the chunks of a picture) shows
    // its first and last two events; --all shows every one.
    constexpr size_t FOLD_FROM = 6;
    for (size_t At = 0; At < Shown.size();) {
      const sim::Event &First = B.Events[Shown[At].first];
      size_t RunEnd = At + 1;
      while (RunEnd < Shown.size() && B.Events[Shown[RunEnd].first].Kind == First.Kind &&
             B.Events[Shown[RunEnd].first].Name == First.Name)
        ++RunEnd;
      const size_t Run = RunEnd - At;
      const bool Foldable = First.Kind == sim::EventKind::Management || First.Kind == sim::EventKind::Kernel;
      for (size_t K = At; K < RunEnd; ++K) {
        if (!mOptions.All && Foldable && Run >= FOLD_FROM && K >= At + 2 && K + 2 < RunEnd) {
          if (K == At + 2)
            mOut << std::string(24, ' ') << "... " << Run - 4 << " more " << First.Name << " like these ...\n";
          continue;
        }
        Print(B, Shown[K].first, Shown[K].second);
      }
      At = RunEnd;
    }
    if (HiddenAfterReset > 0) {
      mOut << "   (" << HiddenAfterReset << (HiddenAfterReset == 1 ? " more event" : " more events")
           << ": the simulated ResetSystem returns and the driver carries on, which a real reset never "
              "lets happen; their effects are undone; --all shows them)\n";
    }
  }

  void Print(const BootResult &B, size_t Index, const std::string &TraceText) {
    const sim::Event &E = B.Events[Index];
    const Line L = Describe(E, TraceText);
    char Time[32];
    // Microseconds since the boot's start, shown as signed seconds: 1234567 becomes "+1.235 s",
    // padded on the left so the decimal points line up.
    std::snprintf(Time, sizeof Time, "%+9.3f s", static_cast<double>(E.Time - B.Start) / 1e6);
    std::string Text = L.Text;
    // Here one recorded event already stands for several equal calls; this is separate from the
    // folding in Timeline, which counts events and not their repeats.
    if (E.Repeat > 1) Text += "  (x" + std::to_string(E.Repeat) + " over " + Duration(E.Span) + ")";
    // The insert runs only when a gloss exists, and its result is true only for a name not seen
    // before. Hidden and folded events do not reach Print, so they cannot use up the explanation
    // before a reader sees it.
    if (const char *What = Gloss(E); What != nullptr && mGlossed.insert(E.Name).second)
      Text += "   # " + std::string(What);
    char Label[16];
    std::snprintf(Label, sizeof Label, "%-10s", L.Label.c_str());
    // Without the All option Timeline drops these events, so the mark appears only in the full
    // listing.
    const bool AfterReset = B.ResetAt != SIZE_MAX && Index > B.ResetAt;
    mOut << "  " << Time << "  " << Label << (AfterReset ? "(after the reset) " : "") << Text << "\n";
  }

  void TraceBlock(const BootResult &B) {
    mOut << "   Trace messages (SyS-T, platform trace window):\n";
    if (B.Trace.empty()) mOut << "     none (tracing is on when the trace control byte has bits 0 and 2 set)\n";
    for (const syst::Message &M : B.Trace) mOut << "     " << syst::Render(M) << "\n";
  }

  // Takes its facts from Summarize and from the boot result, not from the printed timeline, so
  // hidden or folded events do not alter it.
  void Summary(const BootResult &B, const std::vector<std::string> &ImageFiles) {
    const BootSummary S = Summarize(B);
    mOut << "  Summary of boot " << B.Number << ":\n";
    Field("Outcome", S.Outcome == "stopped" ? "STOPPED: " + S.OutcomeText : S.OutcomeText);
    std::vector<std::string> Shown;
    for (const auto &[Id, Text] : S.Messages) Shown.push_back("message " + std::to_string(Id) + " \"" + Text + "\"");
    List("Shown", Shown, "no message");
    std::vector<std::string> Errors;
    for (const auto &[Code, Text] : S.Errors) {
      char Number[16];
      // Codes from 0x80000 up are shown in hex and smaller ones in decimal: 524288 prints as
      // 0x80000, 524287 as 524287.
      std::snprintf(Number, sizeof Number, Code >= 0x80000 ? "0x%X" : "%u", Code);
      Errors.push_back(std::string("error ") + Number + " \"" + Text + "\"");
    }
    List("Errors", Errors, "none");
    // Has three states: accepted, refused, or unset, in which case no Credential line is printed
    // at all.
    if (S.CredentialAccepted)
      Field("Credential", *S.CredentialAccepted ? "the record's credential was accepted by the engine"
                                                : "the record's credential was REFUSED by the engine");
    std::vector<std::string> Applied, Refused;
    for (const RequestRecord *R : S.Applied) Applied.push_back(R->Name + "(" + R->Fields + ")");
    for (const RequestRecord *R : S.Refused) Refused.push_back(R->Name + "(" + R->Fields + ") -> " + R->Detail);
    List("Applied", Applied, "nothing was sent to change the engine");
    // Skipped when empty, unlike most lists here, so the empty fallback text is never printed.
    // Pictures below works the same way.
    if (!Refused.empty()) List("Refused", Refused, "");
    List("Engine", S.EngineChanges, "no change in the engine's state");
    std::vector<std::string> Files;
    for (const FileSummary &F : S.Files) Files.push_back(DescribeFile(F));
    List("Files", Files, "no file was opened");
    std::vector<std::string> Images;
    for (size_t I = 0; I < B.Images.size(); ++I) {
      std::string Text = std::to_string(B.Images[I].Width) + "x" + std::to_string(B.Images[I].Height);
      if (I < ImageFiles.size() && !ImageFiles[I].empty()) Text += " -> " + ImageFiles[I];
      Images.push_back(Text);
    }
    if (!Images.empty()) List("Pictures", Images, "");
    if (B.Resets.empty()) {
      Field("Reset", "none");
    } else {
      // Only the first reset is described; a driver that carries on after the simulated reset may
      // have requested more.
      const sim::ResetRecord &R = B.Resets.front();
      std::string Text = "requested at +" + Seconds(R.Time - B.Start) + ": type " + std::to_string(R.Type) +
                         (R.Type == EfiResetPlatformSpecific ? " (platform-specific)" : "");
      for (const sim::Event &E : B.Events)
        if (E.Kind == sim::EventKind::Reset && !E.Detail.empty()) {
          Text += ", data " + E.Detail;
          break;
        }
      Field("Reset", Text);
    }
    List("Problems", B.Problems, "none");
    char Time[96];
    std::snprintf(Time, sizeof Time, "%s s virtual, %.2f ms wall", Seconds(B.End - B.Start).c_str(), B.WallMs);
    Field("Time", Time);
  }

  static std::string Seconds(sim::Micros Micros) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.3f", static_cast<double>(Micros) / 1e6);
    return Text;
  }

  // Tells the outcome first and then the read and write counts. A provisioning file is described
  // by its records, and Created and Deleted are looked at only for other files.
  static std::string DescribeFile(const FileSummary &F) {
    std::string Text = F.Volume + ":" + F.File + ": ";
    // Returns before the counts are added. A file that did change goes on to the full description
    // even if an open failed.
    if (!F.OpenStatus.empty() && F.OpenStatus != "EFI_SUCCESS" && !F.Changed)
      return Text + "the open fails (" + F.OpenStatus + "): passed over";
    if (F.Provisioning) {
      const ProvisioningFileFacts &P = *F.Provisioning;
      // Compares the counter before and after the boot: from 0 to 1 with two records gives "record
      // 1 of 2 consumed (ConsumedRecordCount 0 -> 1)". If it rose by more than one, the number
      // named is the last record consumed.
      if (P.ConsumedAfter > P.ConsumedBefore) {
        Text += "record " + std::to_string(P.ConsumedAfter) + " of " + std::to_string(P.RecordCount) +
                " consumed (ConsumedRecordCount " + std::to_string(P.ConsumedBefore) + " -> " +
                std::to_string(P.ConsumedAfter) + ")";
      } else if (F.Changed) {
        Text += "changed, but ConsumedRecordCount still " + std::to_string(P.ConsumedAfter) + " of " +
                std::to_string(P.RecordCount);
      } else {
        Text += "unchanged: no record consumed (" + std::to_string(P.ConsumedAfter) + " of " +
                std::to_string(P.RecordCount) + " consumed" + (P.KeepRecords ? ", KeepRecords set" : "") + ")";
      }
    } else if (F.Created) {
      Text += "created";
    } else if (F.Deleted) {
      Text += "deleted";
    } else {
      Text += F.Changed ? std::to_string(F.BytesDiffering) + " bytes changed" : "unchanged";
    }
    Text += "; " + std::to_string(F.Reads) + (F.Reads == 1 ? " read, " : " reads, ") + std::to_string(F.Writes) +
            (F.Writes == 1 ? " write" : " writes");
    if (F.Writes > 0) Text += " (" + std::to_string(F.BytesWritten) + " bytes)";
    return Text;
  }

  void Field(const std::string &Name, const std::string &Text) {
    char Head[24];
    // Four spaces, the name with its colon padded to 11, and one space make 16 columns, the same
    // width List uses for its continuation lines. "Credential:" fills the 11 exactly, so a longer
    // name would break the alignment.
    std::snprintf(Head, sizeof Head, "    %-11s ", (Name + ":").c_str());
    mOut << Head << Text << "\n";
  }

  // Consecutive equal items become one with a count.
  static std::vector<std::string> Grouped(const std::vector<std::string> &Items) {
    std::vector<std::string> Out;
    for (size_t I = 0; I < Items.size();) {
      // Only neighbours are merged, which keeps the order of events: A, A, B, A becomes "A (x2)",
      // "B", "A".
      size_t Same = 1;
      while (I + Same < Items.size() && Items[I + Same] == Items[I]) ++Same;
      Out.push_back(Same > 1 ? Items[I] + " (x" + std::to_string(Same) + ")" : Items[I]);
      I += Same;
    }
    return Out;
  }

  // The first item shares its line with the name and the others are indented below it. None is the
  // text printed when there are no items.
  void List(const std::string &Name, const std::vector<std::string> &Given, const std::string &None) {
    const std::vector<std::string> Items = Grouped(Given);
    if (Items.empty()) {
      Field(Name, None);
      return;
    }
    for (size_t I = 0; I < Items.size(); ++I) {
      if (I == 0)
        Field(Name, Items[I]);
      else
        mOut << std::string(16, ' ') << Items[I] << "\n";
    }
  }

  std::ostream &mOut;
  ReportOptions mOptions;
  std::set<std::string> mGlossed;  // names explained so far
};

}  // namespace

// The only way to get this report from outside, since the class is in the unnamed namespace. The
// caller owns the result and must keep Out alive as long as it is used.
std::unique_ptr<Report> MakeTextReport(std::ostream &Out, ReportOptions Options) {
  return std::make_unique<TextReport>(Out, Options);
}

}  // namespace mbsim
