#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks that every C and C++ source git tracks is laid out as .clang-format says, with
# clang-format-14 (other versions lay some constructs out differently). The package's EDK II
# headers keep EDK II's layout (ManageabilityBootPkg/.clang-format turns formatting off there).
# To fix a reported file: clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
git ls-files -z -- '*.c' '*.cpp' '*.cc' '*.h' '*.hpp' |
  xargs -0 -r -n 16 -P "$jobs" clang-format-14 --dry-run --Werror
echo "format: clean"
