// SPDX-License-Identifier: BSD-2-Clause-Patent
// Remote assistance: the engine's connection to the presence server and the network status.
#pragma once

#include "Engine/Engine.h"

// Opens the engine's connection, waiting for the network while the user lets it, then shows the
// network status or follows the connection, as the engine's remote-access state says.
// EFI_SUCCESS when the user gives up the wait or the interface is disabled; EFI_DEVICE_ERROR,
// shown, for a refusal or a failure without one; a failed status query, shown, returns its
// status; EFI_UNSUPPORTED for a state that has nothing to show or a connection without its
// remote-access configuration.
EFI_STATUS RunRemoteAssistance();
// One second of the network wait (the banner first when due): TRUE to ask the engine again,
// FALSE when the user aborts (Escape, then Escape at the prompt that follows) or key reads fail
// (shown).
BOOLEAN WaitForNetwork(UINT32 *FailedReads);
// Follows the connection while the engine connects, then lets the user keep or close it.
// EFI_INVALID_PARAMETER for a null Status; a failed state read (shown) or failing key reads
// return their status; a close that fails is shown and returned.
EFI_STATUS ConnectToPresenceServer(RemoteConnectionStatus *Status);
// Shows the FQDN and both interfaces' addresses and waits for Enter; a failed FQDN query is
// shown and returned, a failed key read returned.
EFI_STATUS ShowNetworkStatus();
// Shows the interface's IPv4 block: nothing for an interface that does not exist, a cleared
// block when the query fails.
VOID ShowIpv4Status(UINT32 Interface);
// Shows the interface's IPv6 addresses: nothing when it has no IPv6, an error when the query
// fails.
VOID ShowIpv6Status(UINT32 Interface);

// Remote assistance's lifetime state. Constant-initialised, so a simulated boot can start afresh
// by assigning a default-constructed value.
struct RemoteAssistanceState {
  BOOLEAN ShowWaitBanner = TRUE;
};
extern constinit RemoteAssistanceState gRemoteAssistanceState;
