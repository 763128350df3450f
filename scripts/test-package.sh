#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installing and packaging: cmake --install into a prefix, the Debian package made by
# cpack -G DEB unpacked into a scratch root (dpkg -x), the same files in both, and the packaged
# tools run from the scratch root: --version of both, and a scenario of the packaged examples.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "package: building the tools (build/host)"
cmake --preset host >/dev/null
cmake --build --preset host --target mbsim-tool provtool -- -j"$jobs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install build/host --prefix "$work/prefix" >/dev/null
(cd build/host && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/deb/*.deb)
dpkg -x "$deb" "$work/root"

(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
(cd "$work/root/usr" && find . -type f | sort) >"$work/packaged"
diff -u "$work/installed" "$work/packaged" || { echo "FAIL: cmake --install and the .deb differ"; exit 1; }
for file in bin/mbsim bin/provtool share/man/man1/provtool.1 share/doc/manageabilitybootdxe/LICENSE; do
  [ -f "$work/root/usr/$file" ] || { echo "FAIL: the package has no $file"; exit 1; }
done
if [ -f build/efi/ManageabilityBootDxe.efi ]; then
  [ -f "$work/root/usr/share/manageabilitybootdxe/efi/ManageabilityBootDxe.efi" ] ||
    { echo "FAIL: the package has no ManageabilityBootDxe.efi"; exit 1; }
fi

bin=$work/root/usr/bin
version=$("$bin/provtool" --version | sed 's/^provtool //')
[ "$("$bin/mbsim" --version)" = "mbsim $version" ] || { echo "FAIL: the tools print different versions"; exit 1; }
"$bin/mbsim" "$work/root/usr/share/doc/manageabilitybootdxe/examples/network-status.json" >"$work/run.txt" ||
  { echo "FAIL: the packaged mbsim did not run a packaged scenario"; cat "$work/run.txt"; exit 1; }
echo "package: $(basename "$deb") ($(wc -l <"$work/packaged") files) installs into a scratch root; its tools run (version $version)"
