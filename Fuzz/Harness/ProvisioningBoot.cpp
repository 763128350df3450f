// SPDX-License-Identifier: BSD-2-Clause-Patent
// A whole provisioning boot with the input as \setup.bin on a USB stick. The engine takes the
// credential that the record carries, the user answers every prompt with Enter, and afterwards
// the file must be unchanged or hold exactly the consumed form of its slot, as the run's ending
// demands. Header bytes 18 to 20 and 27, which the driver never reads, vary the volumes, the
// keys and the engine, and fail one file operation or one allocation: the file may then also be
// left with its slot consumed and the counter unchanged, when the counter's write failed.
#include "HarnessSupport.h"

namespace fuzz {

namespace {

constexpr uint32_t HEADER_UNREAD_BYTE = 27;
constexpr uint32_t HEADER_VOLUMES_BYTE = 18;     // also never read
constexpr uint32_t HEADER_FILE_FAULT_BYTE = 19;  // nonzero: the n-th file operation fails
constexpr uint32_t HEADER_POOL_FAULT_BYTE = 20;  // nonzero: the n-th allocation fails

// Bits 0-1 of the unread header byte: the keys. Bits 2-3: the engine.
void ApplyVariant(sim::Platform &P, uint8_t Variant) {
  switch (Variant & 3) {
    case 0: break;  // Enter at every prompt
    case 1: P.Ui.Keys({{0, KEY_ESCAPE, false}}); break;
    case 2: P.Ui.Keys({{0, 0, true}}); break;
    default:  // Enter at the consent prompt, then every read fails
      P.Ui.Keys({{0, KEY_ENTER, false}});
      P.Ui.FailWhenExhausted = true;
      break;
  }
  switch ((Variant >> 2) & 3) {
    case 0: break;
    case 1: P.Engine.SetManageability(false); break;
    case 2: P.Engine.State().Provisioning.State = 1; break;
    default: P.Engine.State().Provisioning.State = 2; break;
  }
}

// Bits of the volumes byte: the same file first on an internal disk (never to be opened) and on
// a read-only stick (cannot be opened for writing); the configuration bracket refused.
constexpr uint8_t VOLUMES_DISK_FIRST = 1, VOLUMES_READ_ONLY_FIRST = 2, VOLUMES_BRACKET_BEGUN = 4,
                  VOLUMES_BRACKET_FAILS = 8;

size_t FirstDifference(const Bytes &A, const Bytes &B) {
  size_t Index = 0;
  while (Index < A.size() && Index < B.size() && A[Index] == B[Index]) ++Index;
  return Index;
}

}  // namespace

Outcome RunProvisioningBoot(const uint8_t *Data, size_t Size) {
  const Bytes Original(Data, Data + Size);
  const FileModel File = ReadFile(Original);

  sim::Platform P;
  PlatformTweaks Tweaks(P);
  Tweaks.AfterBoot();
  P.Policy.SetFlags(POLICY_REMOVABLE_MEDIA_PROVISIONING);
  P.Ui.KeyWhenExhausted = KEY_ENTER;
  if (Original.size() > HEADER_UNREAD_BYTE) ApplyVariant(P, Original[HEADER_UNREAD_BYTE]);

  RecordModel Record;
  uint32_t SlotFlags = 0;
  uint16_t SlotEntryOffset = 0;
  if (File.Offered) {
    const uint8_t *Slot = Original.data() + File.SlotPosition;
    SlotFlags = Le32(Slot + RECORD_FLAGS);
    SlotEntryOffset = Le16(Slot + RECORD_ENTRY_OFFSET);
    Record = ReadRecord(Slot, File.SlotBytes);
    if (Record.Valid && Record.Credential && Record.Credential->size() <= 32) {
      P.Engine.SetCredential(std::string(Record.Credential->begin(), Record.Credential->end()));
    }
    if (Record.Credential) RegisterCredential(P.Pool, *Record.Credential);
    for (const Bytes &New : Record.NewCredentials) RegisterCredential(P.Pool, New);
  }

  const uint8_t Volumes = Original.size() > HEADER_VOLUMES_BYTE ? Original[HEADER_VOLUMES_BYTE] : 0;
  if ((Volumes & VOLUMES_DISK_FIRST) != 0) P.Files.AddInternalDisk().Files["\\setup.bin"] = Original;
  if ((Volumes & VOLUMES_READ_ONLY_FIRST) != 0) P.Files.AddUsbStick("ro", true).Files["\\setup.bin"] = Original;
  if ((Volumes & VOLUMES_BRACKET_BEGUN) != 0) {
    P.Engine.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.EngineStatus = ENGINE_STATUS_CONFIGURATION_BEGUN});
  } else if ((Volumes & VOLUMES_BRACKET_FAILS) != 0) {
    P.Engine.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.TransportStatus = EFI_DEVICE_ERROR});
  }
  const bool BracketRefused = (Volumes & (VOLUMES_BRACKET_BEGUN | VOLUMES_BRACKET_FAILS)) != 0;
  sim::Volume &Stick = P.Files.AddUsbStick();
  Stick.Files["\\setup.bin"] = Original;
  const uint8_t FileFault = Original.size() > HEADER_FILE_FAULT_BYTE ? Original[HEADER_FILE_FAULT_BYTE] : 0;
  const uint8_t PoolFault = Original.size() > HEADER_POOL_FAULT_BYTE ? Original[HEADER_POOL_FAULT_BYTE] : 0;
  if (FileFault != 0) P.Files.FailNthAny(FileFault, EFI_DEVICE_ERROR);
  if (PoolFault != 0) P.Pool.FailNth(PoolFault);
  // The boot as Platform::BootAndRun runs it, on the boot the constructor made.
  P.InstallBootUi();
  if (!EFI_ERROR(P.RunEntry())) P.RunBootActions();
  const Bytes &Final = Stick.Files["\\setup.bin"];

  std::vector<std::string> Problems;
  for (const sim::Volume &Other : P.Files.Volumes()) {
    if (&Other != &Stick && Other.Files.at("\\setup.bin") != Original) {
      Problems.push_back("the file on " + Other.Name + " changed");
    }
  }
  // A volume without a USB node is never even opened.
  for (const sim::Event *E : P.Timeline.Of(sim::EventKind::File)) {
    if (E->Detail.rfind("disk0:", 0) == 0) {
      Problems.push_back("the internal disk was opened: " + E->Call());
      break;
    }
  }
  if (!File.Offered || File.KeepRecords || BracketRefused) {
    if (Final != Original) {
      Problems.push_back("the file changed although " +
                         std::string(!File.Offered      ? "it offers no record"
                                     : File.KeepRecords ? "it keeps its records"
                                                        : "the configuration bracket was refused") +
                         " (first difference at offset " + std::to_string(FirstDifference(Final, Original)) + ")");
    }
    return Finish(P, std::move(Problems));
  }

  // An injected failure that struck: a file operation (which one) or an allocation.
  std::string FailedOperation;
  bool Injected = false;
  for (const sim::Event &E : P.Timeline.Events()) {
    if (E.Kind == sim::EventKind::File && E.Detail.find("EFI_DEVICE_ERROR") != std::string::npos) {
      if (FailedOperation.empty()) FailedOperation = E.Call();
      Injected = true;
    }
    if (E.Kind == sim::EventKind::Pool && E.Detail.find("(injected)") != std::string::npos) Injected = true;
  }
  const bool CounterWriteFailed = FailedOperation.rfind("SetPosition(\\setup.bin, 32)", 0) == 0 ||
                                  FailedOperation.rfind("Write(\\setup.bin, off=32,", 0) == 0;
  // The consumption does not look at its two writes' results: a failed slot write still moves
  // the counter past the slot, whose bytes stay as they were.
  const std::string SlotAt = std::to_string(File.SlotPosition);
  const bool SlotWriteFailed = FailedOperation.rfind("SetPosition(\\setup.bin, " + SlotAt + ")", 0) == 0 ||
                               FailedOperation.rfind("Write(\\setup.bin, off=" + SlotAt + ",", 0) == 0;

  const Bytes Consumed = ConsumedForm(Original, File);
  const bool IsUnchanged = Final == Original;
  const bool IsConsumed = Final == Consumed;
  if (CounterWriteFailed && Final == ConsumedForm(Original, File, false)) return Finish(P, std::move(Problems));
  if (SlotWriteFailed) {
    Bytes CounterOnly = Original;
    PutLe32(CounterOnly.data() + HEADER_CONSUMED, File.Consumed + 1);
    if (Final == CounterOnly) return Finish(P, std::move(Problems));
  }
  // The slot can be consumed only when its entry area starts within it.
  const bool Consumable = SlotEntryOffset <= File.SlotBytes;
  const bool Applied = P.Timeline.Count(sim::EventKind::Ui, "ShowMessage(109)") != 0;
  const bool Stale = (SlotFlags & RECORD_PENDING) == 0;
  const bool MayConsume = Consumable && (Applied || Stale);
  const bool MustConsume = MayConsume && !Injected;
  if (!IsUnchanged && !IsConsumed) {
    Problems.push_back("the file is neither unchanged nor the consumed form of slot " + std::to_string(File.Consumed) +
                       " (first difference from the consumed form at offset " +
                       std::to_string(FirstDifference(Final, Consumed)) + ", from the original at offset " +
                       std::to_string(FirstDifference(Final, Original)) + ")");
  } else if (IsConsumed && !MayConsume) {
    Problems.push_back("the slot was consumed although the record was neither applied nor stale");
  } else if (IsUnchanged && MustConsume) {
    Problems.push_back(std::string("the slot was not consumed although ") +
                       (Applied ? "the record was applied" : "it was stale (RecordPending clear)"));
  }
  return Finish(P, std::move(Problems));
}

}  // namespace fuzz
