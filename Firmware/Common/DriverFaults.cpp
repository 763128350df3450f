// SPDX-License-Identifier: BSD-2-Clause-Patent
// The wrappers that inject a scenario's faults into the driver's calls (DriverFaults.h). Each
// sits in a slot of the boot-services table, or of a file system or file protocol, and counts
// a call against the plan only when it comes from the driver's image; every other call goes
// straight to the firmware's function.
#include "DriverFaults.h"

#include "FirmwareUefi.h"
#include "Library.h"
#include "SerialLog.h"

namespace {

// ForwardMultiple has one case for each count up to this number, so the two must change together.
constexpr UINTN PAIR_ROOM = 4;  // protocol/interface pairs of one multiple (un)install
// Allocations of a type at or above this go to the firmware uncounted.
constexpr UINT32 MEMORY_TYPE_LIMIT = 15;

using CrcFunction = EFI_STATUS(EFIAPI *)(VOID *Data, UINTN Size, UINT32 *Crc);
using InstallFunction = EFI_STATUS(EFIAPI *)(EFI_HANDLE *Handle, ...);
using UninstallFunction = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, ...);

// The functions that the hooked slots held before. A member is filled only when its slot is hooked
// or its first volume or file is wrapped, and until then it is null.
struct Originals {
  decltype(EFI_BOOT_SERVICES::AllocatePool) AllocatePool;
  decltype(EFI_BOOT_SERVICES::CreateEvent) CreateEvent;
  InstallFunction InstallMultiple;
  UninstallFunction UninstallMultiple;
  decltype(EFI_BOOT_SERVICES::RegisterProtocolNotify) RegisterProtocolNotify;
  decltype(EFI_BOOT_SERVICES::LocateProtocol) LocateProtocol;
  decltype(EFI_BOOT_SERVICES::HandleProtocol) HandleProtocol;
  decltype(EFI_BOOT_SERVICES::LocateHandleBuffer) LocateHandleBuffer;
  decltype(EFI_BOOT_SERVICES::LocateHandle) LocateHandle;
  decltype(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::OpenVolume) OpenVolume;
  EFI_FILE_PROTOCOL File;  // the firmware's file functions (one FAT driver serves every volume)
};

// The one state all wrappers share, because a function in a firmware table has no parameter to
// carry it. ArmDriverFaults fills it before it hooks the first slot.
struct FaultState {
  DriverFaultPlan *Plan = nullptr;
  UINTN ImageStart = 0, ImageEnd = 0;
  Originals Firmware = {};
};
// Constant-initialised, so it does not depend on a static constructor having run.
constinit FaultState mFaults;

// The range is half open: ImageEnd is the first address past the image.
BOOLEAN FromDriver(const VOID *ReturnAddress) {
  const auto Address = reinterpret_cast<UINTN>(ReturnAddress);
  return Address >= mFaults.ImageStart && Address < mFaults.ImageEnd;
}

// A macro, because __builtin_return_address(0) gives the return address of the function it is
// written in. Inside a helper it would name the wrapper instead of the wrapper's caller.
#define FROM_DRIVER() FromDriver(__builtin_return_address(0))

// Status is written only when the result is TRUE, so callers may leave it uninitialised and read
// it only then.
BOOLEAN CallFails(UINT8 Service, const EFI_GUID *Protocol, EFI_STATUS *Status) {
  if (!DriverCallFails(mFaults.Plan, Service, Protocol, Status)) return FALSE;
  SerialLog("INFO injected: call %u of the driver fails", Service);
  return TRUE;
}

// One allocation of the driver, counted by every pool rule it matches.
BOOLEAN AllocationFails(EFI_MEMORY_TYPE Type, UINTN Size) {
  BOOLEAN Failed = FALSE;
  DriverFaultPlan *Plan = mFaults.Plan;
  for (UINT32 Index = 0; Index < Plan->PoolCount; Index++) {
    PoolFault &F = Plan->Pool[Index];
    // Both size bounds are inclusive: a rule from 100 to 200 bytes counts allocations of 100 and
    // of 200, but not of 201.
    if (Size < F.MinSize || Size > F.MaxSize || (F.PoolType != FAULT_ANY_POOL_TYPE && F.PoolType != Type)) continue;
    // Fails() comes first in the expression so that it runs, and counts, even when an earlier rule
    // has already failed this allocation.
    Failed = F.Rule.Fails() || Failed;
  }
  if (Failed) SerialLog("INFO injected: an allocation of %lu bytes fails", Size);
  return Failed;
}

