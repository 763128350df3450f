// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "JsonReader.h"
#include "SafeFiles.h"

namespace mbsim {

namespace {

// Runs a scenario's boots one after another on one simulated platform and hands a record of each
// to the sink. Run applies the scenario's steps, StartBoot boots the platform and notes where its
// logs stand, RunBoot drives the driver, and Collect copies what was logged since those marks.
// Static hooks in the firmware tables and the boot UI reach the runner's state through Active or
// the UI wrapper. The first reset takes a snapshot, which is put back after the boot unless the
// boot continues past it. A watchdog that trips reports the boot and ends the process.
struct FilesSnapshot {
  std::vector<std::map<std::string, std::vector<uint8_t>>> Volumes;  // in volume order
};

// Copies the contents, so later writes do not reach the snapshot. Snapshots are compared and
// restored by position, so the volumes must keep their order during a boot.
FilesSnapshot TakeFiles(sim::Platform &P) {
  FilesSnapshot Out;
  for (const sim::Volume &V : P.Files.Volumes()) Out.Volumes.push_back(V.Files);
  return Out;
}

// The common reflected CRC-32, one bit at a time. The text "123456789" gives 0xCBF43926.
uint32_t Crc32(const uint8_t *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFF;
  for (size_t I = 0; I < Size; ++I) {
    Crc ^= Data[I];
    // 0 - (Crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit.
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

// A services table whose slot was replaced gets its checksum again.
template <typename Table>
void Reseal(Table *T) {
  // The checksum covers its own field, which UEFI counts as zero, so it must be cleared before the
  // sum is taken.
  T->Hdr.CRC32 = 0;
  T->Hdr.CRC32 = Crc32(reinterpret_cast<const uint8_t *>(T), T->Hdr.HeaderSize);
}

EngineFacts FactsOf(const sim::Engine &E, sim::Micros Now) {
  EngineFacts F;
  const EngineCoreState &S = E.State();
  F.Fqdn = E.Fqdn();
  F.ProvisioningState = S.Provisioning.State;
  F.Hashes = E.Hashes().size();
  F.AddedHashes = E.AddedHashCount();
  // One bit of the setting decides: 5 counts as on, 3 as off.
  F.ManageabilityOn = (E.Setting(0x20) & 4) != 0;
  F.Unconfigured = S.Unconfiguration.Finished;
  F.HostRequests = S.HostRequestWord;
  F.Changes = S.Changes;
  F.ConnectionState = EngineCoreConnectionState(&S, Now);
  F.Closes = S.Remote.Closes;
  F.Malformed = S.Malformed;
  return F;
}

}  // namespace

// The runner's working state. The scenario is held by reference and must outlive it; what belongs
// to a single boot is set afresh by StartBoot.
struct Runner::Impl {
  Impl(Runner &Owner, const Scenario &TheScenario, RunOptions TheOptions)
      : Self(Owner), S(TheScenario), Options(TheOptions) {}

  Runner &Self;
  const Scenario &S;
  RunOptions Options;
  std::unique_ptr<RunState> State;
  // Points at the function given to Run and is kept so that Stop can deliver a boot that will not
  // return to Run.
  const std::function<void(const BootResult &)> *Sink = nullptr;

  // The boot under way.
  BootResult Current;
  // True from the end of StartBoot until the driver's calls are over. Scripted actions and the
  // deadline do nothing outside that span.
  bool InBoot = false;
  // The platform's logs run on across boots. These are their lengths when the boot began, and
  // Collect takes what lies beyond them.
  size_t EventStart = 0, RequestStart = 0, TraceStart = 0, ImageStart = 0, ResetStart = 0, ProblemStart = 0;
  FilesSnapshot FilesBefore;
  // Raised for each boot. A clock callback remembers the number it was made under, so one left
  // over from an earlier boot does nothing.
  int Generation = 0;
  std::chrono::steady_clock::time_point WallStart;

  // What a reset rolls back to.
  bool ResetSeen = false;
  bool Continue = false;  // this boot goes on after a reset that returns
  // A reset request ends the boot's remaining steps, unless the boot goes on after it.
  bool Cut() const { return ResetSeen && !Continue; }
  // Index of the first request made after the reset.
  size_t RequestsAtReset = 0;
  std::unique_ptr<EngineCoreState> EngineAtReset;
  FilesSnapshot FilesAtReset;
  std::optional<std::vector<uint8_t>> StoreAtReset;
  EFI_RESET_SYSTEM OriginalReset = nullptr;

  // The watchdog's view of the key reads and of the protocol lookups.
  uint64_t LastReadUnits = UINT64_MAX;
  size_t LastKeysTaken = 0;
  uint64_t Spins = 0;
  uint64_t LastLookupUnits = UINT64_MAX;
  uint64_t LookupSpins = 0;
  decltype(EFI_BOOT_SERVICES::LocateProtocol) OriginalLocate = nullptr;

  // The originals of files that came from real files, for write-back.
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> Originals;

  // Protocol must stay the first member: the driver passes back a pointer to it, and Of casts that
  // to the wrapper to find the owner.
  struct UiWrapper {
    BootUiProtocol Protocol;
    Impl *Owner;
  } Ui{};

  // The table hooks get no context argument, so they find their runner here. The runner made last
  // is the one they serve.
  static Impl *Active;

  sim::Platform &P() { return *Self.mPlatform; }
  BootUiProtocol *Inner() { return P().Ui.Protocol(); }

  void Apply(const std::vector<Step> &Steps) {
    for (const Step &Step : Steps) Step(*State);
  }

  // Decides what the driver reads from the status register. On forces the pending bit to one, Off
  // forces it to zero, and Auto sets it while the engine has host requests queued. A scripted
  // series of values needs a source function, since each read may give another one.
  void ApplyPendingBit() {
    RunState &R = *State;
    if (!R.Status2Reads.empty()) {
      RunState *Run = State.get();
      R.P.Bus.SetEngineRegisterSource(ENGINE_FIRMWARE_STATUS2_REGISTER, [Run]() {
        const uint32_t Value = Run->NextStatus2();
        switch (Run->Pending) {
          case PendingBit::On: return Value | HOST_REQUESTS_PENDING;
          case PendingBit::Off: return Value & ~uint32_t{HOST_REQUESTS_PENDING};
          case PendingBit::Auto: break;
        }
        return Value | (Run->P.Engine.State().HostRequestWord != 0 ? HOST_REQUESTS_PENDING : 0u);
      });
      return;
    }
    switch (R.Pending) {
      case PendingBit::On:
        R.P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, R.Status2 | HOST_REQUESTS_PENDING);
        break;
      case PendingBit::Off:
        R.P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, R.Status2 & ~uint32_t{HOST_REQUESTS_PENDING});
        break;
      case PendingBit::Auto: {
        RunState *Run = State.get();
        // Auto must look at the engine on each read, because the queued requests can change during
        // the boot. On and Off can store a fixed value.
        R.P.Bus.SetEngineRegisterSource(ENGINE_FIRMWARE_STATUS2_REGISTER, [Run]() {
          return Run->Status2 | (Run->P.Engine.State().HostRequestWord != 0 ? HOST_REQUESTS_PENDING : 0u);
        });
        break;
      }
    }
  }

