// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the platform's PCI Express configuration space (ECAM) lies, from its ACPI MCFG table:
// the entry for segment 0 that starts at bus 0. The table comes from the firmware's ACPI tables
// (the configuration table's ACPI 2.0 entry: RSDP, XSDT or RSDT, MCFG) once it has installed
// them; before that (a driver of the DXE firmware volume runs long before OVMF installs them)
// from the tables as QEMU hands them to the firmware, when the entry gave a reader of those.
// OVMF's layouts differ (0xB0000000 in Debian's 2022.11, 0xE0000000 upstream), so no base is
// assumed.
#include "SerialLog.h"
#include "StandIns.h"

namespace {

// {8868E871-E4F1-11D3-BC22-0080C73C8881}
constexpr EFI_GUID gEfiAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

constexpr UINT32 ACPI_HEADER_SIZE = 36;
constexpr UINT32 ACPI_TABLE_SIZE_LIMIT = 1024 * 1024;
constexpr UINT32 RSDP_RSDT_ADDRESS = 16;
constexpr UINT32 RSDP_REVISION = 15;
constexpr UINT32 RSDP_XSDT_ADDRESS = 24;
constexpr UINT32 MCFG_FIRST_ENTRY = ACPI_HEADER_SIZE + 8;
constexpr UINT32 MCFG_ENTRY_SIZE = 16;  // base (8), segment (2), start bus, end bus, reserved (4)

constinit UINT64 mEcamBase = 0;

BOOLEAN IsSignature(const UINT8 *Table, const CHAR8 *Signature) { return CompareMem(Table, Signature, 4) == 0; }

// The base of segment 0 bus 0 in an MCFG table of Length bytes.
BOOLEAN EcamFromMcfg(const UINT8 *Mcfg, UINT32 Length, UINT64 *Base) {
  for (UINT32 At = MCFG_FIRST_ENTRY; At + MCFG_ENTRY_SIZE <= Length; At += MCFG_ENTRY_SIZE) {
    if (ReadUnaligned16(Mcfg + At + 8) == 0 && Mcfg[At + 10] == 0) {
      *Base = ReadUnaligned64(Mcfg + At);
      return *Base != 0;
    }
  }
  return FALSE;
}

BOOLEAN EcamFromInstalledTables(UINT64 *Base) {
  const UINT8 *Rsdp = nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++)
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, &gEfiAcpi20TableGuid))
      Rsdp = static_cast<const UINT8 *>(gST->ConfigurationTable[Index].VendorTable);
  if (Rsdp == nullptr || !IsSignature(Rsdp, "RSD ") || !IsSignature(Rsdp + 4, "PTR ")) return FALSE;
  const BOOLEAN Extended = Rsdp[RSDP_REVISION] >= 2 && ReadUnaligned64(Rsdp + RSDP_XSDT_ADDRESS) != 0;
  const UINT8 *Root =
      reinterpret_cast<const UINT8 *>(Extended ? ReadUnaligned64(Rsdp + RSDP_XSDT_ADDRESS)
                                               : static_cast<UINT64>(ReadUnaligned32(Rsdp + RSDP_RSDT_ADDRESS)));
  if (Root == nullptr) return FALSE;
  const UINT32 RootLength = ReadUnaligned32(Root + 4);
  if (RootLength < ACPI_HEADER_SIZE || RootLength > ACPI_TABLE_SIZE_LIMIT) return FALSE;
  const UINT32 EntrySize = Extended ? 8 : 4;
  for (UINT32 At = ACPI_HEADER_SIZE; At + EntrySize <= RootLength; At += EntrySize) {
    const UINT8 *Table = reinterpret_cast<const UINT8 *>(Extended ? ReadUnaligned64(Root + At)
                                                                  : static_cast<UINT64>(ReadUnaligned32(Root + At)));
    if (Table == nullptr || !IsSignature(Table, "MCFG")) continue;
    const UINT32 Length = ReadUnaligned32(Table + 4);
    if (Length <= ACPI_TABLE_SIZE_LIMIT && EcamFromMcfg(Table, Length, Base)) return TRUE;
  }
  return FALSE;
}

// QEMU's table blob: the tables one after the other, each with its length in its header.
BOOLEAN EcamFromTableBlob(UINT64 *Base) {
  if (gStandIn.ReadFirmwareAcpiTables == nullptr) return FALSE;
  VOID *Blob = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(gStandIn.ReadFirmwareAcpiTables(&Blob, &Size))) return FALSE;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Blob);
  BOOLEAN Found = FALSE;
  for (UINTN At = 0; At + 8 <= Size && !Found;) {
    const UINT32 Length = ReadUnaligned32(Bytes + At + 4);
    if (Length < 8 || Length > Size - At) break;
    Found = IsSignature(Bytes + At, "MCFG") && EcamFromMcfg(Bytes + At, Length, Base);
    At += Length;
  }
  FreePool(Blob);
  return Found;
}

}  // namespace

UINT64 PlatformEcamBase() {
  if (mEcamBase != 0) return mEcamBase;
  UINT64 Base = 0;
  if (EcamFromInstalledTables(&Base)) {
    SerialLog("INFO ECAM at 0x%lX (the firmware's ACPI MCFG table)", Base);
  } else if (EcamFromTableBlob(&Base)) {
    SerialLog("INFO ECAM at 0x%lX (the MCFG table of the ACPI tables QEMU gives the firmware)", Base);
  } else {
    StandInFail("no ACPI MCFG table: where the PCI configuration space lies is not known");
    return 0;
  }
  mEcamBase = Base;
  return Base;
}
