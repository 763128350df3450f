# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware build (MB_EFI, toolchain cmake/EfiToolchain.cmake): the driver as PE32+ UEFI images.
#
#   mb_add_efi_image(NAME <name> SUBSYSTEM <efi_boot_service_driver|efi_application>
#                    ENTRY <symbol> CONFIG <Reference|QemuQ35>
#                    SOURCES <files...> [INCLUDES <dirs...>] [DEFINES <defs...>])
#
# compiles SOURCES as the OBJECT library <name>_objects with PlatformConfig/<CONFIG>, the kit's
# and the driver's headers and INCLUDES on the include path, links <name>.efi with lld-link,
# checks the image (cmake/CheckEfiImage.sh) and prints its size. Target <name> builds it; the
# path is in the target property EFI_IMAGE. Any undefined symbol fails the link.
#
# Sources an image usually needs besides its own (an image that is not the driver leaves out the
# entry glue and names its own ENTRY):
#   MB_EFI_KIT_LIBRARY_SOURCES  kit library, x86-64 IoLib, the C runtime functions and the
#                               package's GUIDs
#   MB_EFI_DRIVER_ENTRY_SOURCES _ModuleEntryPoint, which calls ManageabilityBootDxeEntry()

# The flags of the toolchain file are the whole story: no per-configuration additions. They are
# taken again at every configure (the cache keeps the first ones), so that an existing build
# folder follows an edit of cmake/EfiCodeGeneration.cmake.
set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}")
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_C_FLAGS_${config} "")
  set(CMAKE_CXX_FLAGS_${config} "")
endforeach()
set(CMAKE_CXX_EXTENSIONS OFF)