  void HookReset() {
    EFI_RUNTIME_SERVICES *Rt = P().SystemTable()->RuntimeServices;
    // The original has to be saved before the slot is replaced, or ResetHook would end up calling
    // itself.
    OriginalReset = Rt->ResetSystem;
    Rt->ResetSystem = ResetHook;
    Reseal(Rt);
  }

  static VOID EFIAPI ResetHook(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
    Impl &I = *Active;
    I.OriginalReset(Type, Status, DataSize, Data);
    // Only the first reset takes the snapshot; a later one would save state the driver should not
    // have reached.
    if (I.ResetSeen) return;
    I.ResetSeen = true;
    I.RequestsAtReset = I.P().Engine.Requests().size();
    I.EngineAtReset = std::make_unique<EngineCoreState>(I.P().Engine.State());
    I.FilesAtReset = TakeFiles(I.P());
    I.StoreAtReset = I.P().RecordStore.Record;
  }

  // A reset never returns on a real platform: undo what the driver did after it.
  void RollBackAfterReset() {
    if (!ResetSeen) return;
    // Engine, files and record store go back together, so that the next boot finds them as they
    // stood at the same moment.
    P().Engine.State() = *EngineAtReset;
    size_t Index = 0;
    for (sim::Volume &V : P().Files.Volumes()) {
      // The whole map is replaced, so files created after the reset vanish and deleted ones
      // return.
      if (Index < FilesAtReset.Volumes.size()) V.Files = FilesAtReset.Volumes[Index];
      ++Index;
    }
    P().RecordStore.Record = StoreAtReset;
  }

