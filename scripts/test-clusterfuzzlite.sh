#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs .clusterfuzzlite/build.sh as ClusterFuzzLite would (libFuzzer with ASan: the OSS-Fuzz
# variables set as its base image sets them, the sources in $SRC/manageabilitybootdxe), checks
# that $OUT holds every target, its seed corpus zip and its dictionary, and runs each target from
# $OUT for a few seconds on its unpacked seeds. $SRC and $WORK are kept in build/cflite.
# Prints SKIP and succeeds when clang-14 or its fuzzer runtime (libclang-rt-14-dev) is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++-14 >/dev/null || [ ! -f "$(clang++-14 -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  echo "SKIP: ClusterFuzzLite's build needs clang-14 and libclang-rt-14-dev"
  exit 0
fi
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# $SRC and $WORK stay in build/cflite, so that a rerun builds only what changed.
mkdir -p "$work/out" build/cflite/src build/cflite/work
ln -sfn "$root" build/cflite/src/manageabilitybootdxe
flags="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
echo "clusterfuzzlite: build.sh with the OSS-Fuzz variables (libFuzzer, ASan)"
env CC=clang-14 CXX=clang++-14 CFLAGS="$flags" CXXFLAGS="$flags" LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
  SRC="$root/build/cflite/src" OUT="$work/out" WORK="$root/build/cflite/work" .clusterfuzzlite/build.sh >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; exit 1; }
source Fuzz/targets.sh
failed=0
for target in "${MB_FUZZ_TARGETS[@]}"; do
  for file in "fuzz_$target" "fuzz_${target}_seed_corpus.zip" "fuzz_$target.dict"; do
    [ -s "$work/out/$file" ] || { echo "FAIL: \$OUT has no $file"; failed=1; }
  done
  mkdir -p "$work/run/$target"
  unzip -q -o "$work/out/fuzz_${target}_seed_corpus.zip" -d "$work/run/$target"
  if ! (cd "$work/out" && ./"fuzz_$target" -dict="fuzz_$target.dict" -max_total_time=3 -timeout=10 \
        -artifact_prefix="$work/run/" "$work/run/$target" >"$work/run/$target.log" 2>&1); then
    echo "FAIL: fuzz_$target from \$OUT"; tail -n 30 "$work/run/$target.log"; failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "clusterfuzzlite: ${#MB_FUZZ_TARGETS[@]} targets with their seed corpora and dictionaries in \$OUT, each ran 3 s"
exit "$failed"
