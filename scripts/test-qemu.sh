#!/usr/bin/env bash
# The firmware tests: the real ManageabilityBootDxe-qemu.efi in OVMF under QEMU (TCG), every
# boot of every JSON scenario of Firmware/Scenarios and examples/ and of mbsim's built-in one,
# against real FAT images: an ESP (AHCI disk) with the harness, the stand-in driver, the driver
# and what the host made of the scenario for that boot; a USB stick and an internal virtio disk
# with the scenario's files. Every boot is compared with the same scenario on the host
# simulator (test_FirmwareParity writes what it gave): the event lines in order, the post codes,
# the console texts (from the serial log), every file of both volumes after QEMU exits, the
# engine registers, every write to the trace window, whether the boot actions waited, and the
# screen where a picture is drawn. A scenario with keys the firmware cannot honour is listed
# with them (docs/scenarios.md explains each).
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
efi_build=${MB_EFI_BUILD_DIR:-build/efi}
cmake --preset efi -B "$efi_build" >/dev/null
cmake --build "$efi_build" -- -j"$jobs" >"$build_log" 2>&1 || { cat "$build_log"; exit 1; }
# The driver image under test: our build, or any image given in MB_DRIVER_IMAGE.
driver_image=${MB_DRIVER_IMAGE:-$efi_build/ManageabilityBootDxe-qemu.efi}
host_build=${MB_HOST_BUILD_DIR:-}
if [ -z "$host_build" ]; then
  if [ -f build/asan/CMakeCache.txt ]; then host_build=build/asan; else host_build=build/host; fi
fi
# Configured again so that a build folder made before Tests/FirmwareParity existed has its target.
if [ -f "$host_build/CMakeCache.txt" ]; then cmake -S . -B "$host_build" >/dev/null; else cmake --preset host -B "$host_build" >/dev/null; fi
cmake --build "$host_build" --target test_FirmwareParity -- -j"$jobs" >"$build_log" 2>&1 ||
  { cat "$build_log"; exit 1; }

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
fat_image() {  # <image> <label> <KiB>
  rm -f "$1"
  mkfs.fat -C -n "$2" "$1" "$3" >/dev/null
}

# Post codes from QEMU's trace of I/O writes. The driver writes each post code with one 16-bit
# OUT to port 0x80; QEMU's isa-debugcon takes byte writes only and drops a wider one whole, so
# the capture is the write trace of q35's port-0x80 region ("ioport80"), which receives the low
# byte at 0x80 and the high byte at 0x81.
post_codes() {  # <qemu trace log>
  grep -a "name 'ioport80'" "$1" | awk '
    function hex(text,   n, i) {
      text = tolower(substr(text, 3)); n = 0
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n
    }
    { for (i = 1; i <= NF; i++) { if ($i == "addr") addr = $(i + 1); if ($i == "value") value = hex($(i + 1)) } }
    addr == "0x80" { if (have) printf "%04X\n", low; low = value; have = 1; next }
    addr == "0x81" && have { printf "%04X\n", value * 256 + low; have = 0 }
    END { if (have) printf "%04X\n", low }'
}

# Every write to the trace window (0xFE270380, 64 bytes, in the pci-testdev's logged BAR): QEMU
# logs it as pieces of the write at rising addresses; pieces at consecutive addresses are joined
# into one write of up to 8 bytes, as the simulator's list is (value in hex, high byte first).
trace_writes() {  # <qemu trace log>
  grep -a "memory_region_ops_write.*name 'pci-testdev-mmio'" "$1" | awk '
    function hex(text) { text = tolower(substr(text, 3)); return text }
    function number(text,   n, i) {
      text = hex(text); n = 0
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n
    }
    function flush() { if (width > 0) printf "%02X %d %s\n", start, width, toupper(value); width = 0 }
    { for (i = 1; i <= NF; i++) { if ($i == "addr") addr = number($(i + 1)); if ($i == "value") v = hex($(i + 1)); if ($i == "size") size = $(i + 1) + 0 } }
    addr < 4263969664 || addr >= 4263969728 { next }   # 0xFE270380 .. 0xFE2703BF
    {
      offset = addr - 4263969664
      while (length(v) < 2 * size) v = "0" v
      if (width > 0 && offset == start + width && width + size <= 8) { value = v value; width += size; next }
      flush(); start = offset; width = size; value = v
    }
    END { flush() }'
}