// Counts one file operation against the rules for Op and for any operation. When several rules
// fail it, the first in the plan gives the status, and the others still count it.
BOOLEAN FileFails(UINT8 Op, EFI_STATUS *Status) {
  BOOLEAN Failed = FALSE;
  DriverFaultPlan *Plan = mFaults.Plan;
  for (UINT32 Index = 0; Index < Plan->FileCount; Index++) {
    FileFault &F = Plan->Files[Index];
    if (F.Op != FAULT_ANY_FILE_OPERATION && F.Op != Op) continue;
    if (F.Rule.Fails() && !Failed) {
      Failed = TRUE;
      *Status = F.Status;
    }
  }
  if (Failed) SerialLog("INFO injected: file operation %u of the driver fails", Op);
  return Failed;
}

// ---- Boot services ----
EFI_STATUS EFIAPI FaultAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // The tests run from left to right and AllocationFails comes last, so a call that the earlier
  // tests exclude is never counted.
  if (FROM_DRIVER() && Buffer != nullptr && static_cast<UINT32>(Type) < MEMORY_TYPE_LIMIT &&
      AllocationFails(Type, Size)) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return mFaults.Firmware.AllocatePool(Type, Size, Buffer);
}

EFI_STATUS EFIAPI FaultCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
  EFI_STATUS Status;
  // Passes no protocol, so a rule bound to one does not count these calls.
  if (FROM_DRIVER() && CallFails(FAULT_CREATE_EVENT, nullptr, &Status)) return Status;
  return mFaults.Firmware.CreateEvent(Type, Tpl, Notify, Context, Event);
}

// The pairs of a multiple (un)install up to its terminating null, passed on as they came.
template <typename Function, typename Handle>
EFI_STATUS ForwardMultiple(Function Call, Handle H, VOID *const *Items, UINTN Pairs) {
  // C++ cannot hand a VA_LIST on to a function that takes "...", so each number of pairs has its
  // own call. The closing nullptr ends the list for the firmware.
  switch (Pairs) {
    case 0: return Call(H, nullptr);
    case 1: return Call(H, Items[0], Items[1], nullptr);
    case 2: return Call(H, Items[0], Items[1], Items[2], Items[3], nullptr);
    case 3: return Call(H, Items[0], Items[1], Items[2], Items[3], Items[4], Items[5], nullptr);
    // Four pairs: Multiple rejects a longer list before it gets here.
    default: return Call(H, Items[0], Items[1], Items[2], Items[3], Items[4], Items[5], Items[6], Items[7], nullptr);
  }
}

// The common part of the install and uninstall wrappers: it collects the pairs, asks the plan,
// then calls the firmware's function. Driver is passed in because the return address seen from
// here would be the wrapper's.
template <typename Function, typename Handle>
EFI_STATUS Multiple(BOOLEAN Driver, UINT8 Service, Function Call, Handle H, VA_LIST Marker) {
  VOID *Items[2 * PAIR_ROOM] = {};
  UINTN Pairs = 0;
  for (;;) {
    VOID *Guid = VA_ARG(Marker, VOID *);
    if (Guid == nullptr) break;
    // Reached on reading a fifth GUID. The call is refused for any caller, before the plan counts
    // it and before the firmware sees it.
    if (Pairs == PAIR_ROOM) return EFI_INVALID_PARAMETER;  // more than a driver ever passes
    Items[2 * Pairs] = Guid;
    Items[2 * Pairs + 1] = VA_ARG(Marker, VOID *);
    Pairs++;
  }
  EFI_STATUS Status;
  // Rules see the GUID of the first pair only: installing A and B in one call counts for a rule on
  // A and not for one on B. An empty list counts as a call without a protocol.
  if (Driver && CallFails(Service, Pairs > 0 ? static_cast<const EFI_GUID *>(Items[0]) : nullptr, &Status))
    return Status;
  return ForwardMultiple(Call, H, Items, Pairs);
}

