#!/bin/sh
# Usage: CheckEfiImage.sh <llvm-readobj> <image.efi> <subsystem number>
# Fails unless the image is PE32+, has the asked-for subsystem (10 EFI application, 11 EFI
# boot-service driver), carries base relocations (without them LoadImage refuses it), is linked
# at 0 and has a CodeView debug directory naming its PDB by file name (the DXE core's load line
# prints that name).
set -eu
readobj=$1
image=$2
subsystem=$3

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
pdb=$(basename "$image" .efi).pdb
"$readobj" --coff-debug-directory "$image" | grep -Eq "^ *PDBFileName: $pdb\$" || fail "no debug directory naming $pdb"
echo "$image: $(wc -c <"$image") bytes, PE32+, subsystem $subsystem, $(echo "$relocs" | grep -c 'Type: DIR64') relocations"
