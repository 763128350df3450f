# Sourced by the firmware test scripts: FAT images, and the post codes and console text of a
# QEMU run in the form the simulator's expected files have.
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
