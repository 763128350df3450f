# SPDX-License-Identifier: BSD-2-Clause-Patent
# The GUID variables that EDK II's AutoGen.c defines for a module, made for the kit's builds from
# the one list of them, ManageabilityBootPkg.dec: every "gName = { ... }" line of its [Guids] and
# [Protocols] sections becomes a definition in ${MB_PACKAGE_GUID_SOURCE}.
set(MB_PACKAGE_DEC ${CMAKE_SOURCE_DIR}/ManageabilityBootPkg/ManageabilityBootPkg.dec)
set(MB_PACKAGE_GUID_SOURCE ${CMAKE_BINARY_DIR}/ManageabilityBootPkgGuids.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MB_PACKAGE_DEC})

file(STRINGS ${MB_PACKAGE_DEC} mb_dec_lines)
set(mb_section "")
set(mb_definitions "")
foreach(line IN LISTS mb_dec_lines)
  if(line MATCHES "^[ \t]*\\[([A-Za-z]+)")
    set(mb_section ${CMAKE_MATCH_1})
  elseif(mb_section MATCHES "^(Guids|Protocols)$" AND line MATCHES "^[ \t]*(g[A-Za-z0-9_]+)[ \t]*=[ \t]*({.*})[ \t]*$")
    string(APPEND mb_definitions "constinit EFI_GUID ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
  endif()
endforeach()
if(mb_definitions STREQUAL "")
  message(FATAL_ERROR "no GUIDs found in ${MB_PACKAGE_DEC}")
endif()
file(CONFIGURE OUTPUT ${MB_PACKAGE_GUID_SOURCE} CONTENT
     "// Made by cmake/PackageGuids.cmake from ManageabilityBootPkg.dec.\n#include \"Uefi.h\"\n\nextern \"C\" {\n\n${mb_definitions}\n}  // extern \"C\"\n")
