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

constexpr size_t kMaxVariadicPairs = 64;

Platform::Impl &Self() {
  Platform::Impl &I = *CurrentPlatform()->mImpl;
  I.Touched = true;
  return I;
}

// ---- Unexpected calls: every slot the platform does not serve names itself ----
constexpr const char *kBootServiceNames[] = {
    "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
    "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
    "InstallProtocolInterface", "ReinstallProtocolInterface", "UninstallProtocolInterface", "HandleProtocol",
    "Reserved", "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable",
    "LoadImage", "StartImage", "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall",
    "SetWatchdogTimer", "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
    "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CopyMem",
    "SetMem", "CreateEventEx"};
constexpr const char *kRuntimeServiceNames[] = {
    "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap", "ConvertPointer", "GetVariable",
    "GetNextVariableName", "SetVariable", "GetNextHighMonotonicCount", "ResetSystem", "UpdateCapsule",
    "QueryCapsuleCapabilities", "QueryVariableInfo"};
constexpr const char *kConOutNames[] = {"Reset",        "OutputString", "TestString",        "QueryMode",   "SetMode",
                                        "SetAttribute", "ClearScreen",  "SetCursorPosition", "EnableCursor"};
constexpr const char *kSmstNames[] = {"SmmInstallConfigurationTable", "SmmIo.Mem.Read", "SmmIo.Mem.Write",
                                      "SmmIo.Io.Read", "SmmIo.Io.Write", "SmmAllocatePool", "SmmFreePool",
                                      "SmmAllocatePages", "SmmFreePages", "SmmStartupThisAp",
                                      "SmmInstallProtocolInterface", "SmmUninstallProtocolInterface",
                                      "SmmHandleProtocol", "SmmRegisterProtocolNotify", "SmmLocateHandle"};
constexpr const char *kEnginePciNames[] = {"slot 0", "slot 1", "slot 2",  "slot 3",  "slot 4",  "slot 5",  "slot 6",
                                           "slot 7", "slot 8", "slot 9", "slot 10", "slot 11", "slot 12", "slot 13"};

struct TableNames {
  const char *Table;
  const char *const *Slots;
};
constexpr TableNames kTables[] = {{"gBS", kBootServiceNames},
                                  {"gRT", kRuntimeServiceNames},
                                  {"ConOut", kConOutNames},
                                  {"SMST", kSmstNames},
                                  {"EnginePciProtocol", kEnginePciNames}};
enum TableId { kBootServices, kRuntimeServices, kConOut, kSmst, kEnginePci };

template <int Table, int Slot>
EFI_STATUS EFIAPI UnexpectedCall() {
  Self().Unexpected(kTables[Table].Table, kTables[Table].Slots[Slot]);
  return EFI_UNSUPPORTED;
}

template <int Table, size_t... Slots>
std::array<VOID *, sizeof...(Slots)> MakeUnexpected(std::index_sequence<Slots...>) {
  return {reinterpret_cast<VOID *>(&UnexpectedCall<Table, static_cast<int>(Slots)>)...};
}

template <int Table, size_t Count>
const std::array<VOID *, Count> &UnexpectedSlots() {
  static const std::array<VOID *, Count> Slots = MakeUnexpected<Table>(std::make_index_sequence<Count>());
  return Slots;
}

template <typename T>
VOID *Slot(T Function) {
  return reinterpret_cast<VOID *>(Function);
}

// Events are named by their creation number in the boot, so timelines compare across runs.
std::string EventName(const Platform::Impl &I, const void *Event) {
  if (Event == nullptr) return "null";
  auto It = I.Events.find(static_cast<const Platform::Impl::EventRec *>(Event));
  return It == I.Events.end() ? "unknown event" : "event " + std::to_string(It->second->Number);
}

// ---- Memory ----
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Self().P.Pool.Allocate(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePool(VOID *Buffer) { return Self().P.Pool.Free(Buffer); }

// ---- Task priority ----
EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  Platform::Impl &I = Self();
  const EFI_TPL Old = I.Tpl;
  if (NewTpl < Old) I.Unexpected("gBS", "RaiseTPL to a lower TPL");
  I.Tpl = NewTpl;
  return Old;
}
VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  Platform::Impl &I = Self();
  I.Tpl = OldTpl;
  I.RunPending();
}

