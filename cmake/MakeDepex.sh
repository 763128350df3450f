#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Usage: MakeDepex.sh <out.depex> <file> <GuidCName>...
# Writes the DXE dependency expression "every named protocol is installed" (PI: PUSH <GUID> for
# each, AND between them, END) for a binary INF's [Binaries] DXE_DEPEX entry. Each GUID is read
# from <file>, where it stands as `<GuidCName> = {0x..., 0x..., 0x..., {0x.., ...}}` (a C++
# header or a DEC), so the bytes always follow the GUIDs the driver is built with.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 <out.depex> <file> <GuidCName>..." >&2; exit 2; }
out=$1 file=$2
shift 2

DEPEX_PUSH=02
DEPEX_AND=03
DEPEX_END=08

# The GUID's 16 bytes in memory order (Data1..3 little-endian, Data4 as written), as hex pairs.
guid_bytes() {  # <CName>
  local numbers
  numbers=$(tr '\n' ' ' <"$file" | grep -Eo "\\b$1[[:space:]]*=[[:space:]]*\\{[^{}]*\\{[^{}]*\\}[[:space:]]*\\}" | head -1 |
    grep -Eio '0x[0-9a-f]+' | tr '\n' ' ') || true
  read -r -a parts <<<"$numbers"
  if [ "${#parts[@]}" -ne 11 ]; then
    echo "MakeDepex: no GUID $1 in $file" >&2
    return 1
  fi
  local widths=(8 4 4 2 2 2 2 2 2 2 2) index value hex
  for index in "${!parts[@]}"; do
    value=$((parts[index]))
    hex=$(printf "%0${widths[index]}X" "$value")
    [ "${#hex}" -eq "${widths[index]}" ] || { echo "MakeDepex: $1 field $((index + 1)) too wide" >&2; return 1; }
    if [ "${widths[index]}" -gt 2 ]; then  # little-endian: the last pair first
      while [ -n "$hex" ]; do printf '%s ' "${hex: -2}"; hex=${hex:0:-2}; done
    else
      printf '%s ' "$hex"
    fi
  done
}

codes=()
for name in "$@"; do
  bytes=$(guid_bytes "$name")
  read -r -a guid <<<"$bytes"
  codes+=("$DEPEX_PUSH" "${guid[@]}")
done
for ((i = 1; i < $#; i++)); do codes+=("$DEPEX_AND"); done
codes+=("$DEPEX_END")

tmp=$out.tmp
: >"$tmp"
for code in "${codes[@]}"; do printf "\\x$code" >>"$tmp"; done
mv "$tmp" "$out"