# Whether RunBootActions waited: the ACPI PM timer reads between the harness's markers and
# outside the firmware's gBS->Stall calls (the driver's MicroSecondDelay reads the timer; the
# stand-ins' clock runs on the TSC), as the filter counted them.
action_waits() {  # <qemu trace log>
  awk '$1 == "action-pm-timer-reads" { print ($2 > 0 ? "some" : "none"); found = 1 } END { if (!found) print "unknown" }' "$1"
}

# The console as the serial port carried it: escape sequences, our own log lines and line ends
# removed, so that each Print of the simulator must appear in it, in order.
console_stream() {  # <serial.log>
  tr -d '\r' <"$1" | sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\x1b[()][A-Za-z0-9]//g' | grep -av '^@MB ' | tr -d '\n'
}

check_console() {  # <expected chunks> <stream file>
  awk -v stream_file="$2" '
    BEGIN { RS = "\001"; getline stream < stream_file; RS = "\n"; at = 1 }
    { i = index(substr(stream, at), $0); if (i == 0) { print "console text missing or out of order: " $0; bad = 1; exit }
      at += i - 1 + length($0) }
    END { exit bad }' "$1"
}

polls_dropped() { grep -v '^UI ReadKey() -> no key$' | uniq; }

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
  for disk in usb disk; do
    [ -d "$exp/boot$boot/$disk" ] || continue
    fat_image "$dir/$disk.img" "$([ $disk = usb ] && echo STICK || echo INTERNAL)" 4096
    if [ -n "$(ls -A "$exp/boot$boot/$disk")" ]; then mcopy -i "$dir/$disk.img" "$exp/boot$boot/$disk/"* ::/; fi
    rm -f "$dir/$disk.readonly"
    [ -f "$exp/boot$boot/$disk.readonly" ] && touch "$dir/$disk.readonly"
  done
  local args=(-machine q35,accel=tcg -m 512 -smp 1 -nodefaults -no-reboot "${display_args[@]}"
    -cpu qemu64,phys-bits=39 -fw_cfg name=opt/ovmf/X-PciMmio64Mb,string=0
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$ovmf_code"
    -drive if=pflash,format=raw,unit=1,file="$dir/vars.fd"
    -drive if=none,id=esp,format=raw,file="$dir/esp.img" -device ide-hd,drive=esp,bootindex=0
    -device VGA
    -serial file:"$run/serial.log" -device isa-debug-exit,iobase=0xf4,iosize=0x04
    -trace memory_region_ops_write -D "$run/qemu-trace.fifo"
    -object memory-backend-file,id=engine,share=on,mem-path="$dir/engine.mem",size=512M
    -device ivshmem-plain,memdev=engine,bus=pcie.0,addr=0x10
    -object memory-backend-file,id=trace,share=on,mem-path="$dir/trace.mem",size=1M
    -device ivshmem-plain,memdev=trace,bus=pcie.0,addr=0x11
    -device pci-testdev,bus=pcie.0,addr=0x12
    -trace memory_region_ops_read
    -qmp pipe:"$run/qmp")
  local usb_ro=off
  [ -f "$dir/usb.readonly" ] && usb_ro=on
  [ -f "$dir/usb.img" ] && args+=(-device qemu-xhci,id=xhci -drive if=none,id=usb,format=raw,readonly=$usb_ro,file="$dir/usb.img"
    -device usb-storage,bus=xhci.0,drive=usb)
  [ -f "$dir/disk.img" ] && args+=(-drive if=none,id=disk,format=raw,file="$dir/disk.img" -device virtio-blk-pci,drive=disk)
  # QMP on a pair of pipes, both opened read-write here so that no open waits for QEMU.
  mkfifo "$run/qmp.in" "$run/qmp.out"
  cat <>"$run/qmp.out" >"$run/qmp.log" &
  local drain=$! qmp shot=0 status=0
  exec {qmp}<>"$run/qmp.in"
  echo '{"execute": "qmp_capabilities"}' >&"$qmp"
  # QEMU's trace through a filter: the PM-timer reads (millions while the driver waits) are only
  # counted, between the harness's markers around RunBootActions and outside the firmware's
  # stalls, which the harness marks too; every other line is kept.
  mkfifo "$run/qemu-trace.fifo"
  awk '
    /addr 0xfe270100 value 0x1 / { inside = 1 }   # the low byte of each marker
    /addr 0xfe270100 value 0x2 / { inside = 0 }
    /addr 0xfe270100 value 0x3 / { stalls++ }
    /addr 0xfe270100 value 0x4 / { stalls-- }
    /name .acpi-tmr./ { if (inside && stalls == 0) reads++; else if (inside) stalled++; next }
    { print }
    END { print "action-pm-timer-reads " reads + 0; print "stall-pm-timer-reads " stalled + 0 }' <"$run/qemu-trace.fifo" >"$run/qemu-trace.log" &
  local filter=$!
  timeout "$qemu_timeout" "$qemu" "${args[@]}" &
  local pid=$!
  local shown=0 pressed=0 keys=()
  if [ "$display" = vnc ]; then
    echo '{"execute": "query-vnc"}' >&"$qmp"
  fi
  [ -n "${MB_QEMU_PRESS_KEYS:-}" ] && mapfile -t keys < <(sed -n 's/^UI ReadKey() -> \(Enter\|Escape\)$/\1/p' "$exp/boot$boot.events")
  # The consent screen is held for a few seconds after it is drawn: take the screenshots then,
  # as PPM for the pixel comparison and as PNG to look at.
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$shot" = 0 ] && [ -f "$run/serial.log" ] && tr -d '\r' <"$run/serial.log" | grep -aq '^@MB INFO screen ready'; then
      echo "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$run/screen.ppm\"}}" >&"$qmp"
      echo "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$run/screen.png\", \"format\": \"png\"}}" >&"$qmp"
      shot=1
    fi
    if [ "$display" = vnc ] && [ "$shown" = 0 ]; then
      local port
      port=$(grep -ao '"service": "[0-9]*"' "$run/qmp.log" | head -1 | grep -o '[0-9]*' || true)
      if [ -n "$port" ]; then
        echo "$label boot $boot: the screen is on VNC at 127.0.0.1:$port (for example: vncviewer 127.0.0.1::$port)" >&3
        shown=1
      fi
    fi
    # MB_QEMU_PRESS_KEYS (the display smoke test): the scenario's keys pressed on the emulated
    # keyboard through QMP, each once the boot UI waits for a key and has taken the one before.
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
    sleep 0.2
  done
  wait "$pid" || status=$?
  wait "$filter" || true
  exec {qmp}>&-
  kill "$drain" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true

  local problems=()
  [ "$status" = 33 ] || problems+=("QEMU exit status $status (33: harness passed, 35: harness failed, 124: time-out)")
  tr -d '\r' <"$run/serial.log" | sed -n 's/^@MB //p' >"$run/log.txt"
  # Polls that found no key are dropped on both sides: how many a timed key waits for follows
  # real time in QEMU and virtual time on the simulator.
  grep -E '^(LOAD|PROTOCOL|RUN|RETURNED|UI|ENGINE|STATUS|STORE|RESET) ' "$run/log.txt" | polls_dropped >"$run/events" || true
  polls_dropped <"$exp/boot$boot.events" >"$run/expected-events"
  diff -u "$run/expected-events" "$run/events" >"$run/events.diff" || problems+=("event lines differ: $run/events.diff")
  post_codes "$run/qemu-trace.log" >"$run/post"
  trace_writes "$run/qemu-trace.log" >"$run/trace"
  action_waits "$run/qemu-trace.log" >"$run/waits"
  grep -a 'pm-timer-reads ' "$run/qemu-trace.log" >"$run/pm-timer-reads" || true
  [ -n "${MB_KEEP_TRACE:-}" ] || rm -f "$run/qemu-trace.log"
  diff -u "$exp/boot$boot.post" "$run/post" >"$run/post.diff" || problems+=("post codes differ: $run/post.diff")
  diff -u "$exp/boot$boot.trace" "$run/trace" >"$run/trace.diff" ||
    problems+=("trace window writes differ from the simulator's: $run/trace.diff")
  # Whether the boot actions waited at all (a boot with nothing to wait for makes no PM-timer read
  # of its own); how many reads a wait takes follows the clock, so only that is compared. Keys
  # pressed by a person come when they come: the driver waits for them.
  [ -n "$display" ] || cmp -s "$exp/boot$boot.waits" "$run/waits" ||
    problems+=("the boot actions' waits: simulator $(cat "$exp/boot$boot.waits"), firmware $(cat "$run/waits") (PM-timer reads)")
  console_stream "$run/serial.log" >"$run/console"
  check_console "$exp/boot$boot.console" "$run/console" >"$run/console.diff" || problems+=("$(cat "$run/console.diff")")
  for disk in usb disk; do
    [ -d "$exp/boot$boot-after/$disk" ] || continue
    for file in "$exp/boot$boot-after/$disk"/*; do
      [ -e "$file" ] || continue
      local base
      base=$(basename "$file")
      mcopy -n -i "$dir/$disk.img" "::/$base" "$run/$disk-$base" 2>/dev/null || true
      cmp -s "$file" "$run/$disk-$base" ||
        problems+=("$disk $base after the boot differs from the simulator's: $(cmp "$file" "$run/$disk-$base" 2>&1 | head -1)")
    done
  done
  local registers
  registers=$(sed -n 's/^register \(0x[0-9A-F]*\) \(0x[0-9A-F]*\)$/\1 \2/p' "$exp/boot$boot/esp/scenario.txt")
  while read -r register value; do
    [ -n "$register" ] || continue
    local read
    read=$(od -An -tx4 -j $((0xB0000 + register)) -N4 "$dir/engine.mem" | tr -d ' ')
    [ $((16#$read)) = $((value)) ] || problems+=("engine register $register reads 0x$read in the window, not $value")
  done <<<"$registers"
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

# Timed keys count real microseconds in QEMU: on a machine so loaded that the guest falls
# seconds behind, a key can come in the wrong phase. A scenario with timed keys that fails is
# run once more from the start, and both results are shown.
run_scenario_once_more() {  # <scenario>
  local name=$1
  run_scenario "$name" >"$work/$name.first" 2>&1 && { cat "$work/$name.first"; return 0; }
  if ! grep -q '"afterMs"' "$(cat "$work/expected/$name/source")"; then
    cat "$work/$name.first"
    return 1
  fi
  echo "RETRIED $name: it has timed keys, and its first run failed (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
  sed 's/^/     /' "$work/$name.first"
  rm -rf "${work:?}/$name"
  run_scenario "$name"
}

echo "-- the scenarios in OVMF under QEMU ($jobs at a time)"
scenarios=()
for dir in "$work"/expected/*/; do
  name=$(basename "$dir")
  # Timed keys while the consent pictures are up: the number of engine polls between the picture
  # and the key follows real time in QEMU (docs/scenarios.md).
  if [ "$name" = pending-requests ] && [ "$#" -eq 0 ]; then
    echo "NOT COMPARED $name: timed keys during the consent display (docs/scenarios.md)"
    continue
  fi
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
  run_scenario_once_more "$name" >"$work/$name.result" 2>&1 &
  pids+=($!)
