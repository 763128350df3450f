/** @file
  BootUiProtocol: the board's boot screen. ManageabilityBootDxe locates it afresh for every
  call and skips a call when it is missing; the installation of this protocol also signals
  the driver's unconfiguration check.

  Copyright (c) 2026, ManageabilityBootDxe contributors. All rights reserved.<BR>
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#pragma once

#define BOOT_UI_PROTOCOL_GUID \
  { 0xF82792C2, 0x9381, 0x4D12, { 0xBC, 0x8B, 0xDF, 0xC4, 0xE7, 0x3D, 0x5A, 0x91 } }

/** Key codes of ReadKey, which does not wait. **/
#define KEY_NONE    0
#define KEY_ESCAPE  1
#define KEY_ENTER   2

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BootUiProtocol BootUiProtocol;

/** HandBack FALSE before the driver takes the screen, TRUE when it hands the screen back. **/
typedef EFI_STATUS (EFIAPI *BOOT_UI_PREPARE_SCREEN)(BootUiProtocol *This, BOOLEAN HandBack);
/** Shows the board's text for MessageId; the driver never examines the result. **/
typedef EFI_STATUS (EFIAPI *BOOT_UI_SHOW_MESSAGE)(BootUiProtocol *This, UINT32 MessageId);
/** Shows ErrorCode as an error; the driver passes Reserved as 0 and never examines the result. **/
typedef EFI_STATUS (EFIAPI *BOOT_UI_SHOW_ERROR)(BootUiProtocol *This, UINT32 ErrorCode, UINT32 Reserved);
/** Pixels: Width x Height 32-bit pixels, top row first. **/
typedef EFI_STATUS (EFIAPI *BOOT_UI_DRAW_IMAGE)(BootUiProtocol *This, UINT32 *Pixels, UINT32 Width, UINT32 Height);
/** Stores KEY_NONE when no key is waiting; a failure counts as a failed read to the driver. **/
typedef EFI_STATUS (EFIAPI *BOOT_UI_READ_KEY)(BootUiProtocol *This, UINT32 *KeyCode);
/** The screen's two sides, passed on to the engine as they stand; the driver does not take
    either for the width. **/
typedef EFI_STATUS (EFIAPI *BOOT_UI_GET_SCREEN_RESOLUTION)(BootUiProtocol *This, UINT16 *First, UINT16 *Second);
typedef EFI_STATUS (EFIAPI *BOOT_UI_CLEAR_SCREEN)(BootUiProtocol *This);

struct BootUiProtocol {
  BOOT_UI_PREPARE_SCREEN           PrepareScreen;
  BOOT_UI_SHOW_MESSAGE             ShowMessage;
  BOOT_UI_SHOW_ERROR               ShowError;
  BOOT_UI_DRAW_IMAGE               DrawImage;
  BOOT_UI_READ_KEY                 ReadKey;
  BOOT_UI_GET_SCREEN_RESOLUTION    GetScreenResolution;
  BOOT_UI_CLEAR_SCREEN             ClearScreen;
};

extern EFI_GUID  gBootUiProtocolGuid;

#ifdef __cplusplus
}
#endif