  // ---- The boot UI seen by the driver: the simulator's, with a watchdog on key reads ----
  static Impl &Of(BootUiProtocol *This) { return *reinterpret_cast<UiWrapper *>(This)->Owner; }
  static EFI_STATUS EFIAPI PrepareScreen(BootUiProtocol *This, BOOLEAN HandBack) {
    // The inner protocol gets its own pointer, not This, which points into the wrapper. The other
    // forwarding functions do the same.
    BootUiProtocol *In = Of(This).Inner();
    return In->PrepareScreen(In, HandBack);
  }
  static EFI_STATUS EFIAPI ShowMessage(BootUiProtocol *This, UINT32 Id) {
    BootUiProtocol *In = Of(This).Inner();
    return In->ShowMessage(In, Id);
  }
  static EFI_STATUS EFIAPI ShowError(BootUiProtocol *This, UINT32 Code, UINT32 Reserved) {
    BootUiProtocol *In = Of(This).Inner();
    return In->ShowError(In, Code, Reserved);
  }
  static EFI_STATUS EFIAPI DrawImage(BootUiProtocol *This, UINT32 *Pixels, UINT32 Width, UINT32 Height) {
    BootUiProtocol *In = Of(This).Inner();
    return In->DrawImage(In, Pixels, Width, Height);
  }
  static EFI_STATUS EFIAPI ReadKey(BootUiProtocol *This, UINT32 *Key) {
    Impl &I = Of(This);
    // The check comes before the read and does not return when a limit is reached.
    I.Watch();
    BootUiProtocol *In = I.Inner();
    return In->ReadKey(In, Key);
  }
  static EFI_STATUS EFIAPI GetScreenResolution(BootUiProtocol *This, UINT16 *First, UINT16 *Second) {
    BootUiProtocol *In = Of(This).Inner();
    return In->GetScreenResolution(In, First, Second);
  }
  static EFI_STATUS EFIAPI ClearScreen(BootUiProtocol *This) {
    BootUiProtocol *In = Of(This).Inner();
    return In->ClearScreen(In);
  }

  void InstallUi() {
    // The functions are given by position, so they must follow the order of BootUiProtocol's
    // members.
    Ui.Protocol = {PrepareScreen, ShowMessage, ShowError, DrawImage, ReadKey, GetScreenResolution, ClearScreen};
    Ui.Owner = this;
    P().Install(gBootUiProtocolGuid, &Ui.Protocol);
  }

  // Counts key reads in a row between which neither the clock moved nor a key was taken. With a
  // limit of 3, the first read sets Spins to 0 and the fourth such read stops the boot.
  void Watch() {
    const uint64_t Now = P().Clock.Units();
    const size_t Taken = P().Ui.KeysTaken();
    if (Now == LastReadUnits && Taken == LastKeysTaken)
      ++Spins;
    else
      Spins = 0;
    LastReadUnits = Now;
    LastKeysTaken = Taken;
    if (Spins >= Options.SpinLimit) {
      Stop(
          "the driver keeps reading keys without waiting and the key script has no key left for it: add the "
          "key it waits for to \"ui\": {\"keys\": [...]} or set \"ui\": {\"keyWhenExhausted\": ...}");
    }
    // A loop that does wait resets Spins each time, so the limit on virtual time has to catch it.
    CheckTime();
  }

  // The driver looks its protocols up afresh for every message and every key read, so a loop
  // that never lets virtual time pass shows here whether or not a boot UI is installed.
  void HookLocate() {
    EFI_BOOT_SERVICES *Bs = P().SystemTable()->BootServices;
    OriginalLocate = Bs->LocateProtocol;
    Bs->LocateProtocol = LocateHook;
    Reseal(Bs);
  }

