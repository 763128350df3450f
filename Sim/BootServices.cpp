// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot services, runtime services and the protocol database of the simulated platform.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "PlatformImpl.h"

namespace sim {

namespace {

// Serves the driver's UEFI calls from in-memory state, so that a boot can run and be recorded
// without firmware. BuildTables points the system, boot, runtime and SMM tables at free functions;
// each served function finds the running platform through Self(), works on its handles, events and
// registrations, and writes to the timeline. Slots that are not served lead to stubs that report
// the call as a problem. Installing a protocol queues its handle on matching registrations, and
// Signal and RunPending then run the notify functions as the TPL allows. Scripted and forced
// results can replace the outcome of several services.
constexpr size_t MAX_VARIADIC_PAIRS = 64;

// Table functions have no context argument, so the platform comes from CurrentPlatform(). Going
// through here also sets Touched, which is why even the unexpected-call stubs start with it rather
// than keeping a pointer of their own.
Platform::Impl &Self() {
  Platform::Impl &I = *CurrentPlatform()->mImpl;
  I.Touched = true;
  return I;
}

// ---- Unexpected calls: every slot the platform does not serve names itself ----
constexpr const char *BOOT_SERVICE_NAMES[] = {"RaiseTPL",
                                              "RestoreTPL",
                                              "AllocatePages",
                                              "FreePages",
                                              "GetMemoryMap",
                                              "AllocatePool",
                                              "FreePool",
                                              "CreateEvent",
                                              "SetTimer",
                                              "WaitForEvent",
                                              "SignalEvent",
                                              "CloseEvent",
                                              "CheckEvent",
                                              "InstallProtocolInterface",
                                              "ReinstallProtocolInterface",
                                              "UninstallProtocolInterface",
                                              "HandleProtocol",
                                              "Reserved",
                                              "RegisterProtocolNotify",
                                              "LocateHandle",
                                              "LocateDevicePath",
                                              "InstallConfigurationTable",
                                              "LoadImage",
                                              "StartImage",
                                              "Exit",
                                              "UnloadImage",
                                              "ExitBootServices",
                                              "GetNextMonotonicCount",
                                              "Stall",
                                              "SetWatchdogTimer",
                                              "ConnectController",
                                              "DisconnectController",
                                              "OpenProtocol",
                                              "CloseProtocol",
                                              "OpenProtocolInformation",
                                              "ProtocolsPerHandle",
                                              "LocateHandleBuffer",
                                              "LocateProtocol",
                                              "InstallMultipleProtocolInterfaces",
                                              "UninstallMultipleProtocolInterfaces",
                                              "CalculateCrc32",
                                              "CopyMem",
                                              "SetMem",
                                              "CreateEventEx"};
// As in the other name arrays, an entry's position is the slot's position counted from the table's
// first function. ResetSystem, for example, is entry 10 because it is the eleventh pointer from
// GetTime. A name inserted or left out would make every later slot report a wrong name.
constexpr const char *RUNTIME_SERVICE_NAMES[] = {"GetTime",
                                                 "SetTime",
                                                 "GetWakeupTime",
                                                 "SetWakeupTime",
                                                 "SetVirtualAddressMap",
                                                 "ConvertPointer",
                                                 "GetVariable",
                                                 "GetNextVariableName",
                                                 "SetVariable",
                                                 "GetNextHighMonotonicCount",
                                                 "ResetSystem",
                                                 "UpdateCapsule",
                                                 "QueryCapsuleCapabilities",
                                                 "QueryVariableInfo"};
constexpr const char *CON_OUT_NAMES[] = {"Reset",        "OutputString", "TestString",        "QueryMode",   "SetMode",
                                         "SetAttribute", "ClearScreen",  "SetCursorPosition", "EnableCursor"};
constexpr const char *SMST_NAMES[] = {"SmmInstallConfigurationTable",
                                      "SmmIo.Mem.Read",
                                      "SmmIo.Mem.Write",
                                      "SmmIo.Io.Read",
                                      "SmmIo.Io.Write",
                                      "SmmAllocatePool",
                                      "SmmFreePool",
                                      "SmmAllocatePages",
                                      "SmmFreePages",
                                      "SmmStartupThisAp",
                                      "SmmInstallProtocolInterface",
                                      "SmmUninstallProtocolInterface",
                                      "SmmHandleProtocol",
                                      "SmmRegisterProtocolNotify",
                                      "SmmLocateHandle"};
constexpr const char *ENGINE_PCI_NAMES[] = {"slot 0", "slot 1", "slot 2", "slot 3",  "slot 4",  "slot 5",  "slot 6",
                                            "slot 7", "slot 8", "slot 9", "slot 10", "slot 11", "slot 12", "slot 13"};

// Pairs the table name used in a problem report with the array that names its slots. The array's
// length is not kept, so the slot counts given to UnexpectedSlots must not exceed the array they
// index.
struct TableNames {
  const char *Table;
  const char *const *Slots;
};
// Indexed by TableId, so the rows must stay in the enumerators' order: kConOut is 2 and TABLES[2]
// is the ConOut row.
constexpr TableNames TABLES[] = {{"gBS", BOOT_SERVICE_NAMES},
                                 {"gRT", RUNTIME_SERVICE_NAMES},
                                 {"ConOut", CON_OUT_NAMES},
                                 {"SMST", SMST_NAMES},
                                 {"EnginePciProtocol", ENGINE_PCI_NAMES}};
enum TableId { kBootServices, kRuntimeServices, kConOut, kSmst, kEnginePci };

// The table and slot are template arguments because a table entry is a bare function pointer with
// nowhere to carry them. Each instantiation is thus a distinct function that knows its own name;
// the caller's arguments are ignored and the call fails with EFI_UNSUPPORTED after being reported.
template <int Table, int Slot>
EFI_STATUS EFIAPI UnexpectedCall() {
  Self().Unexpected(TABLES[Table].Table, TABLES[Table].Slots[Slot]);
  return EFI_UNSUPPORTED;
}

// Expands the index sequence into one UnexpectedCall instantiation per slot. With three slots the
// array holds the addresses for slots 0, 1 and 2, in that order.
template <int Table, size_t... Slots>
std::array<VOID *, sizeof...(Slots)> MakeUnexpected(std::index_sequence<Slots...>) {
  return {reinterpret_cast<VOID *>(&UnexpectedCall<Table, static_cast<int>(Slots)>)...};
}

// The array is built on the first use of each Table and Count pair and then shared. It holds only
// function addresses, and those functions look up the current platform when called, so it does not
// tie the stubs to one platform.
template <int Table, size_t Count>
const std::array<VOID *, Count> &UnexpectedSlots() {
  static const std::array<VOID *, Count> Slots = MakeUnexpected<Table>(std::make_index_sequence<Count>());
  return Slots;
}

// For table members declared as plain VOID pointers, such as RaiseTPL, which do not accept a typed
// function pointer without a cast.
template <typename T>
VOID *Slot(T Function) {
  return reinterpret_cast<VOID *>(Function);
}

// Events are named by their creation number in the boot, so timelines compare across runs.
std::string EventName(const Platform::Impl &I, const void *Event) {
  if (Event == nullptr) return "null";
  // The pointer serves only as a search key and is not followed, so an event that has been closed,
  // or a value that never was an event, gives "unknown event" instead of a read of freed memory.
  auto It = I.Events.find(static_cast<const Platform::Impl::EventRec *>(Event));
  return It == I.Events.end() ? "unknown event" : "event " + std::to_string(It->second->Number);
}

// The names of the notify functions that the driver and its library register.
std::string NotifyName(UINT32 Type, EFI_EVENT_NOTIFY Function) {
  if (Function == nullptr) return "none";
  if (Function == &UnconfigureOnRequest) return "UnconfigureOnRequest";
  // The library's only exit-boot-services notify has internal linkage.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) return "OnExitBootServices";
  return "unknown function";
}

// A handle as the detailed record names it: its number, null, or "unknown" for a pointer that
// is no handle of this boot.
void HandleField(const Platform::Impl &I, JsonFields &F, std::string_view Key, EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    F.Null(Key);
    return;
  }
  const Platform::Impl::HandleRec *H = I.FindHandle(Handle);
  if (H != nullptr)
    F.Num(Key, H->Number);
  else
    F.Text(Key, "unknown");
}

// A notify context as the detailed record names it: null, a live pool buffer, or another address.
void ContextField(const Platform::Impl &I, JsonFields &F, const VOID *Context) {
  if (Context == nullptr)
    F.Null("context");
  else if (I.P.Pool.IsLive(Context))
    F.Text("context", "pool buffer of " + std::to_string(I.P.Pool.SizeOf(Context)) + " bytes");
  else
    F.Text("context", "an address outside the pool");
}

// A lookup or protocol call of the detailed record: the GUID and the result.
void RecordLookup(Platform::Impl &I, const char *Name, const EFI_GUID *Guid, EFI_STATUS Status,
                  sim::JsonFields Extra = {}) {
  if (!I.P.Timeline.Detailed() || I.Quiet) return;
  // A prompt looks its protocol up at every poll: the GUID's members are rendered once.
  const std::string *GuidFields = nullptr;
  // GuidFields points into I.GuidFields, so it is taken only after a new entry has been appended:
  // growing the list may move the entries. It is used within this call and not kept.
  if (Guid != nullptr) {
    for (const auto &[Known, Text] : I.GuidFields)
      if (Known == *Guid) GuidFields = &Text;
    if (GuidFields == nullptr) {
      I.GuidFields.emplace_back(*Guid,
                                JsonFields().Text("guid", GuidText(*Guid)).Text("guid_name", GuidName(*Guid)).Take());
      GuidFields = &I.GuidFields.back().second;
    }
  }
  // The cached text has no closing comma, so one is added before the status. The extra fields are
  // joined only when there are some, because an empty set would leave a trailing comma and break
  // the JSON.
  std::string Fields = GuidFields != nullptr ? *GuidFields : "\"guid\":null,\"guid_name\":null";
  Fields += ",";
  Fields += JsonFields().Text("status", StatusName(Status)).Take();
  const std::string More = Extra.Take();
  if (!More.empty()) Fields += "," + More;
  I.P.Timeline.Record(EventKind::Lookup, Name, Guid != nullptr ? GuidName(*Guid) : "null", StatusName(Status),
                      std::move(Fields));
}

// ---- Memory ----
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Platform::Impl &I = Self();
  const EFI_STATUS Status = I.P.Pool.Allocate(Type, Size, Buffer);
  if (I.P.Timeline.Detailed())
    I.P.Timeline.Record(EventKind::Memory, "AllocatePool", std::to_string(Size) + ", " + std::to_string(Type),
                        StatusName(Status),
                        JsonFields()
                            .Num("size", Size)
                            .Num("pool_type", static_cast<uint64_t>(Type))
                            .Num("allocation", I.P.Pool.AllocationCount())
                            .Text("status", StatusName(Status))
                            .Take());
  return Status;
}
EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Platform::Impl &I = Self();
  // The size has to be asked for before the free, while the pool still holds the buffer; the
  // record below then tells how much was given back.
  const size_t Size = I.P.Pool.SizeOf(Buffer);
  const EFI_STATUS Status = I.P.Pool.Free(Buffer);
  if (I.P.Timeline.Detailed())
    I.P.Timeline.Record(
        EventKind::Memory, "FreePool", Buffer == nullptr ? "NULL" : std::to_string(Size) + " bytes", StatusName(Status),
        JsonFields().Num("size", Size).Bool("null", Buffer == nullptr).Text("status", StatusName(Status)).Take());
  return Status;
}

