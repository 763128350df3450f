// SPDX-License-Identifier: BSD-2-Clause-Patent
// Readable names and fields of kernel messages and management commands.
#include "EngineDecode.h"

#include <algorithm>

#include <cstdio>
#include <iterator>

#include "Core/EngineCore.h"

namespace sim::enginedecode {
namespace {

// Turns the raw bytes of kernel messages, management commands and their replies into the names and
// short field texts that the engine model puts in its records and on the timeline. Codes are
// looked up in two tables, with a hexadecimal fallback for a code that has no entry. Payloads are
// read through Bytes, which gives 0 beyond the end, so the single cases need no length checks.
// Nothing is kept between calls. The request has to be decoded before the reply overwrites the
// buffer, which Exchange ensures by passing copies.
struct Named {
  uint32_t Code;
  const char *Name;
};

// These names are also what RequestsNamed and CountOf compare with, so renaming one changes what a
// scenario finds.
constexpr Named KERNEL_NAMES[] = {
    {ENGINE_KERNEL_GET_HOST_REQUESTS, "GetHostRequests"},
    {ENGINE_KERNEL_REPORT_HOST_STATUS, "ReportHostStatus"},
    {ENGINE_KERNEL_CLEAR_HOST_REQUESTS, "ClearHostRequests"},
    {ENGINE_KERNEL_CHANGE_CREDENTIAL, "ChangeCredential"},
    {ENGINE_KERNEL_VERIFY_CREDENTIAL, "VerifyCredential"},
    {ENGINE_KERNEL_GET_ENGINE_SETTING, "GetEngineSetting"},
    {ENGINE_KERNEL_SET_ENGINE_SETTING, "SetEngineSetting"},
    {ENGINE_KERNEL_GET_CONFIRMATION_REQUEST, "GetConfirmationRequest"},
    {ENGINE_KERNEL_SEND_CONFIRMATION, "SendConfirmation"},
    {ENGINE_KERNEL_START_UNCONFIGURATION, "StartUnconfiguration"},
    {ENGINE_KERNEL_GET_UNCONFIGURATION_STATE, "GetUnconfigurationState"},
};

constexpr Named COMMAND_NAMES[] = {
    {ENGINE_CMD_GET_WIRED_IPV4_SETTINGS, "GetWiredIpv4Settings"},
    {ENGINE_CMD_SET_WIRED_IPV4_SETTINGS, "SetWiredIpv4Settings"},
    {ENGINE_CMD_GET_PROVISIONING_STATE, "GetProvisioningState"},
    {ENGINE_CMD_SET_FLAG_PAIR, "SetFlagPair"},
    {ENGINE_CMD_ENUMERATE_HASH_ENTRIES, "EnumerateHashEntries"},
    {ENGINE_CMD_GET_HASH_ENTRY, "GetHashEntry"},
    {ENGINE_CMD_SET_TEXT_SETTING, "SetTextSetting"},
    {ENGINE_CMD_SET_WORD_SETTING, "SetWordSetting"},
    {ENGINE_CMD_SET_HASH_ENTRY_STATE, "SetHashEntryState"},
    {ENGINE_CMD_ADD_HASH_ENTRY, "AddHashEntry"},
    {ENGINE_CMD_DELETE_HASH_ENTRY, "DeleteHashEntry"},
    {ENGINE_CMD_SET_GUARDED_SWITCH, "SetGuardedSwitch"},
    {ENGINE_CMD_OPEN_REMOTE_CONNECTION, "OpenRemoteConnection"},
    {ENGINE_CMD_CLOSE_REMOTE_CONNECTION, "CloseRemoteConnection"},
    {ENGINE_CMD_GET_REMOTE_CONNECTION_STATUS, "GetRemoteConnectionStatus"},
    {ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS, "GetIpv4InterfaceSettings"},
    {ENGINE_CMD_SET_BYTE_SETTING, "SetByteSetting"},
    {ENGINE_CMD_SET_SERVER_ADDRESS, "SetServerAddress"},
    {ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS, "GetIpv6InterfaceSettings"},
    {ENGINE_CMD_SET_IPV6_SETTINGS, "SetIpv6Settings"},
    {ENGINE_CMD_GET_FQDN_SETTINGS, "GetFqdnSettings"},
    {ENGINE_CMD_SET_FQDN_SETTINGS, "SetFqdnSettings"},
    {ENGINE_CMD_GET_FLAG_BITS, "GetFlagBits"},
    {ENGINE_CMD_LEAVE_PROVISIONING_MODE, "LeaveProvisioningMode"},
    {ENGINE_CMD_ENTER_PROVISIONING_MODE, "EnterProvisioningMode"},
    {ENGINE_CMD_GET_MODE_CHANGE_STATUS, "GetModeChangeStatus"},
    {ENGINE_CMD_CONTROL_HOST_CONFIGURATION, "ControlHostConfiguration"},
    {ENGINE_CMD_SET_TRI_STATE_PAIR, "SetTriStatePair"},
    {ENGINE_CMD_SET_ON_OFF_SETTING, "SetOnOffSetting"},
    {ENGINE_CMD_GET_SWITCH_GUARD, "GetSwitchGuard"},
    {ENGINE_CMD_POLL_CONSENT_SCREEN, "PollConsentScreen"},
    {ENGINE_CMD_GET_CONSENT_IMAGE_INFO, "GetConsentImageInfo"},
    {ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK, "GetConsentImageChunk"},
    {ENGINE_CMD_SET_BINARY_SETTING, "SetBinarySetting"},
};

// Bounds-checked little-endian reads: bytes beyond the message read as 0.
struct Bytes {
  // A reference and not a copy: the message must outlive this reader, as it does in the functions
  // below, which use it for one call.
  const std::vector<uint8_t> &V;
  uint32_t U8(size_t At) const { return At < V.size() ? V[At] : 0; }
  // Built from byte reads, so a word cut off by the end of the message keeps the bytes that are
  // there: 34 12 and nothing more reads as 0x1234 through U32.
  uint32_t U16(size_t At) const { return U8(At) | (U8(At + 1) << 8); }
  uint32_t U32(size_t At) const { return U16(At) | (U16(At + 2) << 16); }
  // ASCII text of at most Room bytes, cut at the first NUL, quoted, odd bytes escaped.
  std::string Text(size_t At, size_t Room) const {
    std::string Out = "\"";
    // Three things end the text: the room of the field, the end of the message and a NUL. A length
    // field taken from the message can therefore be passed as Room even when it is far too large.
    for (size_t I = 0; I < Room && At + I < V.size() && V[At + I] != 0; ++I) {
      uint8_t C = V[At + I];
      if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
        Out += static_cast<char>(C);
      } else {
        char Escaped[8];
        // Quotes and backslashes are escaped as well, so the closing quote stays unambiguous; a
        // line feed becomes \x0A.
        std::snprintf(Escaped, sizeof Escaped, "\\x%02X", C);
        Out += Escaped;
      }
    }
    return Out + "\"";
  }
  // Prints exactly Length bytes, with 00 for those beyond the message, so a short message still
  // gives a field of full width.
  std::string Hex(size_t At, size_t Length) const {
    std::string Out;
    for (size_t I = 0; I < Length; ++I) {
      char Digits[4];
      std::snprintf(Digits, sizeof Digits, "%02X", U8(At + I));
      Out += Digits;
    }
    return Out;
  }
};

std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%X", Value);
  return Text;
}
std::string Dec(uint32_t Value) { return std::to_string(Value); }
// The first number comes from the top byte: 0xC0A80001 prints as 192.168.0.1.
std::string Ipv4(uint32_t Value) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", Value >> 24, (Value >> 16) & 0xFF, (Value >> 8) & 0xFF, Value & 0xFF);
  return Text;
}
std::string Masked(uint32_t Length) { return "<" + std::to_string(Length) + " bytes>"; }

