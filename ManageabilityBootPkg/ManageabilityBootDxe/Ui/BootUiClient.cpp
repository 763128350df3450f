// SPDX-License-Identifier: BSD-2-Clause-Patent
// The client side of the boot UI protocol. The protocol is located afresh for every call; when
// it is missing the call is skipped, and the calls whose result is examined return the
// lookup's status.
#include "Ui/BootUiClient.h"

VOID BootUiPrepareScreen(BOOLEAN HandBack) {
  BootUiProtocol *Ui;
  if (!EFI_ERROR(LocateProtocol(&Ui))) Ui->PrepareScreen(Ui, HandBack);
}

VOID BootUiShowMessage(UINT32 MessageId) {
  BootUiProtocol *Ui;
  if (!EFI_ERROR(LocateProtocol(&Ui))) Ui->ShowMessage(Ui, MessageId);
}

VOID BootUiShowError(UINT32 ErrorCode) {
  DEBUG((DEBUG_ERROR, "ManageabilityBootDxe: error %u shown\n", ErrorCode));
  BootUiProtocol *Ui;
  if (!EFI_ERROR(LocateProtocol(&Ui))) Ui->ShowError(Ui, ErrorCode, 0);
}

EFI_STATUS ShowErrorIfFailed(EFI_STATUS Status, UINT32 ErrorCode) {
  if (EFI_ERROR(Status)) BootUiShowError(ErrorCode);
  return Status;
}

VOID BootUiClearScreen() {
  BootUiProtocol *Ui;
  if (!EFI_ERROR(LocateProtocol(&Ui))) Ui->ClearScreen(Ui);
}

EFI_STATUS BootUiReadKey(UINT32 *KeyCode) {
  BootUiProtocol *Ui;
  const EFI_STATUS Status = LocateProtocol(&Ui);
  if (EFI_ERROR(Status)) return Status;
  return Ui->ReadKey(Ui, KeyCode);
}

EFI_STATUS BootUiDrawImage(UINT32 *Pixels, UINT32 Width, UINT32 Height) {
  BootUiProtocol *Ui;
  const EFI_STATUS Status = LocateProtocol(&Ui);
  if (EFI_ERROR(Status)) return Status;
  return Ui->DrawImage(Ui, Pixels, Width, Height);
}

EFI_STATUS BootUiGetScreenResolution(UINT16 *First, UINT16 *Second) {
  BootUiProtocol *Ui;
  const EFI_STATUS Status = LocateProtocol(&Ui);
  if (EFI_ERROR(Status)) return Status;
  return Ui->GetScreenResolution(Ui, First, Second);
}
