// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in driver as a module of the firmware volume: the DXE core dispatches it before
// ManageabilityBootDxe, long before any boot application or file system exists, so it takes
// its scenario and consent images from QEMU's fw_cfg files instead of the ESP.
#pragma once

#include "FirmwareHarness.h"
#include "Library.h"

// The fw_cfg file name of an ESP-relative name: "opt/mb/" then the name without its
// leading '\'. The test script passes each file with -fw_cfg name=opt/mb/<name>,file=<path>.
constexpr CHAR8 FW_CFG_FILE_PREFIX[] = "opt/mb/";

// Reads fw_cfg file Name into a pool buffer that the caller frees. EFI_NOT_FOUND when QEMU has
// no such file (or no fw_cfg at all).
EFI_STATUS ReadFwCfgFile(const CHAR8 *Name, VOID **Buffer, UINTN *Size);

// Puts an observer in ManageabilityBootActionProtocol's RunBootActions slot once the driver has
// installed the protocol (BootActionObserver.cpp).
EFI_STATUS WatchBootActionProtocol();
// Ends the run (the entry's outcome logged if the boot manager made no call, QEMU exited with
// the verdict) when the boot manager is about to boot.
EFI_STATUS EndRunAtReadyToBoot();
