// The EDK II library subset that the driver calls, with EDK II semantics and names, for the
// kit's own builds (the clang/lld images and the host). Kit/Edk2/Library.h is the same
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

// ---- UCS-2 literals: u"" text is char16_t, which is CHAR16 here; Kit/Edk2/Library.h gives the
// same call for EDK II, whose CHAR16 is unsigned short ----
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
// Runs every constructor of the module's libraries in dependency order.
EFI_STATUS ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Closes what a constructor created for its own use (the exit-boot-services event).
VOID ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// True until ExitBootServices signals the constructor's event.
BOOLEAN BootServicesAvailable();
// NOLINTNEXTLINE(bugprone-reserved-identifier): the image entry point's name in EDK II.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- BaseMemoryLib ----
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);

// ---- BaseLib: unaligned little-endian access, processor routines, safe strings ----
UINT16 ReadUnaligned16(const VOID *Buffer);
UINT32 ReadUnaligned32(const VOID *Buffer);
UINT64 ReadUnaligned64(const VOID *Buffer);
UINT16 WriteUnaligned16(VOID *Buffer, UINT16 Value);
UINT32 WriteUnaligned32(VOID *Buffer, UINT32 Value);
UINT64 WriteUnaligned64(VOID *Buffer, UINT64 Value);
VOID CpuPause();

constexpr UINTN RSIZE_MAX = 1000000;
constexpr UINTN ASCII_RSIZE_MAX = 1000000;
UINTN StrLen(const CHAR16 *String);
UINTN AsciiStrLen(const CHAR8 *String);
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
RETURN_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

// ---- PrintLib: "%s" takes UCS-2, "%a" ASCII; hex digits are upper case for %x and %X.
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

// ---- MemoryAllocationLib (boot-services data unless said otherwise) ----
VOID *AllocatePool(UINTN AllocationSize);
VOID *AllocateZeroPool(UINTN AllocationSize);
VOID *AllocateRuntimePool(UINTN AllocationSize);
VOID FreePool(VOID *Buffer);

// ---- HobLib ----
VOID *GetHobList();
VOID *GetFirstGuidHob(const EFI_GUID *Guid);
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);

// ---- TimerLib: AcpiPmTimerLib, on the ACPI power-management timer at PcdAcpiPmTimerPort ----
UINTN EFIAPI MicroSecondDelay(UINTN MicroSeconds);
UINTN EFIAPI NanoSecondDelay(UINTN NanoSeconds);
UINT64 EFIAPI GetPerformanceCounter();
UINT64 EFIAPI GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);
UINT64 EFIAPI GetTimeInNanoSecond(UINT64 Ticks);

// ---- FileHandleLib ----
// Returns the file's EFI_FILE_INFO in a pool buffer that the caller frees, or null.
EFI_FILE_INFO *FileHandleGetInfo(EFI_FILE_HANDLE FileHandle);
EFI_STATUS FileHandleGetSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size);

// ---- IoLib: the X64 form issues the instructions; the host form calls the simulated bus ----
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