// ---- Task priority ----
EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  Platform::Impl &I = Self();
  const EFI_TPL Old = I.Tpl;
  // A raise to a lower level is reported as a problem but still takes effect, so the run goes on
  // with the TPL that the caller asked for. Raising to the current level is accepted.
  if (NewTpl < Old) I.Unexpected("gBS", "RaiseTPL to a lower TPL");
  I.Tpl = NewTpl;
  return Old;
}
VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  Platform::Impl &I = Self();
  I.Tpl = OldTpl;
  // Notifications held back by the higher TPL get their chance here, before the caller continues.
  // Without this call they would wait until the next signal or restore.
  I.RunPending();
}

// ---- Events ----
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function, VOID *Context,
                              EFI_EVENT *Event) {
  Platform::Impl &I = Self();
  // Every return passes through this lambda, so refusals and scripted failures are recorded like
  // successes. It must run after the event has entered I.Events, because EventName finds the
  // number there, and it reads *Event only on success, when the pointer is known to be set.
  const auto Recorded = [&](EFI_STATUS Status) {
    if (!I.P.Timeline.Detailed() || I.Quiet) return Status;
    JsonFields F;
    F.Num("event_type", Type).Num("tpl", NotifyTpl).Text("notify", NotifyName(Type, Function));
    ContextField(I, F, Context);
    F.Text("status", StatusName(Status));
    if (EFI_ERROR(Status))
      F.Null("event");
    else
      F.Text("event", EventName(I, *Event));
    // The longest text is 10 characters of type, 6 of separator and label and up to 10 digits of
    // TPL, 26 in all, so 48 bytes leave room for the terminator.
    char Args[48];
    std::snprintf(Args, sizeof Args, "0x%08X, TPL %u", static_cast<unsigned>(Type), static_cast<unsigned>(NotifyTpl));
    I.P.Timeline.Record(EventKind::Event, "CreateEvent", Args + (", " + NotifyName(Type, Function)), StatusName(Status),
                        F.Take());
    return Status;
  };
  // Scripts are consulted before the arguments are checked, so a call with bad arguments still
  // counts towards a script's call number.
  if (const auto Forced = I.ScriptedResult("CreateEvent", nullptr)) return Recorded(*Forced);
  if (Event == nullptr) return Recorded(EFI_INVALID_PARAMETER);
  const bool Wait = (Type & EVT_NOTIFY_WAIT) != 0, Signal = (Type & EVT_NOTIFY_SIGNAL) != 0;
  // The two notify kinds exclude each other, and either needs a function and a TPL strictly
  // between TPL_APPLICATION (4) and TPL_HIGH_LEVEL (31). An event of neither kind passes with no
  // function at all; Signal later ignores it.
  if ((Wait && Signal) ||
      ((Wait || Signal) && (Function == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)))
    return Recorded(EFI_INVALID_PARAMETER);
  // The record's address is the event handle given to the caller. The record is owned through a
  // unique_ptr, so that address stays the same however the map grows. NextNumber is shared with
  // the handles, so an event and a handle never have the same number within a boot.
  auto E = std::make_unique<Platform::Impl::EventRec>(
      Platform::Impl::EventRec{I.NextNumber++, Type, NotifyTpl, Function, Context});
  *Event = E.get();
  I.Events.emplace(E.get(), std::move(E));
  return Recorded(EFI_SUCCESS);
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Platform::Impl &I = Self();
  auto It = I.Events.find(static_cast<Platform::Impl::EventRec *>(Event));
  // The name and the fields are built before anything is erased, since both come from the record
  // that the erase destroys. For a null event, as when UnconfigureOnRequest is called directly,
  // the name is "null" and the call ends in EFI_INVALID_PARAMETER.
  const std::string Name = EventName(I, Event);
  const std::string Fields =
      !I.P.Timeline.Detailed()
          ? ""
          : JsonFields()
                .Text("event", Name)
                .Text("notify", It == I.Events.end() ? "none" : NotifyName(It->second->Type, It->second->Function))
                .Text("status", It == I.Events.end() ? "EFI_INVALID_PARAMETER" : "EFI_SUCCESS")
                .Take();
  // A failed close is recorded even while Quiet is set; only the entry for a successful close is
  // held back by it.
  if (It == I.Events.end()) {
    I.P.Timeline.Add(EventKind::Protocol, "CloseEvent", Name, "EFI_INVALID_PARAMETER", Fields);
    return EFI_INVALID_PARAMETER;
  }
  // Registrations and queued notifications hold plain pointers to the event record, so they go
  // first; otherwise RunPending or a later install would use a destroyed record. Dropping a
  // registration also ends its token: LocateProtocol and LocateHandle refuse it from then on.
  std::erase_if(I.Registrations, [&](const auto &R) { return R->Event == It->first; });
  std::erase_if(I.Pending, [&](const auto &N) { return N.Event == It->first; });
  I.Events.erase(It);
  if (!I.Quiet) I.P.Timeline.Add(EventKind::Protocol, "CloseEvent", Name, "EFI_SUCCESS", Fields);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  Platform::Impl &I = Self();
  auto It = I.Events.find(static_cast<Platform::Impl::EventRec *>(Event));
  if (It == I.Events.end()) return EFI_INVALID_PARAMETER;
  // An event without a signal notify function is accepted here and simply does nothing. When the
  // current TPL is not below the event's own, the notification stays queued and the call still
  // succeeds.
  I.Signal(It->second.get(), "SignalEvent");
  return EFI_SUCCESS;
}

