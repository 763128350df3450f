// SPDX-License-Identifier: BSD-2-Clause-Patent
// Each protocol structure of the platform, bound to its GUID for the typed lookup.
#pragma once

#include "ProtocolLookup.h"

// ManageabilityPolicyProtocol has no structure of its own: its interface is the configuration
// block table.
struct ManageabilityPolicyProtocol;

template <>
struct ProtocolGuid<EngineMessageProtocol> {
  static const EFI_GUID *Value() { return &gEngineMessageProtocolGuid; }
};
template <>
struct ProtocolGuid<ManagementClientProtocol> {
  static const EFI_GUID *Value() { return &gManagementClientProtocolGuid; }
};
template <>
struct ProtocolGuid<EnginePciProtocol> {
  static const EFI_GUID *Value() { return &gEnginePciProtocolGuid; }
};
template <>
struct ProtocolGuid<BootUiProtocol> {
  static const EFI_GUID *Value() { return &gBootUiProtocolGuid; }
};
template <>
struct ProtocolGuid<PlatformRecordStoreProtocol> {
  static const EFI_GUID *Value() { return &gPlatformRecordStoreProtocolGuid; }
};
template <>
struct ProtocolGuid<ManageabilityPolicyProtocol> {
  static const EFI_GUID *Value() { return &gManageabilityPolicyProtocolGuid; }
};