EFI_STATUS EFIAPI FaultInstallMultiple(EFI_HANDLE *Handle, ...) {
  // Taken here, in the function the caller entered, before anything is handed to Multiple.
  const BOOLEAN Driver = FROM_DRIVER();
  VA_LIST Marker;
  VA_START(Marker, Handle);
  const EFI_STATUS Status =
      Multiple(Driver, FAULT_INSTALL_MULTIPLE_PROTOCOL_INTERFACES, mFaults.Firmware.InstallMultiple, Handle, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS EFIAPI FaultUninstallMultiple(EFI_HANDLE Handle, ...) {
  const BOOLEAN Driver = FROM_DRIVER();
  VA_LIST Marker;
  VA_START(Marker, Handle);
  const EFI_STATUS Status = Multiple(Driver, FAULT_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES,
                                     mFaults.Firmware.UninstallMultiple, Handle, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS EFIAPI FaultRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  EFI_STATUS Status;
  if (FROM_DRIVER() && CallFails(FAULT_REGISTER_PROTOCOL_NOTIFY, Protocol, &Status)) return Status;
  return mFaults.Firmware.RegisterProtocolNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI FaultLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  EFI_STATUS Status;
  // A call with a null Protocol or Interface is not counted and goes to the firmware, which
  // decides its status. The check also guards the write to *Interface below.
  if (FROM_DRIVER() && Protocol != nullptr && Interface != nullptr &&
      CallFails(FAULT_LOCATE_PROTOCOL, Protocol, &Status)) {
    *Interface = nullptr;
    return Status;
  }
  return mFaults.Firmware.LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI FaultHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  EFI_STATUS Status;
  if (FROM_DRIVER() && Protocol != nullptr && Interface != nullptr &&
      CallFails(FAULT_HANDLE_PROTOCOL, Protocol, &Status)) {
    *Interface = nullptr;
    return Status;
  }
  return mFaults.Firmware.HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI FaultLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  EFI_STATUS Status;
  if (FROM_DRIVER() && CallFails(FAULT_LOCATE_HANDLE, Protocol, &Status)) return Status;
  return mFaults.Firmware.LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}

// The handle buffer is the driver's pool allocation too, as on the simulator: the call fault
// first, then the search, then the allocation of its buffer (a search that finds nothing
// allocates nothing here, but is counted as the simulator's empty buffer is).
EFI_STATUS EFIAPI FaultLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *NoHandles, EFI_HANDLE **Buffer) {
  // Null outputs are left to the firmware, since the code below writes through both pointers.
  if (!FROM_DRIVER() || NoHandles == nullptr || Buffer == nullptr)
    return mFaults.Firmware.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  *NoHandles = 0;
  *Buffer = nullptr;
  EFI_STATUS Status;
  if (CallFails(FAULT_LOCATE_HANDLE_BUFFER, Protocol, &Status)) return Status;
  // The firmware allocates the buffer from its own code, so FaultAllocatePool does not count it as
  // the driver's. It is counted below instead.
  Status = mFaults.Firmware.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  // The size is that of the handles found: three handles of 8 bytes count as 24 bytes. Any other
  // error skips the pool rules.
  if ((!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) &&
      AllocationFails(EfiBootServicesData, *NoHandles * sizeof(EFI_HANDLE))) {
    // The search did succeed in the firmware, so its buffer is released here; the driver gets a
    // null pointer and could not free it.
    if (*Buffer != nullptr) gBS->FreePool(*Buffer);
    *NoHandles = 0;
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return Status;
}

// ---- File systems and files ----
VOID WrapFile(EFI_FILE_PROTOCOL *File);

EFI_STATUS EFIAPI FaultOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (!FROM_DRIVER()) return mFaults.Firmware.OpenVolume(This, Root);
  EFI_STATUS Status;
  // An injected failure returns before the firmware is called, so no root handle comes into being.
  if (FileFails(FAULT_OPEN_VOLUME, &Status)) return Status;
  Status = mFaults.Firmware.OpenVolume(This, Root);
  // The root must be wrapped before the driver gets it, or the calls made through it would bypass
  // the plan.
  if (!EFI_ERROR(Status) && Root != nullptr) WrapFile(*Root);
  return Status;
}

EFI_STATUS EFIAPI FaultOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                            UINT64 Attributes) {
  if (!FROM_DRIVER()) return mFaults.Firmware.File.Open(This, NewHandle, FileName, OpenMode, Attributes);
  EFI_STATUS Status;
  if (FileFails(FAULT_OPEN, &Status)) return Status;
  Status = mFaults.Firmware.File.Open(This, NewHandle, FileName, OpenMode, Attributes);
  // Each handle opened through a wrapped one is wrapped in turn, which carries the wrappers from
  // the root down to every file the driver opens.
  if (!EFI_ERROR(Status) && NewHandle != nullptr) WrapFile(*NewHandle);
  return Status;
}

// The whole body of a plain file wrapper: both paths return. Call is pasted behind the saved File
// functions, so Read(This, Size, Buffer) runs the firmware's Read on the caller's handle.
#define FILE_CALL(Op, Call)                                         \
  do {                                                              \
    EFI_STATUS Injected;                                            \
    if (FROM_DRIVER() && FileFails(Op, &Injected)) return Injected; \
    return mFaults.Firmware.File.Call;                              \
  } while (0)

// When the failure is injected, the firmware's Close does not run and the handle stays open.
EFI_STATUS EFIAPI FaultClose(EFI_FILE_PROTOCOL *This) { FILE_CALL(FAULT_CLOSE, Close(This)); }
EFI_STATUS EFIAPI FaultDelete(EFI_FILE_PROTOCOL *This) { FILE_CALL(FAULT_DELETE, Delete(This)); }
EFI_STATUS EFIAPI FaultRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FILE_CALL(FAULT_READ, Read(This, Size, Buffer));
}
EFI_STATUS EFIAPI FaultWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FILE_CALL(FAULT_WRITE, Write(This, Size, Buffer));
}
EFI_STATUS EFIAPI FaultGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  FILE_CALL(FAULT_GET_POSITION, GetPosition(This, Position));
}
EFI_STATUS EFIAPI FaultSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FILE_CALL(FAULT_SET_POSITION, SetPosition(This, Position));
}
EFI_STATUS EFIAPI FaultGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  FILE_CALL(FAULT_GET_INFO, GetInfo(This, Type, Size, Buffer));
}
EFI_STATUS EFIAPI FaultSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer) {
  FILE_CALL(FAULT_SET_INFO, SetInfo(This, Type, Size, Buffer));
}
EFI_STATUS EFIAPI FaultFlush(EFI_FILE_PROTOCOL *This) { FILE_CALL(FAULT_FLUSH, Flush(This)); }