// ---- Protocol interfaces ----
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  Platform::Impl &I = Self();
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  // InstallOne only collects the notifications. They are signalled once it has returned, because a
  // notify function may close events or install protocols and so change the lists that InstallOne
  // walks.
  std::vector<Platform::Impl::PendingNotify> Notify;
  const EFI_STATUS Status = I.InstallOne(Handle, *Protocol, Interface, &Notify);
  for (auto &N : Notify) I.Signal(N.Event, N.Why);
  return Status;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  Platform::Impl &I = Self();
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return I.UninstallOne(Handle, *Protocol, Interface, true);
}

using ProtocolPairs = std::vector<std::pair<EFI_GUID *, VOID *>>;

// The (GUID, interface) pairs of a variadic protocol service, up to the terminating NULL; false,
// with a problem recorded, when no NULL comes within MAX_VARIADIC_PAIRS pairs.
bool ReadProtocolPairs(Platform::Impl &I, const char *Service, __builtin_ms_va_list &Args, ProtocolPairs &Pairs) {
  for (;;) {
    auto *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) return true;
    // Read only after a non-null GUID: the list ends with a single NULL and not with a pair, so
    // reading an interface first would go one argument too far.
    VOID *Interface = __builtin_va_arg(Args, VOID *);
    Pairs.emplace_back(Guid, Interface);
    // Checked after the pair is added, so 64 pairs followed by NULL are accepted and the 65th pair
    // ends the reading.
    if (Pairs.size() > MAX_VARIADIC_PAIRS) {
      I.P.AddProblem(std::string(Service) + ": no NULL after " + std::to_string(MAX_VARIADIC_PAIRS) + " pairs");
      return false;
    }
  }
}

// The detailed record of a variadic call: each GUID with the revision its interface starts with
// (every protocol the driver installs begins with a UINT64 Revision).
// The entry is held until RecordOutcome completes it.
size_t RecordPairs(Platform::Impl &I, const char *Service, const ProtocolPairs &Pairs, EFI_STATUS Scripted) {
  I.P.Timeline.Hold();
  // Taken before the record is added, so it is the position that the new entry will occupy and
  // that RecordOutcome completes. Without detailed recording there is no entry and RecordOutcome
  // leaves the index unused.
  const size_t Index = I.P.Timeline.Detail().size();
  if (!I.P.Timeline.Detailed()) return Index;
  std::string List = "[", Names;
  for (const auto &[Guid, Interface] : Pairs) {
    // The text starts as "[", one character long, so the comma is left out before the first object
    // and written before each later one.
    if (List.size() > 1) List += ",";
    JsonFields F;
    F.Text("guid", GuidText(*Guid)).Text("guid_name", GuidName(*Guid));
    if (Interface != nullptr)
      F.Num("revision", *static_cast<const UINT64 *>(Interface));
    else
      F.Null("revision");
    List += "{" + F.Take() + "}";
    Names += (Names.empty() ? "" : ", ") + GuidName(*Guid);
  }
  List += "]";
  I.P.Timeline.Record(EventKind::Protocol, Service, Names,
                      EFI_ERROR(Scripted) ? StatusName(Scripted) + " (scripted)" : "",
                      JsonFields().Json("protocols", List).Bool("scripted", EFI_ERROR(Scripted)).Take());
  return Index;
}

