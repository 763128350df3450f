// SPDX-License-Identifier: BSD-2-Clause-Patent
// check: the driver's checks on the next record, in the order the record interpreter makes
// them, with an engine that accepts what it is sent.
#include "Check.h"

#include <algorithm>
#include <cstdio>

#include "EntryValues.h"
#include "Inspect.h"
#include "UserMessages.h"

namespace provtool {

namespace {

using json = nlohmann::ordered_json;

// Folds group and type into one number, the form in which entries are compared with constants such
// as PROVISIONING_HOST_NAME.
UINT32 KeyOf(const ProvisioningEntryRef &Entry) { return ProvisioningEntryKey(Entry.Group, Entry.Type); }

std::string Hex32(uint32_t Value) {
  // Sixteen characters are enough: "0x", up to eight digits for 32 bits and the terminator make
  // 11.
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%X", Value);
  return Text;
}

std::string At(const ProvisioningEntryRef &Entry) { return " at offset " + std::to_string(Entry.Offset); }

// Turns the verdict into NotApplied, with Code as the cause. Each call also appends to Errors, so
// a caller returns straight after it. Consumed is left alone and must be set by the caller if the
// record is used up all the same.
void Stop(Verdict &Out, uint32_t Code, const std::string &Meaning, RunEnding Ending) {
  Out.Outcome = CheckOutcome::NotApplied;
  Out.Code = Code;
  Out.Meaning = Meaning;
  Out.Ending = Ending;
  Out.Errors.push_back(Code);
  // The cause comes first and the run failure second, so Errors keeps the order in which the codes
  // are shown.
  if (Ending == RunEnding::Aborted) Out.Errors.push_back(PROV_ERR_RUN_FAILED);
}

// Counterpart of Stop for codes that don't end the run: Outcome and Code stay untouched, so an
// Applied verdict can still carry entries in Errors.
void Show(Verdict &Out, uint32_t Code, const std::string &Note) {
  Out.Errors.push_back(Code);
  Out.Notes.push_back("code " + std::to_string(Code) + ": " + Note + "; the run goes on");
}

// The first entry of Key as the walk finds it.
bool FindFirst(const UINT8 *Record, const ProvisioningRecordLayout &Layout, UINT32 Key, ProvisioningEntryRef *Entry) {
  // Entry is the cursor of the walk as well as the result. After a false return it holds no match,
  // so callers must test the result before using it.
  for (BOOLEAN More = FirstProvisioningEntry(Record, Layout, Entry); More;
       More = NextProvisioningEntry(Record, Layout, Entry)) {
    // With duplicate entries the first one wins here, whereas HostOf takes the last valid one.
    if (KeyOf(*Entry) == Key) return true;
  }
  return false;
}

bool IsValid(const ProvisioningEntryRule &Rule, const UINT8 *Record, const ProvisioningEntryRef &Entry) {
  return CheckProvisioningEntryValue(Rule, Entry.Length, ProvisioningEntryValue(Record, Entry)) ==
         ProvisioningValueCheck::Valid;
}

// The length is added whichever part of the rule failed, since the check result isn't passed in.
std::string Broken(const ProvisioningEntryRule &Rule, const ProvisioningEntryRef &Entry) {
  return std::string(Rule.Name()) + At(Entry) + " breaks its rule (" + RuleText(Rule) + "; length " +
         std::to_string(Entry.Length) + ")";
}

// What the walk has seen so far, for the notes and the engine steps.
struct Walked {
  // Filled in WalkEntry and read by NoteSentBefore when the walk stops early.
  std::vector<std::string> SentNow;  // entries sent to the engine during the walk
  // An entry is listed before its value is judged, so a broken one is here too.
  std::vector<std::string> Present;  // names of every recognised entry, once each
  // A separate counter is needed because Present holds each name once, and repeated HashToAdd
  // entries must all count.
  uint32_t Hashes = 0;
  bool HostSeen = false, DomainSeen = false;
  // Lengths of the latest entry of each kind; a repeated entry replaces the earlier length instead
  // of adding to it.
  uint32_t HostLength = 0, DomainLength = 0;
};

// Compares the text, not the pointer, and keeps the order of first appearance, which is the order
// the notes print.
void Remember(std::vector<std::string> &List, const char *Name) {
  if (std::find(List.begin(), List.end(), Name) == List.end()) List.push_back(Name);
}

// Name must match the catalogue's Rule->Name() exactly; a name that differs makes the engine step
// that depends on it disappear silently.
bool Has(const Walked &Seen, const char *Name) {
  return std::find(Seen.Present.begin(), Seen.Present.end(), Name) != Seen.Present.end();
}

// Entries applied during the walk are not undone when a later one ends the run, so the reader has
// to be told which they were. Adds nothing if none was sent.
void NoteSentBefore(Verdict &Out, const Walked &Seen) {
  if (Seen.SentNow.empty()) return;
  std::string List;
  for (const std::string &Name : Seen.SentNow) List += (List.empty() ? "" : ", ") + Name;
  Out.Notes.push_back("sent to the engine before the run ends, and left applied: " + List);
}

// One entry of the walk; false when it ends the run.
bool WalkEntry(Verdict &Out, Walked &Seen, const UINT8 *Record, const ProvisioningEntryRef &Entry) {
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRule(Entry.Group, Entry.Type);
  // Without a rule there is nothing to check the value against, so the run ends here, before the
  // entry is added to Present. The code is computed from group and type instead of coming from the
  // catalogue.
  if (Rule == nullptr) {
    const uint32_t Code = ProvisioningUnknownEntryCode(Entry.Group, Entry.Type);
    Stop(Out, Code,
         "unrecognised entry " + std::to_string(Entry.Group) + "." + std::to_string(Entry.Type) + At(Entry) +
             " (code " + Hex32(Code) + ")",
         RunEnding::Quiet);
    return false;
  }
  const UINT32 Key = KeyOf(Entry);
  const UINT8 *Value = ProvisioningEntryValue(Record, Entry);
  const ProvisioningValueCheck Check = CheckProvisioningEntryValue(*Rule, Entry.Length, Value);
  // Done before the switch so that EngineSteps also mentions an entry that is skipped or that ends
  // the run.
  Remember(Seen.Present, Rule->Name());
  // The ending is the catalogue's, the one the record interpreter's walk takes.
  switch (Rule->OnBad) {
    // Leaves before the counters and the SentNow list, whatever Check says.
    case ProvisioningOnBad::CheckedBefore: return true;
    case ProvisioningOnBad::Ignored:
      // Returning true skips the entry but keeps the walk going, and keeps it out of the hash
      // count, the FQDN sum and SentNow.
      if (Check != ProvisioningValueCheck::Valid) {
        Out.Notes.push_back(Broken(*Rule, Entry) + ": skipped without a message");
        return true;
      }
      break;
    case ProvisioningOnBad::ZeroInstead:
      // A bad value alone is replaced, and reported with ValueCode. Any other failure, such as a
      // wrong length, falls through and ends the run with Code.
      if (Check == ProvisioningValueCheck::BadValue) {
        Show(Out, Rule->ValueCode,
             std::string(Rule->Name()) + At(Entry) + " value " + std::to_string(Value[0]) + " breaks its rule (" +
                 RuleText(*Rule) + "); 0 is sent instead");
        break;
      }
      [[fallthrough]];
    // These three share one test and differ in the ending: Quiet stops without error 97, while
    // Aborted and InHandler, like a ZeroInstead entry that falls through, are reported as aborted.
    case ProvisioningOnBad::Aborted:
    case ProvisioningOnBad::InHandler:
    case ProvisioningOnBad::Quiet:
      if (Check != ProvisioningValueCheck::Valid) {
        Stop(Out, Rule->Code, Broken(*Rule, Entry),
             Rule->OnBad == ProvisioningOnBad::Quiet ? RunEnding::Quiet : RunEnding::Aborted);
        return false;
      }
      break;
  }
  // Placed after the switch, so entries skipped or stopped there are not counted.
  if (Key == PROVISIONING_HASH_TO_ADD) ++Seen.Hashes;
  if (Key == PROVISIONING_HOST_NAME || Key == PROVISIONING_DOMAIN_NAME) {
    if (Key == PROVISIONING_HOST_NAME) Seen.HostSeen = true, Seen.HostLength = Entry.Length;
    if (Key == PROVISIONING_DOMAIN_NAME) Seen.DomainSeen = true, Seen.DomainLength = Entry.Length;
    // Recomputed after either name, because the two may come in any order and only together break
    // the limit. A 200-byte host name followed by a 60-byte domain name gives 200 + 1 + 60 = 261,
    // over 255, and the domain entry is the one reported. In the reverse order the host entry
    // would be.
    const uint32_t Total = ProvisioningFqdnLength(Seen.HostLength, Seen.DomainSeen, Seen.DomainLength);
    if (Total > PROVISIONING_FQDN_MAX_LENGTH) {
      Stop(Out, Rule->Code,
           std::string(Rule->Name()) + At(Entry) + " makes the FQDN " + std::to_string(Total) +
               " bytes long (host name, \".\" and domain name take at most 255)",
           RunEnding::Quiet);
      return false;
    }
  }
  // A NowOrEnd entry counts as sent during the walk when its first byte is 0; with another value
  // it is left out of SentNow. The value is read here for that use alone.
  const bool Now =
      Rule->Use == ProvisioningEntryUse::Now || (Rule->Use == ProvisioningEntryUse::NowOrEnd && Value[0] == 0);
  // Comes after every check that can stop the run, so the entry that ends it is not listed as
  // already sent.
  if (Now) Remember(Seen.SentNow, Rule->Name());
  // The mask 4 picks bit 2: a value of 5 (binary 101) shows the notice, 3 (binary 011) doesn't.
  // The entry is still accepted.
  if (Key == PROVISIONING_FLAG_PAIR && (Value[0] & 4u) != 0) {
    Show(Out, PROV_ERR_FLAG_PAIR_NOTICE, std::string("FlagPair") + At(Entry) + " asks for this notice (bit 2)");
  }
  return true;
}

// The steps that the engine or the platform decides, for a record that reaches the engine.
void EngineSteps(Verdict &Out, const Walked &Seen, bool EnableValid, bool EnablePresent) {
  // Seen covers the walk up to where it stopped, so steps for later entries are missing after an
  // early end. The two Enable flags come from a separate search of the whole record and don't have
  // that limit.
  std::vector<std::string> &Steps = Out.EngineSteps;
  Steps.push_back("the engine verifies CurrentCredential: a refusal shows code 1, then error 97");
  // A missing entry and a broken one both lead to the other branch; they differ in that the broken
  // one also shows code 0 first.
  if (EnablePresent && EnableValid) {
    Steps.push_back(
        "manageability off: EnableManageability turns it on (messages 104, 105; codes 4 or 5 if that fails)");
  } else {
    Steps.push_back(std::string("manageability off: ") +
                    (EnablePresent ? "code 0 for EnableManageability, then " : "") +
                    "message 106, and only the group 1 entries are applied (the record is still consumed)");
  }
  Steps.push_back("an engine provisioned already (state 2) shows message 107; nothing is applied");
  if (Has(Seen, "EngineSetting7"))
    Steps.push_back("EngineSetting7: a platform that locks setting 7 gets code 6, then error 97");
  if (Has(Seen, "GuardedSwitch")) Steps.push_back("GuardedSwitch: an engine whose switch guard reads 3 takes nothing");
  // Uses the count, not Has, because the text needs the number. What the engine already holds is
  // unknown here, so the limit is given as a condition.
  if (Seen.Hashes > 0) {
    Steps.push_back("HashToAdd: the engine's added hashes and these " + std::to_string(Seen.Hashes) +
                    " must be at most 3, else message 108 and none is added");
  }
  if (Has(Seen, "WiredIpv4Mode") || Has(Seen, "WiredIpv4Parameters")) {
    Steps.push_back("wired IPv4 settings: a refusal shows code 49; the record stays pending (no error 97)");
  }
  if (Has(Seen, "NewCredential")) {
    Steps.push_back("NewCredential: a refused change shows code 53; the record stays pending (no error 97)");
  }
  Steps.push_back("every setting sent must be accepted: a refusal shows its code, then error 97");
}

// The host name of the record, as the driver composes it from the last valid HostName and
// DomainName, for check --all's table.
std::string HostOf(const UINT8 *Record, const ProvisioningRecordLayout &Layout) {
  std::string Host, Domain;
  // A later valid entry overwrites an earlier one, and invalid ones are passed over, so a broken
  // duplicate doesn't erase a good name.
  ProvisioningEntryRef Entry{};
  for (BOOLEAN More = FirstProvisioningEntry(Record, Layout, &Entry); More;
       More = NextProvisioningEntry(Record, Layout, &Entry)) {
    const UINT32 Key = KeyOf(Entry);
    if (Key != PROVISIONING_HOST_NAME && Key != PROVISIONING_DOMAIN_NAME) continue;
    // The rule is dereferenced without a null test, which relies on the catalogue having rules for
    // both name entries.
    if (!IsValid(*FindProvisioningEntryRule(Entry.Group, Entry.Type), Record, Entry)) continue;
    const UINT8 *Value = ProvisioningEntryValue(Record, Entry);
    // Built from pointer and length, since the value is not assumed to end in a zero byte.
    std::string Text(Value, Value + Entry.Length);
    // Accepts 0x21 to 0x7E. A space, control character or byte from 0x7F up turns the whole name
    // into hex text, which keeps the table's columns and the terminal intact.
    if (!std::all_of(Text.begin(), Text.end(), [](char C) { return C > 0x20 && C < 0x7F; }))
      Text = HexText(Value, Entry.Length);
    (Key == PROVISIONING_HOST_NAME ? Host : Domain) = Text;
  }
  // A domain name without a host name gives an empty result; "pc" with "example.org" gives
  // "pc.example.org".
  return Domain.empty() || Host.empty() ? Host : Host + "." + Domain;
}

}  // namespace

Verdict CheckProvisioningFile(const Bytes &File, std::optional<uint32_t> Slot) {
  return CheckProvisioningFile(BufferView(File), Slot);
}

Verdict CheckProvisioningFile(const FileView &File, std::optional<uint32_t> Slot) {
  Verdict Out;
  Bytes Header = File.Header();
  // Judges another slot by changing the consumed counter in the local header copy, so the file
  // itself is untouched. It must happen before the header check, which derives Next from that
  // counter: with Slot 4 the fifth record is judged.
  if (Slot) {
    ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Header.data());
    Fields.ConsumedRecordCount = *Slot;
    WriteProvisioningHeaderFields(Header.data(), Fields);
  }
  ProvisioningSlot Next{};
  const ProvisioningHeaderCheck HeaderCheck = CheckProvisioningHeader(Header.data(), File.Size(), &Next);
  Out.Header = ProvisioningHeaderCheckName(HeaderCheck);
  // Returns without Stop, so no code is recorded and Slot stays unset; callers see the outcome the
  // verdict started with.
  if (HeaderCheck != ProvisioningHeaderCheck::Valid) {
    Out.Meaning = std::string("the header check fails: ") + ProvisioningHeaderCheckName(HeaderCheck) +
                  "; the driver shows nothing and looks at the next USB volume";
    return Out;
  }
  // Read again from the copy, so a Slot override shows up in Out.Slot as well.
  const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Header.data());
  const bool Keep = ProvisioningKeepsRecords(Fields) != 0;
  Out.Slot = Fields.ConsumedRecordCount;

  // The header check made sure that the slot lies inside the file.
  Bytes SlotBytes;
  File.Read(Next.Position, Next.Bytes, SlotBytes);
  const UINT8 *Record = SlotBytes.data();
  // Read ahead of the record check because the failure branch needs Flags and EntryOffset. Until
  // the check passes, these fields are only compared, not used to reach into the record.
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Record);
  const ProvisioningRecordCheck RecordCheck = CheckProvisioningRecord(Record, Next.Bytes);
  if (RecordCheck != ProvisioningRecordCheck::Valid) {
    Stop(Out, PROV_ERR_RECORD, std::string("the record check fails: ") + ProvisioningRecordCheckName(RecordCheck),
         RunEnding::Aborted);
    // The run hands the record back as it was; one that is not pending is consumed all the same.
    Out.Consumed = (Layout.Flags & PROVISIONING_RECORD_PENDING) == 0 && !Keep && Layout.EntryOffset <= Next.Bytes;
    // Set when the pending flag is clear, the file doesn't keep its records and the entry offset
    // lies within the slot. If one of these fails, the counter stays and the same slot is offered
    // again.
    if (Out.Consumed)
      Out.Notes.push_back("the driver moves the counter past this slot; the next boot takes the next one");
    return Out;
  }

  // Unscrambling works in place, so it gets its own copy, cut at Layout.End. That length comes
  // from the record, which is why the copy waits for the record check. Every entry lookup below
  // must use Copy, not Record.
  Bytes Copy(Record, Record + Layout.End);
  UnscrambleEntryArea(Copy.data(), Layout);
  // Filled before the checks that can return early, so the table can name the host of a record
  // that is refused.
  Out.Host = HostOf(Copy.data(), Layout);

  ProvisioningEntryRef Entry{};
  // Three ways out: a broken entry shows its code and the run goes on, the value 1 ends the run,
  // and another valid value has no effect.
  if (FindFirst(Copy.data(), Layout, PROVISIONING_HOLD_RECORD, &Entry)) {
    const ProvisioningEntryRule &Rule = *FindProvisioningEntryRule(Entry.Group, Entry.Type);
    if (!IsValid(Rule, Copy.data(), Entry)) {
      Show(Out, Rule.Code, Broken(Rule, Entry));
    } else if (ProvisioningEntryValue(Copy.data(), Entry)[0] == 1) {
      Stop(Out, PROV_ERR_RECORD_HELD, "the record is held (HoldRecord" + At(Entry) + " is 1)", RunEnding::Quiet);
      return Out;
    }
  }
  // Looked for before the walk, so a record without a credential ends before any of its settings
  // count as sent.
  if (!FindFirst(Copy.data(), Layout, PROVISIONING_CURRENT_CREDENTIAL, &Entry)) {
    Stop(Out, PROV_ERR_CREDENTIAL_MISSING, "the record has no CurrentCredential", RunEnding::Quiet);
    return Out;
  }
  // Only the upper limit is tested at this point, and an overlong credential gets the same code as
  // a missing one.
  if (Entry.Length > FindProvisioningEntryRule(Entry.Group, Entry.Type)->MaxLength) {
    Stop(Out, PROV_ERR_CREDENTIAL_MISSING,
         "CurrentCredential" + At(Entry) + " is " + std::to_string(Entry.Length) + " bytes long (at most 32)",
         RunEnding::Quiet);
    return Out;
  }
  // Searched separately because the walk may stop before it reaches this entry, and EngineSteps
  // needs the answer in both cases.
  const bool EnablePresent = FindFirst(Copy.data(), Layout, PROVISIONING_ENABLE_MANAGEABILITY, &Entry);
  const bool EnableValid =
      EnablePresent && IsValid(*FindProvisioningEntryRule(Entry.Group, Entry.Type), Copy.data(), Entry);

  Walked Seen;
  bool Walking = true;
  // After a false from WalkEntry the loop still advances Entry once before it tests Walking, so
  // Entry must not be used afterwards to name the entry that stopped it.
  for (BOOLEAN More = FirstProvisioningEntry(Copy.data(), Layout, &Entry); More && Walking;
       More = NextProvisioningEntry(Copy.data(), Layout, &Entry)) {
    Walking = WalkEntry(Out, Seen, Copy.data(), Entry);
  }
  // WalkEntry has already recorded the outcome and code through Stop; what is left is to add what
  // had been sent and what the engine decides.
  if (!Walking) {
    NoteSentBefore(Out, Seen);
    EngineSteps(Out, Seen, EnableValid, EnablePresent);
    return Out;
  }
  // This is a message, not an error: with four hashes the verdict is still Applied, and the
  // message and note tell that the hashes are left out.
  if (Seen.Hashes > PROVISIONING_MAX_HASHES) {
    Out.Messages.push_back(PROV_MSG_TOO_MANY_HASHES);
    Out.Notes.push_back("message 108: " + std::to_string(Seen.Hashes) +
                        " hashes, more than three; none is added and provisioning mode is not entered");
  }
  Out.Outcome = CheckOutcome::Applied;
  // An applied record is used up unless the file keeps its records, in which case the counter
  // doesn't move.
  Out.Consumed = !Keep;
  Out.Meaning = "would be applied, given the engine accepts the credential";
  if (Keep) Out.Notes.push_back("KeepRecords: the record stays in the file and is applied again at every boot");
  EngineSteps(Out, Seen, EnableValid, EnablePresent);
  return Out;
}

