#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Usage: scripts/bench-consent.sh [RUNS]
# Builds bench_consent (host preset) and runs it RUNS times (default 7), pinned to one core with
# taskset (MB_BENCH_CPU, default the last one), then prints for each picture, stage and way of
# measuring (warm, interleaved, lone, flushed: see Bench/BenchConsent.cpp) the median and the
# range of its ratio to a glibc memset of the pixel buffer over the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
cpu=${MB_BENCH_CPU:-$(($(nproc) - 1))}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
command -v taskset >/dev/null || { echo "error: taskset not found (Debian package util-linux)" >&2; exit 1; }

cmake --preset host >/dev/null
cmake --build --preset host --target bench_consent -- -j"$jobs" >/dev/null
bench=build/host/Bench/bench_consent

ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
for run in $(seq 1 "$runs"); do
  echo "run $run of $runs on cpu $cpu" >&2
  taskset -c "$cpu" "$bench" --benchmark_color=false | grep '^ratio ' >>"$ratios"
done
echo "ratio to memset over $runs runs on cpu $cpu: median [min .. max]"
awk '{ key = $2 " " $3 " " $4; values[key] = values[key] " " $5; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
  END {
    for (i = 1; i <= n; i++) {
      count = split(substr(values[order[i]], 2), v, " ")
      for (a = 1; a <= count; a++) for (b = a + 1; b <= count; b++) if (v[b] < v[a]) { t = v[a]; v[a] = v[b]; v[b] = t }
      median = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
      split(order[i], name, " ")
      printf "%-10s %-12s %-12s %6.2f  [%.2f .. %.2f]\n", name[1], name[2], name[3], median, v[1], v[count]
    }
  }' "$ratios"
