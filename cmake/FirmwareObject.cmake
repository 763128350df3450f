# SPDX-License-Identifier: BSD-2-Clause-Patent
# Host builds only: the firmware's own code for a host program.
#
#   mb_add_firmware_object(<variable> NAME <name> SOURCES <files...>)
#
# compiles SOURCES as the firmware image does (clang-14 with cmake/EfiCodeGeneration.cmake, the
# decoder's and the C runtime's own flags included) but for the host's ELF target and without
# LTO, which the host link cannot take; links them into one relocatable object <name>.o and
# renames the C runtime functions in it (memset to KitMemset, memcpy to KitMemcpy, memmove to
# KitMemmove, memcmp to KitMemcmp). The kit's ZeroMem, CopyMem and pool functions in the object
# then run on the kit's own memory functions, while the rest of the process keeps the host C
# library's. Sets <variable> to the object's path, or to nothing when clang++-14 or objcopy is
# missing.
include(${CMAKE_CURRENT_LIST_DIR}/EfiCodeGeneration.cmake)
find_program(MB_FIRMWARE_CLANG clang++-14)

function(mb_add_firmware_object variable)
  cmake_parse_arguments(PARSE_ARGV 1 FW "" "NAME" "SOURCES")
  set(${variable} "" PARENT_SCOPE)
  if(NOT MB_FIRMWARE_CLANG OR NOT CMAKE_OBJCOPY)
    message(STATUS "${FW_NAME}: not built, it needs clang++-14 and objcopy")
    return()
  endif()
  set(codegen ${MB_EFI_CODEGEN_FLAGS})
  list(REMOVE_ITEM codegen -flto)
  set(includes)
  foreach(dir ${MB_DRIVER_INCLUDES} ${CMAKE_SOURCE_DIR}/PlatformConfig/Reference)
    list(APPEND includes -I${dir})
  endforeach()

  set(objects)
  foreach(source ${FW_SOURCES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    string(MAKE_C_IDENTIFIER ${relative} name)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${FW_NAME}/${name}.o)
    set(extra)
    if(relative STREQUAL MB_EFI_DECODER_SOURCE)
      set(extra ${MB_EFI_DECODER_FLAGS})
    elseif(relative STREQUAL MB_EFI_CRT_SOURCE)
      set(extra ${MB_EFI_CRT_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${MB_FIRMWARE_CLANG} -target x86_64-unknown-linux-gnu -DMB_VERSION="${PROJECT_VERSION}" ${MB_EFI_CXX_FLAGS} ${codegen}
              ${MB_EFI_WARNING_FLAGS} ${extra} ${includes} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMAND_EXPAND_LISTS
      VERBATIM
      COMMENT "Compiling ${relative} as the firmware does")
    list(APPEND objects ${object})
  endforeach()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/${FW_NAME}.o)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -o ${output}.partial ${objects}
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym memset=KitMemset --redefine-sym memcpy=KitMemcpy
            --redefine-sym memmove=KitMemmove --redefine-sym memcmp=KitMemcmp ${output}.partial ${output}
    DEPENDS ${objects}
    VERBATIM
    COMMENT "${FW_NAME}.o: the firmware object, its C runtime functions renamed")
  set_source_files_properties(${output} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${variable} ${output} PARENT_SCOPE)
endfunction()
