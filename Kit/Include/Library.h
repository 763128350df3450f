// SPDX-License-Identifier: BSD-2-Clause-Patent
// The EDK II library subset that the driver calls, with EDK II semantics and names, for the
// kit's own builds (the clang/lld images and the host). ManageabilityBootPkg/PrivateInclude/Library.h is the same
// interface on EDK II's real MdePkg libraries, for the driver's source INF.
// Library functions use the native calling convention, as they never cross an image boundary,
// except the variadic ones (VA_START needs EFIAPI) and those whose sources also build as the
// package's EDK II library instances (PrintLib, TimerLib): they are EFIAPI as EDK II declares
// them.
#pragma once

#include <stdarg.h>  // for the firmware test images' own variadic functions

#include "PlatformConfig.h"
#include "Uefi.h"

// ---- PcdLib: the platform constants are FixedAtBuild PCDs whose values PlatformConfig.h
// defines under the names that EDK II's AutoGen.h gives them ----
#define FixedPcdGet8(TokenName) _PCD_VALUE_##TokenName
#define FixedPcdGet16(TokenName) _PCD_VALUE_##TokenName
#define FixedPcdGet32(TokenName) _PCD_VALUE_##TokenName
#define FixedPcdGet64(TokenName) _PCD_VALUE_##TokenName
#define PcdGet8(TokenName) _PCD_VALUE_##TokenName
#define PcdGet16(TokenName) _PCD_VALUE_##TokenName
#define PcdGet32(TokenName) _PCD_VALUE_##TokenName
#define PcdGet64(TokenName) _PCD_VALUE_##TokenName

// ---- Variable arguments as EDK II passes them: the Microsoft va_list of EFIAPI functions, in
// both builds (a function that uses VA_START must be EFIAPI) ----
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) \
  ((sizeof(TYPE) < sizeof(UINTN)) ? (TYPE)(__builtin_va_arg(Marker, UINTN)) : (TYPE)(__builtin_va_arg(Marker, TYPE)))
#define VA_END(Marker) __builtin_ms_va_end(Marker)

// ---- UCS-2 literals: u"" text is char16_t, which is CHAR16 here; the package's EDK II Library.h
// gives the same call for EDK II, whose CHAR16 is unsigned short ----
constexpr const CHAR16 *Ucs2Text(const char16_t *Text) { return Text; }
constexpr CHAR16 *Ucs2Text(char16_t *Text) { return Text; }

// ---- Table pointers (UefiBootServicesTableLib, UefiRuntimeServicesTableLib) ----
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// ---- SMM state found by the SMM constructor ----
extern BOOLEAN gInSmm;
extern EFI_SMM_SYSTEM_TABLE2 *gSmst;

// ---- Library constructors and the module entry glue ----
// Runs every constructor of the module's libraries in dependency order: sets the table pointers,
// the SMM state and the exit-boot-services event. EFI_INVALID_PARAMETER, and nothing else done,
// when SystemTable or its BootServices is null.
EFI_STATUS ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Closes what a constructor created for its own use (the exit-boot-services event).
VOID ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// True until ExitBootServices signals the constructor's event.
BOOLEAN BootServicesAvailable();
// The image entry: the constructors, then the driver's entry; on the driver's error the
// destructors run and its status is returned.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the image entry point's name in EDK II.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- BaseMemoryLib ----
// CopyMem handles overlapping buffers; each returns its destination buffer.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
// Also for wiping secrets: the stores are kept even when the buffer is freed right after.
VOID *ZeroMem(VOID *Buffer, UINTN Length);
// 0 when equal, else the difference of the first differing bytes (destination minus source).
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
// TRUE when the two GUIDs are byte for byte the same.
BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);

// ---- BaseLib: unaligned little-endian access, processor routines, safe strings ----
// Little-endian reads and writes at any alignment; the writes return Value.
UINT16 ReadUnaligned16(const VOID *Buffer);
UINT32 ReadUnaligned32(const VOID *Buffer);
UINT64 ReadUnaligned64(const VOID *Buffer);
UINT16 WriteUnaligned16(VOID *Buffer, UINT16 Value);
UINT32 WriteUnaligned32(VOID *Buffer, UINT32 Value);
UINT64 WriteUnaligned64(VOID *Buffer, UINT64 Value);
// The processor's spin-wait hint (PAUSE); the host form tells the simulated bus.
VOID CpuPause();

// The largest DestMax (in characters) that the safe string functions accept.
constexpr UINTN RSIZE_MAX = 1000000;
constexpr UINTN ASCII_RSIZE_MAX = 1000000;
// Characters before the terminator; 0 for a null String. The S forms count at most MaxSize
// (0 for a null String or a MaxSize of 0).
UINTN StrLen(const CHAR16 *String);
UINTN AsciiStrLen(const CHAR8 *String);
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
// Safe copies: RETURN_INVALID_PARAMETER for a null pointer or a DestMax of 0 or above the
// RSIZE_MAX limit, RETURN_BUFFER_TOO_SMALL when the text and its terminator do not fit in DestMax
// characters, RETURN_ACCESS_DENIED when the buffers overlap; after any failure the destination is
// unchanged. AsciiStrnCpyS copies at most Length characters; AsciiStrToUnicodeStrS widens each byte.
RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
RETURN_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

