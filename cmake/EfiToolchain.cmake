# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware build: x86-64 PE32+ images for UEFI, compiled freestanding by clang-14 for the
# Windows x64 ABI (the UEFI calling convention) and linked by lld-link-14 (see EfiBuild.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
# There is no C library to link test programs against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(MB_LLD_LINK lld-link-14 REQUIRED)
find_program(MB_LLVM_READOBJ llvm-readobj-14 REQUIRED)

# Every firmware source file gets exactly these flags (the build type adds nothing: EfiBuild.cmake
# clears the per-configuration flags); EfiBuild.cmake adds the per-file flags of the decoder and
# the C runtime. The flags themselves are in EfiCodeGeneration.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/EfiCodeGeneration.cmake)
list(JOIN MB_EFI_CODEGEN_FLAGS " " mb_codegen)
list(JOIN MB_EFI_CXX_FLAGS " " mb_cxx)
list(JOIN MB_EFI_WARNING_FLAGS " " mb_warnings)
set(CMAKE_CXX_FLAGS_INIT "-target x86_64-unknown-windows ${mb_cxx} ${mb_codegen} ${mb_warnings}")
set(CMAKE_C_FLAGS_INIT "-target x86_64-unknown-windows ${mb_codegen} ${mb_warnings}")

# Header dependencies: the Generic platform sets no depfile flags, so without these an edited
# header would rebuild nothing.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_C_DEPFILE_FORMAT gcc)
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
set(CMAKE_C_DEPENDS_USE_COMPILER TRUE)
set(CMAKE_CXX_DEPENDS_USE_COMPILER TRUE)
