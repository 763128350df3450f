#!/usr/bin/env bash
# The firmware image's budget and reproducibility:
# - the reference driver (build/efi/ManageabilityBootDxe.efi) is at most 32,768 bytes, and at
#   most 16.5 KiB compressed with LZMA (xz --format=lzma -9), as a firmware volume would hold it;
# - a second build of the driver images from scratch, in another folder, gives the same bytes
#   as build/efi (the link writes no timestamp).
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

second=build/efi-reproduce
rm -rf "$second"
cmake --preset efi -B "$second" >/dev/null
cmake --build "$second" --target "${images[@]}" -- -j"$jobs" >/dev/null
for image in "${images[@]}"; do
  if cmp -s "$efi_build/$image.efi" "$second/$image.efi"; then
    echo "$image.efi: byte-identical in a second build from scratch"
  else
    echo "FAIL: $image.efi differs between $efi_build and a second build from scratch ($second)" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && rm -rf "$second"
exit "$failed"