// ---- Events ----
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function, VOID *Context,
                              EFI_EVENT *Event) {
  Platform::Impl &I = Self();
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  const bool Wait = (Type & EVT_NOTIFY_WAIT) != 0, Signal = (Type & EVT_NOTIFY_SIGNAL) != 0;
  if ((Wait && Signal) || ((Wait || Signal) && (Function == nullptr || NotifyTpl <= TPL_APPLICATION ||
                                                NotifyTpl >= TPL_HIGH_LEVEL)))
    return EFI_INVALID_PARAMETER;
  auto E = std::make_unique<Platform::Impl::EventRec>(
      Platform::Impl::EventRec{I.NextNumber++, Type, NotifyTpl, Function, Context});
  *Event = E.get();
  I.Events.emplace(E.get(), std::move(E));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Platform::Impl &I = Self();
  auto It = I.Events.find(static_cast<Platform::Impl::EventRec *>(Event));
  const std::string Name = EventName(I, Event);
  if (It == I.Events.end()) {
    I.P.Timeline.Add(EventKind::Protocol, "CloseEvent", Name, "EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  std::erase_if(I.Registrations, [&](const auto &R) { return R->Event == It->first; });
  std::erase_if(I.Pending, [&](const auto &N) { return N.Event == It->first; });
  I.Events.erase(It);
  if (!I.Quiet) I.P.Timeline.Add(EventKind::Protocol, "CloseEvent", Name, "EFI_SUCCESS");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  Platform::Impl &I = Self();
  auto It = I.Events.find(static_cast<Platform::Impl::EventRec *>(Event));
  if (It == I.Events.end()) return EFI_INVALID_PARAMETER;
  I.Signal(It->second.get(), "SignalEvent");
  return EFI_SUCCESS;
}

// ---- Protocol interfaces ----
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  Platform::Impl &I = Self();
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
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
// with a problem recorded, when no NULL comes within kMaxVariadicPairs pairs.
bool ReadProtocolPairs(Platform::Impl &I, const char *Service, __builtin_ms_va_list &Args, ProtocolPairs &Pairs) {
  for (;;) {
    auto *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) return true;
    VOID *Interface = __builtin_va_arg(Args, VOID *);
    Pairs.emplace_back(Guid, Interface);
    if (Pairs.size() > kMaxVariadicPairs) {
      I.P.AddProblem(std::string(Service) + ": no NULL after " + std::to_string(kMaxVariadicPairs) + " pairs");
      return false;
    }
  }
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
  const EFI_HANDLE Original = *Handle;
  std::vector<Platform::Impl::PendingNotify> Notify;
  for (size_t N = 0; N < Pairs.size(); N++) {
    const EFI_STATUS Status = I.InstallOne(Handle, *Pairs[N].first, Pairs[N].second, &Notify);
    if (EFI_ERROR(Status)) {
      for (size_t Back = N; Back-- > 0;) I.UninstallOne(*Handle, *Pairs[Back].first, Pairs[Back].second, true);
      *Handle = Original;
      return Status;
    }
  }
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
  for (size_t N = 0; N < Pairs.size(); N++) {
    if (EFI_ERROR(I.UninstallOne(Handle, *Pairs[N].first, Pairs[N].second, true))) {
      // Put back what was taken; the handle may have gone with its last protocol.
      EFI_HANDLE Again = I.FindHandle(Handle) != nullptr ? Handle : nullptr;
      for (size_t Back = N; Back-- > 0;) I.InstallOne(&Again, *Pairs[Back].first, Pairs[Back].second, nullptr);
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  Platform::Impl &I = Self();
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  Platform::Impl::HandleRec *H = I.FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto &Entry : H->Protocols) {
    if (Entry.Guid == *Protocol) {
      *Interface = Entry.Pointer;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Platform::Impl &I = Self();
  auto It = I.Events.find(static_cast<Platform::Impl::EventRec *>(Event));
  if (Protocol == nullptr || Registration == nullptr || It == I.Events.end()) {
    I.P.Timeline.Add(EventKind::Protocol, "RegisterNotify", Protocol != nullptr ? GuidName(*Protocol) : "null",
                     "EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  auto R = std::make_unique<Platform::Impl::Registration>();
  R->Guid = *Protocol;
  R->Event = It->second.get();
  *Registration = R.get();
  I.Registrations.push_back(std::move(R));
  I.P.Timeline.Add(EventKind::Protocol, "RegisterNotify", GuidName(*Protocol), "EFI_SUCCESS");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Platform::Impl &I = Self();
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  const auto Found = I.Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) return Status;
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *BufferSize = Needed;
  for (size_t N = 0; N < Found.size(); N++) Buffer[N] = Found[N];
  return EFI_SUCCESS;
}

// The buffer comes from the tracked pool; the caller frees it.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Platform::Impl &I = Self();
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  const auto Found = I.Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) return Status;
  VOID *Memory = nullptr;
  if (EFI_ERROR(I.P.Pool.Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory)))
    return EFI_OUT_OF_RESOURCES;
  auto *Handles = static_cast<EFI_HANDLE *>(Memory);
  for (size_t N = 0; N < Found.size(); N++) Handles[N] = Found[N];
  *NoHandles = Found.size();
  *Buffer = Handles;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Platform::Impl &I = Self();
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (const EFI_STATUS *Forced = I.ForcedFailure(Protocol)) {
    I.P.Timeline.Add(EventKind::Service, "LocateProtocol", GuidName(*Protocol), StatusName(*Forced) + " (injected)");
    return *Forced;
  }
  if (Registration != nullptr) {
    auto *R = static_cast<Platform::Impl::Registration *>(Registration);
    bool Known = false;
    for (const auto &Each : I.Registrations) Known = Known || Each.get() == R;
    if (!Known) return EFI_INVALID_PARAMETER;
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

EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  Platform::Impl &I = Self();
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = I.Config.begin(); It != I.Config.end(); ++It) {
    if (It->VendorGuid == *Guid) {
      if (Table == nullptr) I.Config.erase(It);
      else It->VendorTable = Table;
      I.UpdateCrc();
      return EFI_SUCCESS;
    }
  }
  if (Table == nullptr) return EFI_NOT_FOUND;
  I.Config.push_back({*Guid, Table});
  I.UpdateCrc();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  Platform::Impl &I = Self();
  I.P.Clock.Advance(Microseconds);
  I.P.Timeline.Add(EventKind::Stall, "Stall", Timeline::FormatDuration(Microseconds * Clock::UnitsPerMicro));
  return EFI_SUCCESS;
}

// ---- Runtime services ----
VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *ResetData) {
  Platform::Impl &I = Self();
  ResetRecord R{Type, Status, {}, I.P.Clock.Now()};
  const UINTN Kept = ResetData == nullptr ? 0 : std::min<UINTN>(DataSize, 4096);
  if (Kept > 0) R.Data.assign(static_cast<uint8_t *>(ResetData), static_cast<uint8_t *>(ResetData) + Kept);
  // The data: a UCS-2 string, then (optionally) a GUID.
  std::string Detail;
  size_t At = 0;
  std::string Text;
  while (At + 1 < R.Data.size()) {
    const uint16_t C = static_cast<uint16_t>(R.Data[At] | (R.Data[At + 1] << 8));
    At += 2;
    if (C == 0) break;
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
  I.P.Resets.push_back(std::move(R));
  I.P.Timeline.Add(EventKind::Reset, "ResetSystem", Args, Detail);
}

}  // namespace

// ---- The database ----

Platform::Impl::HandleRec *Platform::Impl::FindHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  for (const auto &H : Handles)
    if (H.get() == Handle) return H.get();
  return nullptr;
}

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
      R->NewHandles.push_back(H);
      Notify->push_back({R->Event, GuidName(Guid)});
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::UninstallOne(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Pointer, bool Record) {
  HandleRec *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = H->Protocols.begin(); It != H->Protocols.end(); ++It) {
    if (It->Guid == Guid && It->Pointer == Pointer) {
      H->Protocols.erase(It);
      if (Record) P.Timeline.Add(EventKind::Protocol, "Uninstall", GuidName(Guid));
      if (H->Protocols.empty()) {
        for (const auto &R : Registrations) std::erase(R->NewHandles, H);
        std::erase_if(Handles, [&](const auto &Each) { return Each.get() == H; });
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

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
            break;
          }
      break;
    case ByRegisterNotify: {
      Registration *R = nullptr;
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
        if (FindHandle(H) != nullptr) Found.push_back(H);
      }
      break;
    }
    default: *Status = EFI_INVALID_PARAMETER; return Found;
  }
  if (Found.empty()) *Status = EFI_NOT_FOUND;
  return Found;
}

