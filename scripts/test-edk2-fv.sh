#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver as a module of an EDK II firmware: upstream OvmfPkgX64 as the snapshot (the
# snapshot unpacked into build/edk2, or EDK2_DIR) has it, memory layout and all, with the
# driver and the stand-ins for the board's protocols in its DXE firmware volume, both
# dispatched by the DXE core, and the boot-manager hook of docs/integration.md calling
# RunBootActions (scripts/lib/edk2-ovmf.sh). Each firmware boots scenarios in QEMU with the
# comparison of scripts/test-qemu.sh against the simulator (scripts/lib/firmware-checks.sh:
# event lines, post codes, console, every file of every volume, engine registers, every
# trace-window write, whether the boot actions waited, the consent screenshot), and OVMF's
# debug log must show the DXE core evaluating the driver's dependency expression, loading it
# from the firmware volume by name, and the entry installing ManageabilityBootActionProtocol
# (or, where the scenario's entry fails, the DXE core's report of that status).
#
# Firmware images (cached in build/edk2-fv/workspace, rebuilt incrementally), each with the
# driver through the package's two fragments:
#   binary      -t GCC, the prebuilt build/efi/ManageabilityBootDxe-qemu.efi (every scenario)
#   gcc         -t GCC, the driver built from source with EDK II's libraries (every scenario)
#   clangdwarf  -t CLANGDWARF, OVMF and the driver from source (the three flows below)
#   clangpdb    -t CLANGPDB, likewise
#   plain       -t GCC, upstream's OVMF with neither the driver nor the stand-ins: the scenarios
#               that script the boot call by call, through scripts/test-qemu.sh's harness
# Every scenario: each one of Firmware/Scenarios/, examples/ and mbsim's built-in one that the
# firmware route runs (the simulator writes no "unsupported" file for it; the same list as
# scripts/test-qemu.sh), those that script the boot call by call on plain. The three flows: usb-provisioning (two boots), consent-image and
# remote-connected. MB_EDK2_FV_SCENARIOS names other scenarios (space-separated names),
# MB_EDK2_FV_TOOLCHAINS other toolchains than "CLANGDWARF CLANGPDB" (empty: GCC only).
# Each boot's files as the host made them of the JSON scenario (scenario.txt, engine<N>.bin, the
# consent images) go to the stand-ins through fw_cfg (opt/mb/<file>); the run ends when the boot
# manager is about to boot. Artifacts in build/edk2-fv/<firmware>/<scenario>/.
#
# A missing EDK II snapshot fails the test; missing QEMU tools skip it as scripts/test-qemu.sh
# does (a failure with MB_REQUIRE_QEMU=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
flows=(usb-provisioning consent-image remote-connected)
read -ra toolchains <<<"${MB_EDK2_FV_TOOLCHAINS-CLANGDWARF CLANGPDB}"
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

rm -rf "$out/expected" "$out/simulator.log"
echo "-- the scenarios on the host simulator"
MB_PARITY_OUT=$out/expected "$host_build/Tests/test_FirmwareParity" --gtest_filter='*RunsOnTheSimulator*' \
  --gtest_brief=1 >"$out/simulator.log" 2>&1 || { cat "$out/simulator.log"; exit 1; }
# Every scenario the firmware route runs, or those MB_EDK2_FV_SCENARIOS names. Call faults,
# timed actions, engine reply overrides and several RunBootActions calls are the harness
# application's (scripts/test-qemu.sh runs them, below); here the DXE core and the boot
# manager's hook run the driver.
candidates=()
if [ -n "${MB_EDK2_FV_SCENARIOS:-}" ]; then
  read -ra candidates <<<"$MB_EDK2_FV_SCENARIOS"
else
  for dir in "$out"/expected/*/; do candidates+=("$(basename "$dir")"); done
fi
scenarios=()
harness_route=()
for name in "${candidates[@]}"; do
  dir=$out/expected/$name
  [ -f "$dir/boots" ] || { echo "error: $name: the simulator gave no firmware scenario of that name" >&2; exit 1; }
  [ -f "$dir/unsupported" ] && continue
  if grep -qE '^(fault-|action |override|boot-action-calls [02])' "$dir"/boot*/esp/scenario.txt; then
    harness_route+=("$(cat "$dir/source")")
  else
    scenarios+=("$name")
  fi
