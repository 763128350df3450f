#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The consent-image bench builds and runs: one short pass over every benchmark (a smoke run;
# no timing is judged here, scripts/bench-consent.sh measures).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset host >/dev/null
cmake --build --preset host --target bench_consent -- -j"$jobs" >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
build/host/Bench/bench_consent --benchmark_min_time=0.001 --benchmark_color=false >"$log" 2>&1 ||
  { cat "$log"; echo "FAIL: bench_consent did not run"; exit 1; }
echo "bench: bench_consent built and ran once ($(grep -c '^ratio ' "$log" || true) ratios, not judged)"
