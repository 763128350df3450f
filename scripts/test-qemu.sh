#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware tests: the real ManageabilityBootDxe-qemu.efi in OVMF under QEMU (TCG), every
# boot of every JSON scenario of Firmware/Scenarios and examples/ and of mbsim's built-in one,
# against real FAT images: an ESP (AHCI disk) with the harness, the stand-in driver, the driver
# and what the host made of the scenario for that boot; every volume of the scenario with its
# files (USB sticks on an xHCI controller, internal virtio disks). Every boot is compared with
# the same scenario on the host simulator (test_FirmwareParity writes what it gave): the event
# lines in order, the post codes, the console texts (from the serial log), every file of every
# volume after QEMU exits, the engine registers, every write to the trace window, whether the
# boot actions waited, and the screen where a picture is drawn. A scenario with keys the
# firmware cannot honour is listed with them (docs/scenarios.md explains each).
#
#   scripts/test-qemu.sh [SCENARIO.json...]    (no argument: all of them)
#
# Without QEMU, OVMF, mtools or dosfstools the tests are skipped with the reason; the skip fails
# only when MB_REQUIRE_QEMU=1. Artifacts (serial logs, the consent screenshot as PNG) stay in
# build/qemu/<scenario>/ (MB_QEMU_WORK names another folder, so that runs do not clash).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)