// A notify function runs at once unless the running TPL is at or above its own; then it waits
// until the TPL drops (RestoreTPL, or the end of the notify function that runs).
void Platform::Impl::Signal(EventRec *Event, std::string Why) {
  if ((Event->Type & EVT_NOTIFY_SIGNAL) == 0 || Event->Function == nullptr) return;
  Pending.push_back({Event, std::move(Why)});
  RunPending();
}

void Platform::Impl::RunPending() {
  for (auto It = Pending.begin(); It != Pending.end();) {
    if (It->Event->Tpl <= Tpl) {
      ++It;
      continue;
    }
    PendingNotify N = *It;
    Pending.erase(It);
    const EFI_TPL Saved = Tpl;
    Tpl = N.Event->Tpl;
    P.Timeline.Add(EventKind::Protocol, "Notify", N.Why, "TPL " + std::to_string(N.Event->Tpl));
    N.Event->Function(N.Event, N.Event->Context);
    Tpl = Saved;
    It = Pending.begin();  // the notify function may have changed the queue
  }
}

void Platform::Impl::Unexpected(const char *Table, const char *Slot) {
  const std::string Call = std::string(Table) + "->" + Slot;
  BootProblems.push_back("Unexpected service call: " + Call);
  P.Timeline.Add(EventKind::Note, "UnexpectedCall", Call);
}

