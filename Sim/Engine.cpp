// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine model's protocols, scripting and records on top of the freestanding core.
#include "Sim/Engine.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "EngineDecode.h"
#include "Sim/Platform.h"

namespace sim {
namespace {

// No function of either protocol takes the protocol instance, so the functions find the model
// through the engine made current last.
constinit Engine *gCurrentEngine = nullptr;

// With no model made current the call answers EFI_NOT_READY instead of going through a null
// pointer; the three entry functions below follow the same rule.
EFI_STATUS EFIAPI SendAndReceiveEntry(UINT32 Device, VOID *Buffer, UINT32 Length, UINT32 *ReceiveLength,
                                      UINT8 HostAddress, UINT8 EngineClientAddress) {
  Engine *Model = Engine::Current();
  return Model != nullptr
             ? Model->SendAndReceive(Device, Buffer, Length, ReceiveLength, HostAddress, EngineClientAddress)
             : EFI_NOT_READY;
}
EFI_STATUS EFIAPI GetEngineStatusEntry(UINT32 *Status) {
  Engine *Model = Engine::Current();
  return Model != nullptr ? Model->GetEngineStatus(Status) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI GetEngineModeEntry(UINT32 *Mode) {
  Engine *Model = Engine::Current();
  return Model != nullptr ? Model->GetEngineMode(Mode) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI SendReceiveEntry(UINT32 Device, VOID *Buffer, UINT32 SendLength, UINT32 *ReceiveLength,
                                   EFI_GUID *ClientGuid) {
  Engine *Model = Engine::Current();
  return Model != nullptr ? Model->SendReceive(Device, Buffer, SendLength, ReceiveLength, ClientGuid) : EFI_NOT_READY;
}

// Reads the lowest byte first, at any alignment: 0A 00 A8 C0 gives 0xC0A8000A. The top byte is
// widened to unsigned before its shift, because as a promoted int a value of 0x80 or more would
// shift into the sign bit. The caller must have four readable bytes at P.
uint32_t Read32(const uint8_t *P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<uint32_t>(P[3]) << 24); }
void Write32(uint8_t *P, uint32_t V) {
  for (int I = 0; I < 4; ++I) {
    P[I] = static_cast<uint8_t>(V >> (8 * I));
  }
}

// Loads a script into one of the core's fixed sequences. The size is checked here because
// EngineSequence::Set cuts a longer list at N without a word, which would make a test run a
// shorter script than it wrote. An empty list leaves Count at 0, so Take answers the fallback
// again.
template <typename T, UINT32 N, typename V>
void SetSequence(EngineSequence<T, N> &Sequence, const std::vector<V> &Values, const char *What) {
  if (Values.size() > N) {
    throw std::length_error(std::string("engine model: too many values for ") + What);
  }
  // Set copies from an array of the sequence's own element type, so the values are converted into
  // a temporary first. Set also rewinds Next, so the new script starts at its first value.
  std::vector<T> Converted(Values.begin(), Values.end());
  Sequence.Set(Converted.data(), static_cast<UINT32>(Converted.size()));
}

// A text of exactly Room bytes is accepted and then has no terminating NUL, so a reader has to
// stop at the room as well as at a NUL, as TextOf does.
void CopyText(CHAR8 *Destination, size_t Room, const std::string &Text, const char *What) {
  if (Text.size() > Room) {
    throw std::length_error(std::string("engine model: text too long for ") + What);
  }
  // Clearing the whole field first keeps the tail of a longer earlier text from showing behind a
  // shorter new one.
  std::fill(Destination, Destination + Room, 0);
  std::copy(Text.begin(), Text.end(), Destination);
}

// Throws before a setter can write past the two-element array; the returned reference points into
// State itself, so writes through it change the model.
EngineInterface &InterfaceAt(EngineCoreState &State, uint32_t Interface) {
  if (Interface >= std::size(State.Network.Interfaces)) {
    throw std::out_of_range("engine model: interface 0 (wired) or 1 (wireless)");
  }
  return State.Network.Interfaces[Interface];
}

std::string TextOf(const CHAR8 *Text, size_t Room) { return std::string(Text, std::find(Text, Text + Room, 0)); }

// The credential fields of the kernel messages that carry one, whole (not only the length
// given), so that nothing of a credential shows however the driver filled the field.
std::vector<SecretSpan> CredentialSpans(bool Management, uint32_t Code) {
  std::vector<SecretSpan> Spans;
  const EngineMessage *Message =
      EngineCoreFindMessage(Management ? EngineMessageKind::Management : EngineMessageKind::Kernel, Code);
  // A code without a row in the message table gives a null Message, so the loop does not run and
  // no spans are returned.
  for (UINT32 Index = 0; Message != nullptr && Index < Message->Request.Count; ++Index) {
    const EngineField &Field = Message->Request.Fields[Index];
    if (Field.Form == EngineFieldForm::Secret) Spans.push_back({Field.Offset, Field.Size});
  }
  return Spans;
}

// The wire of one exchange, for the detailed record.
std::string WireFields(const Timeline &T, const EngineRequest &R, const std::string &Target, uint32_t SendLength,
                       uint32_t Offered, bool Scripted) {
  JsonFields F;
  F.Text("family", R.Management ? "command" : "kernel");
  F.Json("target", "{" + Target + "}");
  F.Num("code", R.Code);
  const std::vector<SecretSpan> Spans = CredentialSpans(R.Management, R.Code);
  // Answers nullopt when fewer than four bytes remain at At, so a truncated message is recorded
  // with nulls in its header rather than read past its end.
  const auto Word = [](const std::vector<uint8_t> &B, size_t At) -> std::optional<uint32_t> {
    if (B.size() < At + 4) return std::nullopt;
    return Read32(B.data() + At);
  };
  const auto Header = [&](const std::vector<uint8_t> &B, bool Reply) {
    JsonFields H;
    // A management header is three words at offsets 0, 4 and 8. EngineStatus at offset 12 belongs
    // to replies alone; in a request that offset is already payload.
    if (R.Management) {
      for (auto [Name, At] : {std::pair<const char *, size_t>{"version", 0}, {"command", 4}, {"length", 8}}) {
        if (auto W = Word(B, At))
          H.Num(Name, *W);
        else
          H.Null(Name);
      }
      if (Reply) {
        if (auto W = Word(B, 12))
          H.Num("engine_status", *W);
        else
          H.Null("engine_status");
      }
    } else if (auto W = Word(B, 0)) {
      // The kernel header word holds the code in its low 15 bits, the reply bit in bit 15 and the
      // result in its top byte. For example 0x01008202 splits into code 0x0202, reply bit set,
      // result 1.
      H.Num("word", *W).Num("code", *W & 0x7FFF).Bool("reply_bit", (*W & 0x8000) != 0);
      if (Reply) H.Num("result", *W >> 24);
    }
    return "{" + H.Take() + "}";
  };
  F.Num("send_length", SendLength);
  F.Text("request_hex", T.Hex(R.Request.data(), R.Request.size(), Spans));
  F.Json("request_header", Header(R.Request, false));
  F.Num("receive_length", Offered);
  if (R.Reply.empty()) {
    F.Null("reply_hex").Null("reply_length").Null("reply_header");
  } else {
    // The reply is hidden at the request's credential offsets too, because it is written over the
    // same buffer and bytes of the request may still stand there.
    F.Text("reply_hex", T.Hex(R.Reply.data(), R.Reply.size(), Spans));
    F.Num("reply_length", R.Reply.size());
    F.Json("reply_header", Header(R.Reply, true));
  }
  F.Text("status", StatusName(R.Status));
  F.Bool("scripted", Scripted);
  return F.Take();
}

}  // namespace

// Construction makes the new engine current at once, so calls through the protocol tables reach it
// from here on, even through a table obtained from an earlier engine.
Engine::Engine(Clock &Clock, Timeline &Timeline) : mClock(Clock), mTimeline(Timeline) {
  mMessageProtocol.SendAndReceive = SendAndReceiveEntry;
  mMessageProtocol.GetEngineStatus = GetEngineStatusEntry;
  mMessageProtocol.GetEngineMode = GetEngineModeEntry;
  mClientProtocol.SendReceive = SendReceiveEntry;
  MakeCurrent();
}

// Hands the role back to the engine that was current before this one, so engines nested in scope
// unwind like a stack. An engine that is not current leaves the current one alone.
Engine::~Engine() {
  if (gCurrentEngine == this) {
    gCurrentEngine = mPrevious;
  }
}

EngineMessageProtocol *Engine::MessageProtocol() { return &mMessageProtocol; }
ManagementClientProtocol *Engine::ClientProtocol() { return &mClientProtocol; }

void Engine::MakeCurrent() {
  // Without this check a second call in a row would set mPrevious to the engine itself, and the
  // destructor would then leave gCurrentEngine pointing at a destroyed object.
  if (gCurrentEngine != this) {
    mPrevious = gCurrentEngine;
    gCurrentEngine = this;
  }
}

Engine *Engine::Current() { return gCurrentEngine; }

// The state goes first because its image slots hold pointers into mImages; emptying mImages before
// it would leave them dangling for a moment. ClearOverrides takes the value scripts and their call
// counts along. The AfterExchange hook stays installed.
void Engine::Reset() {
  mState = EngineCoreState{};
  mImages.clear();
  ClearOverrides();
  mRequests.clear();
}

// ---- Scripting helpers ----------------------------------------------------------------------
void Engine::SetMode(uint32_t Mode, EFI_STATUS CallStatus) {
  mState.Mode = Mode;
  mState.ModeCallStatus = CallStatus;
}

void Engine::SetEngineStatuses(const std::vector<uint32_t> &Statuses, EFI_STATUS CallStatus) {
  SetSequence(mState.Statuses, Statuses, "engine statuses");
  mState.StatusCallStatus = CallStatus;
}

void Engine::SetUnconfigurationStates(const std::vector<uint8_t> &States) {
  SetSequence(mState.Unconfiguration.States, States, "unconfiguration states");
}

void Engine::SetModeChangeStatuses(const std::vector<uint32_t> &Statuses) {
  SetSequence(mState.Provisioning.ModeChangeStatuses, Statuses, "mode change statuses");
}

void Engine::SetSetting(uint32_t Id, uint32_t Value) {
  if (!EngineCoreSetSetting(&mState, Id, Value)) {
    throw std::length_error("engine model: setting table full");
  }
}

uint32_t Engine::Setting(uint32_t Id) const { return EngineCoreGetSetting(&mState, Id); }
bool Engine::HasSetting(uint32_t Id) const { return EngineCoreHasSetting(&mState, Id); }

// Changes bit 2 alone in the three settings and keeps their other bits: a value of 0x7 becomes 0x3
// when switched off. An id that was never set reads as 0, so switching on stores 4 for it.
void Engine::SetManageability(bool On) {
  for (uint32_t Id : {0x20u, 0x21u, 0x27u}) {
    SetSetting(Id, On ? Setting(Id) | 4u : Setting(Id) & ~4u);
  }
  // The settings now hold their final values, so a delayed switch-on begun by an earlier write is
  // withdrawn.
  mState.SwitchOn.Started = FALSE;
}

void Engine::SetSwitchOnDelay(uint32_t Reads, Micros Delay) {
  mState.SwitchOn.ReadyAfterReads = Reads;
  mState.SwitchOn.ReadyAfterMicros = Delay;
  // A delay and "never" exclude each other, so setting a delay lifts an earlier
  // SetSwitchOnNeverReady.
  mState.SwitchOn.NeverReady = FALSE;
}

void Engine::SetSwitchOnNeverReady() { mState.SwitchOn.NeverReady = TRUE; }

// Up to 32 bytes are accepted, the whole field, and then no NUL follows; CredentialLength is what
// says where the credential ends.
void Engine::SetCredential(const std::string &Credential) {
  if (Credential.size() > sizeof mState.Credential) {
    throw std::length_error("engine model: credential longer than 32 bytes");
  }
  std::fill(std::begin(mState.Credential), std::end(mState.Credential), 0);
  std::copy(Credential.begin(), Credential.end(), mState.Credential);
  mState.CredentialLength = static_cast<UINT8>(Credential.size());
}

std::string Engine::Credential() const {
  // The length is a byte and could hold up to 255, so it is limited to the 32 bytes of the array
  // before the range is built.
  return std::string(mState.Credential, mState.Credential + std::min<size_t>(mState.CredentialLength, 32));
}

void Engine::SetConfirmation(uint8_t Wanted, const std::vector<uint32_t> &ListA, const std::vector<uint32_t> &ListB,
                             uint8_t ResetRequested) {
  // Both lists are checked before anything is stored, so a refused call leaves the earlier
  // confirmation whole. Shorter lists are filled up with zero words. SendResult, Sent and
  // LastValue keep their values.
  if (ListA.size() > 8 || ListB.size() > 8) {
    throw std::length_error("engine model: a confirmation list has eight words");
  }
  EngineConfirmation &C = mState.Confirmation;
  C.ConfirmationWanted = Wanted;
  std::fill(std::begin(C.ListA), std::end(C.ListA), 0);
  std::fill(std::begin(C.ListB), std::end(C.ListB), 0);
  std::copy(ListA.begin(), ListA.end(), C.ListA);
  std::copy(ListB.begin(), ListB.end(), C.ListB);
  C.ResetRequested = ResetRequested;
}

uint32_t Engine::AddHash(bool BuiltIn, uint8_t Algorithm, const std::string &Name, std::vector<uint8_t> Digest) {
  // These limits also make the casts below lossless: a name of at most 192 bytes fits the 16-bit
  // length.
  if (Digest.size() > 64 || Name.size() > ENGINE_HASH_NAME_ROOM) {
    throw std::length_error("engine model: hash digest or name too long");
  }
  uint32_t Handle =
      EngineCoreAddHash(&mState, BuiltIn ? 1 : 0, Algorithm, Digest.data(), static_cast<UINT32>(Digest.size()),
                        reinterpret_cast<const UINT8 *>(Name.data()), static_cast<UINT16>(Name.size()));
  // Handle 0 is the core's answer for a full table, so it is turned into an exception and not
  // returned as a usable handle.
  if (Handle == 0) {
    throw std::length_error("engine model: hash table full");
  }
  return Handle;
}

// Empties the built-in entries as well as the added ones. NextHandle is not rewound, so an entry
// added afterwards does not start again at the first handle, and a ReportedCount override stays in
// force.
void Engine::ClearHashes() {
  for (EngineHashEntry &Entry : mState.Hashes.Entries) {
    Entry = EngineHashEntry{};
  }
}

// Returns copies in table order, so the caller may change them without touching the model.
std::vector<EngineHashEntry> Engine::Hashes() const {
  std::vector<EngineHashEntry> InUse;
  for (const EngineHashEntry &Entry : mState.Hashes.Entries) {
    if (Entry.InUse) {
      InUse.push_back(Entry);
    }
  }
  return InUse;
}

size_t Engine::AddedHashCount() const {
  size_t Count = 0;
  for (const EngineHashEntry &Entry : mState.Hashes.Entries) {
    Count += Entry.InUse && Entry.Default == 0 ? 1 : 0;
  }
  return Count;
}

// HostLength and ReportedLength are stored without being compared with the text, so a test can
// have the engine report lengths that contradict it. Leaving ReportedLength out restores the
// text's real length.
void Engine::SetFqdn(const std::string &Text, uint32_t HostLength, std::optional<uint32_t> ReportedLength) {
  CopyText(mState.Network.Fqdn.Text, sizeof mState.Network.Fqdn.Text, Text, "the FQDN");
  mState.Network.Fqdn.HostLength = HostLength;
  mState.Network.Fqdn.ReportedLength = ReportedLength.value_or(ENGINE_NO_OVERRIDE);
}

std::string Engine::Fqdn() const { return TextOf(mState.Network.Fqdn.Text, sizeof mState.Network.Fqdn.Text); }

void Engine::SetIpv4(uint32_t Interface, bool Present, uint32_t Address, uint32_t DhcpFlag) {
  EngineInterface &I = InterfaceAt(mState, Interface);
  I.Ipv4Present = Present;
  I.Ipv4Address = Address;
  I.DhcpFlag = DhcpFlag;
}

void Engine::SetWiredGateway(uint32_t Gateway) { Write32(mState.Network.WiredIpv4.Addresses + 8, Gateway); }
uint32_t Engine::WiredGateway() const { return Read32(mState.Network.WiredIpv4.Addresses + 8); }

void Engine::SetIpv6(uint32_t Interface, uint32_t Status, const std::vector<Ipv6Entry> &Entries,
                     const std::string &Gateway, std::optional<uint32_t> ReportedCount) {
  if (Entries.size() > ENGINE_IPV6_ENTRY_ROOM) {
    throw std::length_error("engine model: at most ten IPv6 entries fit the reply");
  }
  EngineInterface &I = InterfaceAt(mState, Interface);
  I.Ipv6Status = Status;
  CopyText(I.Ipv6Gateway, sizeof I.Ipv6Gateway, Gateway, "the IPv6 gateway");
  // All ten slots are rewritten, not just those given, so no address of an earlier, longer list
  // remains behind the new ones.
  for (size_t E = 0; E < ENGINE_IPV6_ENTRY_ROOM; ++E) {
    I.Ipv6Entries[E] = EngineIpv6Entry{};
    if (E < Entries.size()) {
      CopyText(I.Ipv6Entries[E].Address, sizeof I.Ipv6Entries[E].Address, Entries[E].Address, "an IPv6 address");
      I.Ipv6Entries[E].Kind = Entries[E].Kind;
    }
  }
  // The reported count may differ from what is stored: two entries with a ReportedCount of 200
  // answer a count of 200 while the table still holds two. Without an override it is the number of
  // entries given.
  I.Ipv6Count = ReportedCount.value_or(static_cast<uint32_t>(Entries.size()));
}

void Engine::SetOpenStatuses(const std::vector<uint32_t> &Statuses) {
  SetSequence(mState.Remote.OpenStatuses, Statuses, "open statuses");
}

void Engine::SetOpenBusyFor(Micros Busy) { mState.Remote.OpenBusyFor = Busy; }

void Engine::SetConnecting(uint32_t Reads, Micros Duration, uint32_t Final) {
  mState.Remote.ConnectingReads = Reads;
  mState.Remote.ConnectingFor = Duration;
  mState.Remote.FinalState = Final;
}

void Engine::SetServerName(const std::string &Name, std::optional<uint32_t> ReportedLength) {
  CopyText(mState.Remote.ServerName, sizeof mState.Remote.ServerName, Name, "the server name");
  mState.Remote.ReportedNameLength = ReportedLength.value_or(ENGINE_NO_OVERRIDE);
}

std::string Engine::ServerName() const { return TextOf(mState.Remote.ServerName, sizeof mState.Remote.ServerName); }

// Each call takes the first free of the eight slots, so changes add up instead of replacing each
// other. Slots are not given back here; Reset frees them by replacing the whole state.
void Engine::ChangeServerName(const std::string &Name, uint32_t AfterReads, Micros AfterOpen) {
  for (EngineNameChange &Change : mState.Remote.NameChanges) {
    if (!Change.InUse) {
      Change.InUse = TRUE;
      Change.AfterStatusReads = AfterReads;
      Change.AfterMicros = AfterOpen;
      CopyText(Change.Name, sizeof Change.Name, Name, "the server name");
      return;
    }
  }
  throw std::length_error("engine model: too many server name changes");
}

// Steps that carry ENGINE_ANY_KEY need no particular key, so the ids are shown on successive
// polls.
void Engine::SetConsentIds(const std::vector<uint32_t> &Ids) {
  std::vector<ConsentStep> Steps;
  for (uint32_t Id : Ids) {
    Steps.push_back({Id, ENGINE_ANY_KEY});
  }
  SetConsentSteps(Steps);
}

void Engine::SetConsentSteps(const std::vector<ConsentStep> &Steps) {
  if (Steps.size() > ENGINE_CONSENT_STEP_ROOM) {
    throw std::length_error("engine model: too many consent steps");
  }
  EngineConsent &C = mState.Consent;
  for (size_t I = 0; I < ENGINE_CONSENT_STEP_ROOM; ++I) {
    // Slots behind the last given step go back to their defaults, so nothing of a longer earlier
    // script is left in the array.
    C.Steps[I] = I < Steps.size() ? EngineConsentStep{Steps[I].Id, Steps[I].Key} : EngineConsentStep{};
  }
  C.StepCount = static_cast<UINT32>(Steps.size());
  // The new script starts at its first step, with id 1 on screen while that step waits for its
  // key. Polls, LastKey and LastShownId are records and keep their values.
  C.Next = 0;
  C.CurrentId = 1;
}

void Engine::SetImage(uint32_t Id, std::vector<uint8_t> Bytes) {
  if (Id == 0) {
    throw std::invalid_argument("engine model: image id 0 marks an unused slot");
  }
  EngineImage *Slot = nullptr;
  for (EngineImage &Image : mState.Consent.Images) {
    // The search runs on past the first free slot, because a later slot may already hold this id.
    // Stopping early would give one id two slots.
    if (Image.Id == Id) {
      Slot = &Image;
      break;
    }
    if (Image.Id == 0 && Slot == nullptr) {
      Slot = &Image;
    }
  }
  if (Slot == nullptr) {
    throw std::length_error("engine model: too many consent images");
  }
  // mImages owns the bytes and the slot merely points into them, so vector and slot have to change
  // together. The slot is rebuilt from its defaults below, which drops an earlier ReportedSize or
  // ChunkLength override; set those again after replacing an image.
  std::vector<uint8_t> &Stored = mImages[Id];
  Stored = std::move(Bytes);
  *Slot = EngineImage{};
  Slot->Id = Id;
  Slot->Data = Stored.data();
  Slot->Size = static_cast<UINT32>(Stored.size());
}

// The image must have been set before; an id without a slot throws instead of being remembered for
// later.
void Engine::SetImageReportedSize(uint32_t Id, uint32_t Size) {
  for (EngineImage &Image : mState.Consent.Images) {
    if (Image.Id == Id) {
      Image.ReportedSize = Size;
      return;
    }
  }
  throw std::invalid_argument("engine model: no consent image with that id");
}

void Engine::SetImageChunkLength(uint32_t Id, uint32_t Length) {
  for (EngineImage &Image : mState.Consent.Images) {
    if (Image.Id == Id) {
      Image.ChunkLength = Length;
      return;
    }
  }
  throw std::invalid_argument("engine model: no consent image with that id");
}

std::vector<uint8_t> Engine::LoadBmp(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw std::runtime_error("engine model: cannot open " + Path);
  }
  // The extra parentheses around the first argument keep this line from being parsed as a function
  // declaration.
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  // Only the two signature bytes are checked. The sizes inside the file are not examined, so the
  // bytes reach the model as they are on disk.
  if (Bytes.size() < 2 || Bytes[0] != 'B' || Bytes[1] != 'M') {
    throw std::runtime_error("engine model: not a BMP file: " + Path);
  }
  return Bytes;
}

// ---- Overrides ------------------------------------------------------------------------------
void Engine::OverrideNext(uint32_t Code, EngineOverride Override, unsigned Count, unsigned Skip) {
  // An override with a request pattern goes to its own list, which TakeOverride consults first. A
  // Count of 0 is harmless there, since such entries are passed over.
  if (!Override.RequestMatch.empty()) {
    mMatching[Code].push_back({Skip, Count, std::move(Override)});
    return;
  }
  // A Count of 0 must not enter this queue: TakeOverride decrements before it compares with 0, so
  // the count would wrap to UINT_MAX and the entry would hold the front of the queue for billions
  // of calls.
  if (Count != 0) {
    mNext[Code].push_back({Skip, Count, std::move(Override)});
  }
}

void Engine::OverrideAlways(uint32_t Code, EngineOverride Override) {
  if (!Override.RequestMatch.empty()) {
    // UINT_MAX stands for "without end": TakeOverride does not count it down.
    mMatching[Code].push_back({0, UINT_MAX, std::move(Override)});
    return;
  }
  // One standing override is kept per code, so a later one replaces the earlier. Those with a
  // pattern add up instead.
  mAlways[Code] = std::move(Override);
}

void Engine::ClearOverrides() {
  mNext.clear();
  mAlways.clear();
  mMatching.clear();
  // Scripts and call counts go together, because each script's Base was taken from these counts.
  // Resetting the counts alone would make Call - Base wrap below zero.
  mValueScripts.clear();
  mValueCalls.clear();
}

// Every listed run of bytes has to be found at its offset, counted from the start of the request
// with its header. A run that reaches past the end does not match, and an empty pattern matches
// anything.
bool EngineOverride::Matches(const std::vector<uint8_t> &Request) const {
  for (const auto &[Offset, Bytes] : RequestMatch) {
    if (Offset + Bytes.size() > Request.size() ||
        !std::equal(Bytes.begin(), Bytes.end(), Request.begin() + static_cast<std::ptrdiff_t>(Offset))) {
      return false;
    }
  }
  return true;
}

std::optional<EngineOverride> Engine::TakeOverride(uint32_t Code, const std::vector<uint8_t> &Request) {
  // Overrides whose request pattern does not fit let the call through uncounted.
  auto Matching = mMatching.find(Code);
  // Three sources are asked in turn: overrides with a pattern, then the queue, then the standing
  // override. The first that has an answer wins.
  if (Matching != mMatching.end()) {
    for (Pending &P : Matching->second) {
      if (P.Count == 0 || !P.Override.Matches(Request)) continue;
      // A skipped call uses up one Skip and the search goes on, so a later matching entry may
      // still answer the same call. With Skip 1 and Count 2, the first matching request passes
      // this entry, the second and third are overridden, and the fourth passes again. Entries
      // behind the one that answers are not counted down.
      if (P.Skip > 0) {
        --P.Skip;
        continue;
      }
      if (P.Count != UINT_MAX) --P.Count;
      return P.Override;
    }
  }
  auto Pending = mNext.find(Code);
  if (Pending != mNext.end() && !Pending->second.empty()) {
    // Only the front entry counts calls, so an entry's Skip starts once those before it are used
    // up. With a first entry of Skip 0, Count 1 and a second of Skip 1, Count 1, call 1 takes the
    // first, call 2 is skipped and call 3 takes the second. A skipped call can still get the
    // standing override.
    auto &Front = Pending->second.front();
    if (Front.Skip > 0) {
      --Front.Skip;
    } else {
      // Copied before the erase, since Front refers to the element that the erase removes.
      EngineOverride Taken = Front.Override;
      if (--Front.Count == 0) {
        Pending->second.erase(Pending->second.begin());
      }
      return Taken;
    }
  }
  auto Always = mAlways.find(Code);
  if (Always != mAlways.end()) {
    return Always->second;
  }
  return std::nullopt;
}

// ---- Records --------------------------------------------------------------------------------
std::vector<std::string> Engine::RequestNames() const {
  std::vector<std::string> Names;
  for (const EngineRequest &Request : mRequests) {
    Names.push_back(Request.Name);
  }
  return Names;
}

// The pointers lead into mRequests itself, so they do not outlive a Reset; use them before the
// list changes.
std::vector<const EngineRequest *> Engine::RequestsNamed(const std::string &Name) const {
  std::vector<const EngineRequest *> Named;
  for (const EngineRequest &Request : mRequests) {
    if (Request.Name == Name) {
      Named.push_back(&Request);
    }
  }
  return Named;
}

std::vector<std::string> Engine::RequestCalls() const {
  std::vector<std::string> Calls;
  for (const EngineRequest &Request : mRequests) {
    Calls.push_back(Request.Call());
  }
  return Calls;
}

size_t Engine::CountOf(const std::string &Name) const {
  return static_cast<size_t>(std::count_if(mRequests.begin(), mRequests.end(),
                                           [&](const EngineRequest &Request) { return Request.Name == Name; }));
}

// ---- Protocol functions ---------------------------------------------------------------------
EFI_STATUS Engine::GetEngineStatus(UINT32 *Status) {
  // The core is asked first, as an argument, so Answered finds the model's value already stored
  // and lays the script over it.
  return Answered("GetEngineStatus", "Status=", Status, EngineCoreGetStatus(&mState, Status));
}

EFI_STATUS Engine::GetEngineMode(UINT32 *Mode) {
  return Answered("GetEngineMode", "Mode=", Mode, EngineCoreGetMode(&mState, Mode));
}

// The model's answer to GetEngineMode or GetEngineStatus, changed by a script, on the timeline.
EFI_STATUS Engine::Answered(const char *Function, const char *Field, UINT32 *Value, EFI_STATUS Result) {
  // Result goes in by reference, so a scripted status decides below whether a value is reported at
  // all. The value is read only after a success and through a non-null pointer.
  const bool Scripted = ApplyValueScript(Function, Value, Result);
  const bool Stored = !EFI_ERROR(Result) && Value != nullptr;
  JsonFields F;
  F.Text("status", StatusName(Result));
  if (Stored)
    F.Num("value", *Value);
  else
    F.Null("value");
  F.Bool("scripted", Scripted);
  // Functions of EngineMessageProtocol itself, not kernel messages: platform service calls.
  mTimeline.Add(EventKind::Service, Function, "", Stored ? Field + std::to_string(*Value) : StatusName(Result),
                F.Take());
  if (AfterExchange) AfterExchange(Function);
  return Result;
}

// Base remembers how many calls came before, so Skip and Count are measured from this moment and
// not from the start of the run.
void Engine::ScriptValue(const std::string &Function, ValueScript Script) {
  Script.Base = mValueCalls[Function];
  mValueScripts[Function].push_back(Script);
}

// The next scripted answer of GetEngineMode or GetEngineStatus, on top of the model's own.
bool Engine::ApplyValueScript(const std::string &Function, UINT32 *Value, EFI_STATUS &Result) {
  auto It = mValueScripts.find(Function);
  if (It == mValueScripts.end()) {
    // Calls are counted even while no script exists; otherwise a script added later would take a
    // wrong Base.
    ++mValueCalls[Function];
    return false;
  }
  const uint64_t Call = ++mValueCalls[Function];
  for (const ValueScript &S : It->second) {
    // With Base 3, Skip 1 and Count 2, call 4 is Own 1 and is skipped, calls 5 and 6 are scripted,
    // and call 7 is past the end. All scripts of a function measure the same calls side by side,
    // unlike the queued overrides, and the first one that applies wins.
    const uint64_t Own = Call - S.Base;  // 1 for the first call since the script was set
    if (!S.Always && (Own <= S.Skip || Own > S.Skip + S.Count)) continue;
    if (S.Status) Result = *S.Status;
    // Tested after the status was replaced, so a script that makes the call fail leaves the value
    // alone, while one that turns a failure into success can supply it.
    if (S.Value && Value != nullptr && !EFI_ERROR(Result)) *Value = *S.Value;
    return true;
  }
  return false;
}

EFI_STATUS Engine::SendAndReceive(UINT32 Device, VOID *Buffer, UINT32 Length, UINT32 *ReceiveLength, UINT8 HostAddress,
                                  UINT8 EngineClientAddress) {
  // A wrongly addressed message does not reach the model: the buffer stays as it was, and the call
  // counts as malformed and appears on the timeline. It gets no entry in mRequests, does not count
  // towards the request limit and does not run AfterExchange.
  if (!EngineCoreKernelTarget(Device, HostAddress, EngineClientAddress)) {
    ++mState.Malformed;
    mTimeline.Add(EventKind::Kernel, "SendAndReceive", "",
                  "wrong target Device=" + std::to_string(Device) + " HostAddress=" + std::to_string(HostAddress) +
                      " EngineClientAddress=" + std::to_string(EngineClientAddress));
    return EFI_DEVICE_ERROR;
  }
  JsonFields Target;
  Target.Num("device", Device).Num("host_address", HostAddress).Num("client_address", EngineClientAddress);
  return Exchange(false, static_cast<UINT8 *>(Buffer), Length, ReceiveLength, Target.Take());
}

EFI_STATUS Engine::SendReceive(UINT32 Device, VOID *Buffer, UINT32 SendLength, UINT32 *ReceiveLength,
                               EFI_GUID *ClientGuid) {
  if (!EngineCoreManagementTarget(Device, ClientGuid)) {
    ++mState.Malformed;
    mTimeline.Add(EventKind::Management, "SendReceive", "", "wrong target Device=" + std::to_string(Device));
    return EFI_DEVICE_ERROR;
  }
  JsonFields Target;
  Target.Num("device", Device).Text("client_guid", ClientGuid != nullptr ? GuidText(*ClientGuid) : "null");
  return Exchange(true, static_cast<UINT8 *>(Buffer), SendLength, ReceiveLength, Target.Take());
}

EFI_STATUS Engine::Exchange(bool Management, UINT8 *Buffer, UINT32 Length, UINT32 *ReceiveLength,
                            const std::string &Target) {
  // Bounds the record list when a driver keeps sending. From the limit on, an exchange fails
  // without being recorded or put on the timeline, and the flag is what tells the owner why.
  if (mRequests.size() >= mRequestLimit) {
    mRequestLimitReached = true;
    return EFI_DEVICE_ERROR;
  }
  EngineRequest Record;
  // Kept now because the core overwrites *ReceiveLength with the reply's length, while the wire
  // record wants the room that was offered.
  const UINT32 Offered = ReceiveLength != nullptr ? *ReceiveLength : 0;
  bool Scripted = false;
  Record.Management = Management;
  Record.Time = mClock.Now();
  if (Buffer == nullptr || ReceiveLength == nullptr) {
    Record.Name = Management ? "SendReceive" : "SendAndReceive";
    Record.Status = EFI_INVALID_PARAMETER;
    Record.Detail = "null buffer or length";
  } else {
    // The command code lies in bytes 4..7 and the kernel code in the first word, hence 8 and 4
    // bytes. A shorter request is recorded under code 0 but still goes to the core, which judges
    // it. The kernel mask drops bit 15, the reply bit.
    UINT32 Minimum = Management ? 8 : 4;
    Record.Code = Length < Minimum ? 0 : (Management ? Read32(Buffer + 4) : Read32(Buffer) & 0x7FFF);
    Record.Name = Management ? enginedecode::CommandName(Record.Code) : enginedecode::KernelName(Record.Code);
    // The request has to be copied before the core runs, since the reply is written over it in
    // Buffer.
    Record.Request.assign(Buffer, Buffer + Length);
    Record.Fields = Management ? enginedecode::CommandRequest(Record.Code, Record.Request)
                               : enginedecode::KernelRequest(Record.Code, Record.Request, mTimeline.ShowSecrets());

    std::optional<EngineOverride> Override = TakeOverride(Record.Code, Record.Request);
    Scripted = Override.has_value();
    // A scripted transport failure does not run the core at all: state, Buffer and *ReceiveLength
    // stay as they were and the record has no reply.
    if (Override && Override->TransportStatus) {
      Record.Status = *Override->TransportStatus;
      Record.Detail = "Transport=" + StatusName(Record.Status);
    } else {
      // A scripted refusal answers as the engine would, but from a copy of its state.
      bool Refusal = Override && ((Management && Override->EngineStatus.value_or(0) != 0) ||
                                  (!Management && Override->Result.value_or(0) != 0));
      std::unique_ptr<EngineCoreState> Scratch;
      EngineCoreState *Target = &mState;
      if (Refusal) {
        // For instance, AddHashEntry overridden with EngineStatus 1 leaves the hash table as it
        // was, because the handler's changes go away with the copy. An override value of 0 is no
        // refusal and runs on the real state.
        Scratch = std::make_unique<EngineCoreState>(mState);
        Target = Scratch.get();
      }
      // The offered room is needed again below to limit a reply that the script has lengthened.
      UINT32 Room = *ReceiveLength;
      Record.Status = Management ? EngineCoreManagement(Target, Buffer, Length, ReceiveLength, mClock.Now())
                                 : EngineCoreKernel(Target, Buffer, Length, ReceiveLength, mClock.Now());
      if (!EFI_ERROR(Record.Status)) {
        std::vector<uint8_t> Reply(Buffer, Buffer + *ReceiveLength);
        if (Override) {
          if (Management) {
            // The size checks keep a patch inside a short reply: the status occupies bytes 12..15,
            // the command code 4..7 and the length 8..11. A field that does not fit is left out.
            if (Override->EngineStatus && Reply.size() >= 16) {
              Write32(Reply.data() + 12, *Override->EngineStatus);
            }
            if (Override->Header && Reply.size() >= 8) {
              Write32(Reply.data() + 4, *Override->Header);
            }
            if (Override->Length && Reply.size() >= 12) {
              Write32(Reply.data() + 8, *Override->Length);
            }
          } else {
            if (Override->Result && Reply.size() >= 4) {
              Reply[3] = *Override->Result;
            }
            // For a kernel reply Header replaces the whole word, including the result byte written
            // just above, so Header wins when both are given. In a management reply it replaces
            // the command code alone.
            if (Override->Header && Reply.size() >= 4) {
              Write32(Reply.data(), *Override->Header);
            }
          }
          // Runs after the field patches, so the function sees them and may undo them or resize
          // the reply.
          if (Override->Mutate) {
            Override->Mutate(Reply);
          }
          // Cuts the reply or fills it up with zeros, after Mutate. The length word inside a
          // management header is not adjusted, so a script can make the framing disagree with the
          // bytes delivered.
          if (Override->ReplyLength) {
            Reply.resize(*Override->ReplyLength, 0);
          }
          // Whatever Mutate or ReplyLength produced, no more than the offered room is copied into
          // the driver's buffer.
          if (Reply.size() > Room) {
            Reply.resize(Room);
          }
          std::copy(Reply.begin(), Reply.end(), Buffer);
          *ReceiveLength = static_cast<UINT32>(Reply.size());
          // Changes only the status returned: the core has already run, and its reply is in the
          // buffer with the length set. It has no effect when the core itself failed.
          if (Override->ReturnStatus) {
            Record.Status = *Override->ReturnStatus;
          }
        }
        // Recorded after the overrides, so the record shows what the driver received and not what
        // the model first answered.
        Record.Reply = Reply;
        if (Management) {
          // A reply too short to hold a status is recorded as 0, the same as success, so check the
          // reply's length when the difference matters.
          Record.EngineStatus = Reply.size() >= 16 ? Read32(Reply.data() + 12) : 0;
          Record.Detail = enginedecode::CommandReply(Record.Code, Reply);
        } else {
          Record.Result = Reply.size() >= 4 ? Reply[3] : 0;
          Record.Detail = enginedecode::KernelReply(Record.Code, Reply);
        }
        if (Record.Status != EFI_SUCCESS) {
          Record.Detail += " Status=" + StatusName(Record.Status);
        }
      } else {
        // When the core fails the call, the remaining overrides are not applied and the record
        // keeps an empty reply.
        Record.Detail = "Transport=" + StatusName(Record.Status);
      }
    }
  }
  mTimeline.Add(Management ? EventKind::Management : EventKind::Kernel, Record.Name, Record.Fields, Record.Detail,
                mTimeline.Detailed() ? WireFields(mTimeline, Record, Target, Length, Offered, Scripted) : "");
  // Taken out before Record is moved into the list. It also means that a hook which clears the
  // list cannot change what the driver gets back.
  EFI_STATUS Status = Record.Status;
  mRequests.push_back(std::move(Record));
  // The hook runs last, so it finds this exchange already on the timeline and in mRequests. The
  // name comes from the stored entry because Record has been moved from.
  if (AfterExchange) AfterExchange(mRequests.back().Name);
  return Status;
}

}  // namespace sim