// A handle the driver holds: its functions are the wrappers from now on (the firmware's are
// kept once, from the first).
VOID WrapFile(EFI_FILE_PROTOCOL *File) {
  // Open doubles as the mark of a handle that is already wrapped.
  if (File == nullptr || File->Open == FaultOpen) return;
  // The copy must come before the slots are overwritten; otherwise it would hold the wrappers, and
  // they would call themselves.
  if (mFaults.Firmware.File.Open == nullptr) mFaults.Firmware.File = *File;
  File->Open = FaultOpen;
  File->Close = FaultClose;
  File->Delete = FaultDelete;
  File->Read = FaultRead;
  File->Write = FaultWrite;
  File->GetPosition = FaultGetPosition;
  File->SetPosition = FaultSetPosition;
  File->GetInfo = FaultGetInfo;
  File->SetInfo = FaultSetInfo;
  File->Flush = FaultFlush;
}

// OpenVolume of every file system there is now (the driver's volumes are all connected by then).
EFI_STATUS WrapFileSystems() {
  EFI_GUID Guid = gEfiSimpleFileSystemProtocolGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles);
  // No file system at all is a success: there is nothing to wrap.
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &Guid, reinterpret_cast<VOID **>(&Volume))) ||
        Volume == nullptr || Volume->OpenVolume == FaultOpenVolume)
      continue;
    // The first volume found sets the function that counts as the firmware's. Only one original is
    // kept, so a volume with a different OpenVolume is left alone: FaultOpenVolume would call the
    // wrong function for it.
    if (mFaults.Firmware.OpenVolume == nullptr) mFaults.Firmware.OpenVolume = Volume->OpenVolume;
    if (Volume->OpenVolume != mFaults.Firmware.OpenVolume) continue;  // not the FAT driver's
    Volume->OpenVolume = FaultOpenVolume;
  }
  FreePool(Handles);
  return EFI_SUCCESS;
}

