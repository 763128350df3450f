#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the host tools (mbsim and provtool, in build/host) and runs the scenario runner: on its
# built-in default scenario (a provisioning USB stick with a two-record setup.bin, over two
# boots), or with the arguments given, which go to mbsim as they are. Paths in the arguments are
# taken from the folder main.sh is called from. Progress goes to standard error, so standard
# output is mbsim's alone. CMAKE_BUILD_PARALLEL_LEVEL sets the job count (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(
  cd "$root"
  scripts/setup.sh >&2
  echo "main.sh: configuring the host build (build/host)" >&2
  cmake --preset host >/dev/null
  echo "main.sh: building mbsim and provtool with $jobs jobs" >&2
  cmake --build --preset host --target mbsim-tool provtool -- -j"$jobs" >&2
  echo "main.sh: built build/host/Tools/mbsim/mbsim and build/host/Tools/provtool/provtool" >&2
)
exec "$root/build/host/Tools/mbsim/mbsim" "$@"
