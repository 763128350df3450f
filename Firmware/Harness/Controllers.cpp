// SPDX-License-Identifier: BSD-2-Clause-Patent
// Connects every controller, so that OVMF's USB, AHCI and virtio stacks and its FAT driver
// publish a file system for every disk, as a platform does before its boot actions.
#include "Harness.h"
#include "SerialLog.h"

namespace {

constexpr UINTN DEVICE_PATH_NODE_LIMIT = 64;

// "usb", "sata" or "other": the first messaging USB or SATA node of the path.
const CHAR8 *VolumeKind(EFI_HANDLE Handle) {
  EFI_GUID Guid = gEfiDevicePathProtocolGuid;
  const UINT8 *Node = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &Guid, reinterpret_cast<VOID **>(const_cast<UINT8 **>(&Node)))) ||
      Node == nullptr)
    return "no device path";
  for (UINTN Count = 0; Count < DEVICE_PATH_NODE_LIMIT; Count++) {
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_USB_DP) return "usb";
    if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_SATA_DP) return "sata";
    const UINT16 Length = ReadUnaligned16(Node + 2);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    Node += Length;
  }
  return "other";
}

}  // namespace

VOID ConnectAllControllers() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    HarnessFail("LocateHandleBuffer(AllHandles) failed");
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  FreePool(Handles);

  EFI_GUID FileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &FileSystemGuid, nullptr, &Count, &Handles))) {
    HarnessFail("no file system after connecting every controller");
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) SerialLog("INFO volume %lu: %a", Index + 1, VolumeKind(Handles[Index]));
  FreePool(Handles);
}
