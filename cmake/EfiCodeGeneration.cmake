# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware's code generation in one place: cmake/EfiToolchain.cmake compiles every firmware
# source with it, and the consent benchmark (Bench/) compiles the driver and the kit with the
# same flags for the host's ELF target, so that it measures the code the image runs.
#
# The image is optimised for size and linked with LTO, and DEBUG() is compiled out (MDEPKG_NDEBUG,
# as in EDK II's RELEASE builds); switches compile to compare chains, which are smaller here than
# tables of 4-byte entries and leave no indirect jump. Two files are compiled apart from LTO, with
# their own flags added after the common ones: the consent image decoder, which runs over a whole
# screen of pixels, at -O2 (its loops as written and not padded to alignment: unrolled,
# vectorised or aligned they grow the image more than they gain); the C runtime's memory
# functions, which the compiler's own calls must reach as ordinary functions. Their paths are
# relative to the source folder.
set(MB_EFI_CODEGEN_FLAGS -DMDEPKG_NDEBUG -Oz -flto -ffreestanding -nostdlibinc -fno-stack-protector
    -mno-stack-arg-probe -mgeneral-regs-only -mno-red-zone -fno-asynchronous-unwind-tables -ffunction-sections
    -fdata-sections -fno-jump-tables)
set(MB_EFI_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wglobal-constructors)
set(MB_EFI_WARNING_FLAGS -Wall -Wextra -Werror)
set(MB_EFI_DECODER_SOURCE ManageabilityBootPkg/ManageabilityBootDxe/Requests/ConsentImageDecode.cpp)
set(MB_EFI_DECODER_FLAGS -O2 -fno-lto -fno-unroll-loops -fno-vectorize -falign-loops=1)
set(MB_EFI_CRT_SOURCE ManageabilityBootPkg/ManageabilityBootDxe/Platform/MemoryIntrinsics.cpp)
set(MB_EFI_CRT_FLAGS -fno-lto)
