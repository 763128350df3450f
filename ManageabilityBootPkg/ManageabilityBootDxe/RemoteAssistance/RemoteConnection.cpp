// SPDX-License-Identifier: BSD-2-Clause-Patent
// The user-initiated remote-assistance connection: the engine is asked to open its connection
// to the presence server, the driver waits while the engine gets a network connection, shows
// the progress on the console and lets the user abort, keep or close the connection. An engine
// without a remote-access configuration to use gets the network status screen instead.
#include "RemoteAssistance/RemoteAssistance.h"
#include "Ui/BootUiClient.h"
#include "UserMessages.h"

constinit RemoteAssistanceState gRemoteAssistanceState;

namespace {

constexpr UINT32 REMOTE_ACCESS_SHOW_NETWORK_STATUS = 0;
constexpr UINT32 REMOTE_ACCESS_CONNECT = 2;
constexpr UINT32 CONNECTION_CONNECTING = 1;
constexpr UINT32 CONNECTION_CONNECTED = 2;

constexpr UINT32 KEY_WAIT_POLLS = 1000;
// Failed key reads in a row after which the network wait and the connecting loop give up.
constexpr UINT32 MAX_FAILED_KEY_READS = 10;
constexpr UINTN KEY_POLL_MICROSECONDS = 1000;
constexpr UINTN DISABLED_INTERFACE_PAUSE_MICROSECONDS = 5000000;
constexpr UINTN ABORT_PAUSE_MICROSECONDS = 2000000;

constexpr UINTN SERVER_NAME_CHARACTERS = SERVER_NAME_ROOM;  // 255 characters and the terminator

EFI_STATUS CloseConnection() {
  return ShowErrorIfFailed(SendManagementWords(CMD_CLOSE_REMOTE_CONNECTION, nullptr, 0, nullptr), ERROR_CLOSE_FAILED);
}

// Waits up to one second for a key: at most 1000 polls of one read and a 1 ms delay. A key ends
// the wait after its poll's delay. A failed read ends the polling, but the wait still lasts its
// whole second, so that reads that fail now and then never ask the engine more often than a
// working keyboard does. KeyCode keeps the last value read; FailedReads counts the failed reads
// in a row, across waits. Returns the status of the last read.
EFI_STATUS WaitForKey(UINT32 *KeyCode, UINT32 *FailedReads) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Poll = 0; Poll < KEY_WAIT_POLLS; ++Poll) {
    Status = BootUiReadKey(KeyCode);
    *FailedReads = EFI_ERROR(Status) ? *FailedReads + 1 : 0;
    MicroSecondDelay(KEY_POLL_MICROSECONDS);
    if (EFI_ERROR(Status)) {
      MicroSecondDelay((KEY_WAIT_POLLS - 1 - Poll) * KEY_POLL_MICROSECONDS);
      return Status;
    }
    if (*KeyCode != KEY_NONE) {
      return Status;
    }
  }
  return Status;
}

VOID ConvertServerName(CHAR16 (&Name)[SERVER_NAME_CHARACTERS], const RemoteConnectionStatus *Status) {
  ZeroMem(Name, sizeof Name);
  AsciiStrToUnicodeStrS(Status->ServerName, Name, SERVER_NAME_CHARACTERS);
}

// The connecting wait: while the engine reports that it is connecting, the state is read again,
// the server name shown whenever it changes and a key waited for, until the state moves on or
// the user presses Escape (KeyCode). Returns EFI_SUCCESS when the wait ends so; a failed state
// read (its error shown) or key reads that keep failing end it with their status.
EFI_STATUS WaitWhileConnecting(RemoteConnectionStatus *Status, CHAR16 (&CurrentName)[SERVER_NAME_CHARACTERS],
                               UINT32 *KeyCode, UINT32 *FailedReads) {
  CHAR16 ShownName[SERVER_NAME_CHARACTERS];
  ZeroMem(ShownName, sizeof ShownName);
  while (Status->ConnectionState == CONNECTION_CONNECTING && *KeyCode != KEY_ESCAPE) {
    const EFI_STATUS QueryStatus = ShowErrorIfFailed(GetRemoteConnectionStatus(Status), ERROR_REMOTE_ASSISTANCE_FAILED);
    if (EFI_ERROR(QueryStatus)) {
      return QueryStatus;
    }
    ConvertServerName(CurrentName, Status);
    if (CompareMem(CurrentName, ShownName, sizeof CurrentName) != 0 &&
        Status->ConnectionState != CONNECTION_CONNECTED) {
      BootUiClearScreen();
      AsciiPrint("Connecting to %s...%a    Press <ESC> to abort %a", CurrentName, "\n\r", "\n\n\r");
      ZeroMem(ShownName, sizeof ShownName);
      CopyMem(ShownName, CurrentName, sizeof ShownName);
    }
    const EFI_STATUS ReadStatus = WaitForKey(KeyCode, FailedReads);
    if (EFI_ERROR(ReadStatus) && *FailedReads >= MAX_FAILED_KEY_READS) {
      return ReadStatus;
    }
  }
  return EFI_SUCCESS;
}

