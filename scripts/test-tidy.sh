#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Static analysis: clang-tidy-14 with the checks of .clang-tidy over the driver's and the kit's
# sources as the host build compiles them (build/asan/compile_commands.json, made by test.sh's
# host build; this script configures it when missing). Only the driver's and the kit's own
# headers are reported (HeaderFilterRegex), in parallel over CMAKE_BUILD_PARALLEL_LEVEL jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ -f build/asan/compile_commands.json ] || cmake --preset asan >/dev/null
# The kit's GUID source is generated into the build folder, so the pattern leaves it out; the
# kit's C runtime and x64 port are compiled by the firmware build only.
pattern="^$(pwd)/(ManageabilityBootPkg/ManageabilityBootDxe|ManageabilityBootPkg/Library|Kit)/"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! run-clang-tidy-14 -p build/asan -j "$jobs" -quiet "$pattern" >"$out" 2>&1; then
  # Each finding once (a header's finding is reported for every source that includes it).
  sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '(error|warning):' | sort -u >&2
  echo "error: clang-tidy reports findings in the driver or the kit (above)" >&2
  exit 1
fi
echo "clang-tidy: clean over the driver and the kit"
