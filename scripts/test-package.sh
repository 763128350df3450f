#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installing and packaging, from the release build of the package preset: cmake --install into
# a prefix, the Debian package made by cpack -G DEB unpacked into a scratch root (dpkg -x), the
# same files in both; the packaged tools stripped, optimised and free of sanitizers; lintian
# finds no error; every option of each tool's help in its man page; and every packaged example
# run from the scratch root as shipped, which nothing writes into (mbsim --write-back refuses).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "package: building the tools (build/package, a release build)"
cmake --preset package >/dev/null
cmake --build --preset package --target mbsim-tool provtool man-pages debian-changelog -- -j"$jobs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install build/package --prefix "$work/prefix" >/dev/null
(cd build/package && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/deb/*.deb)
dpkg -x "$deb" "$work/root"

(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
(cd "$work/root/usr" && find . -type f | sort) >"$work/packaged"
diff -u "$work/installed" "$work/packaged" || fail "cmake --install and the .deb differ"
docs=share/doc/manageabilitybootdxe
for file in bin/mbsim bin/provtool share/man/man1/provtool.1.gz share/man/man1/mbsim.1.gz $docs/copyright \
            $docs/changelog.gz $docs/examples/files/consent_1024x768_rle4.bmp; do
  [ -f "$work/root/usr/$file" ] || fail "the package has no $file"
done
if [ -f build/efi/ManageabilityBootDxe.efi ]; then
  [ -f "$work/root/usr/share/manageabilitybootdxe/efi/ManageabilityBootDxe.efi" ] ||
    fail "the package has no ManageabilityBootDxe.efi"
fi

# ---- Lean tools: stripped, no sanitizer runtime ----
bin=$work/root/usr/bin
for tool in mbsim provtool; do
  sections=$(readelf -S "$bin/$tool")
  grep -qE '\.symtab|\.debug_' <<<"$sections" && fail "$tool is not stripped"
  readelf -d "$bin/$tool" | grep -qE 'lib(a|ub|t)san' && fail "$tool links a sanitizer runtime"
done
echo "package: mbsim $(stat -c %s "$bin/mbsim") bytes, provtool $(stat -c %s "$bin/provtool") bytes, stripped"

# ---- lintian: no error; its warnings are listed ----
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  grep -E '^(E|W): ' "$work/lintian.txt" | sed 's/^/package: lintian: /' || true
  grep -q '^E: ' "$work/lintian.txt" && fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi

# ---- Man pages: every option of the help is in the page ----
for help in "mbsim --help" "provtool --help-all"; do
  tool=${help%% *}
  page=$(zcat "$work/root/usr/share/man/man1/$tool.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\,//g; s/\\\///g')
  for option in $("$bin"/$help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    grep -qF -- "$option" <<<"$page" || fail "$tool(1) does not document $option"
  done
done

# ---- The packaged examples run as shipped, from the scratch root, which stays as it was ----
examples=$work/root/usr/$docs/examples
(cd "$work/root" && find . -type f -exec md5sum {} + | sort) >"$work/before"
version=$("$bin/provtool" --version | sed 's/^provtool //')
[ "$("$bin/mbsim" --version)" = "mbsim $version" ] || fail "the tools print different versions"
mkdir "$work/run" && cd "$work/run"
for example in "$examples"/*.json "$examples"/simulator/*.json; do
  status=0
  "$bin/mbsim" "$example" --json --images pictures >run.jsonl 2>run.err || status=$?
  [ "$status" -eq 0 ] || fail "the packaged $(basename "$example") exited $status: $(head -3 run.err)"
done
status=0
"$bin/mbsim" "$examples/usb-image-file.json" --write-back >/dev/null 2>run.err || status=$?
{ [ "$status" -eq 1 ] && grep -q "is part of the installed package" run.err; } ||
  fail "mbsim --write-back on a packaged example exited $status: $(cat run.err)"
SETUP_CREDENTIAL=Engine-Admin1 SETUP_NEW_CREDENTIAL=Engine-Admin2 \
  "$bin/provtool" create "$examples/provtool/every-entry.json" -o setup.bin 2>run.err || fail "provtool create: $(cat run.err)"
"$bin/provtool" check setup.bin >/dev/null || fail "the packaged every-entry.json would not be applied"
cd - >/dev/null
(cd "$work/root" && find . -type f -exec md5sum {} + | sort) >"$work/after"
diff -u "$work/before" "$work/after" >/dev/null || fail "running the examples changed the installed tree"

[ "$failures" -eq 0 ] || { echo "package: $failures failures"; exit 1; }
echo "package: $(basename "$deb") ($(wc -l <"$work/packaged") files) installs into a scratch root; lintian finds no error;" \
  "its examples run there as shipped (version $version)"