// ---- PrintLib: "%s" takes UCS-2, "%a" ASCII; hex digits are upper case for %x and %X. Line
// ends in a format become "\r\n" as in MdePkg's BasePrintLib; arguments are copied as they stand.
// BufferSize is in bytes; the output is always terminated; the result counts characters
// written without the terminator.
UINTN EFIAPI UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI UnicodeSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                                       VA_LIST Marker);

// ---- UefiLib ----
// Formats into a UCS-2 buffer of 320 characters and writes it to ConOut; longer output is cut.
constexpr UINTN PRINT_MAX_CHARACTERS = 320;
UINTN EFIAPI AsciiPrint(const CHAR8 *Format, ...);

// ---- DebugLib: DEBUG((Level, Format, ...)) as EDK II drivers write it. The host build formats
// the message with PrintLib and hands it to the simulated platform (Kit/Hw/Host/DebugLibHost.cpp),
// which shows it on its timeline; the firmware images are built with MDEPKG_NDEBUG, as EDK II's
// RELEASE builds are, and carry none of it (neither code nor text) ----
constexpr UINTN DEBUG_ERROR = 0x80000000;
constexpr UINTN DEBUG_INFO = 0x00000040;
constexpr UINTN DEBUG_VERBOSE = 0x00400000;
VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
#ifdef MDEPKG_NDEBUG
#define DEBUG(Expression)    \
  do {                       \
    if (FALSE) {             \
      DebugPrint Expression; \
    }                        \
  } while (FALSE)
#else
#define DEBUG(Expression) DebugPrint Expression
#endif

// ---- MemoryAllocationLib (boot-services data unless said otherwise) ----
// Null when the pool has no room or gBS is not set yet; FreePool of null does nothing.
VOID *AllocatePool(UINTN AllocationSize);
VOID *AllocateZeroPool(UINTN AllocationSize);
// Runtime-services data, which stays mapped after ExitBootServices.
VOID *AllocateRuntimePool(UINTN AllocationSize);
VOID FreePool(VOID *Buffer);

// ---- HobLib ----
// The HOB list from the configuration table, looked up at every call; null when it is not there.
VOID *GetHobList();
// The first GUID HOB with that name from the start of the list (or from HobStart), or null; the
// walk stops at the end HOB or at a HOB shorter than its own header.
VOID *GetFirstGuidHob(const EFI_GUID *Guid);
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);

// ---- TimerLib: AcpiPmTimerLib, on the ACPI power-management timer at PcdAcpiPmTimerPort ----
// Busy-wait for at least the time given and return it. MicroSecondDelay keeps its tick count to
// 32 bits (about 20 minutes); NanoSecondDelay rounds up to whole ticks.
UINTN EFIAPI MicroSecondDelay(UINTN MicroSeconds);
UINTN EFIAPI NanoSecondDelay(UINTN NanoSeconds);
// The 24-bit counter's present value.
UINT64 EFIAPI GetPerformanceCounter();
// The frequency (3,579,545 Hz); the counter runs from *StartValue 0 up to *EndValue 0xFFFFFF.
UINT64 EFIAPI GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);
// Ticks in nanoseconds, rounded down.
UINT64 EFIAPI GetTimeInNanoSecond(UINT64 Ticks);

// ---- FileHandleLib ----
// Returns the file's EFI_FILE_INFO in a pool buffer that the caller frees, or null.
EFI_FILE_INFO *FileHandleGetInfo(EFI_FILE_HANDLE FileHandle);
// EFI_INVALID_PARAMETER for a null argument, EFI_DEVICE_ERROR when the file's information cannot
// be read (or memory for it is short); *Size is written only on success.
EFI_STATUS FileHandleGetSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size);

// ---- IoLib: the X64 form issues the instructions; the host form calls the simulated bus ----
// Port and memory-mapped register access; each write returns Value.
UINT8 IoRead8(UINTN Port);
UINT16 IoRead16(UINTN Port);
UINT32 IoRead32(UINTN Port);
UINT8 IoWrite8(UINTN Port, UINT8 Value);
UINT16 IoWrite16(UINTN Port, UINT16 Value);
UINT32 IoWrite32(UINTN Port, UINT32 Value);
UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
UINT8 MmioWrite8(UINTN Address, UINT8 Value);
UINT16 MmioWrite16(UINTN Address, UINT16 Value);
UINT32 MmioWrite32(UINTN Address, UINT32 Value);
UINT64 MmioWrite64(UINTN Address, UINT64 Value);
