#!/usr/bin/env bash
# The driver as a module of an EDK II firmware: an OvmfPkgX64 image built with EDK II (the
# snapshot unpacked into build/edk2, or EDK2_DIR) whose DXE firmware volume holds the driver and
# the stand-ins for the board's protocols, both dispatched by the DXE core. Each firmware boots
# the scenarios below in QEMU with the comparison of scripts/test-qemu.sh against the simulator
# (event lines, post codes, console, setup.bin bytes, trace window, engine registers, the
# consent screenshot), and OVMF's debug log must show the DXE core evaluating the driver's
# dependency expression, loading it from the firmware volume by name, and the entry installing
# ManageabilityBootActionProtocol.
#
# Firmware images (cached in build/edk2-fv/workspace, rebuilt incrementally):
#   binary  the prebuilt build/efi/ManageabilityBootDxe-qemu.efi through its binary INF
#   source  the driver built from source by EDK II through the package's INF, when the
#           package is in the tree
# The stand-ins take the scenario and the consent images from fw_cfg (opt/mb/...), the harness
# (\EFI\BOOT\BOOTX64.EFI) only runs the boot actions. Artifacts in build/edk2-fv/<firmware>/<scenario>/.
# MB_EDK2_FV_SCENARIOS names other scenarios of Firmware/Scenarios (space-separated).
#
# A missing EDK II snapshot fails the test; missing QEMU tools skip it as scripts/test-qemu.sh
# does (a failure with MB_REQUIRE_QEMU=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
scenarios=(${MB_EDK2_FV_SCENARIOS:-usb-provisioning consent-image remote-assistance})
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
firmwares=(binary)
echo "-- building OvmfPkgX64 with the prebuilt driver (binary INF): $EDK2"
build_started=$(date +%s)
ovmf_build "$ws" binary "$out/ovmf-binary.log" -D MB_DRIVER=BINARY
echo "   $(($(date +%s) - build_started)) s"
if [ -f "$root/ManageabilityBootDxe/ManageabilityBootDxe.inf" ]; then
  firmwares+=(source)
  echo "-- building OvmfPkgX64 with the driver built from source (source INF, EDK II's libraries)"
  build_started=$(date +%s)
  MB_EDK2_EXTRA_PACKAGES=$root ovmf_build "$ws" source "$out/ovmf-source.log" -D MB_DRIVER=SOURCE
  echo "   $(($(date +%s) - build_started)) s"
fi

rm -rf "$out/expected" "${firmwares[@]/#/$out/}"
echo "-- the scenarios on the host simulator"
MB_PARITY_OUT=$out/expected "$host_build/Tests/test_FirmwareParity" --gtest_brief=1 >"$out/simulator.log" 2>&1 ||
  { cat "$out/simulator.log"; exit 1; }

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
  local args file
  machine_args "$ws/firmware-$firmware/OVMF_CODE.fd" "$dir" "$run"
  args+=(-debugcon file:"$run/debug.log" -global isa-debugcon.iobase=0x402
    -fw_cfg name=opt/mb/scenario.txt,file="Firmware/Scenarios/$name.scn")
  while read -r file; do
    [ -n "$file" ] && args+=(-fw_cfg "name=opt/mb/$file,file=${MB_SHARED_DATA:-$root/Tests/Data}/$file")
  done <"$exp/images"
  run_qemu "$run" 120 "$qemu" "${args[@]}"
  local status=$qemu_status
  local problems=() why
  [ "$status" = 33 ] || problems+=("QEMU exit status $status (33: harness passed, 35: harness failed, 124: time-out)")
  compare_boot "$run" "$dir" "$exp" "$boot"
  grep -q '^FAIL' "$run/log.txt" && problems+=("failures logged on the serial port (below)")
  why=$(check_dispatch "$run/debug.log" "$image") || problems+=("debug log: $why")
  if [ "$boot" = 1 ] && grep -q '^hold-after-draw' "Firmware/Scenarios/$name.scn"; then
    if [ ! -f "$run/screen.ppm" ]; then
      problems+=("no screenshot was taken")
    elif ! MB_FIRMWARE_SCREENSHOT=$run/screen.ppm MB_FIRMWARE_SCENARIO=$name "$host_build/Tests/test_FirmwareParity" \
      --gtest_filter=FirmwareParity.ScreenshotShowsTheDrawnImage --gtest_brief=1 >"$run/screenshot.log" 2>&1; then
      problems+=("the screenshot differs from the simulator's drawn image: $run/screenshot.log")
    fi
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
  mkdir -p "$dir"
  cp "$ws/firmware-$firmware/OVMF_VARS.fd" "$dir/vars.fd"
  fat_image "$dir/esp.img" ESP 4096
  mmd -i "$dir/esp.img" ::/EFI ::/EFI/BOOT
  mcopy -i "$dir/esp.img" "$efi_build/FvHarness.efi" ::/EFI/BOOT/BOOTX64.EFI
  mcopy -i "$dir/esp.img" "Firmware/Scenarios/$name.scn" ::/scenario.txt
  if [ -f "$exp/usb.bin" ]; then
    fat_image "$dir/usb.img" STICK 4096
    mcopy -i "$dir/usb.img" "$exp/usb.bin" ::/setup.bin
  fi
  if [ -f "$exp/disk.bin" ]; then
    fat_image "$dir/disk.img" INTERNAL 4096
    mcopy -i "$dir/disk.img" "$exp/disk.bin" ::/setup.bin
  fi
  local boot failed=0
  for boot in $(seq 1 "$(cat "$exp/boots")"); do
    run_boot "$firmware" "$name" "$boot" "$image" || failed=1
  done
  return $failed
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
    [ -f "Firmware/Scenarios/$name.scn" ] || { echo "error: no scenario Firmware/Scenarios/$name.scn" >&2; exit 1; }
    while [ "$(jobs -rp | wc -l)" -ge "$((qemu_jobs + 0))" ]; do wait -n || true; done
    mkdir -p "$out/$firmware"
    run_scenario "$firmware" "$name" "$(image_name "$firmware")" >"$out/$firmware/$name.result" 2>&1 &
    pids+=($!)
    runs+=("$firmware/$name")
  done
done
passed=0
failed=0
for i in "${!runs[@]}"; do
  wait "${pids[$i]}" 2>/dev/null || true
  result=$out/${runs[$i]}.result
  cat "$result"
  passed=$((passed + $(grep -c '^PASS' "$result" || true)))
  failed=$((failed + $(grep -c '^FAIL' "$result" || true)))
  grep -q '^PASS\|^FAIL' "$result" || { echo "FAIL ${runs[$i]}: no boot ran"; failed=$((failed + 1)); }
done
echo "firmware-volume tests: $(($(date +%s) - tests_started)) s wall time ($(($(date +%s) - started)) s with the builds)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
