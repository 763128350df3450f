// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's requests at boot: confirmation, consent screens, unconfiguration and reset.
#pragma once

#include "ProtocolBindings.h"

constexpr UINT32 HOST_REQUEST_CONFIRMATION = 0x002;
constexpr UINT32 HOST_REQUEST_UNCONFIGURATION = 0x080;
constexpr UINT32 HOST_REQUEST_CONSENT_IMAGE = 0x100;
constexpr UINT32 HOST_REQUEST_RESET = 0x200;
constexpr UINT32 BOOT_ACTION_UNCONFIGURATION_NEEDS_RESET = 0x01;
constexpr UINT32 BOOT_ACTION_CONFIRMATION_SENT = 0x04;
constexpr UINT32 BOOT_ACTION_CONFIRMATION_NEEDS_RESET = 0x08;
constexpr UINT32 BOOT_ACTION_ENGINE_ASKED_RESET = 0x20;

// Serves the requests in the engine's host request word (unconfiguration wait, confirmation,
// consent image when FeaturesEnabled, reset), ORs BOOT_ACTION_* flags into BootActionFlags (any
// one set resets the platform), then clears the requests read and acknowledges. EFI_SUCCESS
// unless BootActionFlags is null; a failed request read counts as no request.
EFI_STATUS HandlePendingEngineRequests(BOOLEAN FeaturesEnabled, UINT32 *BootActionFlags);
// Asks the user when the engine wants a confirmation and sends it on Enter; the status of the
// request read or of the sending when either fails, else EFI_SUCCESS.
EFI_STATUS HandleConfirmationRequest(UINT32 *BootActionFlags);
// Shows the confirmation messages (the lists' ones only when a list has a nonzero word) and
// waits for Enter: TRUE on Enter, FALSE on a failed key read or a null list.
BOOLEAN AskUserConfirmation(const UINT8 *ListA, const UINT8 *ListB);

// The boot UI notify and RunBootActions' first step, run once per boot: when the policy block
// asks for it, unconfigures the engine and then resets the platform, whatever the outcome.
VOID EFIAPI UnconfigureOnRequest(EFI_EVENT Event, VOID *Context);
// EFI_SUCCESS when the engine finishes (state 2 or 3), EFI_ABORTED when it reports failure,
// EFI_TIMEOUT after 61 polls a second apart, EFI_DEVICE_ERROR when it will not start; a failed
// state read is shown and returned.
EFI_STATUS RunUnconfiguration();

// Polls the engine for its consent screens, draws each new image and passes the user's keys on,
// until the engine's end id or its answer to Escape (EFI_SUCCESS). EFI_DEVICE_ERROR when a poll,
// the screen size, an image or its drawing fails; a failed key read or lookup returns its status.
EFI_STATUS ShowConsentScreen();
// Fetches image ImageId and decodes it into a pool buffer of Width x Height pixels that the
// caller frees. EFI_ABORTED when a query fails; EFI_INVALID_PARAMETER for a size of 0, beyond
// what the screen can show or shorter than the headers; EFI_OUT_OF_RESOURCES for a side above
// 16384 or no pool; EFI_DEVICE_ERROR when the scratch row cannot be had; the decoder's failure.
EFI_STATUS FetchConsentImage(UINT16 ScreenValue1, UINT16 ScreenValue2, UINT32 ImageId, UINT32 *Width, UINT32 *Height,
                             UINT32 **Pixels);
// Decodes the bottom-up RLE4 rows straight into screen order: the data's first row lands in the
// last row of Pixels, so the buffer is ready for DrawImage, top row first. EFI_ABORTED for a run
// beyond the row's end, a row ended short, delta or absolute mode, an end of bitmap before the
// last row, or data that runs out first.
EFI_STATUS DecodeRle4Rows(UINT32 *Pixels, const UINT8 *Data, UINT32 DataLength, UINT32 Width, UINT32 Height,
                          const UINT8 *ColourTable);

// The requests' lifetime state. Constant-initialised, so a simulated boot can start afresh by
// assigning a default-constructed value.
struct RequestsState {
  BOOLEAN UnconfigurationDone = FALSE;
  UINT32 LastShownConsentImageId = 0;
};
extern constinit RequestsState gRequestsState;
