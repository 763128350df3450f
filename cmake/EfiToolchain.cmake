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
# clears the per-configuration flags). The driver is optimised for size; EfiBuild.cmake raises
# the consent image decoder, which runs over a whole screen of pixels, to -O2.
set(MB_EFI_COMMON_FLAGS
    "-target x86_64-unknown-windows -Os -ffreestanding -nostdlibinc -fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only -mno-red-zone \
-fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections -Wall -Wextra -Werror")
set(CMAKE_CXX_FLAGS_INIT
    "-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wglobal-constructors ${MB_EFI_COMMON_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${MB_EFI_COMMON_FLAGS}")

# Header dependencies: the Generic platform sets no depfile flags, so without these an edited
# header would rebuild nothing.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_C_DEPFILE_FORMAT gcc)
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
set(CMAKE_C_DEPENDS_USE_COMPILER TRUE)
set(CMAKE_CXX_DEPENDS_USE_COMPILER TRUE)
