// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the provisioning files share among themselves: the services of the run, the entry
// handlers and the waits.
#pragma once

#include "Engine/Engine.h"
#include "Include/UserMessages.h"
#include "Provisioning/Provisioning.h"
#include "Provisioning/ProvisioningFormat.h"
#include "Ui/BootUiClient.h"

// ---- Waits (microseconds) ----------------------------------------------------------------------
constexpr UINTN PROV_KEY_POLL_DELAY = 1000;
constexpr UINTN PROV_FEATURE_OFF_PAUSE = 4000000;
constexpr UINTN PROV_SWITCH_ON_PAUSE = 3000000;
constexpr UINTN PROV_READY_POLL_DELAY = 250000;
constexpr UINT32 PROV_READY_POLLS = 60;
constexpr UINTN PROV_TOO_MANY_HASHES_PAUSE = 2000000;
constexpr UINTN PROV_MODE_CHANGE_POLL_DELAY = 1000000;
constexpr UINT32 PROV_MODE_CHANGE_EXTRA_READS = 30;
// ShowErrorAndWait gives up after this many key reads in a row that fail (each one shown as
// error 55), so that a broken keyboard or a missing boot UI cannot hold the boot for ever.
constexpr UINT32 PROV_MAX_FAILED_KEY_READS = 10;

// ---- Settings bit ------------------------------------------------------------------------------
constexpr UINT32 MANAGEABILITY_FEATURE_ON = 1u << 2;  // bit 2 of settings 0x20, 0x21 and 0x27

// Shows ErrorCode and waits for a key; after 10 failed key reads in a row it stops waiting.
VOID ShowErrorAndWait(UINT32 ErrorCode);
// ShowErrorAndWait(ErrorCode) when Status is an error; gives Status back either way.
EFI_STATUS ShowErrorAndWaitIfFailed(EFI_STATUS Status, UINT32 ErrorCode);
// Text (46 bytes of room) gets the address, stored least significant byte first, as dotted
// decimal or as eight groups of four hex digits; EFI_ABORTED for a null pointer.
EFI_STATUS FormatIpAddress(CHAR8 *Text, const UINT8 *Address, BOOLEAN Ipv6);
// TRUE when the lock HOB exists or the lock protocol is installed.
BOOLEAN IsSetting7Locked();
// The entry handlers take the whole entry. Each returns EFI_INVALID_PARAMETER for a null entry,
// EFI_ABORTED for a value that fails its check, and the failing command's status, each failure
// shown with its error.
// Sets the guarded switch unless the engine's guard is locked (EFI_SUCCESS, nothing sent).
EFI_STATUS ApplyGuardedSwitch(const UINT8 *Entry);
// Deletes, or sets the state of, each hash entry that is not a default.
EFI_STATUS ApplyAddedHashAction(const UINT8 *Entry);
// Sets the state of each default hash entry.
EFI_STATUS ApplyDefaultHashState(const UINT8 *Entry);
// Sends the IPv6 settings; an engine without the interface is no failure.
EFI_STATUS ApplyIpv6Config(const UINT8 *Entry);
// Value 1 sets EnterFlag for the interpreter; any other value leaves provisioning mode when the
// engine is in it and waits for the mode change, a change that stays pending being no failure.
EFI_STATUS ApplyProvisioningModeRequest(const UINT8 *Entry, UINT8 *EnterFlag);