const char *Find(const Named *Table, size_t Count, uint32_t Code) {
  for (size_t I = 0; I < Count; ++I) {
    if (Table[I].Code == Code) {
      return Table[I].Name;
    }
  }
  return nullptr;
}

// Puts a space between the parts only when both have text, so an empty summary leaves none at the
// end.
std::string Join(std::string A, const std::string &B) {
  if (A.empty()) {
    return B;
  }
  return B.empty() ? A : A + " " + B;
}

}  // namespace

std::string KernelName(uint32_t Code) {
  const char *Name = Find(KERNEL_NAMES, std::size(KERNEL_NAMES), Code);
  // A code without an entry still gets a name of its own, such as Kernel0x1F, so requests with
  // different unknown codes stay apart in the records.
  return Name != nullptr ? Name : "Kernel" + Hex(Code);
}

std::string CommandName(uint32_t Code) {
  const char *Name = Find(COMMAND_NAMES, std::size(COMMAND_NAMES), Code);
  return Name != nullptr ? Name : "Command" + Hex(Code);
}

std::string KernelRequest(uint32_t Code, const std::vector<uint8_t> &Request, bool ShowSecrets) {
  Bytes B{Request};
  // A credential: its length only, or (shown on purpose) its text as sent.
  const auto Secret = [&](size_t LengthAt, size_t TextAt) {
    const uint32_t Length = B.U8(LengthAt);
    // The length is the byte as sent, even when it is above 32, so a wrong one remains visible
    // while the text stays hidden.
    if (!ShowSecrets) return Masked(Length);
    std::string Text = "\"";
    // The field has 32 bytes, so a larger length byte must not run on into what follows, which in
    // ChangeCredential is the length of the second credential.
    for (size_t I = 0; I < std::min<uint32_t>(Length, 32); ++I) {
      const auto C = static_cast<char>(B.U8(TextAt + I));
      Text += C >= 0x20 && C < 0x7F ? C : '?';
    }
    return Text + "\"";
  };
  switch (Code) {
    case ENGINE_KERNEL_REPORT_HOST_STATUS: return "Value=" + Hex(B.U32(4));
    case ENGINE_KERNEL_CLEAR_HOST_REQUESTS: return "Word=" + Hex(B.U32(4));
    case ENGINE_KERNEL_CHANGE_CREDENTIAL: return "Current=" + Secret(10, 11) + " New=" + Secret(43, 44);
    case ENGINE_KERNEL_VERIFY_CREDENTIAL: return "Credential=" + Secret(11, 12);
    case ENGINE_KERNEL_GET_ENGINE_SETTING: return "Id=" + Hex(B.U32(4));
    case ENGINE_KERNEL_SET_ENGINE_SETTING: {
      std::string Fields = "Id=" + Hex(B.U32(4)) + " Value=" + Hex(B.U32(9));
      // The value is read as four bytes whatever the length byte at 8 says, so any length other
      // than 4 is shown beside it.
      return B.U8(8) == 4 ? Fields : Fields + " DataLength=" + Dec(B.U8(8));
    }
    case ENGINE_KERNEL_SEND_CONFIRMATION: return "Value=" + Dec(B.U8(4));
    default: return "";
  }
}

