# SPDX-License-Identifier: BSD-2-Clause-Patent
# The images of the firmware-volume test (scripts/test-edk2-fv.sh), built for QEMU's q35
# machine beside those of Firmware/EfiImages.cmake:
#   StandInsDxe.efi  the stand-ins as a DXE driver of the firmware volume, with its binary INF
#                    (depex: the status-code router, so the stand-ins see the driver's codes)
set(MB_FIRMWARE_EDK2_DIR ${MB_FIRMWARE_DIR}/Edk2)
file(GLOB MB_STAND_IN_DXE_SOURCES CONFIGURE_DEPENDS ${MB_FIRMWARE_DIR}/StandIns/*.cpp)
list(REMOVE_ITEM MB_STAND_IN_DXE_SOURCES ${MB_FIRMWARE_DIR}/StandIns/StandInEntry.cpp)
mb_add_efi_image(NAME StandInsDxe SUBSYSTEM efi_boot_service_driver ENTRY StandInsDxeEntry CONFIG QemuQ35
                 SOURCES ${MB_STAND_IN_DXE_SOURCES} ${MB_FIRMWARE_EDK2_DIR}/StandInsDxeEntry.cpp
                         ${MB_FIRMWARE_EDK2_DIR}/FwCfgFiles.cpp ${MB_FIRMWARE_EDK2_DIR}/BootActionObserver.cpp
                         ${MB_FIRMWARE_DIR}/Harness/ResetHook.cpp ${MB_FIRMWARE_DIR}/Harness/StallMarks.cpp
                         ${MB_FIRMWARE_DIR}/Harness/HarnessExit.cpp ${MB_FIRMWARE_SHARED_SOURCES}
                         ${CMAKE_SOURCE_DIR}/Sim/Core/BootUiCore.cpp ${MB_EFI_KIT_LIBRARY_SOURCES}
                 INCLUDES ${MB_FIRMWARE_INCLUDES} ${MB_FIRMWARE_DIR}/StandIns ${MB_FIRMWARE_EDK2_DIR} ${MB_FIRMWARE_DIR}/Harness)
mb_add_binary_inf(IMAGE StandInsDxe FILE_GUID 6B1E4D2C-8A37-4F0B-9C51-2E7D3A94B608
                  GUID_FILE ${MB_FIRMWARE_DIR}/Include/FirmwareUefi.h DEPEX gEfiRscHandlerProtocolGuid)
