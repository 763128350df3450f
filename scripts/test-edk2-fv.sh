#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver as a module of an EDK II firmware: an OvmfPkgX64 image built with EDK II (the
# snapshot unpacked into build/edk2, or EDK2_DIR) whose DXE firmware volume holds the driver and
# the stand-ins for the board's protocols, both dispatched by the DXE core. Each firmware boots
# the scenarios below in QEMU with the comparison of scripts/test-qemu.sh against the simulator
# (scripts/lib/firmware-checks.sh: event lines, post codes, console, every file of both volumes,
# engine registers, every trace-window write, whether the boot actions waited, the consent
# screenshot), and OVMF's debug log must show the DXE core evaluating the driver's
# dependency expression, loading it from the firmware volume by name, and the entry installing
# ManageabilityBootActionProtocol.
#
# Firmware images (cached in build/edk2-fv/workspace, rebuilt incrementally):
#   binary  the prebuilt build/efi/ManageabilityBootDxe-qemu.efi through its binary INF
#   source  the driver built from source by EDK II through the package's INF, when the
#           package is in the tree
# Each boot's files as the host made them of the JSON scenario (scenario.txt, engine<N>.bin, the
# consent images) go to the stand-ins through fw_cfg (opt/mb/<file>) and onto the ESP, where the
# harness (\EFI\BOOT\BOOTX64.EFI) reads scenario.txt and then only runs the boot actions.
# Artifacts in build/edk2-fv/<firmware>/<scenario>/. MB_EDK2_FV_SCENARIOS names other scenarios
# of Firmware/Scenarios (space-separated, without .json).
#
# A missing EDK II snapshot fails the test; missing QEMU tools skip it as scripts/test-qemu.sh
# does (a failure with MB_REQUIRE_QEMU=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
scenarios=(${MB_EDK2_FV_SCENARIOS:-usb-provisioning consent-image remote-connected})
driver_guid=90DADB68-B868-4D62-A07F-09B3B64DA039
engine_message_guid=3C7BC880-41F8-4869-AEFC-870A3ED28299
boot_action_guid=CC9D5C0B-9010-45F1-993C-832767F16777

