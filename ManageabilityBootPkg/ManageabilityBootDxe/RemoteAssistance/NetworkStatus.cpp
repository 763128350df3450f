// SPDX-License-Identifier: BSD-2-Clause-Patent
// The network status screen: the engine's own view of its FQDN and of the IPv4 and IPv6
// configuration of its wired and wireless interfaces, printed on the console, then a wait for
// Enter.
#include "RemoteAssistance/RemoteAssistance.h"
#include "Ui/BootUiClient.h"
#include "UserMessages.h"

namespace {

constexpr UINT32 WIRED_INTERFACE = 0;
constexpr UINT32 WIRELESS_INTERFACE = 1;

constexpr UINT32 DHCP_ENABLED = 1;
constexpr UINT32 DHCP_NOT_ENABLED = 0;

// IPv6 entry kinds: 0 is never shown; an entry of kind 2 hides those of kind 3; kind 3 alone
// (no kind 2) brings the default gateway line.
constexpr UINT32 IPV6_KIND_SKIPPED = 0;
constexpr UINT32 IPV6_KIND_2 = 2;
constexpr UINT32 IPV6_KIND_3 = 3;
constexpr UINT32 IPV6_SHOWN_ENTRIES = 4;

constexpr UINT32 WIRED_IPV4_GATEWAY_OFFSET = 8;  // within WiredIpv4Settings.Addresses

// "255.255.255.255" and its terminator.
constexpr UINTN IPV4_TEXT_CHARACTERS = 16;

// The dotted text of an IPv4 value whose first octet is in bits 31 to 24. An ASCII format, as
// the console's texts use: the image then carries one print routine less.
VOID FormatIpv4(CHAR16 (&Text)[IPV4_TEXT_CHARACTERS], UINT32 Address) {
  UnicodeSPrintAsciiFormat(Text, sizeof Text, "%d.%d.%d.%d", (Address >> 24) & 0xFF, (Address >> 16) & 0xFF,
                           (Address >> 8) & 0xFF, Address & 0xFF);
}

// Converts a 46-byte address text from the engine; a text without a terminator in its field
// leaves the buffer empty.
VOID ConvertAddressText(CHAR16 (&Text)[ADDRESS_TEXT_SIZE], const CHAR8 *Source) {
  ZeroMem(Text, sizeof Text);
  AsciiStrToUnicodeStrS(Source, Text, ADDRESS_TEXT_SIZE);
}

}  // namespace

EFI_STATUS ShowNetworkStatus() {
  FqdnSettings Fqdn;
  ZeroMem(&Fqdn, sizeof Fqdn);
  BootUiShowMessage(MESSAGE_NETWORK_STATUS);

  EFI_STATUS Status = ShowErrorIfFailed(GetFqdnSettings(&Fqdn), ERROR_FQDN_QUERY_FAILED);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // A reported length of 256 or more is cut to the 255 characters that the field can hold
  // with its terminator.
  UINTN FqdnLength = Fqdn.FqdnLength;
  if (FqdnLength >= FQDN_TEXT_SIZE) {
    FqdnLength = FQDN_TEXT_SIZE - 1;
  }
  Fqdn.Text[FqdnLength] = '\0';

  AsciiPrint("%a", "Varlo (R) Manageability Application Network Status:\n\n\r");
  CHAR16 DomainName[FQDN_TEXT_SIZE];
  ZeroMem(DomainName, sizeof DomainName);
  AsciiStrToUnicodeStrS(Fqdn.Text, DomainName, FQDN_TEXT_SIZE);
  AsciiPrint("FQDN:                         [%s]%a", DomainName, "\n\n\r");

  ShowIpv4Status(WIRED_INTERFACE);
  ShowIpv6Status(WIRED_INTERFACE);
  ShowIpv4Status(WIRELESS_INTERFACE);
  ShowIpv6Status(WIRELESS_INTERFACE);

  AsciiPrint("%a", "Press <Enter> to continue boot\n\r");

  UINT32 KeyCode = KEY_NONE;
  do {
    Status = BootUiReadKey(&KeyCode);
  } while (!EFI_ERROR(Status) && KeyCode != KEY_ENTER);
  return Status;
}