  static EFI_STATUS EFIAPI LocateHook(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    Impl &I = *Active;
    const uint64_t Now = I.P().Clock.Units();
    // A lookup at a new instant starts the count again, so only lookups without any passing time
    // add up.
    I.LookupSpins = Now == I.LastLookupUnits ? I.LookupSpins + 1 : 0;
    I.LastLookupUnits = Now;
    if (I.LookupSpins >= I.Options.LookupLimit) {
      I.Stop("the driver keeps looping without letting virtual time pass: it has looked up its protocols " +
             std::to_string(I.LookupSpins) + " times in a row at the same instant");
    }
    return I.OriginalLocate(Protocol, Registration, Interface);
  }

  void CheckTime() {
    // The limit is in seconds and the clock in microseconds: 2.5 becomes 2500000. A boot that has
    // run exactly that long is still allowed.
    if (P().Clock.Now() - Current.Start > static_cast<sim::Micros>(Options.TimeLimitSeconds * 1e6)) {
      char Text[160];
      std::snprintf(Text, sizeof Text,
                    "the boot has run for more than %g s of virtual time without ending (raise it with --time-limit)",
                    Options.TimeLimitSeconds);
      Stop(Text);
    }
  }

  // Called from deep inside the driver's own calls, so it cannot simply return to Run. It collects
  // the unfinished boot, hands it to the sink and exits with status 3.
  [[noreturn]] void Stop(const std::string &Reason) {
    Current.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - WallStart).count();
    // Must be set before Collect, which leaves the state as it stands for a stopped boot.
    Current.Stopped = true;
    Current.StopReason = Reason;
    Collect();
    (*Sink)(Current);
    std::fflush(stdout);
    std::exit(3);
  }

  // ---- One boot ----
  void StartBoot(int Number, const Plan &Boot) {
    Current = BootResult{};
    Current.Number = Number;
    Current.Of = static_cast<int>(S.Boots.size());
    Current.Title = Boot.Title;
    Current.Description = Boot.Description;
    ResetSeen = false;
    Exchanges.clear();
    PostCodes.clear();
    Continue = State->ContinueAfterReset;
    Current.ContinuedAfterReset = false;
    EngineAtReset.reset();
    Spins = 0;
    LastReadUnits = UINT64_MAX;
    LookupSpins = 0;
    LastLookupUnits = UINT64_MAX;

    P().Boot();
    HookReset();
    HookLocate();
    // Faults belong to the boot whose section gives them.
    P().Pool.FailNth(0);
    P().Pool.FailFrom(0);
    P().Files.ClearFaults();
    P().Pool.ClearMatchingFaults();
    P().ClearCallResults();
    P().Ui.ClearReadResults();
    // Drops the last boot's actions; steps applied after StartBoot can still add this boot's,
    // since RunBoot schedules them later.
    State->Actions.clear();
    for (const auto &[Guid, Data] : State->ExtraHobs) P().Hobs.AddGuidHob(Guid, Data);
    Current.Install = State->Install;
    Current.Start = P().Clock.Now();
    Current.EngineBefore = FactsOf(P().Engine, P().Clock.Now());
    // Taken after the platform's own boot, so what that logged is not counted as the driver's
    // doing.
    EventStart = P().Timeline.Events().size();
    P().Timeline.TakeDetail();  // the platform's own set-up before the boot
    // The listener hears of the boot before the sink is set, so no detail entry can reach it ahead
    // of its boot.
    if (Options.BootStarted) Options.BootStarted(Current);
    if (Options.Detail) P().Timeline.SetDetailSink(Options.Detail);
    RequestStart = P().Engine.Requests().size();
    TraceStart = P().Bus.TraceWrites().size();
    ImageStart = P().Ui.Images().size();
    ResetStart = P().Resets.size();
    ProblemStart = P().Problems().size();
    FilesBefore = TakeFiles(P());
    for (const sim::Volume &V : P().Files.Volumes()) {
      for (const auto &Entry : V.HostPaths) {
        auto It = V.Files.find(Entry.first);
        // try_emplace keeps the first content seen, so WriteBack compares with the file as it was
        // before the driver first could change it, not with the last boot's start.
        if (It != V.Files.end()) Originals.try_emplace({V.Name, Entry.first}, It->second);
      }
    }
    InBoot = true;
    const int ThisGeneration = ++Generation;
    // One microsecond past the limit, because CheckTime wants strictly more than the limit. This
    // catches a driver that waits without reading keys.
    P().Clock.At(Current.Start + static_cast<sim::Micros>(Options.TimeLimitSeconds * 1e6) + 1, [this, ThisGeneration] {
      if (InBoot && Generation == ThisGeneration) CheckTime();
    });
  }

