#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The tools as a user meets them, each case in a temporary folder: outputs that are not regular
# files (a FIFO, a symbolic link, a directory) are never replaced, a read-only file only with
# --force; failed writes, also to standard output (/dev/full, a closed descriptor), give a
# message and a non-zero status and leave no partial file; hostile inputs (deep nesting, a
# 100 MB file, a directory, a missing file) give a clear error; "-" for standard streams; one
# version everywhere; a new credential typed on a terminal is asked twice; and a fleet of 100
# machines made from a CSV, checked with check --all and consumed over 100 mbsim boots.
# MBSIM and PROVTOOL may name the binaries (default: the host build, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ -z "${MBSIM:-}" ] || [ -z "${PROVTOOL:-}" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target mbsim-tool provtool -- -j"$jobs" >/dev/null
  MBSIM=build/host/Tools/mbsim/mbsim
  PROVTOOL=build/host/Tools/provtool/provtool
fi
MBSIM=$(realpath "$MBSIM")
PROVTOOL=$(realpath "$PROVTOOL")
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# expect STATUS TEXT COMMAND...: the command exits with STATUS and its standard error holds TEXT.
expect() {
  local want=$1 text=$2 status=0
  shift 2
  "$@" >out 2>err </dev/null || status=$?
  if [ "$status" -ne "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" err; }; then
    echo "FAIL: $* exited $status (expected $want) with: $(cat err)"
    failures=$((failures + 1))
  fi
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export SETUP_CREDENTIAL=Engine-Admin1
cat >one.json <<'JSON'
{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}}, {"HostName": "ws-1"}]}]}
JSON

# ---- Writes that cannot destroy ----
mkfifo fifo
expect 2 "fifo is a FIFO; only a regular file is written or replaced" "$PROVTOOL" create one.json -o fifo --force
[ -p fifo ] || fail "the FIFO was replaced"
echo target >target; ln -s target link
expect 2 "link is a symbolic link" "$PROVTOOL" create one.json -o link --force
{ [ -L link ] && [ "$(cat target)" = target ]; } || fail "the symbolic link or its target was changed"
mkdir folder
expect 2 "folder is a directory" "$PROVTOOL" create one.json -o folder --force
echo old >readonly.bin; chmod 0444 readonly.bin
expect 2 "readonly.bin exists; use --force" "$PROVTOOL" create one.json -o readonly.bin
[ "$(cat readonly.bin)" = old ] || fail "a read-only file was replaced without --force"
expect 0 "" "$PROVTOOL" create one.json -o readonly.bin --force
[ "$(stat -c %s readonly.bin)" = 1024 ] || fail "--force did not replace the read-only regular file"
expect 3 "cannot write in nowhere" "$PROVTOOL" create one.json -o nowhere/setup.bin
[ -z "$(ls -A folder)" ] && ! ls -a | grep -q '^\.readonly\|^\.setup' || fail "a temporary file was left"

# ---- Failed writes to standard output ----
for command in "show readonly.bin" "show readonly.bin --json" "check readonly.bin" "check readonly.bin --all --json" \
               "create one.json -o -"; do
  status=0; $PROVTOOL $command >/dev/full 2>err || status=$?
  { [ "$status" -eq 3 ] && grep -q "cannot write to standard output: No space left on device" err; } ||
    fail "provtool $command >/dev/full exited $status: $(cat err)"
  status=0; $PROVTOOL $command >&- 2>err || status=$?
  [ "$status" -eq 3 ] || fail "provtool $command with standard output closed exited $status"
done
status=0; "$PROVTOOL" --version >/dev/full 2>err || status=$?
[ "$status" -eq 3 ] || fail "provtool --version >/dev/full exited $status"
for args in "" "--json" "--dump-default" "--version"; do
  status=0; "$MBSIM" $args >/dev/full 2>err || status=$?
  { [ "$status" -eq 1 ] && grep -q "cannot write the report to standard output" err; } ||
    fail "mbsim $args >/dev/full exited $status: $(cat err)"
