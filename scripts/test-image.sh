#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware image's budget and reproducibility:
# - the reference driver (build/efi/ManageabilityBootDxe.efi) is at most 30,720 bytes, and at
#   most 16,384 bytes compressed with LZMA (xz --format=lzma -9), as a firmware volume would hold it;
# - two builds of the driver images from scratch, one in this folder and one in a copy of the
#   sources at another path, give the same bytes, images and program databases (the link writes
#   no timestamp, and no path of either folder reaches the objects or the PDB).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
max_bytes=30720
max_lzma_bytes=16384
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

# The second build in a copy of the sources elsewhere (the files git tracks, and new ones it does
# not ignore, as they stand in the working tree), each in the same build folder below its sources.
scratch=build/efi-reproduce
elsewhere=$(mktemp -d "${TMPDIR:-/tmp}/mb-reproduce.XXXXXX")
trap 'rm -rf "$elsewhere"' EXIT
copy=$elsewhere/another/checkout
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy"
for tree in . "$copy"; do
  rm -rf "${tree:?}/$scratch"
  (cd "$tree" && cmake --preset efi -B "$scratch" >/dev/null &&
    cmake --build "$scratch" --target "${images[@]}" -- -j"$jobs" >/dev/null)
done
for image in "${images[@]}"; do
  for file in "$image.efi" "$image.pdb"; do
    if cmp -s "$scratch/$file" "$copy/$scratch/$file"; then
      echo "$file: byte-identical from two folders ($PWD and $copy)"
    else
      echo "FAIL: $file differs between builds from two folders ($scratch, $copy/$scratch)" >&2
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && rm -rf "$scratch"
exit "$failed"