// The outcome of a multiple install or uninstall: the handle given, the handle after the call
// (for an uninstall: null once the handle went with its last protocol) and the status.
// In: the handle given, named before the call.
std::string HandleIn(const Platform::Impl &I, EFI_HANDLE Handle) {
  // Rendered ahead of the change because an uninstall can destroy the handle's record, after which
  // the same pointer could no longer be given its number.
  JsonFields F;
  if (I.P.Timeline.Detailed()) HandleField(I, F, "handle_in", Handle);
  return F.Take();
}

EFI_STATUS RecordOutcome(Platform::Impl &I, size_t Index, const std::string &In, EFI_HANDLE Out, EFI_STATUS Status) {
  if (I.P.Timeline.Detailed()) {
    JsonFields F;
    // A handle that went with its last protocol is passed on as null. Left as it is, HandleField
    // would call it "unknown", the word for a pointer that is no handle.
    HandleField(I, F, "handle_out", Out != nullptr && I.FindHandle(Out) == nullptr ? nullptr : Out);
    F.Text("status", StatusName(Status));
    I.P.Timeline.AppendFields(Index, In + "," + F.Take());
  }
  // Outside the condition, as the Hold in RecordPairs is, so the two stay paired whether or not
  // detailed recording is on. A path that called RecordPairs and returned without coming here
  // would leave the timeline held.
  I.P.Timeline.Release();
  return Status;
}

// All pairs install, or none: the notifications run once every install succeeded.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  Platform::Impl &I = Self();
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolPairs Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  const bool Terminated = ReadProtocolPairs(I, "InstallMultipleProtocolInterfaces", Args, Pairs);
  __builtin_ms_va_end(Args);
  if (!Terminated) return EFI_INVALID_PARAMETER;
  // Kept for the undo: when the caller passes a null handle, the first install creates one and
  // stores it in *Handle, and a later failure must put the null back.
  const EFI_HANDLE Original = *Handle;
  const std::string In = HandleIn(I, Original);
  if (const auto Forced = I.ScriptedResult("InstallMultipleProtocolInterfaces", Pairs[0].first)) {
    const size_t Index = RecordPairs(I, "InstallMultipleProtocolInterfaces", Pairs, *Forced);
    return RecordOutcome(I, Index, In, *Handle, *Forced);
  }
  const size_t Index = RecordPairs(I, "InstallMultipleProtocolInterfaces", Pairs, EFI_SUCCESS);
  std::vector<Platform::Impl::PendingNotify> Notify;
  for (size_t N = 0; N < Pairs.size(); N++) {
    // The first pair may create the handle; the following pairs then find it in *Handle and join
    // it, which is how all of them end up on one handle.
    const EFI_STATUS Status = I.InstallOne(Handle, *Pairs[N].first, Pairs[N].second, &Notify);
    if (EFI_ERROR(Status)) {
      // Undoes the earlier installs in reverse. If the third pair fails, N is 2 and the loop
      // removes pairs 1 and 0; pair 2 was never added. A handle created by this call disappears
      // with its last protocol, and the collected notifications are dropped unsignalled.
      for (size_t Back = N; Back-- > 0;) I.UninstallOne(*Handle, *Pairs[Back].first, Pairs[Back].second, true);
      *Handle = Original;
      return RecordOutcome(I, Index, In, *Handle, Status);
    }
  }
  // The outcome is recorded and the timeline released before any notify function runs, so the
  // install's entry is complete before the notifications add theirs.
  RecordOutcome(I, Index, In, *Handle, EFI_SUCCESS);
  for (auto &N : Notify) I.Signal(N.Event, N.Why);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  Platform::Impl &I = Self();
  ProtocolPairs Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  const bool Terminated = ReadProtocolPairs(I, "UninstallMultipleProtocolInterfaces", Args, Pairs);
  __builtin_ms_va_end(Args);
  if (!Terminated) return EFI_INVALID_PARAMETER;
  const std::string In = HandleIn(I, Handle);
  if (const auto Forced =
          I.ScriptedResult("UninstallMultipleProtocolInterfaces", Pairs.empty() ? nullptr : Pairs[0].first)) {
    const size_t Index = RecordPairs(I, "UninstallMultipleProtocolInterfaces", Pairs, *Forced);
    return RecordOutcome(I, Index, In, Handle, *Forced);
  }
  const size_t Index = RecordPairs(I, "UninstallMultipleProtocolInterfaces", Pairs, EFI_SUCCESS);
  for (size_t N = 0; N < Pairs.size(); N++) {
    // Whatever UninstallOne returned, the caller gets EFI_INVALID_PARAMETER, and only after the
    // pairs already removed have been put back.
    if (EFI_ERROR(I.UninstallOne(Handle, *Pairs[N].first, Pairs[N].second, true))) {
      // Put back what was taken; the handle may have gone with its last protocol.
      EFI_HANDLE Again = I.FindHandle(Handle) != nullptr ? Handle : nullptr;
      // The null notification list makes this a silent restore: registrations are not told of
      // protocols that were there all along. If the handle is gone, the first InstallOne creates a
      // new one in Again and the others join it; the record then names that handle.
      for (size_t Back = N; Back-- > 0;) I.InstallOne(&Again, *Pairs[Back].first, Pairs[Back].second, nullptr);
      return RecordOutcome(I, Index, In, Again, EFI_INVALID_PARAMETER);
    }
  }
  // Handle may point to a destroyed record here. It is only compared with the live handles, never
  // followed, and is recorded as null when it went with its last protocol.
  return RecordOutcome(I, Index, In, Handle, EFI_SUCCESS);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  Platform::Impl &I = Self();
  // Records every outcome on the way out. A pointer that is no handle is recorded as number 0,
  // which cannot be mistaken for a real one because numbering starts at 1.
  const auto Done = [&](EFI_STATUS Status) {
    const Platform::Impl::HandleRec *H = I.FindHandle(Handle);
    RecordLookup(I, "HandleProtocol", Protocol, Status,
                 std::move(JsonFields().Num("handle", H != nullptr ? H->Number : 0)));
    return Status;
  };
  if (Protocol == nullptr || Interface == nullptr) return Done(EFI_INVALID_PARAMETER);
  *Interface = nullptr;
  if (const auto Forced = I.ScriptedResult("HandleProtocol", Protocol)) return Done(*Forced);
  Platform::Impl::HandleRec *H = I.FindHandle(Handle);
  if (H == nullptr) return Done(EFI_INVALID_PARAMETER);
  for (const auto &Entry : H->Protocols) {
    if (Entry.Guid == *Protocol) {
      *Interface = Entry.Pointer;
      return Done(EFI_SUCCESS);
    }
  }
  return Done(EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Platform::Impl &I = Self();
  if (const auto Forced = I.ScriptedResult("RegisterProtocolNotify", Protocol)) {
    I.P.Timeline.Add(EventKind::Protocol, "RegisterNotify", Protocol != nullptr ? GuidName(*Protocol) : "null",
                     StatusName(*Forced) + " (scripted)");
    return *Forced;
  }
  auto It = I.Events.find(static_cast<Platform::Impl::EventRec *>(Event));
  if (Protocol == nullptr || Registration == nullptr || It == I.Events.end()) {
    I.P.Timeline.Add(EventKind::Protocol, "RegisterNotify", Protocol != nullptr ? GuidName(*Protocol) : "null",
                     "EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  // The address of this record is the token given to the caller. NewHandles starts empty and only
  // InstallOne adds to it, so handles that already carry the protocol are not reported; a caller
  // that needs them must look them up itself.
  auto R = std::make_unique<Platform::Impl::Registration>();
  R->Guid = *Protocol;
  R->Event = It->second.get();
  *Registration = R.get();
  I.Registrations.push_back(std::move(R));
  I.P.Timeline.Add(EventKind::Protocol, "RegisterNotify", GuidName(*Protocol), "EFI_SUCCESS",
                   I.P.Timeline.Detailed()
                       ? JsonFields().Text("guid", GuidText(*Protocol)).Text("event", EventName(I, Event)).Take()
                       : "");
  return EFI_SUCCESS;
}

EFI_STATUS LocateHandleOf(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
                          EFI_HANDLE *Buffer, Platform::Impl &I);
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Platform::Impl &I = Self();
  const auto Forced = I.ScriptedResult("LocateHandle", Protocol);
  // The search is skipped altogether when a script supplies the result, so the caller's size and
  // buffer stay untouched.
  const EFI_STATUS Status = Forced ? *Forced : LocateHandleOf(SearchType, Protocol, SearchKey, BufferSize, Buffer, I);
  RecordLookup(I, "LocateHandle", Protocol, Status,
               std::move(JsonFields().Num("search_type", static_cast<uint64_t>(SearchType))));
  return Status;
}
EFI_STATUS LocateHandleOf(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
                          EFI_HANDLE *Buffer, Platform::Impl &I) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  const auto Found = I.Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) return Status;
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // The needed size goes back to the caller for a second call. With 8-byte handles, three matches
  // need 24 bytes: a size of 16 is answered with 24 and EFI_BUFFER_TOO_SMALL.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested only after the size, so the usual first call with a size of 0 and no buffer gets the
  // needed size rather than EFI_INVALID_PARAMETER.
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *BufferSize = Needed;
  for (size_t N = 0; N < Found.size(); N++) Buffer[N] = Found[N];
  return EFI_SUCCESS;
}