done
status=0; "$MBSIM" --json >&- 2>err || status=$?
[ "$status" -eq 1 ] || fail "mbsim with standard output closed exited $status"

# mbsim's pictures and write-back: a FIFO where a picture goes, a link where the real file was.
mkdir images; mkfifo images/boot2-picture1.png
status=0; "$MBSIM" "$root/examples/pending-requests.json" --images images --json >report.jsonl 2>err || status=$?
[ "$status" -eq 1 ] && [ -p images/boot2-picture1.png ] && grep -q "picture not written: images/boot2-picture1.png is a FIFO" err &&
  python3 -c 'import json,sys
lines=[json.loads(l) for l in open("report.jsonl")]
end=[l for l in lines if l["type"]=="end"][0]
assert any("is a FIFO" in p for p in end["problems"]), end
assert not any(l["type"]=="image" and l.get("file")=="images/boot2-picture1.png" for l in lines)' ||
  fail "mbsim --images over a FIFO exited $status: $(cat err)"
cp -r "$root/examples" copy
mv copy/files/lab-setup.bin copy/files/real.bin; ln -s real.bin copy/files/lab-setup.bin
status=0; "$MBSIM" copy/usb-image-file.json --write-back >/dev/null 2>err || status=$?
{ [ "$status" -eq 1 ] && [ -L copy/files/lab-setup.bin ] && cmp -s copy/files/real.bin "$root/examples/files/lab-setup.bin"; } ||
  fail "mbsim --write-back over a symbolic link exited $status"

# ---- Hostile input ----
python3 -c 'print("[" * 75000 + "]" * 75000)' >deep.json
expect 2 "nested more than 64 levels deep" "$MBSIM" deep.json
expect 2 "nested more than 64 levels deep" "$PROVTOOL" create deep.json -o deep.bin
truncate -s 100M huge.json
expect 2 "huge.json is larger than 16 MiB" "$MBSIM" huge.json
expect 2 "huge.json is larger than 16 MiB" "$PROVTOOL" create huge.json -o huge.bin
expect 2 "folder is a directory" "$MBSIM" folder
expect 2 "folder is a directory" "$PROVTOOL" create folder -o x.bin
expect 2 "folder is a directory" "$PROVTOOL" check folder
expect 2 "cannot read absent.json: No such file or directory" "$PROVTOOL" create absent.json -o x.bin
expect 2 "cannot read one.json/x: Not a directory" "$PROVTOOL" show one.json/x
expect 2 "cannot read absent.json: No such file or directory" "$MBSIM" absent.json
printf '{"traceControl": 1e999}' >huge-number.json
expect 2 "malformed JSON: number overflow parsing '1e999'" "$MBSIM" huge-number.json
printf '{"name": "a", "name": "b"}' >twice.json
expect 2 'the key "name" is given twice' "$MBSIM" twice.json

# ---- Standard streams ----
"$PROVTOOL" create - -o - <one.json | "$PROVTOOL" check - >out || fail "create - -o - | check - did not pass"
"$MBSIM" - --json <"$root/examples/network-status.json" | grep -q '"type":"end"' || fail "mbsim - did not run"

# ---- One version ----
version=$(sed -n 's/^project(ManageabilityBootDxe VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$("$PROVTOOL" --version)" = "provtool $version" ] || fail "provtool --version is not $version"
[ "$("$MBSIM" --version)" = "mbsim $version" ] || fail "mbsim --version is not $version"
for image in "$root"/build/efi/ManageabilityBootDxe*.efi; do
  [ -e "$image" ] || continue
  grep -qaF "ManageabilityBootDxe $version" "$image" || fail "$image does not carry its version"
done

# ---- A new credential typed on a terminal is asked twice ----
python3 - "$PROVTOOL" <<'PY' || fail "the new credential was not asked twice on a terminal"
import os, pty, sys
with open("new.json", "w") as f:
    f.write('{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}}, '
            '{"NewCredential": {"stdin": true}}]}]}')
def run(first, second, output):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[1], [sys.argv[1], "create", "new.json", "-o", output])
    seen = b""
    for line in (first, second):
        while b": " not in seen.split(b"\n")[-1]:
            seen += os.read(fd, 1024)
        os.write(fd, line + b"\n")
        seen += b"\n"
    try:
        while True:
            seen += os.read(fd, 1024)
    except OSError:
        pass
    return os.waitpid(pid, 0)[1] >> 8, seen.decode()
