// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

// Gives engine operations bodies that send nothing, ignore their arguments and report failure at
// once, so callers link and take their error paths. Output parameters are never written, so a
// caller must check the result before it reads them. The functions share no state and need no
// order of calls.
EFI_STATUS GetHostRequests(UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS ReportHostStatus(UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS ClearHostRequests(UINT32) { return EFI_UNSUPPORTED; }
// The result is no EFI_STATUS: 0 would mean that the credential was changed, so 5, the header's
// value for a failed exchange, stands for failure.
UINT32 ChangeCredential(UINT8, const UINT8 *, UINT8, const UINT8 *) { return 5; }
EFI_STATUS VerifyCredential(UINT8, const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS GetEngineSetting(UINT32, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS SetEngineSetting(UINT32, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS GetConfirmationRequest(UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS SendConfirmation() { return EFI_UNSUPPORTED; }
EFI_STATUS StartUnconfiguration() { return EFI_UNSUPPORTED; }
EFI_STATUS GetUnconfigurationState(UINT8 *) { return EFI_UNSUPPORTED; }
UINT32 ChangeCredentialInBuffer(UINT8 *, UINT8, const UINT8 *, UINT8, const UINT8 *) { return 5; }
EFI_STATUS VerifyCredentialInBuffer(UINT8 *, UINT8, const UINT8 *) { return EFI_UNSUPPORTED; }
// As this status is not EFI_ABORTED, ManagementRefusal gives 0 for it without reading the buffer.
EFI_STATUS SendManagementCommand(VOID *, UINT32, UINT32, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS GetWiredIpv4Settings(WiredIpv4Settings *) { return EFI_UNSUPPORTED; }
EFI_STATUS SetWiredIpv4Settings(const WiredIpv4Settings *) { return EFI_UNSUPPORTED; }
EFI_STATUS GetProvisioningState(UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS GetModeChangeStatus(UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EnumerateHashEntries(UINT32 *, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS GetHashEntry(UINT32, HashEntry *) { return EFI_UNSUPPORTED; }
EFI_STATUS SetTextSetting(UINT16, const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS AddHashEntry(UINT32, const UINT8 *, UINT8, UINT16, const UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS GetRemoteConnectionStatus(RemoteConnectionStatus *) { return EFI_UNSUPPORTED; }
// EFI_NO_MEDIA would tell a probing caller that the interface does not exist; this status reports
// only a failure.
EFI_STATUS GetIpv4InterfaceSettings(Ipv4InterfaceSettings *, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS SetServerAddress(UINT16, const CHAR8 *, UINT16, const UINT8 *) { return EFI_UNSUPPORTED; }
// EFI_NOT_STARTED is kept for an interface without IPv6, so it is not used here.
EFI_STATUS GetIpv6InterfaceSettings(UINT32, Ipv6InterfaceSettings *) { return EFI_UNSUPPORTED; }
EFI_STATUS GetFqdnSettings(FqdnSettings *) { return EFI_UNSUPPORTED; }
EFI_STATUS SetFqdnSettings(const FqdnSettings *) { return EFI_UNSUPPORTED; }