skip() {
  echo "SKIP: firmware-volume tests in QEMU: $1"
  if [ "${MB_REQUIRE_QEMU:-0}" = 1 ]; then
    echo "error: MB_REQUIRE_QEMU=1 and the firmware-volume tests cannot run" >&2
    exit 1
  fi
  exit 0
}
qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 not found (Debian package qemu-system-x86)"
for tool in mkfs.fat:dosfstools mcopy:mtools mmd:mtools; do
  command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} not found (Debian package ${tool##*:})"
done
export MTOOLS_SKIP_CHECK=1
display_args=(-display none)
# shellcheck source=lib/firmware-checks.sh
. "$root/scripts/lib/firmware-checks.sh"
# shellcheck source=lib/edk2-ovmf.sh
. "$root/scripts/lib/edk2-ovmf.sh"

out=$root/build/edk2-fv
ws=$out/workspace
mkdir -p "$out"
echo "-- building the firmware images and the parity test"
build_for_firmware_tests "$out/build.log" "$jobs"

edk2_tree
ovmf_workspace "$ws"
rm -rf "$out/prebuilt"
mkdir -p "$out/prebuilt"
for file in StandInsDxe ManageabilityBootDxe-qemu; do
  for kind in inf efi depex pdb; do cp "$efi_build/$file.$kind" "$out/prebuilt/"; done
done
sync_changed "$out/prebuilt" "$ws/Prebuilt"
# The driver's defines for q35 (docs/integration.md): the ACPI PM timer's port, the package's
# TimerLib on it, and OVMF's debug properties without assertions.
source_defines=(-D MANAGEABILITY_BOOT_ACPI_PM_TIMER_PORT=0x608 -D MANAGEABILITY_BOOT_ACPI_PM_TIMER_LIB=TRUE
  -D MANAGEABILITY_BOOT_DEBUG_PROPERTY_MASK=0x2E)
# TRANSITIONAL, drop with VerbatimPrintLib: while the driver's console and trace text still
# depend on the PrintLib instance's line-end handling, it keeps the package's verbatim one.
if [ -d ManageabilityBootPkg/Library/VerbatimPrintLib ]; then
  source_defines+=(-D MANAGEABILITY_BOOT_PRINT_LIB=ManageabilityBootPkg/Library/VerbatimPrintLib/VerbatimPrintLib.inf)
fi
firmwares=(binary source)
echo "-- building OvmfPkgX64 with the prebuilt driver (FILE of the package's FDF fragment): $EDK2"
build_started=$(date +%s)
ovmf_build "$ws" binary "$out/ovmf-binary.log" -D MANAGEABILITY_BOOT_BINARY=Prebuilt/ManageabilityBootDxe-qemu
echo "   $(($(date +%s) - build_started)) s"
echo "-- building OvmfPkgX64 with the driver built from source (source INF, EDK II's libraries)"
build_started=$(date +%s)
ovmf_build "$ws" source "$out/ovmf-source.log" "${source_defines[@]}"
echo "   $(($(date +%s) - build_started)) s"

rm -rf "$out/expected" "$out/simulator.log" "${firmwares[@]/#/$out/}"
echo "-- the scenarios on the host simulator"
for name in "${scenarios[@]}"; do
  [ -f "Firmware/Scenarios/$name.json" ] || { echo "error: no scenario Firmware/Scenarios/$name.json" >&2; exit 1; }
  MB_PARITY_SCENARIO=$root/Firmware/Scenarios/$name.json MB_PARITY_OUT=$out/expected "$host_build/Tests/test_FirmwareParity" \
    --gtest_filter='*RunsOnTheSimulator*' --gtest_brief=1 >>"$out/simulator.log" 2>&1 || { cat "$out/simulator.log"; exit 1; }
  if [ -f "$out/expected/$name/unsupported" ]; then
    echo "error: $name cannot run in firmware:" >&2
    cat "$out/expected/$name/unsupported" >&2
    exit 1
  fi
done

# The DXE core's dispatch of the driver, from OVMF's debug log: the dependency expression on
# EngineMessageProtocol evaluated to TRUE, the load from the firmware volume by file GUID and
# by the name in the image's debug directory, and ManageabilityBootActionProtocol installed
# before the next driver loads.
check_dispatch() {  # <debug.log> <image name>
  tr -d '\r' <"$1" | awk -v guid="$driver_guid" -v depex="$engine_message_guid" -v name="$2" -v action="$boot_action_guid" '
    $0 == "Evaluate DXE DEPEX for FFS(" guid ")" { evaluating = 1; next }
    evaluating && $0 == "  PUSH GUID(" depex ") = TRUE" { pushed = 1; next }
    evaluating && /^  RESULT = / { if (pushed && $0 == "  RESULT = TRUE") depex_true = 1; evaluating = 0; pushed = 0; next }
    $0 == "Loading driver " guid { if (depex_true) fv_load = 1; next }
    fv_load && !loaded && /^Loading driver at .* EntryPoint=/ {
      if ($NF == name) loaded = 1; else { print "the DXE core loaded " $NF ", not " name; wrong = 1; exit }
      next }
    loaded && !installed && /^Loading driver / { exit }
    loaded && index($0, "InstallProtocolInterface: " action " ") == 1 { installed = 1 }
    END {
      if (wrong) exit 1
      if (!depex_true) print "no TRUE evaluation of the dependency expression on EngineMessageProtocol"
      else if (!fv_load) print "the DXE core did not load file " guid " from the firmware volume"
      else if (!loaded) print "no load line naming " name
      else if (!installed) print "the entry installed no ManageabilityBootActionProtocol"
      exit !(depex_true && fv_load && loaded && installed) }'
}

run_boot() {  # <firmware> <scenario> <boot> <image name>
  local firmware=$1 name=$2 boot=$3 image=$4
  local dir=$out/$firmware/$name exp=$out/expected/$name
  local run=$dir/boot$boot
  mkdir -p "$run"
  mcopy -o -i "$dir/esp.img" "$exp/boot$boot/esp/"* ::/
  boot_disks "$dir" "$exp" "$boot"
  local args file
  machine_args "$ws/firmware-$firmware/OVMF_CODE.fd" "$dir" "$run"
  args+=(-debugcon file:"$run/debug.log" -global isa-debugcon.iobase=0x402)
  for file in "$exp/boot$boot/esp/"*; do
    args+=(-fw_cfg "name=opt/mb/$(basename "$file"),file=$file")
  done
  run_qemu "$run" 120 "$qemu" "${args[@]}"
  local problems=() why
  [ "$qemu_status" = 33 ] || problems+=("QEMU exit status $qemu_status (33: harness passed, 35: harness failed, 124: time-out)")
  compare_boot "$run" "$dir" "$exp" "$boot"
  grep -q '^FAIL' "$run/log.txt" && problems+=("failures logged on the serial port (below)")
  why=$(check_dispatch "$run/debug.log" "$image") || problems+=("debug log: $why")
  if [ -e "$exp/boot$boot.screen" ]; then
    why=$(check_screenshot "$run/screen.ppm" "$exp" "$boot" "$run/screenshot.log") || problems+=("$why")
  fi
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "PASS $firmware $name boot $boot"
  else
    echo "FAIL $firmware $name boot $boot"
    printf '     %s\n' "${problems[@]}"
    grep -a '^FAIL' "$run/log.txt" | sed 's/^/     serial: /' || true
    return 1
  fi
}

run_scenario() {  # <firmware> <scenario> <image name>
  local firmware=$1 name=$2 image=$3 dir=$out/$1/$2 exp=$out/expected/$2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$ws/firmware-$firmware/OVMF_VARS.fd" "$dir/vars.fd"
  fat_image "$dir/esp.img" ESP 8192
  mmd -i "$dir/esp.img" ::/EFI ::/EFI/BOOT
  mcopy -i "$dir/esp.img" "$efi_build/FvHarness.efi" ::/EFI/BOOT/BOOTX64.EFI
  local boot failed=0
  for boot in $(seq 1 "$(cat "$exp/boots")"); do
    run_boot "$firmware" "$name" "$boot" "$image" || failed=1
  done
  return $failed
}

# As in scripts/test-qemu.sh: timed keys count real microseconds in QEMU, so a scenario with
# timed keys that fails on a loaded machine is run once more from the start, both results shown.
run_scenario_once_more() {  # <firmware> <scenario> <image name>
  local first=$out/$1/$2.first
  run_scenario "$@" >"$first" 2>&1 && { cat "$first"; return 0; }
  if ! grep -q '"afterMs"' "Firmware/Scenarios/$2.json"; then
    cat "$first"
    return 1
  fi
  echo "RETRIED $1 $2: it has timed keys, and its first run failed (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
  sed 's/^/     /' "$first"
  run_scenario "$@"
}

image_name() {  # <firmware>
  case $1 in
    binary) echo ManageabilityBootDxe-qemu.efi ;;
    source) echo ManageabilityBootDxe.efi ;;
  esac
}