status, seen = run(b"New-Secret1", b"New-Secret1", "new.bin")
assert status == 0 and "NewCredential of record 1 (again): " in seen and "New-Secret1" not in seen, (status, seen)
status, seen = run(b"New-Secret1", b"New-Secret2", "other.bin")
assert status == 2 and "the two entries of the new credential differ" in seen, (status, seen)
assert not os.path.exists("other.bin")
PY

# ---- A fleet of 100 machines: CSV, check --all, 100 boots each taking the next record ----
{
  echo "HostName,WordSetting"
  for n in $(seq 1 100); do printf 'ws-%04d,%d\n' "$n" "$n"; done
} >machines.csv
cat >template.json <<'JSON'
{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}},
  {"HostName": "template"}, {"DomainName": "corp.example.com"}, {"ServerName": "mgmt.corp.example.com"},
  {"ServerPort": 16993}]}]}
JSON
"$PROVTOOL" create template.json --machines machines.csv -o fleet.bin || fail "the fleet file was not made"
"$PROVTOOL" check fleet.bin --all >check.txt || fail "check --all does not find every record applied"
grep -q "100 of 100 pending records would be applied" check.txt || fail "check --all text: $(tail -1 check.txt)"
"$PROVTOOL" check fleet.bin --all --json >check.json || true
{
  echo '{"name": "fleet", "engine": {"credential": "Engine-Admin1"},'
  echo ' "policy": {"flags": ["removableMediaProvisioning"]},'
  echo ' "volumes": [{"name": "usb0", "usb": true, "files": {"setup.bin": {"path": "fleet.bin"}}}],'
  echo ' "boots": ['
  for n in $(seq 1 100); do
    [ "$n" -gt 1 ] && echo ','
    printf '{"ui": {"keys": [{"afterMs": 2000, "key": "Enter"}, {"afterMs": 1000, "key": "Enter"}]}}'
  done
  echo ']}'
} >fleet.json
"$MBSIM" fleet.json --json >fleet.jsonl || fail "the fleet's 100 boots did not run cleanly"
python3 - <<'PY' || fail "the fleet's records were not consumed one per boot, in order"
import json
check = json.load(open("check.json"))
assert check["AllApplied"] and check["RecordCount"] == 100 and len(check["Records"]) == 100, check["Meaning"]
summaries = [l for l in map(json.loads, open("fleet.jsonl")) if l["type"] == "summary"]
assert len(summaries) == 100, len(summaries)
for n, s in enumerate(summaries, 1):
    assert s["engine_after"]["fqdn"] == "ws-%04d.corp.example.com" % n, (n, s["engine_after"]["fqdn"])
    p = [f for f in s["files"] if f["file"].endswith("setup.bin")][0]["provisioning"]
    assert p["consumed_after"] == n and p["record_consumed"], (n, p)
PY

# ---- Fleet lists that point at the line: a byte-order mark, a bad cell, a host given twice ----
printf '\xEF\xBB\xBFHostName,WordSetting\r\nws-0001,7\r\nws-0002,x7\r\n' >bad-cell.csv
expect 2 "" "$PROVTOOL" create template.json --machines bad-cell.csv -o bad.bin
[ "$(cat err)" = 'provtool: bad-cell.csv: line 3, column 2 (WordSetting): "x7": expected a number 0 to 65535 (only 16 bits are sent)' ] ||
  fail "a bad cell: $(cat err)"
printf '\xEF\xBB\xBFHostName,WordSetting\r\nws-0001,7\r\nws-0002,8\r\nws-0001,9\r\n' >twice.csv
expect 2 "" "$PROVTOOL" create template.json --machines twice.csv -o bad.bin
[ "$(cat err)" = 'provtool: twice.csv: line 4 (machine 3): the host name "ws-0001.corp.example.com" is given twice (lines 2 and 4)' ] ||
  fail "a host given twice: $(cat err)"