// ordered_json keeps the keys in the order written here. Fields without a value are written as
// null, so every key is present in each verdict.
json VerdictJson(const Verdict &Verdict) {
  const char *Outcome = Verdict.Outcome == CheckOutcome::Applied      ? "Applied"
                        : Verdict.Outcome == CheckOutcome::NotApplied ? "NotApplied"
                                                                      : "NotTaken";
  // The null pointer stands for "no ending" and is tested below before a json value is made from
  // it, since a string can't be built from a null pointer.
  const char *Ending = Verdict.Ending == RunEnding::Aborted ? "Aborted"
                       : Verdict.Ending == RunEnding::Quiet ? "Quiet"
                                                            : nullptr;
  return json{{"Outcome", Outcome},
              {"Header", Verdict.Header},
              {"Slot", Verdict.Slot ? json(*Verdict.Slot) : json(nullptr)},
              {"Code", Verdict.Code ? json(*Verdict.Code) : json(nullptr)},
              {"Meaning", Verdict.Meaning},
              {"Ending", Ending ? json(Ending) : json(nullptr)},
              {"Errors", Verdict.Errors},
              {"Messages", Verdict.Messages},
              {"Consumed", Verdict.Consumed},
              {"Notes", Verdict.Notes},
              {"EngineSteps", Verdict.EngineSteps},
              {"Host", Verdict.Host.empty() ? json(nullptr) : json(Verdict.Host)}};
}