std::string KernelReply(uint32_t Code, const std::vector<uint8_t> &Reply) {
  Bytes B{Reply};
  uint32_t Result = B.U8(3);
  std::string Summary;
  switch (Code) {
    // Returns at once because the top byte of the header is the state here; the code at the end
    // would report a state other than 0 as a failed result.
    case ENGINE_KERNEL_GET_UNCONFIGURATION_STATE: return "State=" + Hex(Result);
    case ENGINE_KERNEL_GET_HOST_REQUESTS: Summary = "Word=" + Hex(B.U32(4)); break;
    case ENGINE_KERNEL_VERIFY_CREDENTIAL: Summary = "Refused=" + Dec(B.U32(8)); break;
    case ENGINE_KERNEL_GET_ENGINE_SETTING: Summary = "Value=" + Hex(B.U32(9)); break;
    case ENGINE_KERNEL_GET_CONFIRMATION_REQUEST: {
      bool AnyA = false, AnyB = false;
      // Each list is eight words: the first covers bytes 5 to 36, the second 37 to 68, and the
      // reset byte follows at 69. The words are not aligned, which the byte-wise reads allow. The
      // summary tells only whether a list has any word other than zero.
      for (size_t I = 0; I < 8; ++I) {
        AnyA = AnyA || B.U32(5 + 4 * I) != 0;
        AnyB = AnyB || B.U32(37 + 4 * I) != 0;
      }
      Summary = "Wanted=" + Dec(B.U8(4)) + " ListA=" + (AnyA ? "set" : "zero") + " ListB=" + (AnyB ? "set" : "zero") +
                " Reset=" + Dec(B.U8(69));
      break;
    }
    default: break;
  }
  // A failing reply keeps its summary behind the result, since a refused credential check still
  // carries the count of refusals. Without a result or a summary the text is OK.
  if (Result != 0) {
    return Join("Result=" + Dec(Result), Summary);
  }
  return Summary.empty() ? "OK" : Summary;
}