[ ! -e bad.bin ] || fail "a refused fleet left a file"
head -3 twice.csv >bom.csv
expect 0 "provtool: wrote bom.bin: 2 records in slots of 1 block, 1536 bytes" \
  "$PROVTOOL" create template.json --machines bom.csv -o bom.bin
"$PROVTOOL" check bom.bin --all >table.txt || fail "check --all of bom.bin"
[ "$(cat table.txt)" = "2 records, 0 consumed already
record  host                                  verdict                codes
     1  ws-0001.corp.example.com              applied                -
     2  ws-0002.corp.example.com              applied                -
2 of 2 pending records would be applied" ] || fail "check --all table: $(cat table.txt)"

# ---- Bounded fleets: 100000 machines over a 15 MiB template, built a record at a time; show
# and check --all hold one record at a time ----
python3 - <<'PY'
import json
comment = "x" * (15 << 20)
json.dump({"Format": "2.0", "Records": [{"Comment": comment, "Entries": [
    {"CurrentCredential": {"env": "SETUP_CREDENTIAL"}}, {"HostName": "template"}, {"DomainName": "corp.example.com"}]}]},
    open("big-template.json", "w"))
with open("machines-100k.csv", "w") as f:
    f.write("HostName,WordSetting\n")
    for n in range(1, 100001):
        f.write("ws-%06d,%d\n" % (n, n % 65536))
PY
peak() { /usr/bin/time -f %M -o peak.txt "$@"; }  # the peak resident set, in KiB, in peak.txt
if [ -x /usr/bin/time ]; then
  peak "$PROVTOOL" create big-template.json --machines machines-100k.csv -o big.bin 2>err >/dev/null ||
    fail "the 100000-machine fleet: $(cat err)"
  grep -q "wrote big.bin: 100000 records in slots of 1 block, 51200512 bytes" err || fail "the big fleet's report: $(cat err)"
  [ "$(cat peak.txt)" -lt $((160 << 10)) ] || fail "the 100000-machine fleet took $(cat peak.txt) KiB"
  for command in "show big.bin" "show big.bin --json" "check big.bin --all" "check big.bin --all --json"; do
    peak $PROVTOOL $command >/dev/null 2>err || fail "provtool $command: $(cat err)"
    [ "$(cat peak.txt)" -lt $((64 << 10)) ] || fail "provtool $command took $(cat peak.txt) KiB for 100000 records"
  done
else
  fail "/usr/bin/time is missing (scripts/setup.sh installs it)"
fi
# Too little memory for it: a message and status 2, never an abort, and no file left.
status=0
(ulimit -v 40000; exec "$PROVTOOL" create big-template.json --machines machines-100k.csv -o small.bin) 2>err || status=$?
{ [ "$status" -eq 2 ] && grep -qx "provtool: out of memory" err && [ ! -e small.bin ] && ! ls -a | grep -q '^\.small'; } ||
  fail "provtool with too little memory exited $status: $(cat err)"
rm -f big.bin big-template.json machines-100k.csv

# ---- Numbers: the watchdog cannot be turned off ----
for limit in nan inf -1 0 1e99; do
  expect 2 "--time-limit" "$MBSIM" --time-limit "$limit"
done

# ---- No secret in any message: a broken credential in every form and every reader ----
marker=S3cr3tMarker-42
marker_hex=5333637233744D61726B6572
export SETUP_LONG="$marker-and-far-too-long-for-a-credential"
cases=(
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "'$marker
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "'$marker'\q"}]}]}'
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "'$marker'	tab"}]}]}'
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": '$marker'}]}]}'
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "'$marker'-and-far-too-long-for-one"}]}]}'
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_LONG"}}]}]}'
  'create - -o x.bin|{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"Hex": "'$marker_hex'zz"}}]}]}'
  'create template.json --machines - -o x.bin|HostName,CurrentCredential
ws-1,'$marker'-and-far-too-long-for-one'
  'create template.json --machines - -o x.bin|HostName,CurrentCredential