// The prompt once the wait has ended: Enter goes on to boot and keeps any connection, Escape
// closes a connection that was made. KeyCode is the last key read by the wait.
EFI_STATUS PromptAfterConnecting(BOOLEAN Connected, const CHAR16 *Name, UINT32 KeyCode, UINT32 *FailedReads) {
  if (Connected) {
    AsciiPrint("Connected to ZVR Host %s%a", Name, "\n\r");
    AsciiPrint("%a", "Press <ESCAPE> to close the connection and continue to boot\n\r");
    AsciiPrint("%a", "Press <ENTER> to keep the connection and continue to boot\n\r");
  } else {
    AsciiPrint("Could not connect to ZVR Host %s%a", Name, "\n\r");
    AsciiPrint("%a", "Press <ENTER> to continue to boot\n\r");
  }

  // The state is not read again here. A failed read ends the prompt with its status and
  // leaves any connection in place, as Enter would; the other prompts give up the same way.
  for (;;) {
    const EFI_STATUS ReadStatus = WaitForKey(&KeyCode, FailedReads);
    if (EFI_ERROR(ReadStatus)) {
      return ReadStatus;
    }
    if (KeyCode == KEY_ESCAPE && Connected) {
      return CloseConnection();
    }
    if (KeyCode == KEY_ENTER) {
      return ReadStatus;
    }
  }
}

// Asks the engine to open its connection, again after each network wait, until the engine takes
// the request or refuses it for good. TRUE: the run goes on to the connection status, with
// ConfigurationMissing set when the engine lacks a remote-access configuration. FALSE: the run
// ends with Result (EFI_SUCCESS when the user gave up the wait or the interface is disabled,
// EFI_DEVICE_ERROR, its error shown, for any other failure).
BOOLEAN OpenRemoteConnection(BOOLEAN *ConfigurationMissing, EFI_STATUS *Result) {
  UINT32 FailedReads = 0;
  for (;;) {
    UINT32 EngineStatus = 0;
    const EFI_STATUS Status = SendManagementWords(CMD_OPEN_REMOTE_CONNECTION, nullptr, 0, &EngineStatus);
    // Every engine refusal comes back as EFI_ABORTED and EngineStatus tells them apart; a
    // failure with no refusal in it (no reply, or a reply that failed its header check) has no
    // status to act on and is never an open connection.
    if (EFI_ERROR(Status) && EngineStatus == 0) {
      break;
    }
    if (EngineStatus == 0) {
      return TRUE;
    }
    if (EngineStatus == ENGINE_STATUS_NETWORK_NOT_READY) {
      if (WaitForNetwork(&FailedReads)) {
        continue;
      }
      BootUiClearScreen();
      *Result = EFI_SUCCESS;
      return FALSE;
    }
    if (EngineStatus == ENGINE_STATUS_INTERFACE_DISABLED) {
      AsciiPrint("%a", "Network interface has been disabled - Varlo(R) Remote Assistance is no longer available.\n\r");
      AsciiPrint("Boot will now continue...");
      MicroSecondDelay(DISABLED_INTERFACE_PAUSE_MICROSECONDS);
      *Result = EFI_SUCCESS;
      return FALSE;
    }
    if (EngineStatus == ENGINE_STATUS_REMOTE_CONFIG_MISSING) {
      *ConfigurationMissing = TRUE;
      return TRUE;
    }
    break;
  }
  // No reply to act on, or a refusal that none of the cases above takes.
  BootUiShowError(ERROR_REMOTE_ASSISTANCE_FAILED);
  *Result = EFI_DEVICE_ERROR;
  return FALSE;
}

}  // namespace

