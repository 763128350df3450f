// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's core: the entry, the engine checks that admit the driver, and the boot actions
// that the platform runs through ManageabilityBootActionProtocol.
#pragma once

#include "ProtocolBindings.h"

// The INF's ENTRY_POINT: ManageabilityBootDxeEntry behind the entry point's signature.
extern "C" EFI_STATUS EFIAPI ManageabilityBootDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// EFI_UNSUPPORTED, nothing installed, when the engine function is absent, its firmware is not
// the type served, the policy HOB does not enable manageability or the engine does not become
// ready. Otherwise installs the boot-action protocol and the boot UI notify; a failed notify
// registration undoes both and is returned.
EFI_STATUS ManageabilityBootDxeEntry();
// TRUE when the engine function's firmware status 3 names the firmware type that the driver
// serves; FALSE when it or the function at the default location reads all ones.
BOOLEAN CheckEngineFirmwareType();
// TRUE when the engine, in its normal mode, is ready, or becomes ready within 20 reads half a
// second apart after it reported starting or recovering; FALSE on any failed read or without
// EngineMessageProtocol.
BOOLEAN WaitForEngineReady();
// The engine function's location from EnginePciProtocol (its SMM form in SMM), or the default
// PCD when the protocol is missing or does not answer. A nonzero segment is asked for twice and
// the second answer used.
UINT64 GetEngineSegmentNumber();
UINT64 GetEngineBusNumber();
UINT64 GetEngineDeviceNumber();

// The boot-action protocol's function: the unconfiguration check, the engine's queued requests,
// then provisioning or remote assistance as the policy block allows; a boot action flag set on
// the way ends in RequestGlobalReset. Without the policy block only the post codes, the status
// codes and PrepareScreen remain.
VOID EFIAPI RunBootActions();
