#!/bin/bash -eu
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds every fuzz target with the OSS-Fuzz build contract ($CC, $CXX, $CFLAGS, $CXXFLAGS,
# $LIB_FUZZING_ENGINE; the sanitizers come with the flags) and puts into $OUT each target, its
# seed corpus (fuzz_<target>_seed_corpus.zip) and its dictionary (fuzz_<target>.dict).
# The sources are $SRC/manageabilitybootdxe; the build folder is $WORK/manageabilitybootdxe.
src=$SRC/manageabilitybootdxe
build=${WORK:-$SRC/work}/manageabilitybootdxe
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DMB_FUZZ=ON -DMB_FUZZ_OWN_SANITIZERS=OFF -DMB_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" >/dev/null
cmake --build "$build" --target fuzz_all -- -j"$jobs"
cd "$src"
source Fuzz/targets.sh
for target in "${MB_FUZZ_TARGETS[@]}"; do
  cp "$build/Fuzz/fuzz_$target" "$OUT/"
  rm -f "$OUT/fuzz_${target}_seed_corpus.zip"
  # shellcheck disable=SC2046
  zip -q -j "$OUT/fuzz_${target}_seed_corpus.zip" $(mb_fuzz_seeds "$target")
  cp "Fuzz/dict/$target.dict" "$OUT/fuzz_$target.dict"
done
