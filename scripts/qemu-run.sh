#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs one mbsim scenario in real firmware: builds what is missing, prints mbsim's report of the
# scenario, then boots OVMF under QEMU once per boot of the scenario with the driver image (our
# ManageabilityBootDxe-qemu.efi, or IMAGE) and the stand-ins, prints the parity verdict against
# the simulator ("parity: identical" or the differences) and the screenshots and logs it kept.
#
#   scripts/qemu-run.sh SCENARIO.json [--efi IMAGE] [--display] [--html FILE]
#
# A scenario that cannot run in firmware gets one line naming the keys that stop it, and exit
# status 2; nothing runs. --html FILE writes mbsim's page of the scenario with the firmware run
# beside the simulator's: the firmware's screenshots next to the simulator's pictures, its files
# next to the simulator's, and every parity difference.
#
# --display shows the real screen, QEMU's GTK window when there is a display to open it on and
# a VNC server on a free port of 127.0.0.1 otherwise (MB_QEMU_DISPLAY=gtk|vnc chooses), and the
# boot UI takes the keys pressed there (Enter, Escape, ...) instead of the scenario's key steps;
# each boot runs until the harness ends it. Parity is still checked, so pressing the scenario's
# keys gives "parity: identical".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage_text="usage: scripts/qemu-run.sh SCENARIO.json [--efi IMAGE] [--display] [--html FILE]"
usage() { echo "$usage_text" >&2; exit 2; }
[ "$#" -ge 1 ] || usage
case $1 in -h | --help) echo "$usage_text"; exit 0 ;; esac
given=$1
scenario=$(realpath -m "$1")
shift
image=
display=
html=
while [ "$#" -gt 0 ]; do
  case $1 in
    --efi) [ "$#" -ge 2 ] || usage; image=$(realpath -m "$2"); shift 2 ;;
    --display) display=1; shift ;;
    --html) [ "$#" -ge 2 ] || usage; html=$(realpath -m "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[ -r "$scenario" ] || { echo "error: cannot read $scenario" >&2; exit 2; }
[ -z "$image" ] || [ -r "$image" ] || { echo "error: cannot read the driver image $image" >&2; exit 2; }
[ -z "$html" ] || [ -d "$(dirname "$html")" ] || { echo "error: no folder $(dirname "$html") for the page" >&2; exit 2; }
cd "$root"
if [ -n "$display" ]; then
  display=${MB_QEMU_DISPLAY:-}
  if [ -z "$display" ]; then
    display=vnc
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && qemu-system-x86_64 -display help 2>/dev/null | grep -qx gtk; then display=gtk; fi
  fi
fi
host_build=${MB_HOST_BUILD_DIR:-build/host}
[ -f "$host_build/CMakeCache.txt" ] || cmake --preset host -B "$host_build" >/dev/null
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# A work folder of its own, so that a test run going on at the same time keeps build/qemu.
work=build/qemu-run/$(basename "$scenario" .json)
# Beside the work folder, which the firmware tests make afresh.
check=$work.check
rm -rf "$check"
mkdir -p "$check"
cmake --build "$host_build" --target mbsim-tool test_FirmwareParity -- -j"$jobs" >"$check/host-build.log" 2>&1 ||
  { cat "$check/host-build.log"; exit 1; }

# Whether the firmware can honour the scenario at all: the parity test's reading of it.
admission=$check/expected
MB_PARITY_SCENARIO=$scenario MB_PARITY_OUT=$admission "$host_build/Tests/test_FirmwareParity" \
  --gtest_filter='*RunsOnTheSimulator*' --gtest_brief=1 >"$check/admission.log" 2>&1 || true
unsupported=$(cat "$admission"/*/unsupported 2>/dev/null || true)
if [ -n "$unsupported" ]; then
  # "$.boots[0].faults: fault injection: ..." names its key; other reasons stand whole.
  keys=$(sed 's/^\(\$[^:]*\): .*/\1/' <<<"$unsupported" | awk '!seen[$0]++' | paste -sd, - | sed 's/,/, /g')
  echo "qemu-run.sh: $given cannot run in firmware because of $keys; docs/scenarios.md (\"Scenarios in real firmware\") explains them" >&2
  exit 2
fi
if ! ls "$admission"/*/boots >/dev/null 2>&1; then
  echo "error: the simulator could not prepare the scenario for the firmware ($check/admission.log):" >&2
  grep -v '^\[\|^$' "$check/admission.log" | head -20 >&2
  exit 1
fi
name=$(basename "$(ls -d "$admission"/*/)")

"$host_build/Tools/mbsim/mbsim" "$scenario" || true
echo
echo "-- the scenario in OVMF under QEMU (work folder $work)"
# The boots' results as they come; the build and simulator steps only when they fail. A scenario
# with keys the firmware cannot honour is not run there: the keys are listed with the reason.
mkdir -p "$(dirname "$work")"
set +e
MB_QEMU_DISPLAY=$display MB_QEMU_WORK=$work MB_HOST_BUILD_DIR=$host_build MB_DRIVER_IMAGE=$image MB_REQUIRE_QEMU=1 \
  scripts/test-qemu.sh "$scenario" 2>&1 | grep --line-buffered -v '^-- \|^[0-9]* passed, [0-9]* failed$' |
  tee "$work.log"
status=${PIPESTATUS[0]}
set -e
run=$work/$name
# What it kept, for a look or a bug report.
for kept in "$run"/boot*/screen.png; do [ -e "$kept" ] && echo "screenshot: $kept"; done
for kept in "$run"/boot*/serial.log "$work/simulator.log" "$work/build.log"; do [ -e "$kept" ] && echo "log: $kept"; done
find "$run" -name '*.diff' -size +0 2>/dev/null | sort | sed 's/^/difference: /'
if [ -n "$html" ]; then
  cp "$work/$name.result" "$run/result" 2>/dev/null || : >"$run/result"
  # Exit status 1 also means problems found in the run; the page is written then too.
  "$host_build/Tools/mbsim/mbsim" "$scenario" --html "$html" --firmware-run "$run" >/dev/null 2>"$work/html.log" || true
  if ! grep -q 'cannot write' "$work/html.log"; then
    echo "page: $html"
  else
    echo "error: the page was not written ($work/html.log):" >&2
    cat "$work/html.log" >&2
  fi
fi
if [ "$status" = 0 ]; then
  echo "parity: identical"
elif grep -q '^NOT IN FIRMWARE ' "$work.log"; then
  echo "parity: not checked, the scenario has keys the firmware cannot honour (above; docs/scenarios.md)"
  exit 1
else
  echo "parity: differences (artifacts in $work/)"
  exit 1
fi
