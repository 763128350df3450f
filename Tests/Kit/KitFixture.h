// SPDX-License-Identifier: BSD-2-Clause-Patent
// A minimal system table for the kit's tests: pool from the host heap (counted), recorded
// events, a recording ConOut, an optional SMM Base2 protocol and a configurable configuration
// table. The full simulated platform is not needed to test the library itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Library.h"

struct KitEvent {
  UINT32 Type;
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Notify;
  bool Closed;
};

class KitTest : public ::testing::Test {
 public:
  KitTest();
  ~KitTest() override;

  // Points the configuration table at exactly these entries.
  void SetConfigurationTable(std::vector<EFI_CONFIGURATION_TABLE> Entries);

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  std::vector<std::u16string> ConOutStrings;
  std::vector<KitEvent> Events;
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTable;
  size_t LiveAllocations = 0;
  // What LocateProtocol(gEfiSmmBase2ProtocolGuid) returns; null: EFI_NOT_FOUND.
  EFI_SMM_BASE2_PROTOCOL *SmmBase2 = nullptr;

  static KitTest *Current;

 private:
  EFI_HANDLE mSavedImageHandle;
  EFI_SYSTEM_TABLE *mSavedST;
  EFI_BOOT_SERVICES *mSavedBS;
  EFI_RUNTIME_SERVICES *mSavedRT;
};