std::string CommandRequest(uint32_t Code, const std::vector<uint8_t> &Request) {
  Bytes B{Request};
  // The payload follows the version, command and length words, 4 bytes each.
  const size_t P = 12;  // request payload
  switch (Code) {
    case ENGINE_CMD_SET_WIRED_IPV4_SETTINGS: return "Mode=" + Dec(B.U32(P)) + " Parameters=" + B.Hex(P + 4, 20);
    case ENGINE_CMD_SET_FLAG_PAIR: return "Bit0=" + Dec(B.U32(P)) + " Bit1=" + Dec(B.U32(P + 4));
    case ENGINE_CMD_GET_HASH_ENTRY:
    case ENGINE_CMD_DELETE_HASH_ENTRY: return "Handle=" + Dec(B.U32(P));
    case ENGINE_CMD_SET_TEXT_SETTING: return "Length=" + Dec(B.U16(P)) + " Text=" + B.Text(P + 2, B.U16(P));
    case ENGINE_CMD_SET_WORD_SETTING:
    case ENGINE_CMD_SET_BYTE_SETTING: return "Value=" + Hex(B.U32(P));
    case ENGINE_CMD_SET_HASH_ENTRY_STATE: return "Handle=" + Dec(B.U32(P)) + " State=" + Dec(B.U32(P + 4));
    case ENGINE_CMD_ADD_HASH_ENTRY:
      // The name length is a 16-bit word at the odd offset 69, with the name right behind it at
      // 71. The length is printed as sent, while the text is cut at 192 bytes.
      return "Flag=" + Dec(B.U32(P)) + " Algorithm=" + Dec(B.U8(P + 68)) + " NameLength=" + Dec(B.U16(P + 69)) +
             " Name=" + B.Text(P + 71, B.U16(P + 69) < 192 ? B.U16(P + 69) : 192);
    case ENGINE_CMD_SET_GUARDED_SWITCH:
    case ENGINE_CMD_SET_ON_OFF_SETTING:
    case ENGINE_CMD_ENTER_PROVISIONING_MODE: return "Value=" + Dec(B.U32(P));
    case ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS:
    case ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS: return "Interface=" + Dec(B.U32(P));
    case ENGINE_CMD_SET_SERVER_ADDRESS:
      return "Port=" + Dec(B.U16(P)) + " Address=" + B.Text(P + 2, 46) + " NameLength=" + Dec(B.U16(P + 48)) +
             " Name=" + B.Text(P + 50, B.U16(P + 48) < 256 ? B.U16(P + 48) : 256);
    case ENGINE_CMD_SET_IPV6_SETTINGS: {
      // Three words take payload bytes 0 to 11 and the raw bytes 12 to 28, so the first address
      // starts at 29, written as 4 + 25 below. Each address has 46 bytes, which puts the second at
      // 75.
      std::string Fields = "Mode=" + Dec(B.U32(P)) + " Value1=" + Dec(B.U32(P + 4)) + " Value2=" + Dec(B.U32(P + 8)) +
                           " Bytes=" + B.Hex(P + 12, 17);
      for (size_t I = 0; I < 4; ++I) {
        Fields += " Address" + Dec(static_cast<uint32_t>(I + 1)) + "=" + B.Text(P + 4 + 25 + 46 * I, 46);
      }
      return Fields;
    }
    case ENGINE_CMD_SET_FQDN_SETTINGS:
      return "Option1=" + Dec(B.U32(P)) + " Option2=" + Dec(B.U32(P + 4)) + " HostLength=" + Dec(B.U32(P + 16)) +
             " FqdnLength=" + Dec(B.U16(P + 20)) + " Text=" + B.Text(P + 22, 256);
    case ENGINE_CMD_CONTROL_HOST_CONFIGURATION: return "Action=" + Dec(B.U32(P));
    case ENGINE_CMD_SET_TRI_STATE_PAIR: return "First=" + Hex(B.U32(P)) + " Second=" + Hex(B.U32(P + 4));
    case ENGINE_CMD_POLL_CONSENT_SCREEN: return "LastId=" + Dec(B.U32(P)) + " Key=" + Dec(B.U32(P + 4));
    case ENGINE_CMD_GET_CONSENT_IMAGE_INFO:
      return "First=" + Dec(B.U16(P)) + " Second=" + Dec(B.U16(P + 2)) + " Id=" + Dec(B.U32(P + 4));
    case ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK:
      return "Id=" + Dec(B.U32(P)) + " Offset=" + Dec(B.U32(P + 4)) + " Count=" + Dec(B.U32(P + 8));
    case ENGINE_CMD_SET_BINARY_SETTING: return "Value=" + B.Hex(P, 16);
    default: return "";
  }
}

