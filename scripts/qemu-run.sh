#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs one mbsim scenario in real firmware: builds what is missing, prints mbsim's report of the
# scenario, then boots OVMF under QEMU once per boot of the scenario with the driver image (our
# ManageabilityBootDxe-qemu.efi, or IMAGE) and the stand-ins, and prints the parity verdict
# against the simulator: "parity: identical" or the differences.
#
#   scripts/qemu-run.sh SCENARIO.json [--efi IMAGE] [--display]
#
# --display shows the real screen, QEMU's GTK window when there is a display to open it on and
# a VNC server on a free port of 127.0.0.1 otherwise (MB_QEMU_DISPLAY=gtk|vnc chooses), and the
# boot UI takes the keys pressed there (Enter, Escape, ...) instead of the scenario's key steps;
# each boot runs until the harness ends it. Parity is still checked, so pressing the scenario's
# keys gives "parity: identical".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/qemu-run.sh SCENARIO.json [--efi IMAGE] [--display]" >&2; exit 2; }
[ "$#" -ge 1 ] || usage
case $1 in -h | --help) echo "usage: scripts/qemu-run.sh SCENARIO.json [--efi IMAGE] [--display]"; exit 0 ;; esac
scenario=$(realpath -m "$1")
shift
image=
display=
while [ "$#" -gt 0 ]; do
  case $1 in
    --efi) [ "$#" -ge 2 ] || usage; image=$(realpath -m "$2"); shift 2 ;;
    --display) display=1; shift ;;
    *) usage ;;
  esac
done
[ -r "$scenario" ] || { echo "error: cannot read $scenario" >&2; exit 2; }
[ -z "$image" ] || [ -r "$image" ] || { echo "error: cannot read the driver image $image" >&2; exit 2; }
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
cmake --build "$host_build" --target mbsim-tool -- -j"$jobs" >/dev/null
"$host_build/Tools/mbsim/mbsim" "$scenario" || true
echo
# A work folder of its own, so that a test run going on at the same time keeps build/qemu.
work=build/qemu-run/$(basename "$scenario" .json)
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
if [ "$status" = 0 ]; then
  echo "parity: identical"
elif grep -q '^NOT IN FIRMWARE ' "$work.log"; then
  echo "parity: not checked, the scenario has keys the firmware cannot honour (above; docs/scenarios.md)"
  exit 1
else
  echo "parity: differences (artifacts in $work/)"
  exit 1
fi