  // A scenario's action: on the timeline, then done.
  void RunAction(const Action &A) {
    P().Timeline.Add(sim::EventKind::Scripted, "Action", A.What);
    A.Do(*State);
  }

  void RunActions(ActionPoint At) {
    for (const Action &A : State->Actions)
      if (A.At == At) RunAction(A);
  }

  // The boot's engine exchanges and post codes so far, by kind, for the actions tied to them.
  std::map<std::string, uint64_t> Exchanges;
  std::map<uint16_t, uint64_t> PostCodes;

  // Nth counts from 1 within a boot and separately for each name: an action with Nth 2 runs once,
  // right after the second exchange of that name.
  void Exchanged(const std::string &Name) {
    if (!InBoot) return;
    const uint64_t Count = ++Exchanges[Name];
    for (const Action &A : State->Actions)
      if (A.At == ActionPoint::AfterExchange && A.Nth == Count && A.Exchange == Name) RunAction(A);
  }

  void PostCodeWritten(uint16_t Code) {
    if (!InBoot) return;
    const uint64_t Count = ++PostCodes[Code];
    for (const Action &A : State->Actions)
      if (A.At == ActionPoint::AfterPostCode && A.Nth == Count && A.PostCode == Code) RunAction(A);
  }

  void ScheduleActions() {
    const int ThisGeneration = Generation;
    for (const Action &A : State->Actions) {
      if (A.At != ActionPoint::AtTime) continue;
      // The action is captured by value, since the list it came from is cleared at the next boot
      // while the callback may still be on the clock.
      P().Clock.At(Current.Start + A.AfterUs, [this, A, ThisGeneration] {
        if (InBoot && Generation == ThisGeneration) RunAction(A);
      });
    }
  }

