#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs every scenario in examples/ with mbsim --json and checks its key events, the built-in
# scenario, write-back on a copy of a real file, and that malformed scenarios exit 2 with their
# message. MBSIM may name the binary to test (default: build/host/Tools/mbsim/mbsim, built here).
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=lib/host-mbsim.sh
. scripts/lib/host-mbsim.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each scenario's JSON Lines go to $work/<name>.jsonl; the checks below read them.
for example in examples/*.json examples/simulator/*.json; do
  name=$(basename "$example" .json)
  status=0
  "$MBSIM" "$example" --json --screen --images "$work/$name-images" >"$work/$name.jsonl" 2>"$work/$name.err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $example exited $status"; cat "$work/$name.err"; exit 1
  fi
done

start=$(date +%s%N)
"$MBSIM" --json >"$work/default.jsonl"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
"$MBSIM" >"$work/default.txt"
"$MBSIM" --dump-default >"$work/dumped.json"
"$MBSIM" "$work/dumped.json" --json >"$work/dumped.jsonl"

# Write-back: on a copy of the examples, the real file changes only with --write-back.
cp -r examples "$work/copy"
"$MBSIM" "$work/copy/usb-image-file.json" --json >"$work/no-write-back.jsonl"
cmp -s examples/files/lab-setup.bin "$work/copy/files/lab-setup.bin" || { echo "FAIL: the real file changed without --write-back"; exit 1; }
"$MBSIM" "$work/copy/usb-image-file.json" --json --write-back >"$work/write-back.jsonl"

python3 - "$work" "$elapsed_ms" <<'EOF'
import json, os, struct, sys

work, elapsed_ms = sys.argv[1], int(sys.argv[2])
failures = []

def unique_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"a key given twice in {keys}")
    return dict(pairs)

def load(name):
    with open(os.path.join(work, name + ".jsonl")) as f:
        return [json.loads(line, object_pairs_hook=unique_keys) for line in f]

def check(name, condition, what):
    if not condition:
        failures.append(f"{name}: {what}")

def of(lines, kind, boot=None):
    return [l for l in lines if l["type"] == kind and (boot is None or l.get("boot") == boot)]

def summary(lines, boot):
    return of(lines, "summary", boot)[0]

def events(lines, boot, kind=None, name=None):
    return [l for l in of(lines, "event", boot)
            if (kind is None or l["kind"] == kind) and (name is None or l["name"] == name)]

def messages(s):
    return [m["id"] for m in s["messages"]]

def applied(s):
    return [a["name"] for a in s["applied"]]

def prov(s, volume="usb0"):
    files = [f for f in s["files"] if f["volume"] == volume and f["file"].lower() == "\\setup.bin"]
    return files[0]["provisioning"] if files and files[0]["provisioning"] else None

def console(lines, boot):
    return "".join(e["text"] for e in events(lines, boot, "console", "Print"))

def common(name, lines, boots):
    end = of(lines, "end")[0]
    check(name, lines[0]["type"] == "scenario" and lines[0]["schema"] == 3, "first line is the scenario, schema 3")
    check(name, end["boots"] == boots and end["exit_status"] == 0 and end["problems"] == [],
          f"ends after {boots} boots with no problem: {end}")

checks = {}
def example(fn):
    checks[fn.__name__.replace("_", "-")] = fn
    return fn

@example
def provisioning(l):
    common("provisioning", l, 3)
    s1, s2, s3 = (summary(l, b) for b in (1, 2, 3))
    check("provisioning", messages(s1) == [102, 103] and not prov(s1)["record_consumed"], "Escape: nothing consumed")
    check("provisioning", [k["key_name"] for k in events(l, 1, "ui", "ReadKey") if k["key"]] == ["Escape"], "boot 1 reads Escape")
    check("provisioning", prov(s2)["consumed_before"] == 0 and prov(s2)["consumed_after"] == 1, "boot 2 consumes record 1")
    check("provisioning", "ChangeCredential" in applied(s2) and "AddHashEntry" in applied(s2), "record 1 changes the credential, adds a hash")
    check("provisioning", s2["engine_after"]["fqdn"] == "ws-0042.corp.example.com", "FQDN of record 1")
    check("provisioning", s3["credential_accepted"] is True and prov(s3)["consumed_after"] == 2, "record 2 with the new credential")
    check("provisioning", [a["fields"] for a in s3["applied"] if a["name"] == "SetWordSetting"] == ["Value=0x2345"],
          "WordSetting sends its low 16 bits")
    check("provisioning", not [e for e in of(l, "event") if e["kind"] == "file" and e.get("volume") == "disk0"],
          "the internal disk is never opened")

@example
def usb_image_file(l):
    common("usb-image-file", l, 2)
    s1, s2 = summary(l, 1), summary(l, 2)
    locked = [f for f in s1["files"] if f["volume"] == "locked"][0]
    check("usb-image-file", locked["open_status"] == "EFI_WRITE_PROTECTED", "the write-protected stick is passed over")
    check("usb-image-file", (prov(s1)["consumed_after"], prov(s2)["consumed_after"]) == (1, 2), "one record per boot")
    wb = load("write-back")
    written = [w for w in of(wb, "write_back") if w["volume"] == "usb0"][0]
    check("usb-image-file", written["written"] and written["error"] is None, "--write-back writes the file")
    with open(os.path.join(work, "copy", "files", "lab-setup.bin"), "rb") as f:
        data = f.read()
    check("usb-image-file", struct.unpack_from("<I", data, 32)[0] == 2, "the real file's ConsumedRecordCount is 2")
    check("usb-image-file", not of(load("no-write-back"), "write_back"), "no write-back record without --write-back")

@example
def file_faults(l):
    common("file-faults", l, 4)
    s1, s2, s3, s4 = (summary(l, b) for b in (1, 2, 3, 4))
    writes = events(l, 1, "file", "Write")
    check("file-faults", [w["status"] for w in writes] == ["EFI_SUCCESS", "EFI_DEVICE_ERROR"], "the counter write fails")
    check("file-faults", prov(s1)["consumed_after"] == 0 and [f for f in s1["files"] if f["changed"]], "slot rewritten, counter kept")
    check("file-faults", [e["code"] for e in s2["errors"]] == [0, 97] and prov(s2)["consumed_after"] == 1,
          "the stale slot: error 0, error 97, counter moved past it")
    check("file-faults", events(l, 3, "pool", "AllocateFailed") and not s3["applied"], "no pool: nothing applied")
    check("file-faults", prov(s4)["consumed_after"] == 2 and s4["engine_after"]["fqdn"] == "ws-0101", "record 2 at boot 4")

@example
def pending_requests(l):
    common("pending-requests", l, 2)
    s1, s2 = summary(l, 1), summary(l, 2)
    check("pending-requests", messages(s1) == [112, 111, 113, 115, 116], "confirmation screen messages")
    check("pending-requests", "SendConfirmation" in applied(s1) and s1["outcome"] == "reset", "confirmed, then reset")
    check("pending-requests", s1["reset"]["reset_type"] == 3 and "QRZ_RESET" in s1["reset"]["data"], "platform-specific reset")
    after = [e for e in of(l, "event", 1) if e["after_reset"]]
    check("pending-requests", after and all(e["boot_time_us"] >= s1["reset"]["time_us"] - of(l, "boot", 1)[0]["time_us"] for e in after),
          "events after the reset are marked")
    images = of(l, "image", 2)
    check("pending-requests", [(i["width"], i["height"]) for i in images] == [(640, 480), (1024, 768)], "two consent pictures")
    check("pending-requests", all(i["file"] and os.path.getsize(i["file"]) > 0 for i in images), "PNG files written")
    polls = [e["args"] for e in events(l, 2, "command", "PollConsentScreen")]
    # No key yet: the poll carries 0 and the engine keeps its screen; then the Enter reaches it.
    check("pending-requests", polls == ["LastId=0 Key=0", "LastId=2 Key=0", "LastId=2 Key=2", "LastId=3 Key=0",
                                        "LastId=3 Key=2"], f"consent polls: {polls}")
    check("pending-requests", s2["outcome"] == "returned" and s2["engine_after"]["host_requests"] == 0, "requests cleared")

@example
def unconfiguration(l):
    common("unconfiguration", l, 2)
    s1, s2 = summary(l, 1), summary(l, 2)
    check("unconfiguration", s1["notify_fired"] and not s1["boot_actions_run"], "runs from the notify; no RunBootActions")
    check("unconfiguration", messages(s1) == [118] and s1["reset"]["before_boot_actions"], "message 118, then the reset")
    states = [e["detail"] for e in events(l, 1, "kernel", "GetUnconfigurationState")]
    check("unconfiguration", states == ["State=0x1", "State=0x1", "State=0x2"], f"polls until finished: {states}")
    check("unconfiguration", s1["engine_after"]["unconfigured"], "the engine is unconfigured")
    check("unconfiguration", s2["outcome"] == "returned" and not s2["messages"], "boot 2 is quiet")

@example
def remote_assistance(l):
    common("remote-assistance", l, 2)
    text = console(l, 1)
    check("remote-assistance", text.count("trying to get a network connection") == 1, "the banner once")
    check("remote-assistance", [e["text"] for e in events(l, 1, "console", "Print")].count(".") == 2, "one dot per wait")
    check("remote-assistance", "Connected to ZVR Host presence.corp.example.com" in text, "connected")
    check("remote-assistance", "CloseRemoteConnection" not in applied(summary(l, 1)), "Enter keeps the connection")
    check("remote-assistance", "CloseRemoteConnection" in applied(summary(l, 2)), "Escape closes it")

@example
def network_status(l):
    common("network-status", l, 1)
    screen = of(l, "screen", 1)[0]["text"]
    for line in ("FQDN:                         [ws-0042.corp.example.com]", "IP Address: 10.20.0.42",
                 "Default Gateway: 10.20.0.1", "Wired IPV6 addresses:         [FE80:0000:0000:0000:0211:22FF:FE33:4455]",
                 "Press <Enter> to continue boot"):
        check("network-status", line in screen, f"screen shows {line!r}")
    check("network-status", "Wireless" not in screen, "no wireless block")
    check("network-status", messages(summary(l, 1)) == [117], "message 117")

@example
def engine_not_ready(l):
    common("engine-not-ready", l, 4)
    s = [summary(l, b) for b in (1, 2, 3, 4)]
    check("engine-not-ready", [x["outcome"] for x in s] == ["refused", "refused", "refused", "returned"], "outcomes")
    check("engine-not-ready", all(x["entry_status"] == "EFI_UNSUPPORTED" for x in s[:3]), "EFI_UNSUPPORTED")
    check("engine-not-ready", not events(l, 1, "kernel"), "no engine: no message at all")
    check("engine-not-ready", 10_000_000 <= s[2]["virtual_us"] < 10_100_000, "gives up after 10 s")
    check("engine-not-ready", 1_500_000 <= s[3]["virtual_us"] < 1_600_000, "ready after 1.5 s")

@example
def platform_script(l):
    common("platform-script", l, 3)
    statuses = [e["value"] for e in events(l, 1, "service", "GetEngineStatus")]
    check("platform-script", statuses == [1, 1, 0], f"not ready for two status reads: {statuses}")
    check("platform-script", len(events(l, 1, "note", "RunBootActions")) == 2, "RunBootActions called twice")
    keys = [k for k in events(l, 2, "ui", "ReadKey") if k["key"]]
    check("platform-script", keys and keys[0]["key_name"] == "Enter" and keys[0]["boot_time_us"] >= 1_500_000,
          "the key pressed at 1.5 s")
    check("platform-script", "SendConfirmation" in applied(summary(l, 2)), "the confirmation is answered")
    created = [e["status"] for e in events(l, 3, "event", "CreateEvent")]
    check("platform-script", created == ["EFI_OUT_OF_RESOURCES", "EFI_OUT_OF_RESOURCES"], f"every CreateEvent fails: {created}")
    check("platform-script", summary(l, 3)["entry_status"] == "EFI_INVALID_PARAMETER", "the entry fails")
    delays = events(l, 1, "wait", "MicroSecondDelay")
    check("platform-script", delays and all(d["requested_us"] <= d["took_us"] for d in delays), "delays as asked")
    # The outcome of an install reaches the record written as the run goes.
    installs = events(l, 1, "protocol", "InstallMultipleProtocolInterfaces")
    check("platform-script", installs and all("handle_out" in e and e["status"] == "EFI_SUCCESS" for e in installs),
          f"the install records carry their outcome: {installs}")

@example
def reset_returns(l):
    common("reset-returns", l, 2)
    for boot in (1, 2):
        s = summary(l, boot)
        check("reset-returns", s["outcome"] == "reset" and s["reset"]["boot_went_on"], f"boot {boot}: the reset returned")
        check("reset-returns", len(events(l, boot, "note", "RunBootActions")) == 2, f"boot {boot}: RunBootActions twice")
        codes = [e["value"] for e in events(l, boot, "postcode", "PostCode") if e["after_reset"]]
        check("reset-returns", codes[-1] == 0x0E27, f"boot {boot}: post code 0x0E27 after the reset: {codes}")
    check("reset-returns", len(events(l, 1, "kernel", "StartUnconfiguration")) == 1, "the unconfiguration runs once")
    check("reset-returns", summary(l, 1)["reset"]["before_boot_actions"], "boot 1: the reset came from the notify")
    check("reset-returns", [e["after_reset"] for e in events(l, 1, "scripted", "Action")] == [True],
          "the after-boot-actions step runs after the reset")
    check("reset-returns", summary(l, 2)["engine_after"]["host_requests"] == 0, "boot 2: what the driver did is kept")

@example
def exchange_triggers(l):
    common("exchange-triggers", l, 3)
    traced = lambda boot: [e["payload"] for e in events(l, boot, "trace", "SysT")]
    check("exchange-triggers", traced(1) == ["POSTCODE = <00000E07>\n", "POSTCODE = <00000E27>\n"],
          f"boot 1: tracing on from post code 0x0E07: {traced(1)}")
    check("exchange-triggers", traced(2) == ["POSTCODE = <00000E27>\n"], f"boot 2: off, then on: {traced(2)}")
    names = [e["name"] for e in events(l, 3) if e["kind"] in ("command", "scripted")]
    check("exchange-triggers", names[:2] == ["GetFlagBits", "Action"], f"boot 3: the action follows GetFlagBits: {names}")
    check("exchange-triggers", "SendConfirmation" in applied(summary(l, 3)), "boot 3: the second call confirms")

for name in sorted(f[:-6] for f in os.listdir(work) if f.endswith(".jsonl")):
    if name in ("default", "dumped", "no-write-back", "write-back"):
        continue
    if name not in checks:
        failures.append(f"{name}: an example without checks in scripts/test-examples.sh")
        continue
    checks[name](load(name))

d = load("default")
common("default", d, 2)
s1, s2 = summary(d, 1), summary(d, 2)
check("default", messages(s1) == messages(s2) == [102, 103, 109, 110], "consent and completion messages")
check("default", (prov(s1)["consumed_after"], prov(s2)["consumed_after"]) == (1, 2), "one record consumed per boot")
check("default", s1["credential_accepted"] and {"SetFqdnSettings", "SetServerAddress", "AddHashEntry"} <= set(applied(s1)),
      "boot 1 applies its settings")
check("default", elapsed_ms < 1000, f"runs in well under a second ({elapsed_ms} ms)")
strip = lambda lines: [{k: v for k, v in l.items() if k not in ("wall_ms", "source")} for l in lines]
check("default", strip(load("dumped")) == strip(d), "--dump-default gives a scenario file that runs the same")
with open(os.path.join(work, "default.txt")) as f:
    text = f.read()
for phrase in ("== Boot 1 of 2", "message 102: \"Provisioning record found on USB media\"", "record 1 of 2 consumed",
               "record 2 of 2 consumed", "Read(\\setup.bin, off=1024, len=512)", "Reset:      none"):
    check("default", phrase in text, f"the readable output has {phrase!r}")

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print(f"examples: {len(checks)} scenarios and the built-in one checked ({elapsed_ms} ms for the built-in one)")
EOF

# Malformed scenarios: exit status 2, one message naming the file, the JSON path and what was expected.
expect_malformed() {
  local text="$1" want="$2" file="$work/bad.json" status=0
  printf '%s' "$text" >"$file"
  "$MBSIM" "$file" >"$work/bad.out" 2>"$work/bad.err" || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF -- "$want" "$work/bad.err" || [ -s "$work/bad.out" ]; then
    echo "FAIL: malformed scenario $text: status $status, message: $(cat "$work/bad.err")"; exit 1
  fi
}
expect_malformed '{"engine": {"moed": 0}}' 'bad.json: $.engine: unknown key "moed" (did you mean "mode"?)'
expect_malformed '{"engine": {"remote": {"openStatuses": [0, 2, "two"]}}}' '$.engine.remote.openStatuses[2]: expected an unsigned integer'
expect_malformed '{"traceControl": 256}' '$.traceControl: expected an unsigned integer from 0 to 255'
expect_malformed '{"boots": [{"ui": {"keys": [{"key": "Space"}]}}]}' '$.boots[0].ui.keys[0].key: expected a key'
expect_malformed $'{\n  "boots": 2,\n}' 'malformed JSON at line 3, column 1'
expect_malformed '{"volumes": [{"name": "usb0", "files": {"setup.bin": {"path": "missing.bin"}}}]}' 'cannot read the file'
echo "examples: malformed scenarios exit 2 with their message"