done
for name in "${flows[@]}"; do
  [ -f "$out/expected/$name/boots" ] || { echo "error: $name: the simulator gave no firmware scenario of that name" >&2; exit 1; }
done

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
timed_build() {  # <what> <ovmf_build arguments...>
  echo "-- building OvmfPkgX64: $1"
  shift
  local build_started
  build_started=$(date +%s)
  ovmf_build "$@"
  echo "   $(($(date +%s) - build_started)) s"
}
# The prebuilt image's build first: the source build after it in the same tree only recompiles
# the driver and repacks the volume.
timed_build "-t GCC, the prebuilt driver (the FDF fragment's FILE): $EDK2" \
  "$ws" binary GCC "$out/ovmf-binary.log" -D MANAGEABILITY_BOOT_BINARY=Prebuilt/ManageabilityBootDxe-qemu
timed_build "-t GCC, the driver from source" "$ws" gcc GCC "$out/ovmf-gcc.log" "${source_defines[@]}"
firmwares=(binary gcc)
if [ ${#harness_route[@]} -gt 0 ]; then
  timed_build "-t GCC, neither the driver nor the stand-ins (upstream's OVMF as it is, for the harness)" \
    "$ws" plain GCC "$out/ovmf-plain.log" -D MB_PLAIN_OVMF=TRUE
fi
for toolchain in "${toolchains[@]}"; do
  variant=${toolchain,,}
  timed_build "-t $toolchain, the driver from source" "$ws" "$variant" "$toolchain" "$out/ovmf-$variant.log" \
    "${source_defines[@]}"
  firmwares+=("$variant")
done
rm -rf "${firmwares[@]/#/$out/}"

# The DXE core's dispatch of the driver, from OVMF's debug log: the dependency expression on
# EngineMessageProtocol evaluated to TRUE, the load from the firmware volume by file GUID and
# by the name in the image's debug directory, and then, before the next driver loads, either
# ManageabilityBootActionProtocol installed (an entry that succeeds) or the DXE core's line
# that the image's start failed. Prints the problem, or for a failed entry its status as the
# harness writes it (EFI_UNSUPPORTED for the DXE core's "Unsupported"). Where the scenario's
# board has no engine driver, no EngineMessageProtocol is installed: the entry, called anyway
# on the simulator and by the other harness, returns EFI_UNSUPPORTED then, and in a firmware
# volume the dependency expression stands for it: the DXE core never starts the driver and
# reports it "discovered but not loaded".
check_dispatch() {  # <debug.log> <image name> <1: the entry must succeed, 0: fail> <engine driver: 1 or 0>
  tr -d '\r' <"$1" | awk -v guid="$driver_guid" -v depex="$engine_message_guid" -v name="$2" \
    -v action="$boot_action_guid" -v succeeds="$3" -v engine="$4" '
    $0 == "Evaluate DXE DEPEX for FFS(" guid ")" { evaluating = 1; next }
    evaluating && $0 == "  PUSH GUID(" depex ") = TRUE" { pushed = 1; next }
    evaluating && /^  RESULT = / { if (pushed && $0 == "  RESULT = TRUE") depex_true = 1; evaluating = 0; pushed = 0; next }
    $0 == "Loading driver " guid { if (depex_true) fv_load = 1; next }
    fv_load && !loaded && /^Loading driver at .* EntryPoint=/ {
      if ($NF == name) { loaded = 1; base = substr($4, 3) } else { print "the DXE core loaded " $NF ", not " name; wrong = 1; exit }
      next }
    loaded && !ended && /^Loading driver / { ended = 1 }
    loaded && !ended && index($0, "InstallProtocolInterface: " action " ") == 1 { installed = 1 }
    loaded && index($0, "Error: Image at " base " start failed: ") == 1 {
      failed = toupper(substr($0, length("Error: Image at " base " start failed: ") + 1)); gsub(/ /, "_", failed)
      if (failed == "TIME_OUT") failed = "TIMEOUT"
      failed = "EFI_" failed }
    $0 == "Driver " guid " was discovered but not loaded!!" { discovered_only = 1 }
    END {
      if (wrong) exit 1
      if (!succeeds && !engine && !depex_true && discovered_only) { print "EFI_UNSUPPORTED"; exit 0 }
      if (!depex_true) print "no TRUE evaluation of the dependency expression on EngineMessageProtocol"
      else if (!fv_load) print "the DXE core did not load file " guid " from the firmware volume"
      else if (!loaded) print "no load line naming " name
      else if (succeeds && !installed) print "the entry installed no ManageabilityBootActionProtocol"
      else if (succeeds && failed != "") print "the entry failed: " failed
      else if (!succeeds && failed == "") print "no line of the DXE core that the entry failed"
      else if (!succeeds && installed) print "the entry failed but installed ManageabilityBootActionProtocol"
      else { if (!succeeds) print failed; exit 0 }
      exit 1 }'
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
  local problems=() why succeeds=0 engine=1
  grep -qx 'LOAD driver EFI_SUCCESS' "$exp/boot$boot.events" && succeeds=1
  grep -qx 'engine-present no' "$exp/boot$boot/esp/scenario.txt" && engine=0
  if why=$(check_dispatch "$run/debug.log" "$image" "$succeeds" "$engine"); then
    # The stand-ins cannot see a failed entry's status; the DXE core logs it.
    [ "$succeeds" = 1 ] || sed -i "s/^@MB LOAD driver entry failed (status in the debug log)\r\$/@MB LOAD driver $why\r/" "$run/serial.log"
  else
    problems+=("debug log: $why")
  fi
  [ "$qemu_status" = 33 ] || problems+=("QEMU exit status $qemu_status (33: harness passed, 35: harness failed, 124: time-out)")
  compare_boot "$run" "$dir" "$exp" "$boot"
  grep -q '^FAIL' "$run/log.txt" && problems+=("failures logged on the serial port (below)")
  # As in scripts/test-qemu.sh: the examples' pictures stay up while timed keys run, only the
  # firmware scenarios hold theirs still for the screenshot.
  if [ -e "$exp/boot$boot.screen" ] && grep -q '/Firmware/Scenarios/' "$exp/source"; then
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
  # A loader for the boot manager to boot, OVMF's own shell: it never starts, the stand-ins end
  # the run when the boot manager signals ReadyToBoot before loading it.
  fat_image "$dir/esp.img" ESP 8192
  mmd -i "$dir/esp.img" ::/EFI ::/EFI/BOOT
  mcopy -i "$dir/esp.img" "$ws/Build/OvmfX64/DEBUG_GCC/X64/Shell.efi" ::/EFI/BOOT/BOOTX64.EFI
  local boot failed=0
  for boot in $(seq 1 "$(cat "$exp/boots")"); do
    run_boot "$firmware" "$name" "$boot" "$image" || failed=1
  done
  return $failed
}

image_name() {  # <firmware>
  case $1 in
    binary) echo ManageabilityBootDxe-qemu.efi ;;
    *) echo ManageabilityBootDxe.efi ;;
  esac
}