std::string RenderVerdict(const Verdict &Verdict, const char *Label) {
  std::string Text;
  // Slots count from 0 and the printed record number from 1: slot 4 is shown as record 5. A header
  // failure has no slot and skips the line.
  if (Verdict.Slot) {
    Text += std::string(Label) + ": " + std::to_string(*Verdict.Slot + 1) + " (slot " + std::to_string(*Verdict.Slot) +
            ")\n";
  }
  switch (Verdict.Outcome) {
    case CheckOutcome::NotTaken: Text += "Not taken: " + Verdict.Meaning + ".\n"; break;
    case CheckOutcome::Applied: Text += "Applied: " + Verdict.Meaning + ".\n"; break;
    case CheckOutcome::NotApplied: {
      // Relies on NotApplied being set through Stop, which sets Code at the same time. A verdict
      // built in another way must do the same.
      const uint32_t Code = *Verdict.Code;
      // Codes from 0x80000 up are printed in hex, smaller ones in decimal: 524288 becomes
      // "0x80000", 97 stays "97".
      Text += "Not applied: the driver shows code " + (Code >= 0x80000 ? Hex32(Code) : std::to_string(Code)) + ", " +
              Verdict.Meaning + ";\n  " +
              (Verdict.Ending == RunEnding::Aborted ? "the run is aborted and error 97 follows"
                                                    : "the run ends there without error 97") +
              (Verdict.Consumed ? ".\n" : "; the record stays pending and is offered again at the next boot.\n");
      break;
    }
  }
  for (const std::string &Note : Verdict.Notes) Text += "  - " + Note + "\n";
  if (!Verdict.EngineSteps.empty()) {
    Text += "Depends on the engine:\n";
    for (const std::string &Step : Verdict.EngineSteps) Text += "  - " + Step + "\n";
  }
  return Text;
}

