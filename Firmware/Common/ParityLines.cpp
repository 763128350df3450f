// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ParityLines.h"

#include "Core/StatusNames.h"
#include "Library.h"

namespace {

// Keeps the low 15 bits of the first request word, so a word of 0x00008102 compares as 0x0102.
constexpr UINT32 KERNEL_CODE_MASK = 0x7FFF;
constexpr UINT32 KERNEL_CHANGE_CREDENTIAL_CODE = 0x0102;
constexpr UINT32 KERNEL_VERIFY_CREDENTIAL_CODE = 0x0202;

}  // namespace

// A status without a name falls back to 18 characters of hex, which fits the 24-byte buffers of
// the callers below.
VOID ParityStatusText(EFI_STATUS Status, CHAR8 *Text, UINTN Room) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != nullptr)
    AsciiSPrint(Text, Room, "%a", Name);
  else
    AsciiSPrint(Text, Room, "0x%016lX", Status);
}

// The 32-bit product wraps on purpose, and zero bytes give the start value 0x811C9DC5.
UINT32 ParityHash(const UINT8 *Bytes, UINTN Length) {
  UINT32 Hash = 0x811C9DC5u;
  for (UINTN Index = 0; Index < Length; Index++) {
    Hash ^= Bytes[Index];
    Hash *= 0x01000193u;
  }
  return Hash;
}

// Code must already be masked as ParityRequestCode does it; with bit 15 still set neither
// comparison would match.
BOOLEAN ParityCarriesSecret(BOOLEAN Management, UINT32 Code) {
  return !Management && (Code == KERNEL_CHANGE_CREDENTIAL_CODE || Code == KERNEL_VERIFY_CREDENTIAL_CODE);
}

VOID ParityHexBytes(CHAR8 *Text, UINTN Room, const UINT8 *Bytes, UINTN Count) {
  if (Room == 0) return;
  UINTN Used = 0;
  // Writes whole bytes only and keeps one place for the terminator: Room 5 takes two bytes, Room 4
  // just one.
  for (UINTN Index = 0; Index < Count && Used + 2 < Room; Index++) {
    Text[Used++] = "0123456789ABCDEF"[Bytes[Index] >> 4];
    Text[Used++] = "0123456789ABCDEF"[Bytes[Index] & 0xF];
  }
  Text[Used] = 0;
}

UINT32 ParityRequestCode(BOOLEAN Management, const UINT8 *Request, UINT32 Length) {
  // The management code sits in bytes 4 to 7, hence the minimum of 8; the kernel header is the
  // first word.
  if (Management) return Length < 8 ? 0 : ReadUnaligned32(Request + 4);
  return Length < 4 ? 0 : ReadUnaligned32(Request) & KERNEL_CODE_MASK;
}

VOID ParityEngineLine(CHAR8 *Line, BOOLEAN Management, UINT32 Code, UINT32 Hash, UINT32 Length, EFI_STATUS Status) {
  CHAR8 StatusText[24];
  ParityStatusText(Status, StatusText, sizeof(StatusText));
  CHAR8 HashText[12];
  // The hash would depend on the credential, so a dash takes its place.
  if (ParityCarriesSecret(Management, Code))
    AsciiSPrint(HashText, sizeof(HashText), "-");
  else
    AsciiSPrint(HashText, sizeof(HashText), "%08X", Hash);
  if (Management)
    AsciiSPrint(Line, PARITY_LINE_ROOM, "ENGINE mgmt 0x%08X len=%u hash=%a -> %a", Code, Length, HashText, StatusText);
  else
    AsciiSPrint(Line, PARITY_LINE_ROOM, "ENGINE kernel 0x%04X len=%u hash=%a -> %a", Code, Length, HashText,
                StatusText);
}

VOID ParityStatusCodeLine(CHAR8 *Line, UINT32 Type, UINT32 Value) {
  const CHAR8 *Kind = "Type";
  // Only the low byte selects the kind; higher bits are ignored, and an unlisted kind stays
  // "Type".
  switch (Type & 0xFF) {
    case EFI_PROGRESS_CODE: Kind = "Progress"; break;
    case EFI_ERROR_CODE: Kind = "Error"; break;
    case EFI_DEBUG_CODE: Kind = "Debug"; break;
  }
  AsciiSPrint(Line, PARITY_LINE_ROOM, "STATUS %a 0x%08X", Kind, Value);
}

VOID ParityResetLine(CHAR8 *Line, UINT32 Type, EFI_STATUS Status, const UINT8 *Data, UINTN Size) {
  CHAR8 StatusText[24];
  ParityStatusText(Status, StatusText, sizeof(StatusText));
  // Room for 64 bytes of data; longer data is cut here while size= still shows the full Size.
  CHAR8 Hex[2 * 64 + 1];
  ParityHexBytes(Hex, sizeof(Hex), Data, Data == nullptr ? 0 : Size);
  AsciiSPrint(Line, PARITY_LINE_ROOM, "RESET type=%u status=%a size=%lu data=%a", Type, StatusText, Size, Hex);
}

VOID ParityStoreReadLine(CHAR8 *Line, UINT64 SizeAsked, EFI_STATUS Status) {
  CHAR8 StatusText[24];
  ParityStatusText(Status, StatusText, sizeof(StatusText));
  AsciiSPrint(Line, PARITY_LINE_ROOM, "STORE Read size=%lu -> %a", SizeAsked, StatusText);
}

VOID ParityStoreWriteLine(CHAR8 *Line, const UINT8 *Record, UINT64 Size) {
  CHAR8 Hex[2 * 32 + 1];
  // A null record prints an empty data field, and a record over 32 bytes is cut.
  ParityHexBytes(Hex, sizeof(Hex), Record, Record == nullptr ? 0 : static_cast<UINTN>(Size));
  AsciiSPrint(Line, PARITY_LINE_ROOM, "STORE Write size=%lu data=%a", Size, Hex);
}
