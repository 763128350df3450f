// SPDX-License-Identifier: BSD-2-Clause-Patent
// ApplyProvisioningRecord alone, on a record buffer of fuzzed size and content, against an
// engine whose state, replies and the user's keys come from the input. The buffer must come back
// untouched, or, after a fully successful run, byte for byte the same with RecordPending clear.
//
// Input: engine state (4 bytes), keys, engine overrides, then the record buffer (the rest).
#include <memory>

#include "HarnessSupport.h"

namespace fuzz {

namespace {

void ScriptEngine(sim::Platform &P, FuzzInput &In, bool *MatchCredential) {
  const uint8_t State = In.U8();
  if ((State & 0x01) != 0) {
    P.Engine.SetManageability(false);
    if ((State & 0x02) != 0)
      P.Engine.SetSwitchOnNeverReady();
    else
      P.Engine.SetSwitchOnDelay(In.U8() % 4);
  }
  P.Engine.State().Provisioning.State = (State >> 2) & 3;
  P.Options.Setting7LockHob = (State & 0x10) != 0;
  P.Options.Setting7LockProtocol = (State & 0x20) != 0;
  *MatchCredential = (State & 0x40) == 0;
  if ((State & 0x80) != 0) P.Engine.State().SwitchGuard = 3;

  // The hash table: added entries beside the two built-in ones, and the count the engine lists.
  const uint8_t Hashes = In.U8();
  for (unsigned Index = 0; Index < (Hashes & 3u); ++Index) P.Engine.AddHash(false, 2, "Added-" + std::to_string(Index));
  if ((Hashes & 4) != 0) P.Engine.ClearHashes();
  if ((Hashes & 8) != 0) P.Engine.State().Hashes.ReportedCount = In.U8() % 40;

  // The mode change reads pending (1) a few times, a second apart, then settles.
  std::vector<uint32_t> ModeChange(In.U8() % 4, 1);
  ModeChange.push_back(0);
  P.Engine.SetModeChangeStatuses(ModeChange);
  if (In.Bool()) P.Engine.SetIpv4(0, false);
}

}  // namespace

Outcome RunRecordInterpreter(const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  sim::Platform P;
  PlatformTweaks Tweaks(P);
  bool MatchCredential = true;
  ScriptEngine(P, In, &MatchCredential);
  P.Boot();  // the lock HOB and protocol options take effect
  Tweaks.AfterBoot();
  P.InstallBootUi();

  P.Ui.Keys(KeyScript(In, 12, true));
  // After the script: Enter (every prompt goes on) or failed reads (every prompt gives up).
  if (In.Bool())
    P.Ui.KeyWhenExhausted = KEY_ENTER;
  else
    P.Ui.FailWhenExhausted = true;
  std::vector<uint32_t> Codes = KernelCodes();
  Codes.insert(Codes.end(), ManagementCodes().begin(), ManagementCodes().end());
  ScriptOverrides(P.Engine, In, Codes, 12);

  const Bytes Original = In.Rest();
  const RecordModel Record = ReadRecord(Original.data(), Original.size());
  if (Record.Credential) {
    RegisterCredential(P.Pool, *Record.Credential);
    if (MatchCredential && Record.Credential->size() <= 32) {
      P.Engine.SetCredential(std::string(Record.Credential->begin(), Record.Credential->end()));
    }
  }
  for (const Bytes &New : Record.NewCredentials) RegisterCredential(P.Pool, New);

  // Exactly the record's size, so that any access beyond it is caught.
  const size_t BufferBytes = Original.size();
  std::unique_ptr<uint8_t[]> Buffer(new uint8_t[BufferBytes == 0 ? 1 : BufferBytes]);
  std::copy(Original.begin(), Original.end(), Buffer.get());
  const EFI_STATUS Status = ApplyProvisioningRecord(Buffer.get(), static_cast<UINT32>(BufferBytes));
  const Bytes Final(Buffer.get(), Buffer.get() + BufferBytes);

  std::vector<std::string> Problems;
  const bool Applied = P.Timeline.Count(sim::EventKind::Ui, "ShowMessage(109)") != 0;
  if (Applied) {
    Bytes Expected = Original;
    Expected[RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
    if (!Record.Valid) Problems.push_back("a record that fails the record check was applied");
    if (Status != EFI_SUCCESS)
      Problems.push_back("the record was applied but the run returned " + sim::StatusName(Status));
    if (Final != Expected)
      Problems.push_back("the applied record did not come back as it was with RecordPending clear");
  } else if (Final != Original) {
    Problems.push_back("the record buffer changed although the record was not applied (returned " +
                       sim::StatusName(Status) + ")");
  }
  // Engine setting 7 is never written while the platform locks it.
  if (P.Options.Setting7LockHob || P.Options.Setting7LockProtocol) {
    for (const sim::EngineRequest *Set : P.Engine.RequestsNamed("SetEngineSetting")) {
      if (Set->Request.size() >= 8 && Le32(Set->Request.data() + 4) == SETTING_7) {
        Problems.push_back("engine setting 7 was written although the platform locks it");
      }
    }
  }
  // The credential verified is the record's first CurrentCredential.
  for (const sim::EngineRequest *Verify : P.Engine.RequestsNamed("VerifyCredential")) {
    const Bytes &Sent = Verify->Request;
    if (Sent.size() < 44) continue;  // a short request is the engine's Malformed count
    const Bytes Carried(Sent.begin() + 12, Sent.begin() + 12 + std::min<size_t>(Sent[11], 32));
    if (!Record.Credential || Carried != *Record.Credential) {
      Problems.push_back("VerifyCredential carried " + Hex(Carried) + ", not the record's first CurrentCredential");
    }
  }
  return Finish(P, std::move(Problems));
}

}  // namespace fuzz