  // Runs the driver's entry and then its boot actions, with the scripted actions between them.
  // After a reset that ends the boot, Cut makes each remaining step fall away.
  void RunBoot() {
    WallStart = std::chrono::steady_clock::now();
    ScheduleActions();
    if (State->Install == BootUiInstall::BeforeEntry) InstallUi();
    RunActions(ActionPoint::BeforeEntry);
    Current.EntryStatus = P().RunEntry();
    if (!Cut()) RunActions(ActionPoint::AfterEntry);
    if (!Cut() && State->Install == BootUiInstall::AfterEntry) InstallUi();
    Current.ProtocolInstalled = P().IsInstalled(gManageabilityBootActionProtocolGuid);
    // Has to be noted before RunBootActions, because a reset during that call would set ResetSeen
    // too.
    Current.ResetBeforeActions = ResetSeen;
    if (!Cut() && Current.ProtocolInstalled) {
      // The platform may call RunBootActions more than once, or not at all (platform.runBootActions).
      if (State->BootActionCalls > 0) RunActions(ActionPoint::BeforeBootActions);
      // RunBootActions stands left of the ||, so it is called each time even when an earlier call
      // already set ActionsRun.
      for (int Call = 0; Call < State->BootActionCalls && !Cut(); ++Call)
        Current.ActionsRun = P().RunBootActions() || Current.ActionsRun;
      if (!Cut()) RunActions(ActionPoint::AfterBootActions);
    }
    Current.ContinuedAfterReset = ResetSeen && Continue;
    Current.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - WallStart).count();
    // Cleared before Collect, so that nothing it does can set off another scripted action.
    InBoot = false;
    Collect();
  }

  // Fills Current from the platform's logs and state, for a boot that ended and for one that Stop
  // cut short.
  void Collect() {
    sim::Platform &Pl = P();
    Pl.Timeline.SetDetailSink({});  // what follows belongs to no boot
    Current.End = Pl.Clock.Now();
    const std::vector<sim::Event> &All = Pl.Timeline.Events();
    Current.Events.assign(All.begin() + static_cast<std::ptrdiff_t>(std::min(EventStart, All.size())), All.end());
    Current.ResetAt = SIZE_MAX;
    for (size_t I = 0; I < Current.Events.size(); ++I) {
      if (Current.Events[I].Kind == sim::EventKind::Reset) {
        // The first reset is the one that counts, in line with the snapshot ResetHook takes.
        Current.ResetAt = I;
        break;
      }
    }
    for (const sim::Event &E : Current.Events)
      if (E.Kind == sim::EventKind::Protocol && E.Name == "Notify") Current.NotifyFired = true;
    Current.Detail = Pl.Timeline.TakeDetail();
    Current.DetailResetAt = SIZE_MAX;
    for (size_t I = 0; I < Current.Detail.size(); ++I) {
      if (Current.Detail[I].Kind == sim::EventKind::Reset) {
        Current.DetailResetAt = I;
        break;
      }
    }

    const std::vector<sim::EngineRequest> &Requests = Pl.Engine.Requests();
    for (size_t I = RequestStart; I < Requests.size(); ++I) {
      const sim::EngineRequest &R = Requests[I];
      RequestRecord Out;
      Out.Management = R.Management;
      Out.Name = R.Name;
      Out.Fields = R.Fields;
      Out.Detail = R.Detail;
      Out.Status = R.Status;
      Out.EngineStatus = R.EngineStatus;
      Out.Result = R.Result;
      Out.HasReply = !R.Reply.empty();
      Out.Time = R.Time;
      // With 7 requests logged at the reset, those from index 7 on are marked. A boot that
      // continues past its reset marks none.
      Out.AfterReset = Cut() && I >= RequestsAtReset;
      Current.Requests.push_back(std::move(Out));
    }
    const std::vector<sim::TraceWrite> &Writes = Pl.Bus.TraceWrites();
    Current.Trace = syst::Decode(std::vector<sim::TraceWrite>(
        Writes.begin() + static_cast<std::ptrdiff_t>(std::min(TraceStart, Writes.size())), Writes.end()));
    const std::vector<sim::DrawnImage> &Images = Pl.Ui.Images();
    Current.Images.assign(Images.begin() + static_cast<std::ptrdiff_t>(std::min(ImageStart, Images.size())),
                          Images.end());
    Current.Resets.assign(Pl.Resets.begin() + static_cast<std::ptrdiff_t>(std::min(ResetStart, Pl.Resets.size())),
                          Pl.Resets.end());

    // Comes before the engine facts and the file comparison, so both show the state at the reset.
    // The logs above are copied as they are, including what came after it.
    if (!Current.Stopped && !Continue) RollBackAfterReset();
    Current.EngineAfter = FactsOf(Pl.Engine, Pl.Clock.Now());
    Current.Files.clear();
    size_t Index = 0;
    for (const sim::Volume &V : Pl.Files.Volumes()) {
      std::map<std::string, std::vector<uint8_t>> Before;
      if (Index < FilesBefore.Volumes.size()) Before = FilesBefore.Volumes[Index];
      // Files present now come first, as kept, changed or created; the loop below adds the ones
      // that are gone.
      for (const auto &[Name, Data] : V.Files) {
        FileChange C{V.Name, Name, Before.count(Name) != 0, true, {}, Data};
        if (C.Existed) C.Before = Before[Name];
        Current.Files.push_back(std::move(C));
      }
      for (const auto &[Name, Data] : Before)
        if (V.Files.count(Name) == 0) Current.Files.push_back({V.Name, Name, true, false, Data, {}});
      ++Index;
    }
    std::vector<std::string> Problems = Pl.Problems();
    Current.Problems.assign(Problems.begin() + static_cast<std::ptrdiff_t>(std::min(ProblemStart, Problems.size())),
                            Problems.end());
  }
};