qemu_jobs=${MB_QEMU_JOBS:-$jobs}
[ "$qemu_jobs" -gt 4 ] && qemu_jobs=4
tests_started=$(date +%s)
echo "-- the scenarios on ${firmwares[*]} firmware in QEMU ($qemu_jobs at a time)"
runs=()
pids=()
for firmware in "${firmwares[@]}"; do
  for name in "${scenarios[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$((qemu_jobs + 0))" ]; do wait -n || true; done
    mkdir -p "$out/$firmware"
    run_scenario_once_more "$firmware" "$name" "$(image_name "$firmware")" >"$out/$firmware/$name.result" 2>&1 &
    pids+=($!)
    runs+=("$firmware/$name")
  done
done
passed=0
failed=0
retried=0
for i in "${!runs[@]}"; do
  wait "${pids[$i]}" 2>/dev/null || true
  result=$out/${runs[$i]}.result
  cat "$result"
  passed=$((passed + $(grep -c '^PASS' "$result" || true)))
  failed=$((failed + $(grep -c '^FAIL' "$result" || true)))
  retried=$((retried + $(grep -c '^RETRIED' "$result" || true)))
  grep -q '^PASS\|^FAIL' "$result" || { echo "FAIL ${runs[$i]}: no boot ran"; failed=$((failed + 1)); }
done
echo "firmware-volume tests: $(($(date +%s) - tests_started)) s wall time ($(($(date +%s) - started)) s with the builds)"
echo "$passed passed, $failed failed$([ "$retried" = 0 ] || echo ", $retried scenario(s) with timed keys run a second time")"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