std::string CommandReply(uint32_t Code, const std::vector<uint8_t> &Reply) {
  Bytes B{Reply};
  // A reply needs all four header words before its status means anything. With fewer bytes the
  // missing status would read as 0 and pass for success.
  if (Reply.size() < 16) {
    return "Short reply (" + Dec(static_cast<uint32_t>(Reply.size())) + " bytes)";
  }
  uint32_t EngineStatus = B.U32(12);
  // A refused command is summed up by its status alone; its payload is not decoded.
  if (EngineStatus != 0) {
    return "EngineStatus=" + Dec(EngineStatus);
  }
  const size_t P = 16;  // reply payload
  switch (Code) {
    case ENGINE_CMD_GET_WIRED_IPV4_SETTINGS: return "Mode=" + Dec(B.U32(P)) + " Gateway=" + Ipv4(B.U32(P + 12));
    case ENGINE_CMD_GET_PROVISIONING_STATE: return "State=" + Dec(B.U32(P));
    case ENGINE_CMD_ENUMERATE_HASH_ENTRIES: {
      uint32_t Count = B.U32(P);
      std::string Handles;
      // The count comes from the reply and may be scripted to any value, so the list stops at 33
      // handles while the count is printed as received: a count of 40 shows Count=40 and 33
      // handles. Handles beyond the end of the reply print as 0.
      for (uint32_t I = 0; I < Count && I < 33; ++I) {
        Handles += (I == 0 ? "" : ",") + Dec(B.U32(P + 4 + 4 * I));
      }
      return "Count=" + Dec(Count) + " Handles=" + Handles;
    }
    case ENGINE_CMD_GET_HASH_ENTRY:
      // The name starts two bytes after its length, at 75, and is cut at 33 bytes even when the
      // length claims more.
      return "Default=" + Dec(B.U32(P)) + " Algorithm=" + Dec(B.U8(P + 72)) + " NameLength=" + Dec(B.U16(P + 73)) +
             " Name=" + B.Text(P + 75, B.U16(P + 73) < 33 ? B.U16(P + 73) : 33);
    case ENGINE_CMD_ADD_HASH_ENTRY: return "Handle=" + Dec(B.U32(P));
    case ENGINE_CMD_GET_REMOTE_CONNECTION_STATUS:
      // The text is cut at a NUL or at 256 bytes and not at the reported length, so a length that
      // disagrees with the name can be seen in the line.
      return "RemoteAccessState=" + Dec(B.U32(P)) + " ConnectionState=" + Dec(B.U32(P + 4)) +
             " NameLength=" + Dec(B.U16(P + 12)) + " Name=" + B.Text(P + 14, 256);
    case ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS: return "Address=" + Ipv4(B.U32(P + 4)) + " Dhcp=" + Dec(B.U32(P + 8));
    case ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS: return "Gateway=" + B.Text(P, 46) + " Count=" + Dec(B.U32(P + 138));
    case ENGINE_CMD_GET_FQDN_SETTINGS:
      return "HostLength=" + Dec(B.U32(P + 16)) + " FqdnLength=" + Dec(B.U16(P + 20)) + " Text=" + B.Text(P + 22, 256);
    case ENGINE_CMD_GET_FLAG_BITS:
    case ENGINE_CMD_GET_SWITCH_GUARD: return "Value=" + Hex(B.U32(P));
    case ENGINE_CMD_GET_MODE_CHANGE_STATUS: return "Value=" + Dec(B.U32(P));
    case ENGINE_CMD_POLL_CONSENT_SCREEN: return "Id=" + Dec(B.U32(P));
    case ENGINE_CMD_GET_CONSENT_IMAGE_INFO: return "Size=" + Dec(B.U32(P));
    case ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK: return "Length=" + Dec(B.U32(P));
    default: return "OK";
  }
}

}  // namespace sim::enginedecode
