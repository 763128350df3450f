# SPDX-License-Identifier: BSD-2-Clause-Patent
# The QEMU test images (included by cmake/EfiBuild.cmake):
#   FirmwareHarness.efi  the harness application, booted as \EFI\BOOT\BOOTX64.EFI
#   StandIns.efi         the stand-in driver: engine model, boot UI, policy, HOBs, registers
# Both are built for QEMU's q35 machine and share the scenario parser and the serial log.
set(MB_FIRMWARE_DIR ${CMAKE_SOURCE_DIR}/Firmware)
set(MB_FIRMWARE_SHARED_SOURCES
    ${MB_FIRMWARE_DIR}/Common/ParityLines.cpp ${MB_FIRMWARE_DIR}/Common/ScenarioFile.cpp
    ${MB_FIRMWARE_DIR}/Common/SerialLog.cpp ${MB_FIRMWARE_DIR}/Common/DriverFaultPlan.cpp
    ${MB_FIRMWARE_DIR}/Common/DriverFaults.cpp ${CMAKE_SOURCE_DIR}/Sim/Core/EngineCore.cpp)
set(MB_FIRMWARE_INCLUDES ${MB_FIRMWARE_DIR}/Include ${MB_FIRMWARE_DIR}/Common ${CMAKE_SOURCE_DIR}/Sim)

file(GLOB MB_STAND_IN_SOURCES CONFIGURE_DEPENDS ${MB_FIRMWARE_DIR}/StandIns/*.cpp)
mb_add_efi_image(NAME StandIns SUBSYSTEM efi_boot_service_driver ENTRY StandInsEntry CONFIG QemuQ35
                 SOURCES ${MB_STAND_IN_SOURCES} ${MB_FIRMWARE_SHARED_SOURCES} ${CMAKE_SOURCE_DIR}/Sim/Core/BootUiCore.cpp
                         ${MB_EFI_KIT_LIBRARY_SOURCES}
                 INCLUDES ${MB_FIRMWARE_INCLUDES})

file(GLOB MB_HARNESS_SOURCES CONFIGURE_DEPENDS ${MB_FIRMWARE_DIR}/Harness/*.cpp)
mb_add_efi_image(NAME FirmwareHarness SUBSYSTEM efi_application ENTRY HarnessEntry CONFIG QemuQ35
                 SOURCES ${MB_HARNESS_SOURCES} ${MB_FIRMWARE_SHARED_SOURCES} ${MB_EFI_KIT_LIBRARY_SOURCES}
                 INCLUDES ${MB_FIRMWARE_INCLUDES})

include(${MB_FIRMWARE_DIR}/Edk2/EfiImages.cmake)
