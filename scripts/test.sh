#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds both builds and runs every test: host unit tests under ASan+UBSan, the firmware image
# build and its checks, the scenario examples, the fuzz smoke runs and fault sweeps, and the
# firmware tests in OVMF under QEMU. CMAKE_BUILD_PARALLEL_LEVEL sets the job count of every
# build and test step (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
# The EDK II stages need an EDK II tree: without one, stop now rather than after the host stages.
(. scripts/edk2-env.sh --check) || exit 1
scripts/setup.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

echo "== host build with ASan and UBSan, unit tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -- -j"$jobs"
ctest --preset asan -j"$jobs"

echo "== firmware build (PE32+ images)"
cmake --preset efi >/dev/null
cmake --build --preset efi -- -j"$jobs"

for extra in scripts/test-*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  "$extra"
done
echo "== all tests passed"