VOID ShowIpv4Status(UINT32 Interface) {
  Ipv4InterfaceSettings Settings;
  ZeroMem(&Settings, sizeof Settings);
  EFI_STATUS Status = GetIpv4InterfaceSettings(&Settings, Interface);
  if (Status == EFI_NO_MEDIA) {
    return;
  }
  if (EFI_ERROR(Status)) {
    // Not reported: the block shows the cleared record.
    ZeroMem(&Settings, sizeof Settings);
  }

  const UINT32 DhcpFlag = Settings.DhcpFlag;
  if (Interface == WIRED_INTERFACE) {
    AsciiPrint("%a", DhcpFlag == DHCP_ENABLED ? "Wired IPV4 addresses:         Dhcp Enabled: Yes\n\r"
                                              : "Wired IPV4 addresses:         Dhcp Enabled: No\n\r");
  } else {
    AsciiPrint("%a", DhcpFlag == DHCP_ENABLED ? "Wireless IPV4 addresses:      Dhcp Enabled: Yes\n\r"
                                              : "Wireless IPV4 addresses:      Dhcp Enabled: No\n\r");
  }

  CHAR16 Text[IPV4_TEXT_CHARACTERS];
  FormatIpv4(Text, Settings.Address);
  AsciiPrint("                              IP Address: %s%a", Text, "\n\r");

  // The gateway is shown only for an explicit "not enabled"; it comes from the wired settings
  // whichever interface this is, as that command has no interface selector.
  if (DhcpFlag == DHCP_NOT_ENABLED) {
    WiredIpv4Settings Wired;
    ZeroMem(&Wired, sizeof Wired);
    UINT32 Gateway = 0;
    if (!EFI_ERROR(GetWiredIpv4Settings(&Wired))) {
      Gateway = ReadUnaligned32(&Wired.Addresses[WIRED_IPV4_GATEWAY_OFFSET]);
    }
    FormatIpv4(Text, Gateway);
    AsciiPrint("                              Default Gateway: %s%a", Text, "\n\r");
  }

  AsciiPrint("%a", "\n\r");
}

VOID ShowIpv6Status(UINT32 Interface) {
  Ipv6InterfaceSettings Settings;
  ZeroMem(&Settings, sizeof Settings);
  EFI_STATUS Status = GetIpv6InterfaceSettings(Interface, &Settings);
  if (Status == EFI_NOT_STARTED) {
    return;
  }
  // A Count beyond the entry room is the same failure as the command function's own check.
  if (EFI_ERROR(Status) || Settings.Count > IPV6_ENTRY_ROOM) {
    BootUiShowError(ERROR_IPV6_QUERY_FAILED);
    return;
  }

  const UINT32 Count = Settings.Count;
  BOOLEAN AnyKind3 = FALSE;
  BOOLEAN AnyKind2 = FALSE;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const UINT32 Kind = Settings.Entries[Index].Kind;
    if (Kind == IPV6_KIND_3) AnyKind3 = TRUE;
    if (Kind == IPV6_KIND_2) AnyKind2 = TRUE;
  }

  CHAR16 Text[ADDRESS_TEXT_SIZE];
  UINT32 Shown = 0;
  for (UINT32 Index = 0; Index < Count && Shown < IPV6_SHOWN_ENTRIES; ++Index) {
    const UINT32 Kind = Settings.Entries[Index].Kind;
    if (Kind == IPV6_KIND_SKIPPED || (Kind == IPV6_KIND_3 && AnyKind2)) {
      continue;
    }
    ConvertAddressText(Text, Settings.Entries[Index].Address);
    if (Shown == 0) {
      AsciiPrint(Interface == WIRED_INTERFACE ? "Wired IPV6 addresses:         [%s]%a"
                                              : "Wireless IPV6 addresses:      [%s]%a",
                 Text, "\n\r");
    } else {
      AsciiPrint("                              [%s]%a", Text, "\n\r");
    }
    ++Shown;
  }

  if (Shown > 0 && AnyKind3 && !AnyKind2) {
    ConvertAddressText(Text, Settings.Addresses[0]);
    AsciiPrint("Default Gateway:              [%s]%a", Text, "\n\r");
  }

  AsciiPrint("%a", "\n\n\r");
}