// The first test makes a file with no pending record answer false, where 0 == 0 alone would say
// true.
bool FileVerdicts::AllApplied() const { return Judged > 0 && Applied == Judged; }

FileVerdicts CheckEveryRecord(const FileView &File, const std::function<void(const Verdict &)> &Each) {
  FileVerdicts Out;
  // Judged with the file's own counter, without a slot override; the loop below judges that same
  // slot again as its first one.
  Out.First = CheckProvisioningFile(File);
  const bool AllConsumed = Out.First.Header == ProvisioningHeaderCheckName(ProvisioningHeaderCheck::AllConsumed);
  // Other header failures return with no counts filled in and no call to Each. A fully consumed
  // file goes on, so that its counts can still be reported.
  if (Out.First.Outcome == CheckOutcome::NotTaken && !AllConsumed) return Out;
  // The header check passed (or found every record consumed), so the file holds RecordCount
  // slots of at least one block each: the loop is bounded by the file's size. One record is
  // read and judged at a time.
  const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(File.Header().data());
  Out.RecordCount = Fields.RecordCount;
  Out.ConsumedRecordCount = Fields.ConsumedRecordCount;
  // Starts at the first record not yet consumed: with 10 records and 7 consumed, slots 7, 8 and 9
  // are judged and Judged ends at 3.
  for (uint32_t Slot = Fields.ConsumedRecordCount; Slot < Fields.RecordCount; ++Slot) {
    const Verdict V = CheckProvisioningFile(File, Slot);
    ++Out.Judged;
    Out.Applied += V.Outcome == CheckOutcome::Applied ? 1 : 0;
    // The verdict lives for one pass of the loop, so Each must copy what it wants to keep.
    Each(V);
  }
  return Out;
}

