// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's protocols (ManageabilityBootPkg's public headers), each structure bound to its
// GUID for the typed lookup.
#pragma once

#include "ProtocolLookup.h"

#include <Protocol/BootUi.h>
#include <Protocol/EngineMessage.h>
#include <Protocol/EnginePci.h>
#include <Protocol/ManageabilityBootAction.h>
#include <Protocol/ManageabilityPolicy.h>
#include <Protocol/ManagementClient.h>
#include <Protocol/PlatformRecordStore.h>
#include <Protocol/Setting7Lock.h>

// The slots that the driver calls sit where the board's producers put them (slot times 8 bytes,
// compile-time constants).
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
static_assert(offsetof(EngineMessageProtocol, GetEngineStatus) == 7 * 8);
static_assert(offsetof(EngineMessageProtocol, GetEngineMode) == 8 * 8);
static_assert(offsetof(EnginePciProtocol, GetLocation) == 14 * 8);
static_assert(offsetof(PlatformRecordStoreProtocol, Read) == 2 * 8);
static_assert(offsetof(BootUiProtocol, ClearScreen) == 6 * 8);
// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)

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
