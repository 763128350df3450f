// The EDK II library subset that the driver calls, with EDK II semantics.
// Library functions use the native calling convention: they never cross an image boundary.
#pragma once

#include <stdarg.h>

#include "Uefi.h"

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
UINTN UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, va_list Marker);
UINTN AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, va_list Marker);
UINTN UnicodeSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN UnicodeVSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                                va_list Marker);

// ---- UefiLib ----
// Formats into a UCS-2 buffer of 320 characters and writes it to ConOut; longer output is cut.
constexpr UINTN PRINT_MAX_CHARACTERS = 320;
UINTN AsciiPrint(const CHAR8 *Format, ...);

// ---- MemoryAllocationLib (boot-services data unless said otherwise) ----
VOID *AllocatePool(UINTN AllocationSize);
VOID *AllocateZeroPool(UINTN AllocationSize);
VOID *AllocateRuntimePool(UINTN AllocationSize);
VOID FreePool(VOID *Buffer);

// ---- HobLib ----
VOID *GetHobList();
VOID *GetFirstGuidHob(const EFI_GUID *Guid);
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);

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
