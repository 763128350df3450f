#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the Debian packages the builds and tests need, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang-14 lld-14 llvm-14 libclang-rt-14-dev
          libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev libpng-dev
          ovmf qemu-system-x86 mtools dosfstools xz-utils)
# The format check and the static analysis (scripts/test-format.sh, scripts/test-tidy.sh).
packages+=(clang-format-14 clang-tidy-14)
# EDK II's BaseTools and build (scripts/edk2-env.sh).
packages+=(make python3 nasm acpica-tools uuid-dev)
# ClusterFuzzLite's seed corpus zips, and the Debian package's library dependencies (cpack),
# man pages (help2man) and checks (lintian).
packages+=(zip unzip dpkg-dev help2man lintian)
# Peak memory of the tools (scripts/test-tools.sh, scripts/test-html.sh), and the browser test of
# mbsim --html (scripts/test-html.sh).
packages+=(time chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
elif command -v sudo >/dev/null; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "error: missing packages and no root: ${missing[*]}" >&2
  exit 1
fi