namespace {

// Errors come first, then messages with a prefix: errors 1 and 97 with message 108 would read "1,
// 97, message 108". With neither, a dash fills the column.
std::string Codes(const Verdict &V) {
  std::string Text;
  for (const uint32_t Code : V.Errors)
    Text += (Text.empty() ? "" : ", ") + (Code >= 0x80000 ? Hex32(Code) : std::to_string(Code));
  for (const uint32_t Message : V.Messages)
    Text += (Text.empty() ? "message " : ", message ") + std::to_string(Message);
  return Text.empty() ? "-" : Text;
}

std::string TableRow(const Verdict &V) {
  // Aborted is tested before NotApplied, because an aborted record is NotApplied too and would
  // otherwise lose the extra wording.
  const char *Outcome = V.Outcome == CheckOutcome::Applied      ? "applied"
                        : V.Ending == RunEnding::Aborted        ? "not applied (aborted)"
                        : V.Outcome == CheckOutcome::NotApplied ? "not applied"
                                                                : "not taken";
  char Line[512];
  // Needs a verdict whose Slot is set. The widths are minimums, so a host name over 36 characters
  // pushes the later columns to the right.
  std::snprintf(Line, sizeof Line, "%6u  %-36s  %-21s  %s\n", *V.Slot + 1, V.Host.empty() ? "-" : V.Host.c_str(),
                Outcome, Codes(V).c_str());
  return Line;
}

}  // namespace

