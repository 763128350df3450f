#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# mbsim --html in a real browser: the page of every example, of the built-in scenario, of a long
# network wait (250 s, a key poll every millisecond) and of a run with a firmware run beside it
# are opened in headless Chromium (Debian's chromium) and checked from the rendered page against
# the JSON Lines of the same run (scripts/lib/browser-check.py says what). Also: the built-in
# scenario's page is under 2 MB and loads in under a second; the long wait's page folds its
# polls; --json and --html of the long wait stay under 50 MiB of memory. Screenshots of one
# example at 1280x800 and 390x844 are left in build/html/. MBSIM may name the binary to test.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=lib/host-mbsim.sh
. scripts/lib/host-mbsim.sh
command -v "${CHROMIUM:-chromium}" >/dev/null || { echo "FAIL: no chromium (Debian package chromium; scripts/setup.sh installs it)"; exit 1; }
work=build/html
rm -rf "$work"
mkdir -p "$work"

page() {  # <name> <mbsim arguments...>: <name>.html and <name>.jsonl of the same run
  local name=$1
  shift
  "$MBSIM" "$@" --html "$work/$name.html" --json >"$work/$name.jsonl" 2>"$work/$name.err" ||
    { echo "FAIL: mbsim $* --html exited $?"; cat "$work/$name.err"; exit 1; }
}

names=()
for example in examples/*.json examples/simulator/*.json; do
  name=$(basename "$example" .json)
  page "$name" "$example"
  names+=("$name")
done
page default
names+=(default)

# A network that comes after 250 s: the driver polls the keyboard every millisecond.
cat >"$work/long-wait.json" <<'EOF'
{
  "name": "A network that comes after 250 seconds",
  "policy": {"flags": ["remoteAssistanceAllowed"]},
  "engine": {"settings": {"0x00030005": "0x2"}, "remote": {"openBusyForMs": 250000}},
  "boots": [{"title": "250 s without network", "ui": {"keys": [{"afterMs": 255000, "key": "Enter"}]}}]
}
EOF
page long-wait "$work/long-wait.json"
names+=(long-wait)
# Memory is measured on a build without sanitizers (AddressSanitizer keeps freed memory aside).
measures=(--json "--html $work/long-wait-memory.html")
if ldd "$MBSIM" | grep -q 'libasan\|libtsan'; then
  echo "html: $MBSIM is built with sanitizers: its memory is not measured"
  measures=()
fi
[ ${#measures[@]} -eq 0 ] || [ -x /usr/bin/time ] || { echo "FAIL: /usr/bin/time is missing (scripts/setup.sh installs it)"; exit 1; }
for output in "${measures[@]}"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f '%M' -o "$work/peak.txt" "$MBSIM" "$work/long-wait.json" $output >/dev/null
  peak=$(cat "$work/peak.txt")
  if [ "$peak" -ge $((50 * 1024)) ]; then
    echo "FAIL: mbsim $output on a 250-second wait peaks at $((peak / 1024)) MiB (limit 50 MiB)"
    exit 1
  fi
  echo "html: mbsim $output on a 250-second wait: $((peak / 1024)) MiB peak"
done

# A firmware run beside the simulator's, as scripts/qemu-run.sh leaves it: the firmware kept
# the record (its stick is the file before the boot), with a screenshot and an event difference.
fw=$work/firmware-run
mkdir -p "$fw/boot1"
"$MBSIM" examples/pending-requests.json --images "$work/pictures" >/dev/null
cp "$work/pictures/boot2-picture1.png" "$fw/boot1/screen.png"
cp examples/files/lab-setup.bin "$fw/boot1/usb-setup.bin"
printf 'LOAD driver EFI_SUCCESS\nUI ShowMessage(102)\n' >"$fw/boot1/expected-events"
printf -- '--- expected-events\n+++ events\n@@ -1,2 +1,2 @@\n LOAD driver EFI_SUCCESS\n-UI ShowMessage(102)\n+UI ShowMessage(103)\n' \
  >"$fw/boot1/events.diff"
printf 'FAIL usb-image-file boot 1\n     event lines differ: %s\n     usb setup.bin after the boot differs from the simulator'"'"'s\nPASS usb-image-file boot 2\n' \
  "$fw/boot1/events.diff" >"$fw/result"
page firmware examples/usb-image-file.json --firmware-run "$fw"
names+=(firmware)

python3 scripts/lib/browser-check.py "$work" "${names[@]}" --screenshots provisioning \
  --load-limit default=1 --size-limit default=2000000 --rows-limit long-wait=400 --firmware firmware

# Secrets: masked in the page as in --json, in full only with --show-secrets.
secret=Engine-Admin1
"$MBSIM" examples/provisioning.json --show-secrets --html "$work/provisioning-secrets.html" >/dev/null
if grep -q "$secret" "$work/provisioning.html" || ! grep -q "$secret" "$work/provisioning-secrets.html"; then
  echo "FAIL: the credential $secret is not masked in the page, or not shown with --show-secrets"
  exit 1
fi
echo "html: the credential is masked in the page, and shown with --show-secrets"

# The page is written only over a regular file, and whole.
mkfifo "$work/fifo.html"
ln -s provisioning.html "$work/link.html"
for target in fifo.html link.html missing/page.html; do
  status=0
  "$MBSIM" --html "$work/$target" >/dev/null 2>"$work/refused.err" || status=$?
  if [ "$status" != 1 ] || ! grep -q "mbsim: " "$work/refused.err" || ls "$work"/.*.html.* >/dev/null 2>&1; then
    echo "FAIL: mbsim --html $target: status $status, $(cat "$work/refused.err"), or a temporary file left"
    exit 1
  fi
done
echo "html: the page is refused over a FIFO, a symbolic link and a missing folder, with no file left"