qemu_jobs=${MB_QEMU_JOBS:-$jobs}
[ "$qemu_jobs" -gt 4 ] && qemu_jobs=4
tests_started=$(date +%s)
echo "-- the scenarios on ${firmwares[*]} firmware in QEMU ($qemu_jobs at a time)"
runs=()
pids=()
for firmware in "${firmwares[@]}"; do
  list=("${scenarios[@]}")
  case $firmware in binary | gcc) ;; *) list=("${flows[@]}") ;; esac
  for name in "${list[@]}"; do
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
  tally_result "${runs[$i]}" "$out/${runs[$i]}.result"
done
echo "firmware-volume tests: $(($(date +%s) - tests_started)) s wall time ($(($(date +%s) - started)) s with the builds)"
echo "$passed passed, $failed failed"
# The scenarios that script the boot call by call (failing calls, timed actions, reply overrides,
# a second RunBootActions) need the harness application, which loads the driver itself: they run
# as scripts/test-qemu.sh runs them on Debian's OVMF, here on upstream's OVMF and its own layout.
harness_failed=0
if [ ${#harness_route[@]} -gt 0 ]; then
  echo "-- the scenarios that script the boot call by call, through the harness on upstream OVMF"
  MB_OVMF_CODE=$ws/firmware-plain/OVMF_CODE.fd MB_OVMF_VARS=$ws/firmware-plain/OVMF_VARS.fd \
    MB_QEMU_WORK=build/edk2-fv/harness scripts/test-qemu.sh "${harness_route[@]}" || harness_failed=1
fi
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] && [ "$harness_failed" -eq 0 ]
