# SPDX-License-Identifier: BSD-2-Clause-Patent
# Binary INFs: an EDK II platform takes a prebuilt image into its firmware volume through an INF
# that lists the image and its dependency expression under [Binaries] (a binary-only INF ignores
# [Depex]). Written next to the image:
#
#   mb_add_binary_inf(IMAGE <image target> FILE_GUID <guid> GUID_FILE <file> DEPEX <GuidCName>...)
#
# <name>.depex (all the named protocols, GUIDs read from GUID_FILE by cmake/MakeDepex.sh) and
# <name>.inf, a DXE_DRIVER with the image's name as BASE_NAME. Target <name>_binary_inf builds
# both; the INF's path is in its property BINARY_INF.
function(mb_add_binary_inf)
  cmake_parse_arguments(PARSE_ARGV 0 INF "" "IMAGE;FILE_GUID;GUID_FILE" "DEPEX")
  foreach(required IMAGE FILE_GUID GUID_FILE DEPEX)
    if(NOT INF_${required})
      message(FATAL_ERROR "mb_add_binary_inf: ${required} is missing")
    endif()
  endforeach()
  get_target_property(image ${INF_IMAGE} EFI_IMAGE)
  get_filename_component(folder ${image} DIRECTORY)
  set(depex ${folder}/${INF_IMAGE}.depex)
  set(inf ${folder}/${INF_IMAGE}.inf)
  string(REPLACE ";" " " depex_names "${INF_DEPEX}")
  add_custom_command(
    OUTPUT ${depex}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/MakeDepex.sh ${depex} ${INF_GUID_FILE} ${INF_DEPEX}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/MakeDepex.sh ${INF_GUID_FILE}
    VERBATIM
    COMMENT "Dependency expression of ${INF_IMAGE}.efi: ${depex_names}")
  file(GENERATE OUTPUT ${inf} CONTENT "\
## @file
#  ${INF_IMAGE}.efi, prebuilt: the image and its dependency expression (${depex_names}),
#  both from this folder. An FDF needs a [Rule.Common.DXE_DRIVER.BINARY] for it.
##
[Defines]
  INF_VERSION    = 0x00010005
  BASE_NAME      = ${INF_IMAGE}
  FILE_GUID      = ${INF_FILE_GUID}
  MODULE_TYPE    = DXE_DRIVER
  VERSION_STRING = 1.0

[Packages]
  MdePkg/MdePkg.dec

[Binaries.X64]
  PE32|${INF_IMAGE}.efi|*
  DXE_DEPEX|${INF_IMAGE}.depex|*
")
  add_custom_target(${INF_IMAGE}_binary_inf ALL DEPENDS ${depex} ${INF_IMAGE})
  set_target_properties(${INF_IMAGE}_binary_inf PROPERTIES BINARY_INF ${inf})
endfunction()