FileVerdicts WriteFileVerdicts(const FileView &File, bool Json, const std::function<void(const std::string &)> &Out) {
  // Judged up front because the head of the output, with header result and counts, has to be
  // written before the first record arrives.
  const Verdict First = CheckProvisioningFile(File);
  bool Started = false;
  // Writes the head once, whichever caller comes first: the callback for the first record, or the
  // call after the loop when there were no records.
  auto Begin = [&](const FileVerdicts &Known) {
    if (Started) return;
    Started = true;
    // The JSON is put together by hand so that each record can be written as soon as it is judged.
    // Strings still go through dump, which quotes and escapes them.
    if (Json) {
      Out("{\n  \"Header\": " + json(Known.First.Header).dump() +
          ",\n  \"RecordCount\": " + std::to_string(Known.RecordCount) +
          ",\n  \"ConsumedRecordCount\": " + std::to_string(Known.ConsumedRecordCount) + ",\n  \"Meaning\": " +
          (Known.First.Outcome == CheckOutcome::NotTaken ? json(Known.First.Meaning) : json(nullptr)).dump() +
          ",\n  \"Records\": [");
    } else {
      Out(std::to_string(Known.RecordCount) + " records, " + std::to_string(Known.ConsumedRecordCount) +
          " consumed already\n");
      Out("record  host                                  verdict                codes\n");
    }
  };
  // Holds what is known before the loop. Its Judged field serves as the callback's own count for
  // placing commas.
  FileVerdicts Partial;
  Partial.First = First;
  if (First.Outcome != CheckOutcome::NotTaken) {
    const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(File.Header().data());
    Partial.RecordCount = Fields.RecordCount;
    Partial.ConsumedRecordCount = Fields.ConsumedRecordCount;
  }
  // All is not available until the loop ends, so the callback has to use Partial for the head.
  const FileVerdicts All = CheckEveryRecord(File, [&](const Verdict &V) {
    Begin(Partial);
    // The first record follows the opening bracket directly and later ones get a comma in front,
    // so no trailing comma is left.
    Out(Json ? std::string(Partial.Judged++ == 0 ? "\n    " : ",\n    ") + IndentedJson(VerdictJson(V), 2)
             : TableRow(V));
  });
  // In text mode a file with an unusable header gets the plain verdict instead of an empty table.
  // A fully consumed file has a record count and still gets the table head; JSON output keeps its
  // full shape in both cases.
  if (!Json && All.First.Outcome == CheckOutcome::NotTaken && All.RecordCount == 0) {
    Out(RenderVerdict(All.First));
    return All;
  }
  // Does nothing if a record was already written. Otherwise it uses All, which has the counts of a
  // fully consumed file where Partial has none.
  Begin(All);
  if (Json) {
    // With no records the bracket closes at once and gives "[]"; otherwise it goes on its own
    // line.
    Out(std::string(All.Judged > 0 ? "\n  ]" : "]") + ",\n  \"Applied\": " + std::to_string(All.Applied) +
        ",\n  \"NotApplied\": " + std::to_string(All.Judged - All.Applied) +
        ",\n  \"AllApplied\": " + (All.AllApplied() ? "true" : "false") + "\n}\n");
  } else {
    // The hint is added when at least one judged record fails, as in 2 of 3; with 0 of 0 there is
    // no next record to look at.
    Out(std::to_string(All.Applied) + " of " + std::to_string(All.Judged) + " pending records would be applied" +
        (All.AllApplied() || All.Judged == 0 ? "" : "; provtool check shows the details of the next one") + "\n");
  }
  return All;
}

}  // namespace provtool
