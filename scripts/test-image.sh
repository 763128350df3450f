#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware image's budget and reproducibility:
# - the reference driver (build/efi/ManageabilityBootDxe.efi) is at most 32,768 bytes, and at
#   most 16.5 KiB compressed with LZMA (xz --format=lzma -9), as a firmware volume would hold it;
# - two builds of the driver images from scratch give the same bytes (the link writes no
#   timestamp).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
max_bytes=32768
max_lzma_bytes=16896
efi_build=${MB_EFI_BUILD_DIR:-build/efi}
images=(ManageabilityBootDxe ManageabilityBootDxe-qemu)

cmake --preset efi -B "$efi_build" >/dev/null
cmake --build "$efi_build" --target "${images[@]}" -- -j"$jobs" >/dev/null
reference=$efi_build/ManageabilityBootDxe.efi
bytes=$(wc -c <"$reference")
lzma_bytes=$(xz --format=lzma -9 -c "$reference" | wc -c)
echo "$reference: $bytes bytes (limit $max_bytes), $lzma_bytes bytes with LZMA (limit $max_lzma_bytes)"
failed=0
[ "$bytes" -le "$max_bytes" ] || { echo "FAIL: the reference driver is larger than $max_bytes bytes" >&2; failed=1; }
[ "$lzma_bytes" -le "$max_lzma_bytes" ] ||
  { echo "FAIL: the reference driver is larger than $max_lzma_bytes bytes compressed" >&2; failed=1; }

# Both builds in the same folder: a debug directory names the program database, whose contents
# hold the objects' paths.
scratch=build/efi-reproduce
for build in first second; do
  rm -rf "$scratch"
  cmake --preset efi -B "$scratch" >/dev/null
  cmake --build "$scratch" --target "${images[@]}" -- -j"$jobs" >/dev/null
  mkdir -p "build/efi-reproduce-$build"
  for image in "${images[@]}"; do cp "$scratch/$image.efi" "build/efi-reproduce-$build/"; done
done
for image in "${images[@]}"; do
  if cmp -s "build/efi-reproduce-first/$image.efi" "build/efi-reproduce-second/$image.efi"; then
    echo "$image.efi: byte-identical in two builds from scratch"
  else
    echo "FAIL: $image.efi differs between two builds from scratch (build/efi-reproduce-first, -second)" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && rm -rf "$scratch" build/efi-reproduce-first build/efi-reproduce-second
exit "$failed"
