# Sourced by the firmware test scripts: the builds they need, FAT images, the test machine, a
# QEMU run with its screenshots, and the comparison of a boot with the simulator's expected files.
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

# The test machine (sets the caller's args): q35 under TCG with 64-bit PCI MMIO off, the
# firmware, the ESP as an AHCI disk, VGA, COM1 to serial.log, isa-debug-exit, the write trace
# for the post codes, the two ivshmem devices (the engine window, the trace window) on memory
# files, and the USB stick and the internal virtio disk when the scenario folder has them.
machine_args() {  # <OVMF code> <scenario folder> <run folder>
  local code=$1 dir=$2 run=$3
  args=(-machine q35,accel=tcg -m 512 -smp 1 -nodefaults -display none -no-reboot
    -cpu qemu64,phys-bits=39 -fw_cfg name=opt/ovmf/X-PciMmio64Mb,string=0
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$code"
    -drive if=pflash,format=raw,unit=1,file="$dir/vars.fd"
    -drive if=none,id=esp,format=raw,file="$dir/esp.img" -device ide-hd,drive=esp,bootindex=0
    -device VGA
    -serial file:"$run/serial.log" -device isa-debug-exit,iobase=0xf4,iosize=0x04
    -trace memory_region_ops_write -D "$run/qemu-trace.log"
    -object memory-backend-file,id=engine,share=on,mem-path="$dir/engine.mem",size=512M
    -device ivshmem-plain,memdev=engine,bus=pcie.0,addr=0x10
    -object memory-backend-file,id=trace,share=on,mem-path="$dir/trace.mem",size=4M
    -device ivshmem-plain,memdev=trace,bus=pcie.0,addr=0x11)
  if [ -f "$dir/usb.img" ]; then
    args+=(-device qemu-xhci,id=xhci -drive if=none,id=usb,format=raw,file="$dir/usb.img"
      -device usb-storage,bus=xhci.0,drive=usb)
  fi
  if [ -f "$dir/disk.img" ]; then
    args+=(-drive if=none,id=disk,format=raw,file="$dir/disk.img" -device virtio-blk-pci,drive=disk)
  fi
}

# Runs QEMU with its monitor (QMP) on a pair of pipes, both opened read-write here so that no
# open waits for QEMU; sets qemu_status. The consent screen is held for a few seconds after it
# is drawn ("@MB INFO screen ready" on the serial log): the screenshots are taken then, as PPM
# for the pixel comparison and as PNG to look at.
run_qemu() {  # <run folder> <time-out in s> <qemu> <arguments...>
  local run=$1 seconds=$2 qemu=$3
  shift 3
  mkfifo "$run/qmp.in" "$run/qmp.out"
  cat <>"$run/qmp.out" >"$run/qmp.log" &
  local drain=$! qmp shot=0
  exec {qmp}<>"$run/qmp.in"
  echo '{"execute": "qmp_capabilities"}' >&"$qmp"
  timeout "$seconds" "$qemu" "$@" -qmp pipe:"$run/qmp" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$shot" = 0 ] && [ -f "$run/serial.log" ] && tr -d '\r' <"$run/serial.log" | grep -aq '^@MB INFO screen ready'; then
      echo "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$run/screen.ppm\"}}" >&"$qmp"
      echo "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$run/screen.png\", \"format\": \"png\"}}" >&"$qmp"
      shot=1
    fi
    sleep 0.2
  done
  qemu_status=0
  wait "$pid" || qemu_status=$?
  exec {qmp}>&-
  kill "$drain" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true
}

# One boot against the simulator's expected files: the harness's lines (log.txt), the event
# lines, the post codes, the console text, the setup.bin files left on the disk images, the
# trace window and the engine registers in the ivshmem memory. Adds what differs to the caller's
# problems array.
compare_boot() {  # <run folder> <scenario folder: disks, memory files> <expected folder> <boot>
  local run=$1 dir=$2 exp=$3 boot=$4
  tr -d '\r' <"$run/serial.log" | sed -n 's/^@MB //p' >"$run/log.txt"
  grep -E '^(LOAD|PROTOCOL|RUN|RETURNED|UI|ENGINE|STATUS|STORE|RESET) ' "$run/log.txt" | uniq >"$run/events" || true
  diff -u "$exp/boot$boot.events" "$run/events" >"$run/events.diff" || problems+=("event lines differ: $run/events.diff")
  post_codes "$run/qemu-trace.log" >"$run/post"
  rm -f "$run/qemu-trace.log"
  diff -u "$exp/boot$boot.post" "$run/post" >"$run/post.diff" || problems+=("post codes differ: $run/post.diff")
  console_stream "$run/serial.log" >"$run/console"
  check_console "$exp/boot$boot.console" "$run/console" >"$run/console.diff" || problems+=("$(cat "$run/console.diff")")
  local disk
  for disk in usb disk; do
    [ -f "$dir/$disk.img" ] || continue
    mcopy -n -i "$dir/$disk.img" ::/setup.bin "$run/$disk-setup.bin"
    cmp -s "$exp/boot$boot-$disk.bin" "$run/$disk-setup.bin" ||
      problems+=("$disk setup.bin after the boot differs from the simulator's: $(cmp "$exp/boot$boot-$disk.bin" "$run/$disk-setup.bin" 2>&1 | head -1)")
  done
  cmp -s "$exp/boot$boot.trace" <(dd if="$dir/trace.mem" bs=64 skip=$((0x270380 / 64)) count=1 status=none) ||
    problems+=("trace window memory differs from the simulator's writes")
  cmp -s "$exp/registers" <(dd if="$dir/engine.mem" bs=4 skip=$((0xB0040 / 4)) count=9 status=none) ||
    problems+=("engine registers in the window are not the scenario's")
}
