// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

EFI_STATUS RunRemoteAssistance() { return EFI_UNSUPPORTED; }
BOOLEAN WaitForNetwork() { return FALSE; }
EFI_STATUS ConnectToPresenceServer(RemoteConnectionStatus *) { return EFI_UNSUPPORTED; }
EFI_STATUS ShowNetworkStatus() { return EFI_UNSUPPORTED; }
VOID ShowIpv4Status(UINT32) {}
VOID ShowIpv6Status(UINT32) {}