// Saves the slot, then replaces it. A slot must be hooked only once: a second time would save the
// wrapper as the original, and it would call itself without end.
template <typename Slot, typename Wrapper>
VOID Hook(Slot &TableSlot, Slot &Saved, Wrapper Function) {
  Saved = TableSlot;
  TableSlot = Function;
}

}  // namespace

EFI_STATUS ArmDriverFaults(DriverFaultPlan *Plan, const VOID *ImageBase, UINT64 ImageSize) {
  // With an empty plan the boot-services table stays untouched.
  if (Plan->CallCount == 0 && Plan->PoolCount == 0 && Plan->FileCount == 0) return EFI_SUCCESS;
  mFaults.Plan = Plan;
  mFaults.ImageStart = reinterpret_cast<UINTN>(ImageBase);
  mFaults.ImageEnd = mFaults.ImageStart + static_cast<UINTN>(ImageSize);
  // Flags rather than hooks set directly from the rules: several rules may name one service, yet
  // its slot is hooked once.
  BOOLEAN Named[FAULT_SERVICE_COUNT] = {};
  // Service indexes the array and must be below FAULT_SERVICE_COUNT. FAULT_READ_KEY only sets its
  // flag, as no slot of this table belongs to it.
  for (UINT32 Index = 0; Index < Plan->CallCount; Index++) Named[Plan->Calls[Index].Service] = TRUE;
  EFI_BOOT_SERVICES *Bs = gBS;
  Originals &F = mFaults.Firmware;
  if (Plan->PoolCount > 0) {
    Hook(Bs->AllocatePool, F.AllocatePool, FaultAllocatePool);
    // Pool rules need this wrapper even when no call rule names the service, because it counts the
    // handle buffer as an allocation.
    Named[FAULT_LOCATE_HANDLE_BUFFER] = TRUE;
  }
  if (Named[FAULT_CREATE_EVENT]) Hook(Bs->CreateEvent, F.CreateEvent, FaultCreateEvent);
  if (Named[FAULT_INSTALL_MULTIPLE_PROTOCOL_INTERFACES])
    Hook(Bs->InstallMultipleProtocolInterfaces, F.InstallMultiple, FaultInstallMultiple);
  if (Named[FAULT_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES])
    Hook(Bs->UninstallMultipleProtocolInterfaces, F.UninstallMultiple, FaultUninstallMultiple);
  if (Named[FAULT_REGISTER_PROTOCOL_NOTIFY])
    Hook(Bs->RegisterProtocolNotify, F.RegisterProtocolNotify, FaultRegisterProtocolNotify);
  if (Named[FAULT_LOCATE_PROTOCOL]) Hook(Bs->LocateProtocol, F.LocateProtocol, FaultLocateProtocol);
  if (Named[FAULT_HANDLE_PROTOCOL]) Hook(Bs->HandleProtocol, F.HandleProtocol, FaultHandleProtocol);
  if (Named[FAULT_LOCATE_HANDLE_BUFFER]) Hook(Bs->LocateHandleBuffer, F.LocateHandleBuffer, FaultLocateHandleBuffer);
  if (Named[FAULT_LOCATE_HANDLE]) Hook(Bs->LocateHandle, F.LocateHandle, FaultLocateHandle);
  // The table's checksum covers the slots just changed, so it is computed after the last hook, and
  // with its own field at zero as UEFI defines it.
  Bs->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  reinterpret_cast<CrcFunction>(Bs->CalculateCrc32)(Bs, Bs->Hdr.HeaderSize, &Crc);
  Bs->Hdr.CRC32 = Crc;
  // Runs only when there are file rules. Its error is returned to the caller, but the boot
  // services hooked above stay hooked.
  const EFI_STATUS Status = Plan->FileCount > 0 ? WrapFileSystems() : EFI_SUCCESS;
  SerialLog("INFO faults armed: %u call, %u pool, %u file rules", Plan->CallCount, Plan->PoolCount, Plan->FileCount);
  return Status;
}