// The buffer comes from the tracked pool; the caller frees it.
EFI_STATUS LocateHandleBufferOf(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                UINTN *NoHandles, EFI_HANDLE **Buffer, Platform::Impl &I) {
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  if (const auto Forced = I.ScriptedResult("LocateHandleBuffer", Protocol)) return *Forced;
  EFI_STATUS Status = EFI_SUCCESS;
  const auto Found = I.Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) return Status;
  VOID *Memory = nullptr;
  // Allocated from the same tracked pool that FreePool serves, so a list that the driver forgets
  // to free remains visible as a live allocation. The count and pointer are set only after this
  // succeeds, leaving 0 and null on failure.
  if (EFI_ERROR(I.P.Pool.Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory)))
    return EFI_OUT_OF_RESOURCES;
  auto *Handles = static_cast<EFI_HANDLE *>(Memory);
  for (size_t N = 0; N < Found.size(); N++) Handles[N] = Found[N];
  *NoHandles = Found.size();
  *Buffer = Handles;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Platform::Impl &I = Self();
  const EFI_STATUS Status = LocateHandleBufferOf(SearchType, Protocol, SearchKey, NoHandles, Buffer, I);
  RecordLookup(I, "LocateHandleBuffer", Protocol, Status,
               std::move(JsonFields()
                             .Num("search_type", static_cast<uint64_t>(SearchType))
                             .Num("handles", NoHandles != nullptr ? *NoHandles : 0)));
  return Status;
}

EFI_STATUS LocateProtocolOf(EFI_GUID *Protocol, VOID *Registration, VOID **Interface, Platform::Impl &I) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  // Two ways to fail a lookup: a forced failure applies to every lookup of the GUID, while a
  // script decides call by call. The forced one is tested first, so the lookups it fails are not
  // counted by any script.
  if (const EFI_STATUS *Forced = I.ForcedFailure(Protocol)) {
    I.P.Timeline.Add(EventKind::Service, "LocateProtocol", GuidName(*Protocol), StatusName(*Forced) + " (injected)");
    return *Forced;
  }
  if (const auto Forced = I.ScriptedResult("LocateProtocol", Protocol)) return *Forced;
  if (Registration != nullptr) {
    auto *R = static_cast<Platform::Impl::Registration *>(Registration);
    bool Known = false;
    // The token is compared with the live registrations before it is used as a pointer, so one
    // whose event has been closed is refused instead of being followed.
    for (const auto &Each : I.Registrations) Known = Known || Each.get() == R;
    if (!Known) return EFI_INVALID_PARAMETER;
    // Each call takes handles off the queue until one still carries the protocol, and returns that
    // interface. A notify function can therefore call repeatedly until EFI_NOT_FOUND and see each
    // new installation once.
    while (!R->NewHandles.empty()) {
      Platform::Impl::HandleRec *H = R->NewHandles.front();
      R->NewHandles.pop_front();
      if (I.FindHandle(H) == nullptr) continue;
      for (const auto &Entry : H->Protocols) {
        if (Entry.Guid == *Protocol) {
          *Interface = Entry.Pointer;
          return EFI_SUCCESS;
        }
      }
    }
    return EFI_NOT_FOUND;
  }
  // Without a registration the first match in creation order wins, so with several instances of a
  // protocol the oldest handle carrying it is the one returned.
  for (const auto &H : I.Handles) {
    for (const auto &Entry : H->Protocols) {
      if (Entry.Guid == *Protocol) {
        *Interface = Entry.Pointer;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Platform::Impl &I = Self();
  const EFI_STATUS Status = LocateProtocolOf(Protocol, Registration, Interface, I);
  RecordLookup(I, "LocateProtocol", Protocol, Status,
               std::move(JsonFields().Bool("registration", Registration != nullptr)));
  return Status;
}

EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  Platform::Impl &I = Self();
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = I.Config.begin(); It != I.Config.end(); ++It) {
    if (It->VendorGuid == *Guid) {
      // A null table removes the entry and any other replaces the pointer, so a GUID has at most
      // one entry. Removing a GUID that is not present is EFI_NOT_FOUND, and nothing is changed.
      if (Table == nullptr)
        I.Config.erase(It);
      else
        It->VendorTable = Table;
      I.UpdateCrc();
      return EFI_SUCCESS;
    }
  }
  if (Table == nullptr) return EFI_NOT_FOUND;
  I.Config.push_back({*Guid, Table});
  // Needed after a change to the list: the system table holds the entry count and the address of
  // the vector's storage, which may move when it grows.
  I.UpdateCrc();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  Platform::Impl &I = Self();
  // Only the simulated clock moves. The driver's one-second waits between polls cost no real time
  // when they come through here, yet later timestamps show them in full.
  I.P.Clock.Advance(Microseconds);
  I.P.Timeline.Add(EventKind::Stall, "Stall", Timeline::FormatDuration(Microseconds * Clock::UnitsPerMicro), "",
                   I.P.Timeline.Detailed() ? JsonFields().Num("us", Microseconds).Take() : "");
  return EFI_SUCCESS;
}

