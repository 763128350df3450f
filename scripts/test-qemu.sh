#!/usr/bin/env bash
# The firmware tests: the real ManageabilityBootDxe-qemu.efi in OVMF under QEMU (TCG), one boot
# per scenario of Firmware/Scenarios, against real FAT images: an ESP (AHCI disk) with the
# harness, the stand-in driver, the driver and the scenario; a USB stick and an internal
# virtio disk with a setup.bin each. Every run is compared with the same scenario on the host
# simulator (test_FirmwareParity writes what it gave): the event lines in order, the post codes
# (isa-debugcon on ports 0x80 and 0x81), the console texts (from the serial log), the bytes of
# both setup.bin files after QEMU exits, the engine registers and the trace window memory.
#
# Without QEMU, OVMF, mtools or dosfstools the tests are skipped with the reason; the skip fails
# only when MB_REQUIRE_QEMU=1. Artifacts (serial logs, the consent screenshot as PNG) stay in
# build/qemu/<scenario>/.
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
shared_data=${MB_SHARED_DATA:-$root/Tests/Data}
[ -d "$shared_data" ] || skip "test data folder $shared_data not found"

jobs=${MB_QEMU_JOBS:-$(nproc)}
[ "$jobs" -gt 4 ] && jobs=4
export MTOOLS_SKIP_CHECK=1
# shellcheck source=lib/firmware-checks.sh
. "$root/scripts/lib/firmware-checks.sh"

echo "-- building the firmware images and the parity test"
build_for_firmware_tests "$root/build/qemu-build.log" "$jobs"
# MB_DRIVER_EFI: another build of the driver with q35's constants to boot in place of ours
# (scripts/test-edk2-build.sh passes the EDK II one).
driver_efi=${MB_DRIVER_EFI:-$efi_build/ManageabilityBootDxe-qemu.efi}

tests_started=$(date +%s)
work=$root/build/qemu
rm -rf "$work"
mkdir -p "$work"
echo "-- the scenarios on the host simulator"
MB_PARITY_OUT=$work/expected "$host_build/Tests/test_FirmwareParity" --gtest_brief=1 >"$work/simulator.log" 2>&1 ||
  { cat "$work/simulator.log"; exit 1; }

# ---- One scenario: disks, boots, checks ----------------------------------------------------
run_boot() {  # <scenario> <boot>
  local name=$1 boot=$2 dir=$work/$1 exp=$work/expected/$1
  local run=$dir/boot$boot
  mkdir -p "$run"
  local args
  machine_args "$ovmf_code" "$dir" "$run"
  run_qemu "$run" 60 "$qemu" "${args[@]}"
  local status=$qemu_status
  local problems=()
  [ "$status" = 33 ] || problems+=("QEMU exit status $status (33: harness passed, 35: harness failed, 124: time-out)")
  compare_boot "$run" "$dir" "$exp" "$boot"
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "PASS $name boot $boot"
  else
    echo "FAIL $name boot $boot"
    printf '     %s\n' "${problems[@]}"
    grep -a '^FAIL' "$run/log.txt" | sed 's/^/     harness: /' || true
    return 1
  fi
}

run_scenario() {  # <scenario>
  local name=$1 dir=$work/$1 exp=$work/expected/$1
  mkdir -p "$dir"
  cp "$ovmf_vars" "$dir/vars.fd"
  rm -f "$dir/engine.mem" "$dir/trace.mem"
  fat_image "$dir/esp.img" ESP 8192
  mmd -i "$dir/esp.img" ::/EFI ::/EFI/BOOT
  mcopy -i "$dir/esp.img" "$efi_build/FirmwareHarness.efi" ::/EFI/BOOT/BOOTX64.EFI
  mcopy -i "$dir/esp.img" "$efi_build/StandIns.efi" ::/
  mcopy -i "$dir/esp.img" "$driver_efi" ::/ManageabilityBootDxe-qemu.efi
  mcopy -i "$dir/esp.img" "Firmware/Scenarios/$name.scn" ::/scenario.txt
  while read -r image; do
    [ -n "$image" ] && mcopy -i "$dir/esp.img" "$shared_data/$image" "::/$image"
  done <"$exp/images"
  if [ -f "$exp/usb.bin" ]; then
    fat_image "$dir/usb.img" STICK 4096
    mcopy -i "$dir/usb.img" "$exp/usb.bin" ::/setup.bin
  fi
  if [ -f "$exp/disk.bin" ]; then
    fat_image "$dir/disk.img" INTERNAL 4096
    mcopy -i "$dir/disk.img" "$exp/disk.bin" ::/setup.bin
  fi
  local boots boot failed=0
  boots=$(cat "$exp/boots")
  for boot in $(seq 1 "$boots"); do
    run_boot "$name" "$boot" || failed=1
  done
  return $failed
}

echo "-- the scenarios in OVMF under QEMU ($jobs at a time)"
scenarios=()
for file in Firmware/Scenarios/*.scn; do scenarios+=("$(basename "$file" .scn)"); done
pids=()
for name in "${scenarios[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_scenario "$name" >"$work/$name.result" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
for i in "${!scenarios[@]}"; do
  wait "${pids[$i]}" 2>/dev/null || true
  result=$work/${scenarios[$i]}.result
  cat "$result"
  passed=$((passed + $(grep -c '^PASS' "$result" || true)))
  failed=$((failed + $(grep -c '^FAIL' "$result" || true)))
  if ! grep -q '^PASS\|^FAIL' "$result"; then
    echo "FAIL ${scenarios[$i]}: no boot ran"
    failed=$((failed + 1))
  fi
done
for scenario in "${scenarios[@]}"; do
  grep -q '^hold-after-draw' "Firmware/Scenarios/$scenario.scn" || continue
  shot=$work/$scenario/boot1/screen.ppm
  if [ ! -f "$shot" ]; then
    echo "FAIL $scenario screenshot: none was taken"
    failed=$((failed + 1))
  elif MB_FIRMWARE_SCREENSHOT=$shot MB_FIRMWARE_SCENARIO=$scenario "$host_build/Tests/test_FirmwareParity" \
    --gtest_filter=FirmwareParity.ScreenshotShowsTheDrawnImage --gtest_brief=1 >"$work/$scenario/screenshot.log" 2>&1; then
    echo "PASS $scenario screenshot: the screen shows the simulator's drawn image pixel for pixel ($work/$scenario/boot1/screen.png)"
    passed=$((passed + 1))
  else
    echo "FAIL $scenario screenshot differs from the simulator's drawn image"
    grep -A2 'Failure' "$work/$scenario/screenshot.log" | sed 's/^/     /' | head -6
    failed=$((failed + 1))
  fi
done
echo "firmware tests: $(($(date +%s) - tests_started)) s wall time ($(($(date +%s) - started)) s with the builds)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
