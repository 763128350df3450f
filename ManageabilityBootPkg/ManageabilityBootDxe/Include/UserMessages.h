// SPDX-License-Identifier: BSD-2-Clause-Patent
// The numbers that the user meets: the message ids that the driver passes to
// BootUiProtocol.ShowMessage and the error codes it passes to ShowError. The board's boot UI
// shows a text for each; the host tools, the simulator and the documentation name them.
#pragma once

#include "Uefi.h"

// ---- Provisioning: messages ------------------------------------------------------------------
constexpr UINT32 PROV_MSG_PRESS_A_KEY = 101;
constexpr UINT32 PROV_MSG_CONSENT_TITLE = 102;
constexpr UINT32 PROV_MSG_CONSENT_PROMPT = 103;
constexpr UINT32 PROV_MSG_SWITCHING_ON = 104;
constexpr UINT32 PROV_MSG_SWITCHED_ON = 105;
constexpr UINT32 PROV_MSG_FEATURE_OFF = 106;
constexpr UINT32 PROV_MSG_ALREADY_PROVISIONED = 107;
constexpr UINT32 PROV_MSG_TOO_MANY_HASHES = 108;
constexpr UINT32 PROV_MSG_DONE = 109;
constexpr UINT32 PROV_MSG_DONE_PRESS_A_KEY = 110;

// ---- Provisioning: error codes ---------------------------------------------------------------
constexpr UINT32 PROV_ERR_RECORD = 0;  // record check; also a bad EnableManageability
constexpr UINT32 PROV_ERR_CREDENTIAL_REFUSED = 1;
constexpr UINT32 PROV_ERR_CREDENTIAL_MISSING = 2;
constexpr UINT32 PROV_ERR_READ_STATE = 3;
constexpr UINT32 PROV_ERR_SWITCH_ON = 4;
constexpr UINT32 PROV_ERR_SWITCH_ON_WAIT = 5;
constexpr UINT32 PROV_ERR_SETTING_7 = 6;
constexpr UINT32 PROV_ERR_SETTING_7_VALUE = 7;
constexpr UINT32 PROV_ERR_PROVISIONING_STATE = 8;
constexpr UINT32 PROV_ERR_TEXT_SETTING = 10;
constexpr UINT32 PROV_ERR_GUARDED_SWITCH_VALUE = 12;
constexpr UINT32 PROV_ERR_GUARDED_SWITCH = 13;
constexpr UINT32 PROV_ERR_DEFAULT_HASH_VALUE = 14;
constexpr UINT32 PROV_ERR_DEFAULT_HASH_ON = 15;
constexpr UINT32 PROV_ERR_DEFAULT_HASH_OFF = 16;
constexpr UINT32 PROV_ERR_ADDED_HASH_VALUE = 17;
constexpr UINT32 PROV_ERR_ADDED_HASH_LIST = 18;
constexpr UINT32 PROV_ERR_ADDED_HASH_DELETE = 19;
constexpr UINT32 PROV_ERR_ADDED_HASH_STATE = 20;
constexpr UINT32 PROV_ERR_FLAG_PAIR = 23;
constexpr UINT32 PROV_ERR_FLAG_PAIR_NOTICE = 24;
constexpr UINT32 PROV_ERR_WORD_SETTING = 29;
constexpr UINT32 PROV_ERR_BYTE_SETTING = 33;
constexpr UINT32 PROV_ERR_IPV6_VALUE = 34;
constexpr UINT32 PROV_ERR_IPV6 = 35;
constexpr UINT32 PROV_ERR_ON_OFF_SETTING = 39;
constexpr UINT32 PROV_ERR_MODE_REQUEST_VALUE = 41;
constexpr UINT32 PROV_ERR_LEAVE_PROVISIONING = 42;
constexpr UINT32 PROV_ERR_SERVER_ADDRESS = 44;
constexpr UINT32 PROV_ERR_HASH_LIST = 45;
constexpr UINT32 PROV_ERR_HASH_READ = 46;
constexpr UINT32 PROV_ERR_HASH_ADD = 47;
constexpr UINT32 PROV_ERR_ENTER_PROVISIONING = 48;
constexpr UINT32 PROV_ERR_WIRED_IPV4 = 49;
constexpr UINT32 PROV_ERR_FQDN = 50;
constexpr UINT32 PROV_ERR_TRI_STATE = 51;
constexpr UINT32 PROV_ERR_CHANGE_CREDENTIAL = 53;
constexpr UINT32 PROV_ERR_BINARY_SETTING = 54;
constexpr UINT32 PROV_ERR_KEY_READ = 55;
constexpr UINT32 PROV_ERR_SWITCH_GUARD = 71;
constexpr UINT32 PROV_ERR_MODE_CHANGE_STATUS = 88;
constexpr UINT32 PROV_ERR_RUN_FAILED = 97;
constexpr UINT32 PROV_ERR_RECORD_HELD = 119;
// Shown for an entry that the catalogue does not know.
constexpr UINT32 ProvisioningUnknownEntryCode(UINT16 Group, UINT16 Type) {
  return 0x80000u + ((static_cast<UINT32>(Group) & 0xFF) << 8) + (static_cast<UINT32>(Type) & 0xFF);
}

// ---- Engine requests at boot ------------------------------------------------------------------
constexpr UINT32 MSG_CONFIRM_LIST_A_1 = 111;
constexpr UINT32 MSG_CONFIRM_INTRO = 112;
constexpr UINT32 MSG_CONFIRM_LIST_A_2 = 113;
constexpr UINT32 MSG_CONFIRM_LIST_B = 114;
constexpr UINT32 MSG_CONFIRM_PROMPT_1 = 115;
constexpr UINT32 MSG_CONFIRM_PROMPT_2 = 116;
constexpr UINT32 MSG_UNCONFIGURING = 118;
constexpr UINT32 ERR_UNCONFIGURATION_STATE = 96;

// ---- Remote assistance -------------------------------------------------------------------------
constexpr UINT32 MESSAGE_NETWORK_STATUS = 117;
constexpr UINT32 ERROR_FQDN_QUERY_FAILED = 64;
constexpr UINT32 ERROR_REMOTE_ASSISTANCE_FAILED = 69;
constexpr UINT32 ERROR_IPV6_QUERY_FAILED = 70;
constexpr UINT32 ERROR_CLOSE_FAILED = 100;

// ---- The engine's host-configuration bracket ---------------------------------------------------
constexpr UINT32 ERROR_BEGIN_CONFIGURATION = 73;
constexpr UINT32 ERROR_END_CONFIGURATION = 74;
constexpr UINT32 ERROR_CONFIGURATION_BEGUN = 75;
