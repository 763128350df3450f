// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocols that the platform itself provides: status codes, the record store, SMM Base2
// with its services table, and the engine location protocols.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "PlatformImpl.h"

namespace sim {

namespace {

// Implements the protocol functions that the simulated firmware calls, and installs them as the
// options ask. They are plain C functions without a usable context, so each handler finds its
// platform through Self, which needs a current platform and marks the boot as touched. Most
// answers come from settings of the platform, such as StatusCodeResult or EnginePciStatus, so a
// test can script them. InstallPlatformProtocols fills the tables before it installs anything.
// OwnsProtocol and OwnInterface tell by GUID which interfaces are the platform's own.
Platform::Impl &Self() {
  Platform::Impl &I = *CurrentPlatform()->mImpl;
  I.Touched = true;
  return I;
}

// Preview for the timeline's readable column: at most 32 bytes, so 33 bytes give 32 hex pairs and
// " ...". The full data goes into the detailed fields instead.
std::string Bytes(const std::vector<uint8_t> &Data) {
  std::string Out;
  // Holds a space, two digits and the terminator.
  char Text[4];
  for (size_t I = 0; I < Data.size() && I < 32; I++) {
    std::snprintf(Text, sizeof Text, I == 0 ? "%02X" : " %02X", Data[I]);
    Out += Text;
  }
  if (Data.size() > 32) Out += " ...";
  return Out;
}

std::string Hex8(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08X", Value);
  return Text;
}

// ---- EFI_STATUS_CODE_PROTOCOL ----
EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID *CallerId, VOID *Data) {
  Platform &P = Self().P;
  // The GUID is copied, so the stored report does not depend on the caller's memory after the
  // call.
  std::optional<EFI_GUID> Caller;
  if (CallerId != nullptr) Caller = *CallerId;
  P.StatusCodes.emplace_back(Type, Value);
  P.StatusCodeReports.push_back({Type, Value, Instance, Caller, Data != nullptr, P.Clock.Now()});
  const char *Kind = "Type";
  // The low byte of Type is the kind of code; the bits above it, such as the severity, are masked
  // off here but still show in Detail. A kind not listed keeps the name "Type".
  switch (Type & 0xFF) {
    case EFI_PROGRESS_CODE: Kind = "Progress"; break;
    case EFI_ERROR_CODE: Kind = "Error"; break;
    case EFI_DEBUG_CODE: Kind = "Debug"; break;
  }
  std::string Detail = "type " + Hex8(Type) + ", instance " + std::to_string(Instance) + ", caller " +
                       (Caller ? GuidName(*Caller) : "none");
  if (Data != nullptr) Detail += ", with data";
  std::string Fields;
  // The JSON is built only for a detailed timeline; otherwise Fields stays empty and the work is
  // saved.
  if (P.Timeline.Detailed()) {
    JsonFields F;
    F.Num("code_type", Type).Num("code_value", Value).Num("instance", Instance);
    if (Caller)
      F.Text("caller_id", GuidText(*Caller));
    else
      F.Null("caller_id");
    // The data is an EFI_STATUS_CODE_DATA header and what follows it.
    if (Data != nullptr) {
      const auto *Header = static_cast<const uint8_t *>(Data);
      // Both sizes are 16-bit little-endian, header size first, and are put together from bytes so
      // that Data need not be aligned. Bytes 14 00 10 00 give 20 + 16 = 36 bytes in all.
      const size_t Size = static_cast<size_t>(Header[0] | (Header[1] << 8)) + (Header[2] | (Header[3] << 8));
      F.Text("data_hex", P.Timeline.Hex(Header, std::min<size_t>(Size, 4096)));
    } else {
      F.Null("data_hex");
    }
    F.Text("result", StatusName(P.StatusCodeResult));
    Fields = F.Take();
  }
  P.Timeline.Add(EventKind::StatusCode, Kind, Hex8(Value), Detail, std::move(Fields));
  // The scripted result is returned after the report is recorded, so a report that "fails" is
  // still found in StatusCodes and on the timeline.
  return P.StatusCodeResult;
}

// ---- PlatformRecordStoreProtocol (no interface pointer argument) ----
constexpr uint64_t MAX_RECORD = 4096;

// Keeps two things apart: Writes lists the attempts that passed the argument check, Record is what
// a later read returns. A scripted WriteStatus error leaves the attempt in Writes and the old
// record in place.
EFI_STATUS EFIAPI RecordStoreWrite(UINT64 Size, VOID *Record) {
  Platform &P = Self().P;
  RecordStore &Store = P.RecordStore;
  // Checked before the copy below, which reads Size bytes from Record. Exactly 4096 bytes still
  // pass.
  if (Record == nullptr || Size > MAX_RECORD) {
    P.Timeline.Add(EventKind::Service, "RecordStore.Write", "size=" + std::to_string(Size), "EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Data(static_cast<uint8_t *>(Record), static_cast<uint8_t *>(Record) + Size);
  // Copied, not moved: Data is still needed for the timeline and for Store.Record.
  Store.Writes.push_back(Data);
  P.Timeline.Add(EventKind::Service, "RecordStore.Write", "size=" + std::to_string(Size) + ": " + Bytes(Data),
                 StatusName(Store.WriteStatus),
                 P.Timeline.Detailed() ? JsonFields()
                                             .Num("size", Size)
                                             .Text("data_hex", P.Timeline.Hex(Data.data(), Data.size()))
                                             .Text("status", StatusName(Store.WriteStatus))
                                             .Take()
                                       : "");
  if (EFI_ERROR(Store.WriteStatus)) return Store.WriteStatus;
  // A write of size 0 stores an empty record, which is not the same as an empty store: a read then
  // succeeds with size 0.
  Store.Record = std::move(Data);
  return EFI_SUCCESS;
}

// Follows the usual two-call pattern: a first call with too small a buffer learns the size, a
// second one gets the data. Size is both input and output.
EFI_STATUS EFIAPI RecordStoreRead(UINT64 *Size, VOID *Record) {
  Platform &P = Self().P;
  RecordStore &Store = P.RecordStore;
  // Counted before the checks, so refused and failed reads count too.
  Store.Reads++;
  if (Size == nullptr) {
    P.Timeline.Add(EventKind::Service, "RecordStore.Read", "no size", "EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  // Taken now because *Size is overwritten below and the timeline should show what the caller
  // passed.
  const std::string Args = "size=" + std::to_string(*Size);
  if (!Store.Record) {
    // A nonzero FailedReadSize lets a test make the failing read change the caller's size; with 0
    // the size stays as passed.
    if (Store.FailedReadSize != 0) *Size = Store.FailedReadSize;
    P.Timeline.Add(EventKind::Service, "RecordStore.Read", Args, StatusName(Store.ReadFailure) + ", store empty");
    return Store.ReadFailure;
  }
  const uint64_t Needed = Store.Record->size();
  // A null Record gets the same answer even if the size would do. With a 20-byte record and *Size
  // 16, the caller gets 20 back and nothing is copied.
  if (*Size < Needed || Record == nullptr) {
    *Size = Needed;
    P.Timeline.Add(EventKind::Service, "RecordStore.Read", Args, "EFI_BUFFER_TOO_SMALL");
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (Needed > 0) std::memcpy(Record, Store.Record->data(), Needed);
  *Size = Needed;
  P.Timeline.Add(EventKind::Service, "RecordStore.Read", Args, "EFI_SUCCESS: " + Bytes(*Store.Record),
                 P.Timeline.Detailed() ? JsonFields()
                                             .Num("size", Needed)
                                             .Text("data_hex", P.Timeline.Hex(Store.Record->data(), Needed))
                                             .Text("status", "EFI_SUCCESS")
                                             .Take()
                                       : "");
  return EFI_SUCCESS;
}

// ---- SMM Base2 and the SMST ----
EFI_STATUS EFIAPI InSmm(EFI_SMM_BASE2_PROTOCOL *, BOOLEAN *InSmram) {
  // Self runs before the argument check, so even a refused call marks the boot as touched.
  Platform &P = Self().P;
  if (InSmram == nullptr) return EFI_INVALID_PARAMETER;
  *InSmram = P.Options.InSmm ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSmstLocation(EFI_SMM_BASE2_PROTOCOL *, EFI_SMM_SYSTEM_TABLE2 **Smst) {
  Platform::Impl &I = Self();
  if (Smst == nullptr) return EFI_INVALID_PARAMETER;
  // Outside SMM there is no services table to hand out, and the caller's pointer is left
  // unchanged.
  if (!I.P.Options.InSmm) return EFI_UNSUPPORTED;
  *Smst = &I.Smst;
  return EFI_SUCCESS;
}

// Searches only SmmProtocols, so a protocol installed in the ordinary handle database is not found
// here. On a miss the caller's pointer is set to null, not left as it was.
EFI_STATUS EFIAPI SmmLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  Platform::Impl &I = Self();
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  auto It = I.SmmProtocols.find(GuidText(*Protocol));
  *Interface = It == I.SmmProtocols.end() ? nullptr : It->second;
  return It == I.SmmProtocols.end() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- EnginePciProtocol and SmmEnginePciProtocol: slot 14 answers the pointers passed ----
EFI_STATUS EFIAPI GetLocation(EnginePciProtocol *This, UINTN *Segment, UINTN *BusNumber, UINTN *Device,
                              UINTN *Function) {
  Platform::Impl &I = Self();
  const PciLocation Bus = I.P.Bus.EngineLocation();
  // A ReportedLocation set by a test replaces the engine's real place on the bus, which makes the
  // two disagree on purpose.
  const std::array<uint64_t, 4> At =
      I.P.ReportedLocation.value_or(std::array<uint64_t, 4>{Bus.Segment, Bus.Bus, Bus.Device, Bus.Function});
  std::string Asked;
  // Handles one output pointer. A null one is skipped and left out of Asked, so a call for segment
  // and device alone is logged as "segment,device". With an error status the name is logged but
  // the output stays untouched.
  auto Answer = [&](UINTN *Out, uint64_t Value, const char *Name) {
    if (Out == nullptr) return;
    if (!EFI_ERROR(I.P.EnginePciStatus)) *Out = Value;
    Asked += Asked.empty() ? Name : std::string(",") + Name;
  };
  Answer(Segment, At[0], "segment");
  Answer(BusNumber, At[1], "bus");
  Answer(Device, At[2], "device");
  Answer(Function, At[3], "function");
  // Both engine location protocols share this function, and only This tells which one was called.
  I.P.Timeline.Add(EventKind::Service, This == &I.SmmEnginePci ? "SmmGetLocation" : "GetLocation", Asked,
                   StatusName(I.P.EnginePciStatus),
                   I.P.Timeline.Detailed() ? JsonFields()
                                                 .Num("segment", At[0])
                                                 .Num("bus", At[1])
                                                 .Num("device", At[2])
                                                 .Num("function", At[3])
                                                 .Text("status", StatusName(I.P.EnginePciStatus))
                                                 .Take()
                                           : "");
  return I.P.EnginePciStatus;
}

}  // namespace

RecordStore::RecordStore() {
  Protocol.Unused = nullptr;
  Protocol.Write = RecordStoreWrite;
  Protocol.Read = RecordStoreRead;
}

// Called by Platform::Boot after BuildTables.
void InstallPlatformProtocols(Platform &P) {
  Platform::Impl &I = *P.mImpl;
  const PlatformOptions &O = P.Options;
  // The functions are set whatever the options say; the options decide only what is installed.
  // This comes before the first Install, so an interface is complete once it can be found.
  I.StatusCode.ReportStatusCode = ReportStatusCode;
  I.SmmBase2 = {InSmm, GetSmstLocation};
  I.Smst.SmmLocateProtocol = SmmLocateProtocol;
  I.EnginePci.GetLocation = GetLocation;
  I.SmmEnginePci.GetLocation = GetLocation;

  if (O.StatusCodeProtocol) P.Install(gEfiStatusCodeRuntimeProtocolGuid, &I.StatusCode);
  if (O.SmmBase2) P.Install(gEfiSmmBase2ProtocolGuid, &I.SmmBase2);
  // Goes into the SMM database, where SmmLocateProtocol looks, and not onto a handle.
  if (O.SmmEnginePciProtocol) P.InstallSmm(gSmmEnginePciProtocolGuid, &I.SmmEnginePci);
  if (O.EnginePciProtocol) P.Install(gEnginePciProtocolGuid, &I.EnginePci);
  // The two protocols served by the engine need the engine itself as well as their own option.
  if (O.EnginePresent && O.EngineMessageProtocol) P.Install(gEngineMessageProtocolGuid, P.Engine.MessageProtocol());
  if (O.EnginePresent && O.ManagementClientProtocol)
    P.Install(gManagementClientProtocolGuid, P.Engine.ClientProtocol());
  if (O.PolicyProtocol) P.Install(gManageabilityPolicyProtocolGuid, P.Policy.Table());
  if (O.RecordStore) P.Install(gPlatformRecordStoreProtocolGuid, &P.RecordStore.Protocol);
  if (O.Setting7LockProtocol) P.Install(gSetting7LockProtocolGuid, &I.Setting7Lock);
}

// Compares GUID values, not addresses. The list must name the same GUIDs as OwnInterface; the SMM
// Base2 and SMM engine location protocols are in neither.
bool Platform::OwnsProtocol(const EFI_GUID &Guid) {
  for (const EFI_GUID *Own : std::initializer_list<const EFI_GUID *>{
           &gEfiStatusCodeRuntimeProtocolGuid, &gEnginePciProtocolGuid, &gEngineMessageProtocolGuid,
           &gManagementClientProtocolGuid, &gManageabilityPolicyProtocolGuid, &gPlatformRecordStoreProtocolGuid,
           &gSetting7LockProtocolGuid})
    if (*Own == Guid) return true;
  return false;
}

// Gives the interface whether or not the options had it installed, and null for a GUID that
// OwnsProtocol does not list.
VOID *Platform::OwnInterface(const EFI_GUID &Guid) {
  if (Guid == gEfiStatusCodeRuntimeProtocolGuid) return &mImpl->StatusCode;
  if (Guid == gEnginePciProtocolGuid) return &mImpl->EnginePci;
  if (Guid == gEngineMessageProtocolGuid) return Engine.MessageProtocol();
  if (Guid == gManagementClientProtocolGuid) return Engine.ClientProtocol();
  if (Guid == gManageabilityPolicyProtocolGuid) return Policy.Table();
  if (Guid == gPlatformRecordStoreProtocolGuid) return &RecordStore.Protocol;
  if (Guid == gSetting7LockProtocolGuid) return &mImpl->Setting7Lock;
  return nullptr;
}

}  // namespace sim