Runner::Impl *Runner::Impl::Active = nullptr;

Runner::Runner(const Scenario &TheScenario, RunOptions Options)
    : mImpl(std::make_unique<Impl>(*this, TheScenario, Options)), mPlatform(std::make_unique<sim::Platform>()) {
  // RunState refers to the platform, so it is made here, once the platform exists.
  mImpl->State = std::make_unique<RunState>(*mPlatform);
  mImpl->State->InstallBootUi = [Impl = mImpl.get()] { Impl->InstallUi(); };
  mImpl->State->ApplyPendingBit = [Impl = mImpl.get()] { Impl->ApplyPendingBit(); };
  // The callbacks hold a plain pointer to the Impl, which therefore has to live as long as the
  // platform may call them.
  mPlatform->Engine.AfterExchange = [Impl = mImpl.get()](const std::string &Name) { Impl->Exchanged(Name); };
  mPlatform->Bus.AfterPostCode = [Impl = mImpl.get()](uint16_t Code) { Impl->PostCodeWritten(Code); };
  mPlatform->Timeline.SetDetailed(Options.Detailed);
  mPlatform->Timeline.SetShowSecrets(Options.ShowSecrets);
  Impl::Active = mImpl.get();
}

Runner::~Runner() {
  // A runner made later may have taken the slot over; its pointer is left alone.
  if (Impl::Active == mImpl.get()) Impl::Active = nullptr;
}

void Runner::Run(const std::function<void(const BootResult &)> &Sink) {
  Impl &I = *mImpl;
  I.Sink = &Sink;
  // Secrets are registered before the first boot, so the pool knows them from the start.
  for (const std::string &Secret : I.S.Secrets) mPlatform->Pool.RegisterSecret(std::string_view(Secret));
  for (size_t Index = 0; Index < I.S.Boots.size(); ++Index) {
    const Plan &Boot = I.S.Boots[Index];
    const std::string Where = "boot " + std::to_string(Index + 1);
    // A failure while the steps are applied becomes a ScenarioError that names the boot, such as
    // "boot 2". RunBoot stays outside, so its exceptions are not put down to the scenario.
    try {
      if (Index == 0) I.Apply(I.S.Setup.BeforeBoot);
      I.Apply(Boot.BeforeBoot);
      // Follows the steps that may change the pending setting and comes before the platform boots.
      I.ApplyPendingBit();
      I.StartBoot(static_cast<int>(Index + 1), Boot);
      if (Index == 0) I.Apply(I.S.Setup.AtBoot);
      I.Apply(Boot.AtBoot);
    } catch (const std::exception &Error) {
      // The engine model's tables can fill up with what the driver added in earlier boots.
      throw ScenarioError(I.S.Source, "", Where + ": cannot apply the scenario: " + Error.what());
    }
    I.RunBoot();
    Sink(I.Current);
  }
}

std::vector<std::string> Runner::Problems() const { return mPlatform->Problems(); }

std::vector<Runner::WrittenBack> Runner::WriteBack() {
  std::vector<WrittenBack> Out;
  for (sim::Volume &V : mPlatform->Files.Volumes()) {
    for (const auto &[File, Host] : V.HostPaths) {
      WrittenBack W{V.Name, File, Host, false, {}};
      const std::vector<uint8_t> *Now = V.File(File);
      auto Original = mImpl->Originals.find({V.Name, File});
      // A file the driver deleted has no content now and counts as unchanged, so the real file
      // stays. One without a recorded original, such as a file that first appeared during a boot,
      // counts as changed.
      W.Changed = Now != nullptr && (Original == mImpl->Originals.end() || Original->second != *Now);
      if (W.Changed) {
        // Whole or not at all, and only over a regular file; the file keeps its mode.
        const toolio::WriteOutcome Written = toolio::WriteFileAtomically(Host, Now->data(), Now->size(), {true, false});
        if (Written.Result != toolio::WriteResult::Written) W.Error = Written.Message;
      }
      // Unchanged files are listed too, so the caller sees each mapped file with its outcome.
      Out.push_back(std::move(W));
    }
  }
  return Out;
}

}  // namespace mbsim