// ---- Runtime services ----
VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *ResetData) {
  Platform::Impl &I = Self();
  ResetRecord R{Type, Status, {}, I.P.Clock.Now()};
  // At most 4096 bytes of the data are copied, and none for a null pointer; the size printed below
  // is still the one the caller gave.
  const UINTN Kept = ResetData == nullptr ? 0 : std::min<UINTN>(DataSize, 4096);
  if (Kept > 0) R.Data.assign(static_cast<uint8_t *>(ResetData), static_cast<uint8_t *>(ResetData) + Kept);
  // The data: a UCS-2 string, then (optionally) a GUID.
  std::string Detail;
  size_t At = 0;
  std::string Text;
  // Takes two bytes at a time, low byte first, and leaves At just past the terminator. For the
  // text "Hi" the bytes 48 00 69 00 00 00 end the loop with At at 6, so a GUID would occupy bytes
  // 6 to 21. An odd last byte is not read.
  while (At + 1 < R.Data.size()) {
    const uint16_t C = static_cast<uint16_t>(R.Data[At] | (R.Data[At + 1] << 8));
    At += 2;
    if (C == 0) break;
    // Characters outside ASCII become a question mark, so the detail stays plain text whatever the
    // caller passes.
    Text += C < 0x80 ? static_cast<char>(C) : '?';
  }
  if (!R.Data.empty()) Detail = "\"" + Text + "\"";
  if (R.Data.size() >= At + sizeof(EFI_GUID)) {
    EFI_GUID Guid;
    std::memcpy(&Guid, R.Data.data() + At, sizeof Guid);
    Detail += " " + GuidName(Guid);
  }
  char Args[96];
  std::snprintf(Args, sizeof Args, "type=%u status=%s size=%" PRIu64, static_cast<unsigned>(Type),
                StatusName(Status).c_str(), static_cast<uint64_t>(DataSize));
  // Built before the record is moved into Resets, because the move takes the data bytes with it.
  const std::string Fields = I.P.Timeline.Detailed()
                                 ? JsonFields()
                                       .Text("data_hex", I.P.Timeline.Hex(R.Data.data(), R.Data.size()))
                                       .Bool("data_null", ResetData == nullptr)
                                       .Take()
                                 : "";
  I.P.Resets.push_back(std::move(R));
  I.P.Timeline.Add(EventKind::Reset, "ResetSystem", Args, Detail, Fields);
}

}  // namespace

// ---- The database ----

Platform::Impl::HandleRec *Platform::Impl::FindHandle(EFI_HANDLE Handle) const {
  // Compares addresses without following Handle, so callers may pass a stale or foreign pointer;
  // they get null for it. The other functions rely on this to validate a handle before use.
  if (Handle == nullptr) return nullptr;
  for (const auto &H : Handles)
    if (H.get() == Handle) return H.get();
  return nullptr;
}

// Adds one protocol to a handle, creating the handle when *Handle is null. A handle carries a GUID
// at most once, and a second install of it is EFI_INVALID_PARAMETER. Notify receives the events to
// signal, and the caller signals them; a null Notify also keeps the handle off the registrations'
// queues.
EFI_STATUS Platform::Impl::InstallOne(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Pointer,
                                      std::vector<PendingNotify> *Notify) {
  HandleRec *H = nullptr;
  if (*Handle != nullptr) {
    H = FindHandle(*Handle);
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    for (const auto &Entry : H->Protocols)
      if (Entry.Guid == Guid) return EFI_INVALID_PARAMETER;
  } else {
    Handles.push_back(std::make_unique<HandleRec>(HandleRec{NextNumber++, {}}));
    H = Handles.back().get();
    *Handle = H;
  }
  H->Protocols.push_back({Guid, Pointer});
  if (!Quiet) P.Timeline.Add(EventKind::Protocol, "Install", GuidName(Guid));
  if (Notify == nullptr) return EFI_SUCCESS;
  for (const auto &R : Registrations) {
    if (R->Guid == Guid) {
      // The handle is queued before the event is signalled, so the notify function finds it when
      // it looks the protocol up with its registration.
      R->NewHandles.push_back(H);
      Notify->push_back({R->Event, GuidName(Guid)});
    }
  }
  return EFI_SUCCESS;
}

