// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot UI's client side: each call locates BootUiProtocol afresh; a missing protocol skips the
// call, and the operations whose result callers examine then return the lookup's status.
#pragma once

#include "ProtocolBindings.h"

VOID BootUiPrepareScreen(BOOLEAN HandBack);
VOID BootUiShowMessage(UINT32 MessageId);
VOID BootUiShowError(UINT32 ErrorCode);
// Shows ErrorCode when Status is an error; gives Status back either way.
EFI_STATUS ShowErrorIfFailed(EFI_STATUS Status, UINT32 ErrorCode);
VOID BootUiClearScreen();
// Reads the key pressed, if any, without waiting: KEY_NONE when there is none.
EFI_STATUS BootUiReadKey(UINT32 *KeyCode);
EFI_STATUS BootUiDrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height);
EFI_STATUS BootUiGetScreenResolution(UINT16 *First, UINT16 *Second);