file(GLOB MB_EFI_KIT_LIBRARY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Kit/Library/*.cpp
     ${CMAKE_SOURCE_DIR}/Kit/Hw/X64/*.cpp)
list(APPEND MB_EFI_KIT_LIBRARY_SOURCES ${MB_DRIVER_CRT_SOURCE})
list(APPEND MB_EFI_KIT_LIBRARY_SOURCES ${CMAKE_SOURCE_DIR}/ManageabilityBootPkg/Library/AcpiPmTimerLib/AcpiPmTimerLib.cpp)
list(APPEND MB_EFI_KIT_LIBRARY_SOURCES ${MB_PACKAGE_GUID_SOURCE})
file(GLOB MB_EFI_DRIVER_ENTRY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Kit/Entry/*.cpp)

# Image layout and reproducibility, for every image: sections packed at 32-byte file alignment
# (a firmware volume holds the file as it is), read-only data merged into the code, and no link
# timestamp (/Brepro), so that two builds of the same sources give the same bytes.
# Linked at 0, a base no RAM can hold, so the loader always relocates it (a base such as
# 0x140000000 is taken as it stands where RAM reaches above 4 GiB). The debug directory names
# the PDB written beside the image, file name only: the DXE core's load line shows the module's
# name and a debugger finds its symbols.
set(MB_EFI_IMAGE_LINK_FLAGS /filealign:32 /merge:.rdata=.text /Brepro /base:0 /debug /pdbaltpath:%_PDB%)

# The same bytes from any folder: the compiler and the linker run in the build folder through
# cmake/EfiRelativePaths.sh, which turns the paths of the build and source folders into relative
# ones, and the program database takes those relative to a fixed root, /src (the source folder)
# instead of the build folder's own path. Its GUID, a hash of its contents under /Brepro, then
# holds no path either.
set(MB_EFI_RELATIVE_PATHS ${CMAKE_SOURCE_DIR}/cmake/EfiRelativePaths.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
file(RELATIVE_PATH mb_build_in_source ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set(MB_EFI_PDB_SOURCE_PATH /src/${mb_build_in_source})

function(mb_add_efi_image)
  cmake_parse_arguments(PARSE_ARGV 0 EFI "" "NAME;SUBSYSTEM;ENTRY;CONFIG" "SOURCES;INCLUDES;DEFINES")
  foreach(required NAME SUBSYSTEM ENTRY CONFIG SOURCES)
    if(NOT EFI_${required})
      message(FATAL_ERROR "mb_add_efi_image: ${required} is missing")
    endif()
  endforeach()
  if(EFI_SUBSYSTEM STREQUAL "efi_boot_service_driver")
    set(subsystem_number 11)
  elseif(EFI_SUBSYSTEM STREQUAL "efi_application")
    set(subsystem_number 10)
  else()
    message(FATAL_ERROR "mb_add_efi_image: unknown SUBSYSTEM ${EFI_SUBSYSTEM}")
  endif()
  set(config_dir ${CMAKE_SOURCE_DIR}/PlatformConfig/${EFI_CONFIG})
  if(NOT IS_DIRECTORY ${config_dir})
    message(FATAL_ERROR "mb_add_efi_image: no platform configuration ${config_dir}")
  endif()

  add_library(${EFI_NAME}_objects OBJECT ${EFI_SOURCES})
  target_include_directories(${EFI_NAME}_objects PRIVATE ${EFI_INCLUDES} ${config_dir} ${MB_DRIVER_INCLUDES})
  target_compile_definitions(${EFI_NAME}_objects PRIVATE ${EFI_DEFINES})
  # CodeView line and type records for the PDB; the image's code is the same with or without.
  # The compilation folder is recorded as "." (the paths are relative to the build folder).
  target_compile_options(${EFI_NAME}_objects PRIVATE -gcodeview -g -ffile-compilation-dir=.)
  set_target_properties(${EFI_NAME}_objects PROPERTIES C_COMPILER_LAUNCHER "${MB_EFI_RELATIVE_PATHS}"
                                                       CXX_COMPILER_LAUNCHER "${MB_EFI_RELATIVE_PATHS}")

  set(image ${CMAKE_CURRENT_BINARY_DIR}/${EFI_NAME}.efi)
  # Never /fixed: an image without base relocations does not load.
  add_custom_command(
    OUTPUT ${image} ${CMAKE_CURRENT_BINARY_DIR}/${EFI_NAME}.pdb
    COMMAND ${MB_EFI_RELATIVE_PATHS} ${MB_LLD_LINK} /nologo /nodefaultlib /machine:x64 /opt:ref
            /subsystem:${EFI_SUBSYSTEM} /entry:${EFI_ENTRY} ${MB_EFI_IMAGE_LINK_FLAGS}
            /pdbsourcepath:${MB_EFI_PDB_SOURCE_PATH} /out:${image} $<TARGET_OBJECTS:${EFI_NAME}_objects>
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.sh ${MB_LLVM_READOBJ} ${image} ${subsystem_number}
    DEPENDS ${EFI_NAME}_objects $<TARGET_OBJECTS:${EFI_NAME}_objects> ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.sh
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMAND_EXPAND_LISTS
    VERBATIM
    COMMENT "Linking ${EFI_NAME}.efi")
  add_custom_target(${EFI_NAME} ALL DEPENDS ${image})
  set_target_properties(${EFI_NAME} PROPERTIES EFI_IMAGE ${image})
endfunction()

set_source_files_properties(${CMAKE_SOURCE_DIR}/${MB_EFI_DECODER_SOURCE} PROPERTIES COMPILE_OPTIONS "${MB_EFI_DECODER_FLAGS}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/${MB_EFI_CRT_SOURCE} PROPERTIES COMPILE_OPTIONS "${MB_EFI_CRT_FLAGS}")

file(GLOB MB_EFI_X64_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Kit/Hw/X64/*.cpp)
list(APPEND MB_EFI_X64_SOURCES ${MB_DRIVER_CRT_SOURCE})
set(MB_EFI_DRIVER_SOURCES ${MB_DRIVER_SOURCES} ${MB_KIT_SOURCES} ${MB_EFI_X64_SOURCES})
mb_add_efi_image(NAME ManageabilityBootDxe SUBSYSTEM efi_boot_service_driver ENTRY _ModuleEntryPoint
                 CONFIG Reference SOURCES ${MB_EFI_DRIVER_SOURCES})
mb_add_efi_image(NAME ManageabilityBootDxe-qemu SUBSYSTEM efi_boot_service_driver ENTRY _ModuleEntryPoint
                 CONFIG QemuQ35 SOURCES ${MB_EFI_DRIVER_SOURCES})

# Each driver image with the binary INF through which an EDK II platform takes it: the entry
# needs EngineMessageProtocol.
include(${CMAKE_CURRENT_LIST_DIR}/EfiBinaryInf.cmake)
set(MB_DRIVER_FILE_GUID 90DADB68-B868-4D62-A07F-09B3B64DA039)
foreach(image ManageabilityBootDxe ManageabilityBootDxe-qemu)
  mb_add_binary_inf(IMAGE ${image} FILE_GUID ${MB_DRIVER_FILE_GUID}
                    GUID_FILE ${CMAKE_SOURCE_DIR}/ManageabilityBootPkg/ManageabilityBootPkg.dec
                    DEPEX gEngineMessageProtocolGuid)
endforeach()

# Further firmware images (the QEMU harness, stand-in drivers): a folder's EfiImages.cmake is
# included here and calls mb_add_efi_image.
file(GLOB MB_EFI_IMAGE_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*/EfiImages.cmake)
foreach(script ${MB_EFI_IMAGE_SCRIPTS})
  include(${script})
endforeach()
