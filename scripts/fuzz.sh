#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs the fuzz targets for as long as asked, keeping the grown corpus between runs:
#   scripts/fuzz.sh TARGET SECONDS     one target (provisioning_boot, record_interpreter,
#                                      consent_image, engine_replies, format_checks)
#   scripts/fuzz.sh all SECONDS        every target at once
#   scripts/fuzz.sh merge TARGET       adds to Fuzz/corpus/TARGET the grown inputs that reach new edges
#   scripts/fuzz.sh coverage           line coverage of the corpora (grown ones where present)
#                                      over the driver's Provisioning and Requests
# Work directories: build/fuzz/work/TARGET/{corpus,artifacts}. A finding stops the run and
# leaves its input in the artifacts directory; replay it with
#   FUZZ_TIMELINE=1 build/fuzz/Fuzz/fuzz_replay TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."
source Fuzz/targets.sh
targets=("${MB_FUZZ_TARGETS[@]}")
usage() {
  sed -n '3,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
[ $# -ge 1 ] || usage

build() {
  cmake --preset fuzz -B build/fuzz >/dev/null
  cmake --build build/fuzz --target fuzz_all fuzz_replay -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
}

run() {  # TARGET SECONDS
  local target=$1 seconds=$2 work=build/fuzz/work/$1
  mkdir -p "$work/corpus" "$work/artifacts"
  # shellcheck disable=SC2046
  cp -n $(mb_fuzz_seeds "$target") "$work/corpus/" 2>/dev/null || true
  local extra=()
  [ -d "Fuzz/regressions/$target" ] && extra+=("Fuzz/regressions/$target")
  build/fuzz/Fuzz/fuzz_"$target" "$work/corpus" "${extra[@]}" -dict="Fuzz/dict/$target.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" 2>&1 | tee "$work/log" | { grep -E '^#[0-9]+.*(pulse|DONE)|^stat::|ERROR|SUMMARY|problem' || true; }
}

case "$1" in
  all)
    [ $# -eq 2 ] || usage
    build
    for target in "${targets[@]}"; do run "$target" "$2" >"build/fuzz/work-$target.out" 2>&1 & done
    wait
    for target in "${targets[@]}"; do echo "== fuzz_$target"; tail -n 12 "build/fuzz/work-$target.out"; done
    ;;
  merge)
    # The committed files stay; a grown input joins them only when it reaches a new edge
    # (edges alone, not hit counts, so the set stays small).
    [ $# -eq 2 ] || usage
    build
    build/fuzz/Fuzz/fuzz_"$2" -merge=1 -use_counters=0 Fuzz/corpus/"$2" build/fuzz/work/"$2"/corpus
    echo "Fuzz/corpus/$2: $(ls Fuzz/corpus/"$2" | wc -l) files"
    ;;
  coverage)
    # The harnesses built with clang's source-based coverage (no sanitizers), every corpus
    # replayed through fuzz_replay, the profiles merged and reported.
    cmake -S . -B build/fuzz-cov -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_C_COMPILER=clang-14 "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
      "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
    cmake --build build/fuzz-cov --target fuzz_replay -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
    profiles=build/fuzz-cov/profiles
    rm -rf "$profiles" && mkdir -p "$profiles"
    for target in "${targets[@]}"; do
      corpus=Fuzz/corpus/$target
      [ -d "build/fuzz/work/$target/corpus" ] && corpus=build/fuzz/work/$target/corpus
      find "$corpus" -type f -print0 |
        LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" xargs -0 -n 500 build/fuzz-cov/Fuzz/fuzz_replay "$target" >/dev/null
    done
    llvm-profdata-14 merge -o "$profiles/all.profdata" "$profiles"/*.profraw
    llvm-cov-14 report build/fuzz-cov/Fuzz/fuzz_replay -instr-profile="$profiles/all.profdata" \
      ManageabilityBootPkg/ManageabilityBootDxe/Provisioning ManageabilityBootPkg/ManageabilityBootDxe/Requests
    ;;
  *)
    [ $# -eq 2 ] || usage
    printf '%s\n' "${targets[@]}" | grep -qx "$1" || usage
    build
    run "$1" "$2"
    ;;
esac