// Removes one protocol only when both GUID and interface pointer match; otherwise the result is
// EFI_NOT_FOUND. A handle that loses its last protocol is destroyed, so the caller's handle value
// must not be followed afterwards.
EFI_STATUS Platform::Impl::UninstallOne(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Pointer, bool Record) {
  HandleRec *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = H->Protocols.begin(); It != H->Protocols.end(); ++It) {
    if (It->Guid == Guid && It->Pointer == Pointer) {
      H->Protocols.erase(It);
      if (Record) P.Timeline.Add(EventKind::Protocol, "Uninstall", GuidName(Guid));
      if (H->Protocols.empty()) {
        // The registrations' queues hold plain handle pointers, so they are cleared of this one as
        // the record is destroyed. Otherwise a later lookup by registration could meet a freed
        // record.
        for (const auto &R : Registrations) std::erase(R->NewHandles, H);
        std::erase_if(Handles, [&](const auto &Each) { return Each.get() == H; });
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

std::optional<EFI_STATUS> Platform::Impl::ScriptedResult(const char *Service, const EFI_GUID *Guid) {
  // Every script of the call's kind counts it; the first that fails it gives the result.
  const CallScript *Failing = nullptr;
  for (CallScript &S : CallScripts) {
    // A script without a GUID matches every call of its service; one with a GUID matches only
    // calls for that GUID, and never a call that has none.
    if (S.Service != Service || (S.Guid && (Guid == nullptr || !(*S.Guid == *Guid)))) continue;
    // Fails() has to stay on the left: it is what counts the call. With the operands swapped,
    // scripts after the first failing one would miss this call and fail a later one than intended.
    if (S.Rule.Fails() && Failing == nullptr) Failing = &S;
  }
  if (Failing == nullptr) return std::nullopt;
  P.Timeline.Add(EventKind::Scripted, "Result",
                 std::string(Service) + (Guid != nullptr ? "(" + GuidName(*Guid) + ")" : "()"),
                 StatusName(Failing->Status) + " (call " + std::to_string(Failing->Rule.Seen) + ")");
  return Failing->Status;
}

// Reads the table of failures without counting or recording anything, so the callers write the
// timeline entry themselves. Entries are keyed by the GUID's text form.
const EFI_STATUS *Platform::Impl::ForcedFailure(const EFI_GUID *Guid) const {
  if (Guid == nullptr) return nullptr;
  auto It = FailLocate.find(GuidText(*Guid));
  return It == FailLocate.end() ? nullptr : &It->second;
}

std::vector<Platform::Impl::HandleRec *> Platform::Impl::Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid,
                                                                VOID *Key, EFI_STATUS *Status) {
  std::vector<HandleRec *> Found;
  *Status = EFI_SUCCESS;
  switch (Type) {
    case AllHandles:
      for (const auto &H : Handles) Found.push_back(H.get());
      break;
    case ByProtocol:
      if (Guid == nullptr) {
        *Status = EFI_INVALID_PARAMETER;
        return Found;
      }
      if (const EFI_STATUS *Forced = ForcedFailure(Guid)) {
        P.Timeline.Add(EventKind::Service, "LocateHandle", GuidName(*Guid), StatusName(*Forced) + " (injected)");
        *Status = *Forced;
        return Found;
      }
      for (const auto &H : Handles)
        for (const auto &Entry : H->Protocols)
          if (Entry.Guid == *Guid) {
            Found.push_back(H.get());
            // Moves on to the next handle after the first match, so a handle is listed once.
            break;
          }
      break;
    case ByRegisterNotify: {
      Registration *R = nullptr;
      // The key is matched against the live registrations and R is taken from the list, so an
      // outdated token ends in EFI_INVALID_PARAMETER.
      for (const auto &Each : Registrations)
        if (Each.get() == Key) R = Each.get();
      if (R == nullptr) {
        *Status = EFI_INVALID_PARAMETER;
        return Found;
      }
      // One new handle per call, as the firmware does.
      while (!R->NewHandles.empty() && Found.empty()) {
        HandleRec *H = R->NewHandles.front();
        R->NewHandles.pop_front();
        // A handle no longer in the database is dropped and the loop tries the next; the one
        // returned has left the queue, so the following call gives the next new handle.
        if (FindHandle(H) != nullptr) Found.push_back(H);
      }
      break;
    }
    default: *Status = EFI_INVALID_PARAMETER; return Found;
  }
  // Applies to every search type: no match is reported as EFI_NOT_FOUND and not as success with an
  // empty list.
  if (Found.empty()) *Status = EFI_NOT_FOUND;
  return Found;
}

// A notify function runs at once unless the running TPL is at or above its own; then it waits
// until the TPL drops (RestoreTPL, or the end of the notify function that runs).
void Platform::Impl::Signal(EventRec *Event, std::string Why) {
  if ((Event->Type & EVT_NOTIFY_SIGNAL) == 0 || Event->Function == nullptr) return;
  // Queued even when it could run at once, so RunPending is the only place that compares levels,
  // sets the TPL and calls notify functions.
  Pending.push_back({Event, std::move(Why)});
  RunPending();
}

void Platform::Impl::RunPending() {
  for (auto It = Pending.begin(); It != Pending.end();) {
    // An event at or below the current level stays queued while the scan goes on to later ones. A
    // TPL_CALLBACK (8) event signalled at TPL_NOTIFY (16) waits, and runs when RestoreTPL goes
    // back to TPL_APPLICATION (4).
    if (It->Event->Tpl <= Tpl) {
      ++It;
      continue;
    }
    // Copied and removed from the queue before the call. The notify function may close its own
    // event, as UnconfigureOnRequest does, which destroys the event record; after the call nothing
    // here reads it.
    PendingNotify N = *It;
    Pending.erase(It);
    const EFI_TPL Saved = Tpl;
    // The function runs at its event's own level, so a signal it raises for an event at the same
    // or a lower level waits until it has returned, while a higher one runs nested inside it.
    Tpl = N.Event->Tpl;
    P.Timeline.Add(EventKind::Protocol, "Notify", N.Why, "TPL " + std::to_string(N.Event->Tpl));
    N.Event->Function(N.Event, N.Event->Context);
    Tpl = Saved;
    It = Pending.begin();  // the notify function may have changed the queue
  }
}

void Platform::Impl::Unexpected(const char *Table, const char *Slot) {
  const std::string Call = std::string(Table) + "->" + Slot;
  // The problem is kept in BootProblems as well as on the timeline, so an unserved call is still
  // noted there when the caller ignores the EFI_UNSUPPORTED it gets back.
  BootProblems.push_back("Unexpected service call: " + Call);
  P.Timeline.Add(EventKind::Note, "UnexpectedCall", Call);
}

namespace {
uint32_t Crc32(const void *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFF;
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  for (size_t I = 0; I < Size; I++) {
    Crc ^= Bytes[I];
    // One bit per step, lowest first. 0u - (Crc & 1) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied only in the first case, without a branch.
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

template <typename T>
void SealHeader(T &Table) {
  // The checksum field lies within the range that is summed, so it must be zero during the
  // calculation, as UEFI prescribes for table headers. Any later change to the table needs a new
  // seal.
  Table.Hdr.CRC32 = 0;
  Table.Hdr.CRC32 = Crc32(&Table, Table.Hdr.HeaderSize);
}

// Writes Count consecutive pointers from Slots on, so the table's function members must follow one
// another without other fields between them, and Count must not exceed their number.
template <size_t Count>
void FillUnexpected(VOID **Slots, const std::array<VOID *, Count> &With) {
  for (size_t I = 0; I < Count; I++) Slots[I] = With[I];
}
}  // namespace

void Platform::Impl::UpdateCrc() {
  // The count and the storage address are taken from Config afresh each time, then the header is
  // sealed over the new values. An empty list is shown as a null pointer.
  St.NumberOfTableEntries = Config.size();
  St.ConfigurationTable = Config.empty() ? nullptr : Config.data();
  SealHeader(St);
}

void Platform::Impl::BuildTables() {
  // The UEFI header form: the major version in the high half and the minor in the low, here 2 and
  // 70, giving 0x00020046 for UEFI 2.7.
  constexpr UINT32 Revision = (2u << 16) | 70u;

  Bs = {};
  Bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, Revision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // All 44 slots get a stub first and the served ones are replaced below, so a service that nobody
  // assigns reports itself by name instead of being a null pointer. The order matters: filling
  // later would wipe out the served functions.
  FillUnexpected(reinterpret_cast<VOID **>(&Bs.RaiseTPL), UnexpectedSlots<kBootServices, 44>());
  Bs.RaiseTPL = Slot(RaiseTPL);
  Bs.RestoreTPL = Slot(RestoreTPL);
  Bs.AllocatePool = AllocatePool;
  Bs.FreePool = FreePool;
  Bs.CreateEvent = CreateEvent;
  Bs.SignalEvent = SignalEvent;
  Bs.CloseEvent = CloseEvent;
  Bs.InstallProtocolInterface = InstallProtocolInterface;
  Bs.UninstallProtocolInterface = UninstallProtocolInterface;
  Bs.HandleProtocol = HandleProtocol;
  Bs.RegisterProtocolNotify = RegisterProtocolNotify;
  Bs.LocateHandle = LocateHandle;
  Bs.InstallConfigurationTable = InstallConfigurationTable;
  Bs.Stall = Stall;
  Bs.LocateHandleBuffer = LocateHandleBuffer;
  Bs.LocateProtocol = LocateProtocol;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  // The typed slots that the platform does not serve.
  Bs.LoadImage = reinterpret_cast<decltype(Bs.LoadImage)>(UnexpectedSlots<kBootServices, 44>()[22]);
  // The index is the slot's position in BOOT_SERVICE_NAMES, 23 for StartImage, so that the stub
  // reports the right name. The same holds for 25, 29 and 30 below.
  Bs.StartImage = reinterpret_cast<decltype(Bs.StartImage)>(UnexpectedSlots<kBootServices, 44>()[23]);
  Bs.UnloadImage = reinterpret_cast<decltype(Bs.UnloadImage)>(UnexpectedSlots<kBootServices, 44>()[25]);
  Bs.SetWatchdogTimer = reinterpret_cast<decltype(Bs.SetWatchdogTimer)>(UnexpectedSlots<kBootServices, 44>()[29]);
  Bs.ConnectController = reinterpret_cast<decltype(Bs.ConnectController)>(UnexpectedSlots<kBootServices, 44>()[30]);
  // Sealed only after the last slot is set, because the checksum covers the function pointers too.
  SealHeader(Bs);

  Rt = {};
  Rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, Revision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  FillUnexpected(reinterpret_cast<VOID **>(&Rt.GetTime), UnexpectedSlots<kRuntimeServices, 14>());
  Rt.ResetSystem = ResetSystem;
  SealHeader(Rt);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = P.Console.Protocol();
  const auto &ConOutSlots = UnexpectedSlots<kConOut, 9>();
  VOID **ConOutSlot = reinterpret_cast<VOID **>(ConOut);
  // Only null members are filled, so the functions that the console provides itself stay in place
  // and the rest name themselves when called.
  for (size_t N = 0; N < 9; N++)
    if (ConOutSlot[N] == nullptr) ConOutSlot[N] = ConOutSlots[N];

  Config.clear();
  Config.reserve(16);
  // The HOB list has to be among the configuration tables because EDK II's HOB library finds it
  // there by this GUID.
  Config.push_back({gEfiHobListGuid, P.Hobs.Start()});

  // Static because the system table keeps only a pointer to the text, which must outlive this
  // function.
  static CHAR16 Vendor[] = u"Simulated platform";
  St = {};
  St.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, Revision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  St.FirmwareVendor = Vendor;
  St.FirmwareRevision = 0x00010000;
  St.ConOut = ConOut;
  St.StdErr = ConOut;
  St.RuntimeServices = &Rt;
  St.BootServices = &Bs;
  // Comes after the other system table fields are set, since it also seals the header over them.
  UpdateCrc();

  Smst = {};
  Smst.Hdr = {0x54534D53, Revision, sizeof(EFI_SMM_SYSTEM_TABLE2), 0, 0};
  const auto &SmstSlots = UnexpectedSlots<kSmst, 15>();
  // The SMM functions are reached through a list of member addresses instead of one contiguous
  // fill. The list must keep the order of SMST_NAMES, with the four SmmIo entries in second to
  // fifth place, because slot N gets the stub that reports name N.
  VOID **SmstFunctions[] = {&Smst.SmmInstallConfigurationTable,
                            &Smst.SmmIo[0],
                            &Smst.SmmIo[1],
                            &Smst.SmmIo[2],
                            &Smst.SmmIo[3],
                            &Smst.SmmAllocatePool,
                            &Smst.SmmFreePool,
                            &Smst.SmmAllocatePages,
                            &Smst.SmmFreePages,
                            &Smst.SmmStartupThisAp,
                            &Smst.SmmInstallProtocolInterface,
                            &Smst.SmmUninstallProtocolInterface,
                            &Smst.SmmHandleProtocol,
                            &Smst.SmmRegisterProtocolNotify,
                            &Smst.SmmLocateHandle};
  for (size_t N = 0; N < 15; N++) *SmstFunctions[N] = SmstSlots[N];
  Smst.NumberOfCpus = 1;

  const auto &PciSlots = UnexpectedSlots<kEnginePci, 14>();
  for (size_t N = 0; N < 14; N++) EnginePci.Unused[N] = SmmEnginePci.Unused[N] = PciSlots[N];
}

// Empties the database for a new boot and starts the numbering at 1 again, so the same sequence of
// calls gives the same event and handle numbers. Handles, events and registration tokens from
// before are invalid afterwards. Call scripts, forced failures and the configuration tables are
// not touched here.
void Platform::Impl::ClearDatabase() {
  Handles.clear();
  Events.clear();
  Registrations.clear();
  Pending.clear();
  SmmProtocols.clear();
  Tpl = TPL_APPLICATION;
  Image = nullptr;
  NextNumber = 1;
}

}  // namespace sim