EFI_STATUS RunRemoteAssistance() {
  BOOLEAN ConfigurationMissing = FALSE;
  EFI_STATUS Result = EFI_SUCCESS;
  if (!OpenRemoteConnection(&ConfigurationMissing, &Result)) {
    return Result;
  }

  BootUiClearScreen();
  RemoteConnectionStatus Connection;
  ZeroMem(&Connection, sizeof Connection);
  const EFI_STATUS Status = ShowErrorIfFailed(GetRemoteConnectionStatus(&Connection), ERROR_REMOTE_ASSISTANCE_FAILED);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (Connection.RemoteAccessState == REMOTE_ACCESS_SHOW_NETWORK_STATUS) {
    return ShowNetworkStatus();
  }
  if (Connection.RemoteAccessState == REMOTE_ACCESS_CONNECT) {
    if (ConfigurationMissing) {
      AsciiPrint("%a",
                 "Varlo (R) Remote Assistance mechanism failed to connect due to missing remote\naccess "
                 "configuration.\n\r");
      return EFI_UNSUPPORTED;
    }
    return ConnectToPresenceServer(&Connection);
  }
  return EFI_UNSUPPORTED;
}

BOOLEAN WaitForNetwork(UINT32 *FailedReads) {
  UINT32 KeyCode = KEY_NONE;
  if (gRemoteAssistanceState.ShowWaitBanner) {
    AsciiPrint("%a",
               "Varlo(R) Remote Assistance mechanism is trying to get a network connection.\n\rThis may take a "
               "couple of minutes...\n\r");
    AsciiPrint("Press <ESC> to abort");
    gRemoteAssistanceState.ShowWaitBanner = FALSE;
  }

  // Without a working key read no one can abort the wait: it gives up as the abort prompt does.
  if (EFI_ERROR(WaitForKey(&KeyCode, FailedReads)) && *FailedReads >= MAX_FAILED_KEY_READS) {
    BootUiShowError(ERROR_REMOTE_ASSISTANCE_FAILED);
    return FALSE;
  }
  if (KeyCode != KEY_ESCAPE) {
    AsciiPrint(".");
    return TRUE;
  }

  AsciiPrint("%a", "\nConnection aborted - check your LAN cable and your WLAN connection\n\r");
  AsciiPrint("%a", "Press <ENTER> to try again or <ESC> to abort and continue boot\n");
  for (;;) {
    if (EFI_ERROR(BootUiReadKey(&KeyCode))) {
      BootUiShowError(ERROR_REMOTE_ASSISTANCE_FAILED);
      return FALSE;
    }
    if (KeyCode == KEY_ENTER) {
      BootUiClearScreen();
      gRemoteAssistanceState.ShowWaitBanner = TRUE;
      return TRUE;
    }
    if (KeyCode == KEY_ESCAPE) {
      return FALSE;
    }
  }
}

EFI_STATUS ConnectToPresenceServer(RemoteConnectionStatus *Status) {
  if (Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  UINT32 KeyCode = KEY_NONE;
  UINT32 FailedReads = 0;
  CHAR16 CurrentName[SERVER_NAME_CHARACTERS];
  ConvertServerName(CurrentName, Status);
  const EFI_STATUS WaitStatus = WaitWhileConnecting(Status, CurrentName, &KeyCode, &FailedReads);
  if (EFI_ERROR(WaitStatus)) {
    return WaitStatus;
  }

  // Escape during the last wait aborts, whatever the state has become meanwhile.
  if (KeyCode == KEY_ESCAPE) {
    AsciiPrint("%a", "Connection aborted\n\r");
    MicroSecondDelay(ABORT_PAUSE_MICROSECONDS);
    return CloseConnection();
  }
  return PromptAfterConnecting(Status->ConnectionState == CONNECTION_CONNECTED, CurrentName, KeyCode, &FailedReads);
}
