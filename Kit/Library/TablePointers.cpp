// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table pointers of UefiBootServicesTableLib and UefiRuntimeServicesTableLib, and the SMM
// state found by the SMM constructor. Constant-initialised: the constructors fill them.
#include "Library.h"

constinit EFI_HANDLE gImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE *gST = nullptr;
constinit EFI_BOOT_SERVICES *gBS = nullptr;
constinit EFI_RUNTIME_SERVICES *gRT = nullptr;

constinit BOOLEAN gInSmm = FALSE;
constinit EFI_SMM_SYSTEM_TABLE2 *gSmst = nullptr;
