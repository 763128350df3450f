// SPDX-License-Identifier: BSD-2-Clause-Patent
// The project's version as a string in the image, so that a file found on a board or in a
// firmware volume tells which release it is (`strings ManageabilityBootDxe.efi`).
#ifndef MB_VERSION
#error "MB_VERSION is set by the build (the project version in CMakeLists.txt)"
#endif

extern "C" __attribute__((used)) const char gManageabilityBootDxeVersion[] = "ManageabilityBootDxe " MB_VERSION;
