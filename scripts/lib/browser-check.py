#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Opens mbsim's HTML pages in headless Chromium and checks them from the rendered page, against
# the JSON Lines of the same run: every boot and its outcome, every screen change, every
# picture (decoded, at its size), every engine exchange, every changed byte of the files, the
# filters and the search, no console error and no network request; the page without script
# shows everything. Talks to Chromium's DevTools protocol over a pipe (--remote-debugging-pipe),
# so nothing but Python and the browser is needed.
#
#   browser-check.py WORK CASE...   CASE is NAME (WORK/NAME.html and WORK/NAME.jsonl);
#   options: --screenshots NAME (1280x800 and 390x844 PNGs of that page into WORK),
#            --load-limit NAME=SECONDS, --rows-limit NAME=ROWS, --size-limit NAME=BYTES,
#            --firmware NAME (a page with a firmware run beside it: its screenshot and
#            differences must be shown)
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self):
        exe = os.environ.get("CHROMIUM", "chromium")
        self.profile = tempfile.mkdtemp(prefix="mb-chromium-")
        args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        to_browser = os.pipe()
        from_browser = os.pipe()
        # The browser reads commands on descriptor 3 and writes answers on descriptor 4.
        self.proc = subprocess.Popen(
            ["bash", "-c", 'exec "$@" 3<&%d 4>&%d' % (to_browser[0], from_browser[1]), "chromium"] + args,
            pass_fds=(to_browser[0], from_browser[1]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out = os.fdopen(to_browser[1], "wb", buffering=0)
        self.inp = os.fdopen(from_browser[0], "rb", buffering=0)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable", session=True)

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.time() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = self.inp.read(1 << 16)
            if not chunk:
                raise RuntimeError("the browser went away")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.out.write(json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            answer = self.read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, timeout=60):
        deadline = time.time() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self.read_message(deadline))

    def page(self, method, params=None):
        return self.call(method, params, session=True)

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url, width=1280, height=800, script=True):
        self.page("Emulation.setScriptExecutionDisabled", {"value": not script})
        self.page("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 700})
        self.events.clear()
        started = time.time()
        self.page("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")
        return time.time() - started

    def problems(self):
        """Console errors, uncaught exceptions and requests to anything but the page itself."""
        out = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                out.append("exception: " + json.dumps(params["exceptionDetails"])[:300])
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                out.append("console error: " + json.dumps(params.get("args"))[:300])
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                out.append("log error: " + params["entry"]["text"])
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if not url.startswith(("file://", "data:")):
                    out.append("network request: " + url)
        return out

    def screenshot(self, path):
        data = self.page("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


# Facts about the rendered page, boot by boot.
FACTS = r"""
(() => {
  const shown = el => el.getClientRects().length > 0;
  const boots = [...document.querySelectorAll('section.boot[data-boot]')].map(section => {
    const exchanges = {};
    let withoutBytes = 0;
    section.querySelectorAll('.ev[data-x]').forEach(row => {
      const name = row.getAttribute('data-x');
      exchanges[name] = (exchanges[name] || 0) + Number(row.getAttribute('data-n'));
      if (!row.querySelector('details .xbody')) withoutBytes++;
    });
    const files = {};
    section.querySelectorAll('.file[data-file]').forEach(file => {
      const offsets = new Set([...file.querySelectorAll('mark:not(.fw)')].map(m => m.getAttribute('data-o')));
      files[file.getAttribute('data-file')] = {changed: offsets.size, firmware: file.querySelectorAll('mark.fw').length};
    });
    const screens = section.querySelector('.screens');
    return {
      boot: Number(section.getAttribute('data-boot')),
      outcome: section.querySelector('.outcome').getAttribute('data-outcome'),
      rows: section.querySelectorAll('.ev').length,
      shownRows: [...section.querySelectorAll('.ev')].filter(shown).length,
      exchanges, withoutBytes, files,
      screenEvents: [...section.querySelectorAll('figure.shot[data-events]')].reduce((n, f) => n + Number(f.getAttribute('data-events')), 0),
      screenText: screens ? screens.textContent : '',
      pictures: [...section.querySelectorAll('img.picture')].map(img => ({
        width: img.naturalWidth, height: img.naturalHeight, complete: img.complete, shownWidth: img.getBoundingClientRect().width})),
      firmwareShots: [...section.querySelectorAll('img.firmware')].filter(img => img.complete && img.naturalWidth > 0).length,
      parityDiffs: section.querySelectorAll('.parity-diff').length,
      firmwareRows: [...section.querySelectorAll('.ev.fwdiff')].map(r => r.getAttribute('data-k')),
      parityLinks: [...section.querySelectorAll('.parity-row a')].map(a => {
        const row = document.getElementById(a.getAttribute('href').slice(1));
        return !!row && row.classList.contains('fwdiff');
      }),
      cycles: Math.max(0, ...[...section.querySelectorAll('.group[data-cycles]')].map(g => Number(g.getAttribute('data-cycles')))),
    };
  });
  return {
    boots,
    controlsShown: shown(document.getElementById('controls')),
    shownText: document.getElementById('shown').textContent,
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    problemLinks: [...document.querySelectorAll('#problems a')].map(a => !!document.getElementById(a.getAttribute('href').slice(1))),
  };
})()
"""

# The filters and the search, as a user would use them: each kind switched off alone hides
# exactly its rows; a search shows exactly the rows with the text.
INTERACT = r"""
((term) => {
  const shown = el => el.getClientRects().length > 0;
  const rows = [...document.querySelectorAll('.ev')];
  const out = {kinds: {}, search: null};
  document.querySelectorAll('#controls input[type=checkbox]').forEach(box => {
    box.click();
    const kind = box.value;
    const mine = rows.filter(r => r.getAttribute('data-k') === kind);
    out.kinds[kind] = {rows: mine.length, stillShown: mine.filter(shown).length,
                       othersHidden: rows.filter(r => r.getAttribute('data-k') !== kind && !shown(r)).length};
    box.click();
  });
  const search = document.getElementById('search');
  search.value = term;
  search.dispatchEvent(new Event('input'));
  const want = rows.filter(r => r.textContent.toLowerCase().includes(term.toLowerCase()));
  const got = rows.filter(shown);
  out.search = {term, want: want.length, got: got.length, same: want.every(shown) && got.every(r => want.includes(r)),
                label: document.getElementById('shown').textContent};
  search.value = '';
  search.dispatchEvent(new Event('input'));
  out.allBack = rows.filter(shown).length === rows.length;
  return out;
})
"""


def load_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def expected(lines):
    """What the page must show, boot by boot, from the JSON Lines of the same run."""
    boots = {}
    for line in lines:
        if line["type"] == "boot":
            boots[line["boot"]] = {"exchanges": {}, "screen_events": 0, "texts": [], "pictures": [], "files": {}}
        elif line["type"] == "event":
            b = boots[line["boot"]]
            if line["kind"] in ("kernel", "command"):
                b["exchanges"][line["name"]] = b["exchanges"].get(line["name"], 0) + 1
            if line["after_reset"]:
                continue
            change = (line["kind"] == "console" and line["name"] in ("Print", "ClearScreen")) or (
                line["kind"] == "ui" and (line["name"] in ("ClearScreen", "ShowMessage", "ShowError") or
                                         (line["name"] == "DrawImage" and line["detail"].startswith("image"))))
            if change:
                b["screen_events"] += 1
            if line["kind"] == "ui" and line["name"] == "ShowMessage":
                b["texts"].append(f"[{line['message']}] {line['text']}")
            if line["kind"] == "ui" and line["name"] == "ShowError":
                b["texts"].append(f"[error {line['error']}] {line['text']}")
        elif line["type"] == "image":
            boots[line["boot"]]["pictures"].append((line["width"], line["height"]))
        elif line["type"] == "summary":
            b = boots[line["boot"]]
            b["outcome"] = line["outcome"]
            for f in line["files"]:
                b["files"][f"{f['volume']}:{f['file']}"] = f["bytes_differing"]
    return boots


def check_page(browser, work, name, options, failures, report):
    def fail(what):
        failures.append(f"{name}: {what}")

    url = "file://" + os.path.abspath(os.path.join(work, name + ".html"))
    size = os.path.getsize(os.path.join(work, name + ".html"))
    seconds = browser.open(url)
    problems = browser.problems()
    for p in problems:
        fail(p)
    facts = browser.evaluate(FACTS)
    want = expected(load_jsonl(os.path.join(work, name + ".jsonl")))
    report.append(f"{name}: {size / 1024:.0f} KiB, loaded in {seconds * 1000:.0f} ms")
    limit = options["load"].get(name)
    if limit is not None and seconds > limit:
        fail(f"took {seconds:.2f} s to load (limit {limit} s)")
    if size > options["size"].get(name, 1 << 62):
        fail(f"{size} bytes (limit {options['size'][name]})")

    got = {b["boot"]: b for b in facts["boots"]}
    if sorted(got) != sorted(want):
        fail(f"boots {sorted(got)}, the run had {sorted(want)}")
    for number, w in want.items():
        g = got.get(number)
        if g is None:
            continue
        where = f"boot {number}"
        if g["outcome"] != w["outcome"]:
            fail(f"{where}: outcome {g['outcome']}, the run's {w['outcome']}")
        if g["exchanges"] != w["exchanges"]:
            diff = {k: (g["exchanges"].get(k), w["exchanges"].get(k)) for k in set(g["exchanges"]) | set(w["exchanges"])
                    if g["exchanges"].get(k) != w["exchanges"].get(k)}
            fail(f"{where}: exchanges (page, run) differ: {diff}")
        if g["withoutBytes"]:
            fail(f"{where}: {g['withoutBytes']} exchange rows open to nothing")
        if g["screenEvents"] != w["screen_events"]:
            fail(f"{where}: the screens show {g['screenEvents']} changes, the run had {w['screen_events']}")
        for text in w["texts"]:
            if text not in g["screenText"]:
                fail(f"{where}: the screens lack {text!r}")
        pictures = [(p["width"], p["height"]) for p in g["pictures"] if p["complete"]]
        if pictures != w["pictures"]:
            fail(f"{where}: pictures {pictures}, the run drew {w['pictures']}")
        for p in g["pictures"]:
            if p["width"] <= 1200 and abs(p["shownWidth"] - p["width"]) > 0.5:
                fail(f"{where}: a {p['width']}-pixel picture is shown {p['shownWidth']} pixels wide at 1280x800")
        for file, changed in w["files"].items():
            if file not in g["files"]:
                fail(f"{where}: no hex view of {file}")
            elif g["files"][file]["changed"] != changed:
                fail(f"{where}: {file}: {g['files'][file]['changed']} bytes marked changed, the run changed {changed}")
    if name in options["firmware"]:
        # Boot 1 ran in firmware with differences; boot 2 did not run there.
        first = got.get(1, {})
        if not first.get("firmwareShots"):
            fail("boot 1: the firmware's screenshot is not shown")
        if first.get("parityDiffs", 0) < 2:
            fail("boot 1: the parity differences are not listed")
        if not any(f["firmware"] for f in first.get("files", {}).values()):
            fail("boot 1: no byte of the firmware's file is marked as differing")
        if first.get("firmwareRows") != ["screen"] or first.get("parityLinks") != [True, True]:
            fail(f"boot 1: the event difference is not marked on its row: rows {first.get('firmwareRows')}, "
                 f"links {first.get('parityLinks')}")
    if facts["overflow"] > 0:
        fail(f"the page is {facts['overflow']} pixels wider than a 1280-pixel window")
    if not all(facts["problemLinks"]):
        fail("a problem links to nothing")
    rows = sum(b["rows"] for b in facts["boots"])
    if name in options["rows"] and rows > options["rows"][name]:
        fail(f"{rows} rows (limit {options['rows'][name]}): repeated events are not folded")
    if name in options["rows"] and max(b["cycles"] for b in facts["boots"]) < 100:
        fail("no repeated cycle of events folded into one group")
    if not facts["controlsShown"] or not facts["shownText"].startswith(f"{rows} of {rows} rows"):
        fail(f"the filters are not shown ({facts['shownText']!r})")

    term = next(iter(want[min(want)]["exchanges"]), "screen")
    moves = browser.evaluate(INTERACT + f"({json.dumps(term)})")
    for kind, k in moves["kinds"].items():
        if k["stillShown"] or k["othersHidden"]:
            fail(f"filter {kind}: {k['stillShown']} of its {k['rows']} rows still shown, {k['othersHidden']} others hidden")
    s = moves["search"]
    if not s["same"] or s["want"] == 0 or not s["label"].startswith(f"{s['want']} of "):
        fail(f"search {s['term']!r}: {s['got']} rows shown, {s['want']} have the text ({s['label']!r})")
    if not moves["allBack"]:
        fail("clearing the search does not show every row again")
    if browser.problems():
        fail("errors while filtering: " + "; ".join(browser.problems()))

    # Without script: everything is there and shown; only the filters are gone.
    browser.open(url, script=False)
    plain = browser.evaluate(FACTS)
    if plain["controlsShown"]:
        fail("without script the filters are shown, though they cannot work")
    if [b["shownRows"] for b in plain["boots"]] != [b["rows"] for b in plain["boots"]]:
        fail("without script some rows are not shown")
    browser.page("Emulation.setScriptExecutionDisabled", {"value": False})

    browser.open(url, 390, 844)
    narrow = browser.evaluate(FACTS)["overflow"]
    if narrow > 0:
        fail(f"the page is {narrow} pixels wider than a 390-pixel (phone) window")

    if name == options["screenshots"]:
        for width, height in ((1280, 800), (390, 844)):
            browser.open(url, width, height)
            path = os.path.join(work, f"{name}-{width}x{height}.png")
            browser.screenshot(path)
            report.append(f"screenshot {path}")


def main():
    args = sys.argv[1:]
    work = args.pop(0)
    options = {"screenshots": None, "load": {}, "rows": {}, "size": {}, "firmware": set()}
    names = []
    while args:
        a = args.pop(0)
        if a == "--screenshots":
            options["screenshots"] = args.pop(0)
        elif a in ("--load-limit", "--rows-limit", "--size-limit"):
            key, value = args.pop(0).split("=")
            options[{"--load-limit": "load", "--rows-limit": "rows", "--size-limit": "size"}[a]][key] = float(value)
        elif a == "--firmware":
            options["firmware"].add(args.pop(0))
        else:
            names.append(a)
    failures, report = [], []
    browser = Browser()
    try:
        for name in names:
            try:
                check_page(browser, work, name, options, failures, report)
            except Exception as error:  # a page that breaks the check is a failure, not a crash
                failures.append(f"{name}: {error}")
    finally:
        browser.close()
    print("\n".join(report))
    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        sys.exit(1)
    print(f"html: {len(names)} pages checked in headless Chromium")


if __name__ == "__main__":
    main()
