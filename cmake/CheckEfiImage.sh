#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Usage: CheckEfiImage.sh <llvm-readobj> <image.efi> <subsystem number>
# Fails unless the image is PE32+, has the asked-for subsystem (10 EFI application, 11 EFI
# boot-service driver), carries base relocations (without them LoadImage refuses it), is linked
# at 0 and has a CodeView debug directory naming the image's symbol file (the DXE core's load
# line prints that name). A fourth argument no-debug-directory leaves that last check out (EDK
# II's CLANGPDB RELEASE builds link without one).
set -eu
readobj=$1
image=$2
subsystem=$3
debug_directory=${4:-}

fail() {
  echo "CheckEfiImage: $image: $1" >&2
  rm -f "$image"
  exit 1
}

headers=$("$readobj" --file-headers "$image") || fail "not a readable PE image"
echo "$headers" | grep -Eq '^ *Magic: 0x20B$' || fail "not PE32+"
hex=$(printf '0x%X' "$subsystem")
echo "$headers" | grep -Eq "^ *Subsystem: .*\\($hex\\)$" || fail "subsystem is not $subsystem"
relocs=$("$readobj" --coff-basereloc "$image") || fail "base relocations unreadable"
echo "$relocs" | grep -Eq 'Type: DIR64' || fail "no base relocations"
echo "$headers" | grep -Eq '^ *ImageBase: 0x0$' || fail "not linked at base 0"
# The CodeView record names the symbol file: ours <name>.pdb (file name only), EDK II's GCC
# builds <path>/<name>.dll; the DXE core prints the name either way.
name=$(basename "$image" .efi)
[ "$debug_directory" = no-debug-directory ] && exit 0
"$readobj" --coff-debug-directory "$image" | grep -q 'Type: CodeView' || fail "no CodeView debug directory"
tr '\000' '\n' <"$image" | grep -Eq "(^|/)$name\.(pdb|dll)\$" || fail "the debug directory does not name $name"
echo "$image: $(wc -c <"$image") bytes, PE32+, subsystem $subsystem, $(echo "$relocs" | grep -c 'Type: DIR64') relocations"