skip() {
  echo "SKIP: firmware tests in QEMU: $1"
  if [ "${MB_REQUIRE_QEMU:-0}" = 1 ]; then
    echo "error: MB_REQUIRE_QEMU=1 and the firmware tests cannot run" >&2
    exit 1
  fi
  exit 0
}

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 not found (Debian package qemu-system-x86)"
ovmf_code=${MB_OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${MB_OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
[ -r "$ovmf_code" ] && [ -r "$ovmf_vars" ] || skip "OVMF firmware not found at $ovmf_code (Debian package ovmf)"
for tool in mkfs.fat:dosfstools mcopy:mtools mmd:mtools; do
  command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} not found (Debian package ${tool##*:})"
done

jobs=${MB_QEMU_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
[ "$jobs" -gt 4 ] && jobs=4
export MTOOLS_SKIP_CHECK=1
# shellcheck source=lib/firmware-checks.sh
. "$root/scripts/lib/firmware-checks.sh"

work=${MB_QEMU_WORK:-build/qemu}
[[ $work = /* ]] || work=$root/$work
rm -rf "$work"
mkdir -p "$work"
build_log=$work/build.log
# MB_QEMU_DISPLAY: gtk or vnc shows the screen, and the boot UI takes real key presses (one
# QEMU at a time, no time-out unless MB_QEMU_TIMEOUT says one).
display=${MB_QEMU_DISPLAY:-}
display_args=(-display none)
qemu_timeout=${MB_QEMU_TIMEOUT:-120}
case $display in
  "") ;;
  gtk) display_args=(-display gtk); jobs=1; qemu_timeout=${MB_QEMU_TIMEOUT:-0} ;;
  vnc) display_args=(-display none -vnc 127.0.0.1:0,to=99); jobs=1; qemu_timeout=${MB_QEMU_TIMEOUT:-0} ;;
  *) echo "error: MB_QEMU_DISPLAY is gtk or vnc, not $display" >&2; exit 2 ;;
esac
exec 3>&1
echo "-- building the firmware images and the parity test"
build_for_firmware_tests "$build_log" "$jobs"
# The driver image under test: our build, or any image given in MB_DRIVER_IMAGE.
driver_image=${MB_DRIVER_IMAGE:-$efi_build/ManageabilityBootDxe-qemu.efi}

tests_started=$(date +%s)
echo "-- the scenarios on the host simulator"
if [ "$#" -eq 0 ]; then
  MB_PARITY_OUT=$work/expected "$host_build/Tests/test_FirmwareParity" --gtest_brief=1 >"$work/simulator.log" 2>&1 ||
    { cat "$work/simulator.log"; exit 1; }
else
  for file in "$@"; do
    MB_PARITY_SCENARIO=$(realpath "$file") MB_PARITY_OUT=$work/expected "$host_build/Tests/test_FirmwareParity" \
      --gtest_filter='*RunsOnTheSimulator*' --gtest_brief=1 >>"$work/simulator.log" 2>&1 || { cat "$work/simulator.log"; exit 1; }
  done
fi

# ---- One scenario: disks, boots, checks ----------------------------------------------------
# At every turn of run_qemu's wait loop: with a VNC display its port is shown once QEMU says it;
# with MB_QEMU_PRESS_KEYS (the display smoke test) the scenario's keys are pressed on the
# emulated keyboard through QMP, each once the boot UI waits for a key and has taken the one
# before. Runs inside run_boot (label, boot, run, asked, shown, pressed, keys) and run_qemu (qmp).
qemu_watch() {
  if [ "$display" = vnc ] && [ "$shown" = 0 ]; then
    if [ "$asked" = 0 ]; then
      echo '{"execute": "query-vnc"}' >&"$qmp"
      asked=1
    fi
    local port
    port=$(grep -ao '"service": "[0-9]*"' "$run/qmp.log" | head -1 | grep -o '[0-9]*' || true)
    if [ -n "$port" ]; then
      echo "$label boot $boot: the screen is on VNC at 127.0.0.1:$port (for example: vncviewer 127.0.0.1::$port)" >&3
      shown=1
    fi
  fi
  if [ "$pressed" -lt "${#keys[@]}" ] && [ -f "$run/serial.log" ]; then
    local reads
    reads=$(tr -d '\r' <"$run/serial.log" | grep -a '^@MB UI ReadKey() -> ' || true)
    if [ "$(grep -vc 'no key$' <<<"$reads")" = "$pressed" ] && [ "$(tail -1 <<<"$reads")" = "@MB UI ReadKey() -> no key" ]; then
      local code=ret
      [ "${keys[$pressed]}" = Escape ] && code=esc
      echo "{\"execute\": \"send-key\", \"arguments\": {\"keys\": [{\"type\": \"qcode\", \"data\": \"$code\"}]}}" >&"$qmp"
      echo "$label boot $boot: pressed ${keys[$pressed]}" >&3
      pressed=$((pressed + 1))
    fi
  fi
}

run_boot() {  # <run> <scenario> <boot>
  local label=$1 name=$2 boot=$3 dir=$work/$1 exp=$work/expected/$2
  local run=$dir/boot$boot
  mkdir -p "$run"
  mcopy -o -i "$dir/esp.img" "$exp/boot$boot/esp/"* ::/
  if [ -n "$display" ]; then
    # Real key presses: the stand-in boot UI reads the console instead of the key steps.
    { cat "$exp/boot$boot/esp/scenario.txt"; echo "keys console"; } >"$run/scenario.txt"
    mcopy -o -i "$dir/esp.img" "$run/scenario.txt" ::/scenario.txt
  fi
  boot_disks "$dir" "$exp" "$boot"
  local args
  machine_args "$ovmf_code" "$dir" "$run"
  local asked=0 shown=0 pressed=0 keys=()
  [ -n "${MB_QEMU_PRESS_KEYS:-}" ] && mapfile -t keys < <(sed -n 's/^UI ReadKey() -> \(Enter\|Escape\)$/\1/p' "$exp/boot$boot.events")
  run_qemu "$run" "$qemu_timeout" "$qemu" "${args[@]}"
  local problems=()
  [ "$qemu_status" = 33 ] || problems+=("QEMU exit status $qemu_status (33: harness passed, 35: harness failed, 124: time-out)")
  compare_boot "$run" "$dir" "$exp" "$boot"
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "PASS $label boot $boot"
  else
    echo "FAIL $label boot $boot"
    printf '     %s\n' "${problems[@]}"
    grep -a '^FAIL' "$run/log.txt" | sed 's/^/     harness: /' || true
    return 1
  fi
}

run_scenario() {  # <scenario> [<run> <driver image>]
  local name=$1 label=${2:-$1} image=${3:-$driver_image}
  local dir=$work/$label exp=$work/expected/$1
  mkdir -p "$dir"
  cp "$ovmf_vars" "$dir/vars.fd"
  rm -f "$dir/engine.mem" "$dir/trace.mem"
  fat_image "$dir/esp.img" ESP 8192
  mmd -i "$dir/esp.img" ::/EFI ::/EFI/BOOT
  mcopy -i "$dir/esp.img" "$efi_build/FirmwareHarness.efi" ::/EFI/BOOT/BOOTX64.EFI
  mcopy -i "$dir/esp.img" "$efi_build/StandIns.efi" ::/
  mcopy -i "$dir/esp.img" "$image" ::/ManageabilityBootDxe-qemu.efi
  local boots boot failed=0
  boots=$(cat "$exp/boots")
  for boot in $(seq 1 "$boots"); do
    run_boot "$label" "$name" "$boot" || failed=1
  done
  return $failed
}

# ---- Known-bad images: the trace comparison must catch a malformed message -----------------
# Copies of our image with one byte of every trace message wrong, run on a traced scenario: each
# passes only when the trace-window writes are what the comparison finds different, and nothing
# else.
malformed_image() {  # <copy> <bytes to find, grep -P escapes> <offset of the byte in them> <new byte, printf escape>
  local at
  at=$(LC_ALL=C grep -obUaP "$2" "$driver_image" | cut -d: -f1)
  if [ -z "$at" ] || [ "$(wc -w <<<"$at")" != 1 ]; then
    echo "the bytes to patch are not in $driver_image exactly once: $2"
    return 1
  fi
  cp "$driver_image" "$1"
  printf "$4" | dd of="$1" bs=1 seek=$((at + $3)) conv=notrunc status=none
}

malformed_run() {  # <run> <what is wrong> <malformed_image arguments...>
  local label=$1 what=$2
  shift 2
  mkdir -p "$work/$label"
  malformed_image "$work/$label/ManageabilityBootDxe-qemu.efi" "$@" || { echo "FAIL $label: no malformed image"; return; }
  run_scenario "$malformed_scenario" "$label" "$work/$label/ManageabilityBootDxe-qemu.efi" >"$work/$label/runs" 2>&1 || true
  if grep -q '^FAIL' "$work/$label/runs" && ! grep -q '^PASS' "$work/$label/runs" &&
    ! grep '^     ' "$work/$label/runs" | grep -vq 'trace window writes differ\|^     harness:'; then
    echo "PASS $label: $what, and the trace comparison alone reports it ($work/$label/boot1/trace.diff)"
  else
    echo "FAIL $label: $what, and the comparison did not report it as a trace difference alone:"
    sed 's/^/     /' "$work/$label/runs"
  fi
}

malformed_runs=()
malformed_scenario=remote-connected
if [ "$#" -eq 0 ] && [ -z "${MB_DRIVER_IMAGE:-}" ] && [ -z "$display" ] && [ -d "$work/expected/$malformed_scenario" ]; then
  malformed_runs=(malformed-header)
fi
malformed() {  # <run>
  case $1 in
    # The message header's type field 2 (string) made 3, in the immediate the header is built from.
    malformed-header) malformed_run "$1" "every message header of type 3, not 2" '\x42\x02\x00\x01' 0 '\103' ;;
  esac
}

echo "-- the scenarios in OVMF under QEMU ($jobs at a time)"
scenarios=()
for dir in "$work"/expected/*/; do
  name=$(basename "$dir")
  if [ -f "$dir/unsupported" ]; then
    echo "NOT IN FIRMWARE $name (docs/scenarios.md):"
    sed 's/^/     /' "$dir/unsupported"
    continue
  fi
  scenarios+=("$name")
done
# The display smoke test: qemu-run.sh --display on VNC (a free port), the scenario's keys pressed
# on the emulated keyboard through QMP, in a work folder of its own.
display_smoke=
if [ "$#" -eq 0 ] && [ -z "${MB_DRIVER_IMAGE:-}" ] && [ -z "$display" ]; then
  display_smoke=$work/display-smoke.result
  MB_QEMU_DISPLAY=vnc MB_QEMU_PRESS_KEYS=1 MB_QEMU_TIMEOUT=120 MB_HOST_BUILD_DIR=$host_build MB_EFI_BUILD_DIR=$efi_build \
    scripts/qemu-run.sh examples/provisioning.json --display >"$display_smoke" 2>&1 &
fi
pids=()
for name in "${scenarios[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_scenario "$name" >"$work/$name.result" 2>&1 &
  pids+=($!)
done
for label in "${malformed_runs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  malformed "$label" >"$work/$label.result" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
for i in "${!scenarios[@]}"; do
  wait "${pids[$i]}" 2>/dev/null || true
  tally_result "${scenarios[$i]}" "$work/${scenarios[$i]}.result"
done
for label in "${malformed_runs[@]}"; do
  wait 2>/dev/null || true
  cat "$work/$label.result"
  passed=$((passed + $(grep -c '^PASS' "$work/$label.result" || true)))
  failed=$((failed + $(grep -c '^FAIL' "$work/$label.result" || true)))
done
if [ -n "$display_smoke" ]; then
  wait 2>/dev/null || true
  if grep -q '^parity: identical$' "$display_smoke" && grep -q 'the screen is on VNC at 127.0.0.1:' "$display_smoke" &&
    grep -q 'pressed Escape$' "$display_smoke" && grep -q 'pressed Enter$' "$display_smoke"; then
    echo "PASS display: qemu-run.sh --display on VNC, Escape and Enter pressed on the keyboard, parity identical"
    passed=$((passed + 1))
  else
    echo "FAIL display: qemu-run.sh --display ($display_smoke):"
    grep -v '^ \|^==\|^mbsim\|^Done' "$display_smoke" | sed 's/^/     /'
    failed=$((failed + 1))
  fi
fi
for scenario in "${scenarios[@]}"; do
  for mark in "$work/expected/$scenario"/boot*.screen; do
    [ -e "$mark" ] || continue
    # The examples' pictures stay up while timed keys run: only the firmware scenarios hold
    # theirs still for the screenshot.
    grep -q '/Firmware/Scenarios/' "$work/expected/$scenario/source" || continue
    boot=$(basename "$mark" .screen)
    shot=$work/$scenario/$boot/screen.ppm
    if why=$(check_screenshot "$shot" "$work/expected/$scenario" "${boot#boot}" "$work/$scenario/screenshot.log"); then
      echo "PASS $scenario $boot screenshot: the screen shows the simulator's drawn image pixel for pixel ($work/$scenario/$boot/screen.png)"
      passed=$((passed + 1))
    else
      echo "FAIL $scenario $boot screenshot: $why"
      grep -A2 'Failure' "$work/$scenario/screenshot.log" 2>/dev/null | sed 's/^/     /' | head -6
      failed=$((failed + 1))
    fi
  done
done
echo "firmware tests: $(($(date +%s) - tests_started)) s wall time ($(($(date +%s) - started)) s with the builds)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
