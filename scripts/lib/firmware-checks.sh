# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by the firmware test scripts (scripts/test-qemu.sh, scripts/test-edk2-fv.sh): the
# builds they need, the disks and the test machine of a boot, a QEMU run with its trace filter
# and screenshots, and the comparison of a boot with the simulator's expected files
# (test_FirmwareParity writes them under <expected>/<scenario>/), and the tally of the runs.

# Builds the firmware images (MB_EFI_BUILD_DIR, default build/efi) and the host parity test
# (MB_HOST_BUILD_DIR, default build/asan when configured, else build/host); sets efi_build and
# host_build. The output goes to <log>, shown when a build fails.
build_for_firmware_tests() {  # <log> <jobs>
  local log=$1 jobs=$2
  efi_build=${MB_EFI_BUILD_DIR:-build/efi}
  cmake --preset efi -B "$efi_build" >/dev/null
  cmake --build "$efi_build" -- -j"$jobs" >"$log" 2>&1 || { cat "$log"; return 1; }
  host_build=${MB_HOST_BUILD_DIR:-}
  if [ -z "$host_build" ]; then
    if [ -f build/asan/CMakeCache.txt ]; then host_build=build/asan; else host_build=build/host; fi
  fi
  # Configured again so that a build folder made before Tests/FirmwareParity existed has its target.
  if [ -f "$host_build/CMakeCache.txt" ]; then cmake -S . -B "$host_build" >/dev/null; else cmake --preset host -B "$host_build" >/dev/null; fi
  cmake --build "$host_build" --target test_FirmwareParity -- -j"$jobs" >"$log" 2>&1 ||
    { cat "$log"; return 1; }
}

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
# stand-ins' clock runs on the TSC), as the filter counted them. The driver's shortest wait,
# 1 ms, reads the timer hundreds of times under TCG (a boot's waits: 400,000 and more); another
# firmware driver's own timing can leave a stray read or two that the filter cannot tell apart
# on a loaded machine, so fewer than 100 reads count as none.
action_waits() {  # <qemu trace log>
  awk '$1 == "action-pm-timer-reads" { print ($2 >= 100 ? "some" : "none"); found = 1 } END { if (!found) print "unknown" }' "$1"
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

# The volumes of one boot when the simulator gives them for it (otherwise those of the boot
# before stay): fresh FAT images vol<K>.img, in the scenario's order, with the files the
# simulator had on them before that boot; vol<K>.kind says "usb" (a stick) or "disk" (an internal
# disk), and a volume the scenario makes read-only is marked.
boot_disks() {  # <scenario folder> <expected folder> <boot>
  local dir=$1 exp=$2 boot=$3 volume name
  compgen -G "$exp/boot$boot/vol*.kind" >/dev/null || return 0
  rm -f "$dir"/vol*.img "$dir"/vol*.kind "$dir"/vol*.readonly
  for volume in "$exp/boot$boot"/vol*.kind; do
    name=$(basename "$volume" .kind)
    cp "$volume" "$dir/$name.kind"
    fat_image "$dir/$name.img" "$([ "$(cat "$volume")" = usb ] && echo STICK || echo INTERNAL)" 4096
    if [ -n "$(ls -A "$exp/boot$boot/$name")" ]; then mcopy -i "$dir/$name.img" "$exp/boot$boot/$name/"* ::/; fi
    [ -f "$exp/boot$boot/$name.readonly" ] && touch "$dir/$name.readonly"
  done
  return 0
}

# The test machine (sets the caller's args): q35 under TCG with 64-bit PCI MMIO off, the
# firmware, the ESP as an AHCI disk, VGA, COM1 to serial.log, isa-debug-exit, the write and read
# traces (post codes, trace window, PM timer), the engine window and the trace control byte as
# ivshmem devices on memory files, the pci-testdev whose BAR carries the trace window, and the
# boot's volumes in order: each USB stick on the next port of one xHCI controller, each
# internal disk a virtio disk; display_args says how the screen is shown (-display none: not
# at all).
machine_args() {  # <OVMF code> <scenario folder: vars.fd, disks, memory files> <run folder>
  local code=$1 dir=$2 run=$3
  args=(-machine q35,accel=tcg -m 512 -smp 1 -nodefaults -no-reboot "${display_args[@]}"
    -cpu qemu64,phys-bits=39 -fw_cfg name=opt/ovmf/X-PciMmio64Mb,string=0
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$code"
    -drive if=pflash,format=raw,unit=1,file="$dir/vars.fd"
    -drive if=none,id=esp,format=raw,file="$dir/esp.img" -device ide-hd,drive=esp,bootindex=0
    -device VGA
    -serial file:"$run/serial.log" -device isa-debug-exit,iobase=0xf4,iosize=0x04
    -trace memory_region_ops_write -trace memory_region_ops_read
    -object memory-backend-file,id=engine,share=on,mem-path="$dir/engine.mem",size=512M
    -device ivshmem-plain,memdev=engine,bus=pcie.0,addr=0x10
    -object memory-backend-file,id=trace,share=on,mem-path="$dir/trace.mem",size=1M
    -device ivshmem-plain,memdev=trace,bus=pcie.0,addr=0x11
    -device pci-testdev,bus=pcie.0,addr=0x12)
  local kind name readonly port=0
  for kind in "$dir"/vol*.kind; do
    [ -e "$kind" ] || continue
    name=$(basename "$kind" .kind)
    readonly=off
    [ -f "$dir/$name.readonly" ] && readonly=on
    args+=(-drive if=none,id="$name",format=raw,readonly=$readonly,file="$dir/$name.img")
    if [ "$(cat "$kind")" = usb ]; then
      [ "$port" = 0 ] && args+=(-device qemu-xhci,id=xhci)
      port=$((port + 1))
      args+=(-device usb-storage,bus=xhci.0,port=$port,drive="$name")
    else
      args+=(-device virtio-blk-pci,drive="$name")
    fi
  done
  return 0
}

# Runs QEMU with its monitor (QMP) on a pair of pipes, both opened read-write here so that no
# open waits for QEMU, and its trace through a filter into <run>/qemu-trace.log; sets
# qemu_status. The filter only counts the PM-timer reads (millions while the driver waits),
# between the harness's markers around RunBootActions and outside the firmware's stalls, which
# the harness marks too; every other line is kept. A read whose next access is to the xHCI
# controller's registers is counted apart: EDK II's XhciDxe (since 2023, not Debian's OVMF)
# times its polling loops with the PM timer itself, outside any gBS->Stall, while the driver's
# delay loop reads the timer and nothing else. So is one that the stand-ins mark as a reading of
# their own clock (MARKER_CLOCK_READ). The consent screen is held for a few seconds
# after it is drawn ("@MB INFO screen ready" on the serial log): the screenshots are taken then,
# as PPM for the pixel comparison and as PNG to look at. A caller's function qemu_watch, when
# defined, runs at every turn of the wait loop (the QMP descriptor is in qmp).
run_qemu() {  # <run folder> <time-out in s, 0: none> <qemu> <arguments...>
  local run=$1 seconds=$2 qemu=$3
  shift 3
  mkfifo "$run/qmp.in" "$run/qmp.out" "$run/qemu-trace.fifo"
  cat <>"$run/qmp.out" >"$run/qmp.log" &
  local drain=$! qmp shot=0
  exec {qmp}<>"$run/qmp.in"
  echo '{"execute": "qmp_capabilities"}' >&"$qmp"
  awk '
    function settle(by_xhci) { if (pending) { if (by_xhci) xhci++; else reads++ } pending = 0 }
    /name .acpi-tmr./ { settle(0); if (inside && stalls == 0) pending = 1; else if (inside) stalled++; next }
    /addr 0xfe270100 value 0x5 / { if (pending) own++; pending = 0; next }   # the stand-ins clock
    { settle($NF ~ /^.(capabilities|operational|runtime|doorbell).$/) }
    /addr 0xfe270100 value 0x1 / { inside = 1 }   # the low byte of each marker
    /addr 0xfe270100 value 0x2 / { inside = 0 }
    /addr 0xfe270100 value 0x3 / { stalls++ }
    /addr 0xfe270100 value 0x4 / { stalls-- }
    { print }
    END { settle(0); print "action-pm-timer-reads " reads + 0; print "stall-pm-timer-reads " stalled + 0
          print "xhci-pm-timer-reads " xhci + 0; print "stand-in-pm-timer-reads " own + 0 }' <"$run/qemu-trace.fifo" >"$run/qemu-trace.log" &
  local filter=$!
  timeout "$seconds" "$qemu" "$@" -D "$run/qemu-trace.fifo" -qmp pipe:"$run/qmp" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$shot" = 0 ] && [ -f "$run/serial.log" ] && tr -d '\r' <"$run/serial.log" | grep -aq '^@MB INFO screen ready'; then
      echo "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$run/screen.ppm\"}}" >&"$qmp"
      echo "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$run/screen.png\", \"format\": \"png\"}}" >&"$qmp"
      shot=1
    fi
    if declare -F qemu_watch >/dev/null; then qemu_watch; fi
    sleep 0.2
  done
  qemu_status=0
  wait "$pid" || qemu_status=$?
  wait "$filter" || true
  exec {qmp}>&-
  kill "$drain" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true
}

# One boot against the simulator's expected files: the event lines in order (polls that found
# no key dropped on both sides: how many a timed key waits for follows real time in QEMU and
# virtual time on the simulator), the post codes, every write to the trace window, whether the
# boot actions waited (skipped with a display: a person's keys come when they come), the console
# text, every file of every volume after the boot, and the engine registers in the window. Adds
# what differs to the caller's problems array.
compare_boot() {  # <run folder> <scenario folder: disks, memory files> <expected folder> <boot>
  local run=$1 dir=$2 exp=$3 boot=$4
  tr -d '\r' <"$run/serial.log" | sed -n 's/^@MB //p' >"$run/log.txt"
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
  [ -n "${display:-}" ] || cmp -s "$exp/boot$boot.waits" "$run/waits" ||
    problems+=("the boot actions' waits: simulator $(cat "$exp/boot$boot.waits"), firmware $(cat "$run/waits") (PM-timer reads)")
  console_stream "$run/serial.log" >"$run/console"
  check_console "$exp/boot$boot.console" "$run/console" >"$run/console.diff" || problems+=("$(cat "$run/console.diff")")
  local volume disk file base
  for volume in "$exp/boot$boot-after"/vol*; do
    [ -d "$volume" ] || continue
    disk=$(basename "$volume")
    for file in "$volume"/*; do
      [ -e "$file" ] || continue
      base=$(basename "$file")
      mcopy -n -i "$dir/$disk.img" "::/$base" "$run/$disk-$base" 2>/dev/null || true
      cmp -s "$file" "$run/$disk-$base" ||
        problems+=("$disk ($(cat "$dir/$disk.kind")) $base after the boot differs from the simulator's: $(cmp "$file" "$run/$disk-$base" 2>&1 | head -1)")
    done
  done
  local registers register value read
  registers=$(sed -n 's/^register \(0x[0-9A-F]*\) \(0x[0-9A-F]*\)$/\1 \2/p' "$exp/boot$boot/esp/scenario.txt")
  while read -r register value; do
    [ -n "$register" ] || continue
    read=$(od -An -tx4 -j $((0xB0000 + register)) -N4 "$dir/engine.mem" | tr -d ' ')
    [ $((16#$read)) = $((value)) ] || problems+=("engine register $register reads 0x$read in the window, not $value")
  done <<<"$registers"
}

# The screenshot of a boot that drew a consent picture, against the simulator's drawn image
# pixel for pixel; prints why not and fails otherwise.
check_screenshot() {  # <screen.ppm> <expected folder> <boot> <log>
  local shot=$1 exp=$2 boot=$3 log=$4
  if [ ! -f "$shot" ]; then
    echo "no screenshot was taken"
    return 1
  fi
  MB_FIRMWARE_SCREENSHOT=$shot MB_FIRMWARE_SCENARIO=$(cat "$exp/source") MB_FIRMWARE_BOOT=$boot \
    "$host_build/Tests/test_FirmwareParity" --gtest_filter=FirmwareParity.ScreenshotShowsTheDrawnImage --gtest_brief=1 \
    >"$log" 2>&1 && return 0
  echo "the screenshot differs from the simulator's drawn image: $log"
  return 1
}

# Prints one run's result file and adds its PASS and FAIL lines to the caller's counts passed and
# failed; a run that left neither a PASS nor a FAIL line counts as failed.
tally_result() {  # <run name> <result file>
  cat "$2"
  passed=$((passed + $(grep -c '^PASS' "$2" || true)))
  failed=$((failed + $(grep -c '^FAIL' "$2" || true)))
  if ! grep -q '^PASS\|^FAIL' "$2"; then
    echo "FAIL $1: no boot ran"
    failed=$((failed + 1))
  fi
}