ws-1,"'$marker
  'create template.json --machines - -o x.bin|[{"HostName": "ws-1", "CurrentCredential": "'$marker'\x"}]'
  'create template.json --machines - -o x.bin|[{"HostName": "ws-1", "CurrentCredential": "'$marker'-and-far-too-long-for-one"}]'
)
for case in "${cases[@]}"; do
  status=0
  printf '%s' "${case#*|}" | $PROVTOOL ${case%%|*} >out 2>err || status=$?
  [ "$status" -eq 2 ] || fail "provtool ${case%%|*} on a broken credential exited $status"
  ! grep -qiF -e "$marker" -e "$marker_hex" out err || fail "provtool ${case%%|*} showed the credential: $(cat err)"
done
python3 - "$PROVTOOL" "$marker" <<'PY' || fail "a credential typed on standard input was shown"
import subprocess, sys
tool, marker = sys.argv[1], sys.argv[2]
open("stdin-long.json", "w").write('{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"stdin": true}}]}]}')
run = subprocess.run([tool, "create", "stdin-long.json", "-o", "x.bin"], input=(marker * 4 + "\n").encode(),
                     capture_output=True)
assert run.returncode == 2 and marker.encode() not in run.stdout + run.stderr, run
PY
scenarios=(
  '{"engine": {"credential": "'$marker
  '{"engine": {"credential": "'$marker'\q"}}'
  '{"engine": {"credential": "'$marker'-and-far-too-long-for-one"}}'
  '{"volumes": [{"name": "usb0", "usb": true, "files": {"setup.bin": {"provisioning": {"records": [{"entries": [{"name": "CurrentCredential", "hex": "'$marker_hex'zz"}]}]}}}}]}'
)
for scenario in "${scenarios[@]}"; do
  status=0
  printf '%s' "$scenario" | "$MBSIM" - >out 2>err || status=$?
  [ "$status" -eq 2 ] || fail "mbsim on a broken credential exited $status: $(cat err)"
  ! grep -qiF -e "$marker" -e "$marker_hex" out err || fail "mbsim showed the credential: $(cat err)"
done

# ---- Credentials wiped: no block that provtool frees holds one, whatever its form ----
cc -shared -fPIC -O1 -o scan.so "$root/Tests/Provtool/FreedBlockScan.c"
scan() { rm -f freed.txt; LD_PRELOAD=$work/scan.so FREED_SCAN_MARKER=$marker FREED_SCAN_REPORT=freed.txt "$@"; }
printf '%s\n' '{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "'$marker'"}, {"HostName": "ws-1"}]}]}' >text.json
printf 'HostName,CurrentCredential\nws-1,%s\nws-2,%s\n' "$marker" "$marker" >credentials.csv
printf '%s\n' '{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"stdin": true}}]}]}' >stdin.json
export SETUP_SCANNED=$marker
printf '%s\n' '{"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_SCANNED"}}]}]}' >env.json
for command in "create text.json -o wiped.bin --force" "show wiped.bin --reveal" "show wiped.bin --reveal --json" \
               "check wiped.bin --all --json" "create template.json --machines credentials.csv -o wiped.bin --force" \
               "show wiped.bin --reveal" "create env.json -o wiped.bin --force" "check wiped.bin"; do
  scan $PROVTOOL $command >/dev/null 2>&1 || fail "provtool $command"
  [ ! -s freed.txt ] || fail "provtool $command: $(wc -l <freed.txt) freed blocks held the credential"
done
echo "$marker" | scan "$PROVTOOL" create stdin.json -o wiped.bin --force 2>/dev/null || fail "create stdin.json"
[ ! -s freed.txt ] || fail "provtool create with the credential on standard input: $(wc -l <freed.txt) freed blocks held it"

if [ "$failures" -ne 0 ]; then
  echo "tools: $failures failures"
  exit 1
fi
echo "tools: safe writes, failed writes, hostile input, standard streams, version, terminal prompt, a 100-machine fleet," \
  "fleet errors, bounded fleets and reports, the watchdog's limit, no credential in any message or freed block checked"
