#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The fuzz smoke run of CI: builds the libFuzzer targets (fuzz preset, in build/fuzz) and runs
# every target at once for a bounded time on a copy of its seed corpus (the committed corpus does
# not grow), failing on any crash, sanitizer report, leak, hang or broken check. The fault sweeps
# and the replay of saved inputs run with the unit tests (ctest in the asan build).
#   scripts/test-fuzz.sh              30 s per target (FUZZ_SECONDS=60 for longer)
# Prints SKIP and succeeds when clang-14 or its fuzzer runtime (libclang-rt-14-dev) is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
source Fuzz/targets.sh
targets=("${MB_FUZZ_TARGETS[@]}")

if ! command -v clang++-14 >/dev/null || [ ! -f "$(clang++-14 -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  echo "SKIP: the fuzz targets need clang-14 and libclang-rt-14-dev"
  exit 0
fi

cmake --preset fuzz -B build/fuzz >/dev/null
cmake --build build/fuzz --target fuzz_all -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  # shellcheck disable=SC2046
  cp $(mb_fuzz_seeds "$target") "$work/$target/corpus/"
  extra=()
  [ -d "Fuzz/regressions/$target" ] && extra+=("Fuzz/regressions/$target")
  build/fuzz/Fuzz/fuzz_"$target" "$work/$target/corpus" "${extra[@]}" -dict="Fuzz/dict/$target.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" >"$work/$target/log" 2>&1 &
  pids+=($!)
done

failed=0
for index in "${!targets[@]}"; do
  target=${targets[$index]}
  if wait "${pids[$index]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
    echo "fuzz_$target: ${runs:-?} runs in ${seconds} s, no finding"
  else
    failed=1
    echo "fuzz_$target: FAILED"
    tail -n 60 "$work/$target/log"
    mkdir -p build/fuzz/artifacts
    cp "$work/$target/artifacts/"* build/fuzz/artifacts/ 2>/dev/null || true
    echo "the input is kept in build/fuzz/artifacts/; replay it with"
    echo "  FUZZ_TIMELINE=1 build/fuzz/Fuzz/fuzz_replay $target build/fuzz/artifacts/<file>"
  fi
done
exit "$failed"