done
for label in "${malformed_runs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  malformed "$label" >"$work/$label.result" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
retried=0
for i in "${!scenarios[@]}"; do
  wait "${pids[$i]}" 2>/dev/null || true
  result=$work/${scenarios[$i]}.result
  cat "$result"
  passed=$((passed + $(grep -c '^PASS' "$result" || true)))
  failed=$((failed + $(grep -c '^FAIL' "$result" || true)))
  retried=$((retried + $(grep -c '^RETRIED' "$result" || true)))
  if ! grep -q '^PASS\|^FAIL' "$result"; then
    echo "FAIL ${scenarios[$i]}: no boot ran"
    failed=$((failed + 1))
  fi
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
    source_file=$(cat "$work/expected/$scenario/source")
    if [ ! -f "$shot" ]; then
      echo "FAIL $scenario $boot screenshot: none was taken"
      failed=$((failed + 1))
    elif MB_FIRMWARE_SCREENSHOT=$shot MB_FIRMWARE_SCENARIO=$source_file MB_FIRMWARE_BOOT=${boot#boot} \
      "$host_build/Tests/test_FirmwareParity" --gtest_filter=FirmwareParity.ScreenshotShowsTheDrawnImage --gtest_brief=1 \
      >"$work/$scenario/screenshot.log" 2>&1; then
      echo "PASS $scenario $boot screenshot: the screen shows the simulator's drawn image pixel for pixel ($work/$scenario/$boot/screen.png)"
      passed=$((passed + 1))
    else
      echo "FAIL $scenario $boot screenshot differs from the simulator's drawn image"
      grep -A2 'Failure' "$work/$scenario/screenshot.log" | sed 's/^/     /' | head -6
      failed=$((failed + 1))
    fi
  done
done
echo "firmware tests: $(($(date +%s) - tests_started)) s wall time ($(($(date +%s) - started)) s with the builds)"
echo "$passed passed, $failed failed$([ "$retried" = 0 ] || echo ", $retried scenario(s) with timed keys run a second time")"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
