// SPDX-License-Identifier: BSD-2-Clause-Patent
// UEFI and PI base definitions used by the driver and by the simulated platform.
// Written from the public UEFI 2.x and PI 1.x specifications; slot order and sizes are
// checked with static_asserts so that a table built by the simulator has the firmware's layout.
// The types, services and protocols keep the meaning and the statuses those specifications give
// them; only the kit's own helpers are described here.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Selects the Microsoft x64 calling convention even where the compiler's default is System V, as
// in a Linux host build. A function stored in one of the tables below needs it too, or caller and
// callee would look for the arguments in different registers.
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
// Fixed at 64 bits rather than derived from the target; the offset checks below likewise assume
// 8-byte pointers.
typedef uint64_t UINTN;
typedef int64_t INTN;
// A plain byte, not bool, so conversion keeps the low 8 bits instead of testing for nonzero: 0x100
// stored here becomes 0. Compare flags with zero before storing them.
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef UINTN RETURN_STATUS;
// Handles and events are both untyped pointers, so the compiler does not notice when one is passed
// for the other.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
// A fallback, since <stddef.h> normally defines NULL already.
#define NULL nullptr
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Bit 63 of the 64-bit status marks an error: EfiError(2) gives 0x8000000000000002. Cutting a
// status down to 32 bits would lose the mark and make an error look like a warning.
constexpr UINTN MAX_BIT = 0x8000000000000000ULL;
// The error status of that code (high bit set); EFI_ERROR is true for errors only, not for
// warnings or EFI_SUCCESS.
constexpr EFI_STATUS EfiError(UINTN Code) { return MAX_BIT | Code; }
// A warning gives false here just as success does, so a caller that must notice
// EFI_WARN_BUFFER_TOO_SMALL has to compare the status with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & MAX_BIT) != 0; }
#define RETURN_ERROR(S) EFI_ERROR(S)

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiError(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiError(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiError(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiError(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiError(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiError(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiError(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiError(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiError(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiError(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiError(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiError(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiError(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiError(20);
constexpr EFI_STATUS EFI_ABORTED = EfiError(21);
// Warnings reuse the small numbers of the errors without the high bit: 1 is this warning, while
// 0x8000000000000001 is EFI_LOAD_ERROR. Compare whole statuses, not the low part alone.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
#define RETURN_SUCCESS EFI_SUCCESS
#define RETURN_INVALID_PARAMETER EFI_INVALID_PARAMETER
#define RETURN_BUFFER_TOO_SMALL EFI_BUFFER_TOO_SMALL
#define RETURN_ACCESS_DENIED EFI_ACCESS_DENIED

// A higher number is a higher priority: a notification at TPL_NOTIFY (16) can interrupt code
// running at TPL_CALLBACK (8), so data they share needs the level raised around its use.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// The first three fields are little-endian integers in memory and Data4 is plain bytes, so a GUID
// starting with Data1 0x7739F24C begins with the bytes 4C F2 39 77.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
// With 4 + 2 + 2 + 8 bytes there is no padding, so a byte-wise comparison agrees with the
// field-wise operator below.
static_assert(sizeof(EFI_GUID) == 16);

// Field by field, so that constexpr tables can compare GUIDs.
constexpr bool operator==(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; I++)
    if (A.Data4[I] != B.Data4[I]) return false;
  return true;
}

// The header takes 24 bytes, which puts the first slot after it at offset 0x18 in the service
// tables.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// Pad1 and Pad2 spell out the filler: eight bytes up to Nanosecond, four for it, then 2 + 1 + 1
// make 16.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second, Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight, Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// The values follow from the order, counted from 0, so EfiBootServicesData is 4 and
// EfiRuntimeServicesData is 6; an entry inserted in the middle would renumber the rest. The UINT32
// base fixes the size at four bytes in structures such as EFI_LOADED_IMAGE_PROTOCOL.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
};

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Contains the EVT_NOTIFY_SIGNAL bit (0x200) plus 1, so a test of that bit matches this type as
// well. Compare the whole value to single it out.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes, low byte first, instead of a UINT16: the node then has alignment 1 and can start at
  // any address. The length counts this 4-byte header too, so the next node lies that many bytes
  // after the start of this one.
  UINT8 Length[2];
};
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MSG_USB_DP = 0x05;
constexpr UINT8 MSG_SATA_DP = 0x12;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
// Ends one instance of a multi-instance path, with another following, whereas subtype 0xFF ends
// the whole path. A walk that stops on the end type alone would miss the later instances.
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_CLEAR_SCREEN)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  // A VOID pointer here and in the tables below holds the place of a service that has no typed
  // declaration. Giving it its function type leaves the layout alone; removing it would shift each
  // later slot by 8 bytes.
  VOID *Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};

// The header and 44 pointer slots make 24 + 44 * 8 = 0x178 bytes. Callers reach a service by its
// offset, so the order of the slots is a binary contract with the firmware.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event);
  VOID *SetTimer;
  VOID *WaitForEvent;
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  VOID *CheckEvent;
  EFI_STATUS(EFIAPI *InstallProtocolInterface)
  (EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  VOID *ReinstallProtocolInterface;
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  // Keeps offset 0xA0 occupied, so that RegisterProtocolNotify falls on 0xA8.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // BufferSize is in bytes, not handles: it gives the room on entry and the size needed or used on
  // return. Divide by sizeof(EFI_HANDLE) for the count.
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  VOID *LocateDevicePath;
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(EFI_GUID *Guid, VOID *Table);
  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
   UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  VOID *Exit;
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  EFI_STATUS(EFIAPI *ConnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
   BOOLEAN Recursive);
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  // Unlike LocateHandle, this returns a count of handles and allocates the array itself; the
  // caller releases it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The variable arguments are pairs of GUID pointer and interface pointer, ended by a null
  // pointer. End the list with NULL or nullptr, as a plain 0 is passed as a 32-bit int.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  VOID *CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};
// Each check covers the total size of what precedes the named slot: AllocatePool follows the
// header and five pointers, 0x18 + 5 * 8 = 0x40. A slot dropped or added before it breaks the
// build.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8);
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 0x108);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148);
// Covers the tail as well: InstallMultipleProtocolInterfaces at 0x148 and the five slots after it
// end at 0x178.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

// There is no status to test, since a successful reset does not return to the caller.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  VOID *GetVariable;
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow, because the next handle needs 8-byte alignment; this is how
  // ConOut comes to lie at 0x40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // The number of elements in the ConfigurationTable array. A lookup compares VendorGuid entry by
  // entry within this count, as there is no end marker.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);

constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;

// ---- File system ----
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
// Bit 63, so the mode must stay a 64-bit value. Creating a file also asks for read and write,
// which makes 0x8000000000000003.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

struct EFI_FILE_PROTOCOL;
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // BufferSize is the room on entry and the number of bytes read on return. A read at the end of a
  // file succeeds with 0, so a loop has to stop on that count and not on an error.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  // With too little room the call gives EFI_BUFFER_TOO_SMALL and stores the needed size in
  // BufferSize, so callers usually ask once for the size, allocate, and ask again.
  EFI_STATUS(EFIAPI *GetInfo)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

struct EFI_FILE_INFO {
  // The bytes of this structure including the name; the length of the file's contents is FileSize.
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  // The start of a null-terminated name that runs past the declared array. "A.txt" needs 80 + 6 *
  // 2 = 92 bytes, more than sizeof(EFI_FILE_INFO), so copy by Size and not by assigning the
  // structure.
  CHAR16 FileName[1];
};
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);

// ---- Loaded image (for the harness and the entry glue) ----
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  // The two 4-byte enums share one 8-byte unit, so Unload follows them without padding.
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};

// ---- Status code ----
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;
constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
// The types are numbers, not flags: 3 is a debug code and not progress plus error. Compare for
// equality, as a test of bit 1 would take debug codes for errors.
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
struct EFI_STATUS_CODE_PROTOCOL {
  EFI_STATUS(EFIAPI *ReportStatusCode)
  (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId, VOID *Data);
};

// ---- PI: SMM Base2 and the parts of the SMM services table that are read ----
struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  VOID *SmmInstallConfigurationTable;
  // Four pointers held in the table itself, 32 bytes in all; a single pointer here would move
  // SmmLocateProtocol away from offset 208.
  VOID *SmmIo[4];
  VOID *SmmAllocatePool;
  VOID *SmmFreePool;
  VOID *SmmAllocatePages;
  VOID *SmmFreePages;
  VOID *SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  UINTN NumberOfTableEntries;
  VOID *SmmConfigurationTable;
  VOID *SmmInstallProtocolInterface;
  VOID *SmmUninstallProtocolInterface;
  VOID *SmmHandleProtocol;
  VOID *SmmRegisterProtocolNotify;
  VOID *SmmLocateHandle;
  EFI_STATUS(EFIAPI *SmmLocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
};
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208);

struct EFI_SMM_BASE2_PROTOCOL {
  // The answer comes back in InSmram while the status tells whether the call worked, so check the
  // status before using the flag.
  EFI_STATUS(EFIAPI *InSmm)(EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
  EFI_STATUS(EFIAPI *GetSmstLocation)(EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst);
};

// ---- HOBs ----
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
// Ends the walk over the list, whereas a HOB of type EFI_HOB_TYPE_UNUSED is stepped over by its
// length.
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Counts the header and the data after it, so the next HOB starts HobLength bytes after this
  // one. A length of 0 would keep a walk at the same place, which is why a walk must reject
  // lengths below 8.
  UINT16 HobLength;
  UINT32 Reserved;
};
// The payload starts right after these 24 bytes: a HobLength of 32 leaves 8 bytes of data. Check
// the length before reading a payload structure.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

// ---- Well-known GUIDs ----
constexpr EFI_GUID gEfiHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// A namespace-scope constexpr has internal linkage, so each source file that includes this header
// has its own copy: compare GUIDs by value, not by address. They are const too, while the services
// take a plain EFI_GUID pointer, so a call needs a cast or a copy.
constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Differs from gEfiDevicePathProtocolGuid just in the last digit of Data1, 0x09576E92 against
// 0x09576E91.
constexpr EFI_GUID gEfiFileInfoGuid = {0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
constexpr EFI_GUID gEfiSmmBase2ProtocolGuid = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