namespace {
uint32_t Crc32(const void *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFF;
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  for (size_t I = 0; I < Size; I++) {
    Crc ^= Bytes[I];
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

template <typename T>
void SealHeader(T &Table) {
  Table.Hdr.CRC32 = 0;
  Table.Hdr.CRC32 = Crc32(&Table, Table.Hdr.HeaderSize);
}

template <size_t Count>
void FillUnexpected(VOID **Slots, const std::array<VOID *, Count> &With) {
  for (size_t I = 0; I < Count; I++) Slots[I] = With[I];
}
}  // namespace

void Platform::Impl::UpdateCrc() {
  St.NumberOfTableEntries = Config.size();
  St.ConfigurationTable = Config.empty() ? nullptr : Config.data();
  SealHeader(St);
}

void Platform::Impl::BuildTables() {
  constexpr UINT32 Revision = (2u << 16) | 70u;

  Bs = {};
  Bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, Revision, sizeof(EFI_BOOT_SERVICES), 0, 0};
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
  Bs.StartImage = reinterpret_cast<decltype(Bs.StartImage)>(UnexpectedSlots<kBootServices, 44>()[23]);
  Bs.UnloadImage = reinterpret_cast<decltype(Bs.UnloadImage)>(UnexpectedSlots<kBootServices, 44>()[25]);
  Bs.SetWatchdogTimer = reinterpret_cast<decltype(Bs.SetWatchdogTimer)>(UnexpectedSlots<kBootServices, 44>()[29]);
  Bs.ConnectController = reinterpret_cast<decltype(Bs.ConnectController)>(UnexpectedSlots<kBootServices, 44>()[30]);
  SealHeader(Bs);

  Rt = {};
  Rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, Revision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  FillUnexpected(reinterpret_cast<VOID **>(&Rt.GetTime), UnexpectedSlots<kRuntimeServices, 14>());
  Rt.ResetSystem = ResetSystem;
  SealHeader(Rt);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = P.Console.Protocol();
  const auto &ConOutSlots = UnexpectedSlots<kConOut, 9>();
  VOID **ConOutSlot = reinterpret_cast<VOID **>(ConOut);
  for (size_t N = 0; N < 9; N++)
    if (ConOutSlot[N] == nullptr) ConOutSlot[N] = ConOutSlots[N];

  Config.clear();
  Config.reserve(16);
  Config.push_back({gEfiHobListGuid, P.Hobs.Start()});

  static CHAR16 Vendor[] = u"Simulated platform";
  St = {};
  St.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, Revision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  St.FirmwareVendor = Vendor;
  St.FirmwareRevision = 0x00010000;
  St.ConOut = ConOut;
  St.StdErr = ConOut;
  St.RuntimeServices = &Rt;
  St.BootServices = &Bs;
  UpdateCrc();

  Smst = {};
  Smst.Hdr = {0x54534D53, Revision, sizeof(EFI_SMM_SYSTEM_TABLE2), 0, 0};
  const auto &SmstSlots = UnexpectedSlots<kSmst, 15>();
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
