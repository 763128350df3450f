// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page of --html: one self-contained HTML file (style, script, pictures and data inside it)
// with, for every boot, its outcome, a timeline on the virtual time axis, the screens as the
// user saw them, every engine exchange with its bytes and each file before and after. The page
// is written as the run goes, boot by boot; the overview (outcomes and problems) comes last in
// the file and is shown first by the style sheet. Without script everything is shown; the
// script adds the filters by kind and the search.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "PngImages.h"
#include "Provisioning/ProvisioningFormat.h"
#include "Report.h"
#include "ReportInternal.h"

namespace mbsim {

namespace {

namespace fs = std::filesystem;

// ---- Text helpers --------------------------------------------------------------------------

std::string Esc(std::string_view Text) {
  // Ampersand, angle brackets and the double quote are replaced, so the result fits both element
  // text and attribute values, as long as the attribute is written in double quotes: an apostrophe
  // passes unchanged. Bytes of 0x80 and above pass too, which keeps UTF-8 sequences whole. Text
  // must go through here once only, or the ampersands of the first pass are escaped again.
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default:
        // Control characters other than line feed would only confuse a reader of the page.
        if (static_cast<unsigned char>(C) < 0x20 && C != '\n')
          Out += "\xE2\x90\xA3";  // U+2423 OPEN BOX
        else
          Out += C;
    }
  }
  return Out;
}

// Standard base64 with padding, used to put PNG files into data addresses inside the page. Empty
// input gives an empty string.
std::string Base64(const std::vector<uint8_t> &Data) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  Out.reserve((Data.size() + 2) / 3 * 4);
  for (size_t I = 0; I < Data.size(); I += 3) {
    // Three bytes make one 24-bit number that is cut into four 6-bit digits; bytes past the end
    // count as zero and their digits become padding. The single byte 0x4D gives N = 0x4D0000,
    // digits 19 and 16, and so "TQ==".
    const uint32_t N = (uint32_t{Data[I]} << 16) | (I + 1 < Data.size() ? uint32_t{Data[I + 1]} << 8 : 0) |
                       (I + 2 < Data.size() ? uint32_t{Data[I + 2]} : 0);
    Out += DIGITS[(N >> 18) & 63];
    Out += DIGITS[(N >> 12) & 63];
    Out += I + 1 < Data.size() ? DIGITS[(N >> 6) & 63] : '=';
    Out += I + 2 < Data.size() ? DIGITS[N & 63] : '=';
  }
  return Out;
}

// Microseconds to seconds, rounded to three decimals: 2500805 becomes "2.501 s". Callers subtract
// the start of the boot first when they want a time within it.
std::string Seconds(sim::Micros Micros) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3f s", static_cast<double>(Micros) / 1e6);
  return Text;
}

// The value is already in percent, not a fraction. The clamp keeps a mark whose time lies outside
// the boot at the edge of its lane.
std::string Percent(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3f%%", std::clamp(Value, 0.0, 100.0));
  return Text;
}

// Bytes from the masked hex of the detailed record: -1 for each byte of a "<n bytes>" secret.
std::vector<int> ParseMaskedHex(std::string_view Hex) {
  // The result has one entry per byte of the original data, masked or not, so an index here is
  // also the byte's offset. HexDump, HexView and the byte counts in ExchangeBody depend on that.
  std::vector<int> Out;
  for (size_t I = 0; I < Hex.size();) {
    if (Hex[I] == '<') {
      const size_t End = Hex.find('>', I);
      // strtoul stops at the blank after the number, so "<16 bytes>" adds sixteen entries of -1
      // and the bytes after the secret keep their true offsets. With no closing bracket the number
      // is still read and the rest of the text is skipped.
      Out.insert(Out.end(), std::strtoul(std::string(Hex.substr(I + 1, End - I)).c_str(), nullptr, 10), -1);
      I = End == std::string_view::npos ? Hex.size() : End + 1;
      continue;
    }
    // A lone last digit makes no byte and is dropped.
    if (I + 1 >= Hex.size()) break;
    Out.push_back(static_cast<int>(std::strtoul(std::string(Hex.substr(I, 2)).c_str(), nullptr, 16)));
    I += 2;
  }
  return Out;
}

// Takes 0 to 255, or a negative number for a masked byte. Both forms are two characters wide on
// the page, so columns stay aligned: 0x3A gives "3a", -1 gives two bullets.
std::string HexByte(int Byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  if (Byte < 0) return "\xE2\x80\xA2\xE2\x80\xA2";  // two bullets: a masked secret
  return {DIGITS[Byte >> 4], DIGITS[Byte & 15]};
}

// "Port=16993 Name=\"a b\"" -> its fields, quotes kept together.
std::vector<std::pair<std::string, std::string>> SplitFields(const std::string &Text) {
  // A blank inside double quotes does not end a token. The example above gives the pairs Port,
  // 16993 and Name, "a b", with the quotes still part of the value.
  std::vector<std::pair<std::string, std::string>> Out;
  size_t I = 0;
  while (I < Text.size()) {
    while (I < Text.size() && Text[I] == ' ') ++I;
    const size_t Start = I;
    bool Quoted = false;
    while (I < Text.size() && (Quoted || Text[I] != ' ')) {
      if (Text[I] == '"') Quoted = !Quoted;
      ++I;
    }
    const std::string Token = Text.substr(Start, I - Start);
    // Empty only when the text ends in blanks; the index is then at the end and the loop stops.
    if (Token.empty()) continue;
    // The first equals sign divides key and value, so a value may hold more of them. A token
    // without one gets an empty key, which FieldList shows as a dash.
    const size_t Equals = Token.find('=');
    if (Equals == std::string::npos)
      Out.emplace_back("", Token);
    else
      Out.emplace_back(Token.substr(0, Equals), Token.substr(Equals + 1));
  }
  return Out;
}

// ---- What the page groups events by --------------------------------------------------------

enum Kind { ENGINE, SCREEN, KEYBOARD, FILE_KIND, WAIT, PROTOCOL, PLATFORM, KIND_COUNT };
// Indexed by Kind, so the order must match the enum. The names are also the checkbox values, the
// data-k attributes and the endings of the style classes (c-, k-, hide-); a new or renamed kind
// needs the same change in STYLE.
constexpr const char *KIND_NAMES[KIND_COUNT] = {"engine", "screen", "keyboard", "file", "wait", "protocol", "platform"};

// Gives the lane in the chart and the class of the row. Kinds without a case of their own, such as
// PostCode, Trace and Note, fall to PLATFORM.
Kind KindOf(const sim::Event &E) {
  using K = sim::EventKind;
  switch (E.Kind) {
    case K::Kernel:
    case K::Management: return ENGINE;
    // Key reads get a lane apart from the screen, so that polling for a key can be hidden without
    // hiding what was shown.
    case K::Ui: return E.Name == "ReadKey" ? KEYBOARD : SCREEN;
    case K::Console: return SCREEN;
    case K::File: return FILE_KIND;
    case K::Stall: return WAIT;
    case K::Protocol: return PROTOCOL;
    default: return PLATFORM;
  }
}

// Detail() uses this to pick the events it stores as exchanges, and BuildRows() uses it to pick
// the rows that can open to show bytes; the two must go by the same test.
bool IsExchange(const sim::Event &E) {
  return E.Kind == sim::EventKind::Kernel || E.Kind == sim::EventKind::Management;
}

// One engine exchange from the detailed record, kept once however often it happens.
struct Exchange {
  // RequestHex and ReplyHex are masked hex in the form ParseMaskedHex() reads. An empty ReplyHex
  // means that no reply came, and Status then tells how the transport ended.
  std::string Name, Args, Detail, Status, RequestHex, ReplyHex;
  nlohmann::ordered_json RequestHeader, ReplyHeader;  // the fields in wire order
  nlohmann::ordered_json Call;  // a protocol call that sends no message: what the record has of it
  // Set when the record has a request_hex field. ExchangeBody() chooses by it between two byte
  // dumps and a plain list of the call's fields.
  bool Wire = false;
  // Two exchanges with equal keys are stored as one. The parts are joined with line feeds to keep
  // neighbours apart. The headers are not in the key, so the first exchange stored supplies them
  // for its equals; Call is added only without a message, when there are no bytes to tell calls
  // apart.
  std::string Key() const {
    return Name + '\n' + Args + '\n' + Detail + '\n' + Status + '\n' + RequestHex + '\n' + ReplyHex + '\n' +
           (Wire ? "" : Call.dump());
  }
};

// A run of one exchange in the boot's order of exchanges.
struct Occurrence {
  // Index in mExchanges. The sequence A A B is kept as the runs (A, 2) and (B, 1), so a long poll
  // loop costs one entry and not thousands.
  size_t Exchange = 0;
  uint64_t Count = 0;
};

// At most this many runs of busy waits are told apart; later ones join the last.
constexpr size_t MAX_WAIT_RUNS = 4096;

// A run of busy waits of one requested length, from the detailed record.
struct WaitRun {
  // Start is the time of the first wait and End the latest finish of a wait in the run, so the
  // stretch between them also holds the time that passed between waits.
  sim::Micros Start = 0, End = 0;
  // RequestedEach is the length asked for by the first wait of the run; Requested and Took are
  // sums over all Count waits.
  uint64_t RequestedEach = 0, Requested = 0, Took = 0, Count = 0;
};

// Searches the text instead of parsing it, which is enough for a flat list of numbers. The key is
// matched with its quotes and colon, so "us" is not found inside "took_us". With the fields
// "requested_us":50,"took_us":61 the key took_us gives 61.
std::optional<uint64_t> FieldNumber(const std::string &Fields, std::string_view Key) {
  const std::string Quoted = "\"" + std::string(Key) + "\":";
  const size_t At = Fields.find(Quoted);
  if (At == std::string::npos) return std::nullopt;
  return std::strtoull(Fields.c_str() + At + Quoted.size(), nullptr, 10);
}

// A row of the event list: one event of the readable timeline, or the first pass of a cycle of
// events that repeats (Cycles > 1), with the occurrences of all passes counted.
struct Row {
  size_t Event = 0;      // index in BootResult::Events
  uint64_t Count = 1;    // occurrences, repeats and cycles included
  sim::Micros Span = 0;  // from the first to the last occurrence
  // Index in mExchanges, or SIZE_MAX for a row that has no bytes to open.
  size_t Exchange = SIZE_MAX;
};

// First is the index in mRows of the group's first row, and the Period rows from there on are the
// group: BuildRows() makes rows for the first pass only. Cycles says how many passes those rows
// stand for.
struct Group {
  size_t First = 0, Period = 1, Cycles = 1;  // in the visible events
};

// A screen as it stood after one or more changes at the same instant.
struct Snapshot {
  sim::Micros Time = 0;
  std::vector<std::string> Lines;
  std::vector<std::string> Changes;
  std::vector<size_t> Images;  // indices in BootResult::Images, in screen order
  // Runs parallel to Images: entry N is the index in Lines of the placeholder line that picture N
  // replaces on the page.
  std::vector<size_t> ImageLines;
  uint64_t Count = 1;   // the same change repeated, folded into one snapshot
  uint64_t Events = 0;  // the change events it shows, repeats included
  // Kind, name, arguments and detail of the one change shown. Empty when the snapshot has several
  // changes, which keeps it from being folded with its neighbour.
  std::string FoldKey;
  // Empty when that event starts no row of its own, for example in a later pass of a group; the
  // caption is then written without a link.
  std::string Row;  // id of the timeline row of the first change
};

// The order values place the parts of the page independently of where they stand in the file, and
// sections of class boot share one value. The axis and the lanes have the same left margin (88px,
// or 56px on a narrow window), so one percentage means the same moment in both; change them
// together.
constexpr const char *STYLE = R"CSS(
:root{--bg:#fff;--fg:#1b1f24;--mute:#5b636e;--line:#d8dde3;--panel:#f5f7f9;--mark:#ffe08a;--bad:#b42318;--ok:#1a7f37;
--engine:#2f6fdd;--screen:#8250df;--keyboard:#bf8700;--file:#1a7f37;--wait:#cf222e;--protocol:#0a7ea4;--platform:#6e7781}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:var(--fg);background:var(--bg)}
#page{display:flex;flex-direction:column;max-width:1240px;margin:0 auto;padding:12px}
#page>header{order:0}#overview{order:1}#controls{order:2}.boot{order:3}#page>footer{order:4}
h1{font-size:22px;margin:4px 0}h2{font-size:18px;margin:0}h3{font-size:15px;margin:18px 0 6px}
p{margin:4px 0}.mute{color:var(--mute)}code,pre,.mono{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12.5px}
a{color:#0b5cad}
table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:4px 6px;border-bottom:1px solid var(--line);vertical-align:top}
.panel{background:var(--panel);border:1px solid var(--line);border-radius:6px;padding:8px 12px;margin:8px 0}
.bad{color:var(--bad);font-weight:600}.ok{color:var(--ok);font-weight:600}
.problems li{margin:2px 0}
#controls{position:sticky;top:0;z-index:5;background:var(--bg);border-bottom:1px solid var(--line);padding:6px 0;display:flex;flex-wrap:wrap;gap:6px 12px;align-items:center}
#controls[hidden]{display:none}
#controls label{white-space:nowrap}#controls input[type=search]{flex:1 1 200px;min-width:160px;padding:4px 6px;font:inherit}
.boot{border-top:3px solid var(--fg);margin-top:22px;padding-top:8px}
.axis{position:relative;margin:6px 0 4px 88px;height:16px;border-bottom:1px solid var(--line);font-size:11px;color:var(--mute)}
.axis span{position:absolute;transform:translateX(-50%);white-space:nowrap}
.axis span:first-child{transform:none}.axis span:last-child{transform:translateX(-100%)}
.lanes{margin:0}
.lane{position:relative;height:18px;margin-left:88px;border-bottom:1px dotted var(--line)}
.lane b{position:absolute;left:-88px;width:84px;font-weight:400;font-size:12px;color:var(--mute);text-align:right}
.tick{position:absolute;top:3px;width:3px;height:12px;margin-left:-1px;border-radius:1px}
.bar{position:absolute;top:4px;height:10px;min-width:2px;border-radius:2px;opacity:.35}
.bar i{position:absolute;left:0;top:0;bottom:0;background:inherit;opacity:1;border-radius:2px}
.req{position:absolute;top:6px;height:6px;min-width:2px;background:var(--wait);border-radius:2px}
.c-engine{background:var(--engine)}.c-screen{background:var(--screen)}.c-keyboard{background:var(--keyboard)}.c-file{background:var(--file)}
.c-wait{background:var(--wait)}.c-protocol{background:var(--protocol)}.c-platform{background:var(--platform)}
.events{border-top:1px solid var(--line)}
.ev{display:grid;grid-template-columns:80px 76px minmax(0,1fr) auto;gap:0 8px;padding:2px 4px;border-bottom:1px solid #eef1f4;align-items:baseline}
.ev>details{grid-column:1/-1}
.ev details>summary{display:grid;grid-template-columns:80px 76px minmax(0,1fr) auto;gap:0 8px;cursor:pointer;list-style:none}
.ev details>summary::-webkit-details-marker{display:none}
.ev details>summary .txt::before{content:"\25B8 ";color:var(--mute)}.ev details[open]>summary .txt::before{content:"\25BE "}
.t{color:var(--mute);font-variant-numeric:tabular-nums;text-align:right}.k{font-size:12px;font-weight:600}
.k-engine .k{color:var(--engine)}.k-screen .k{color:var(--screen)}.k-keyboard .k{color:var(--keyboard)}.k-file .k{color:var(--file)}
.k-wait .k{color:var(--wait)}.k-protocol .k{color:var(--protocol)}.k-platform .k{color:var(--platform)}
.txt{overflow-wrap:anywhere}.n{color:var(--mute);white-space:nowrap}
.after{opacity:.55}.after .txt::after{content:"  (after the reset: undone)";color:var(--bad)}
.problem{background:#fff1f0}.fwdiff{background:#fff1f0}
.gloss{color:var(--mute)}
.group{border-left:3px solid var(--platform);margin:2px 0;padding-left:4px}
.gh{font-size:12.5px;color:var(--mute);padding:2px 4px}
.run{border-left:3px solid var(--engine);margin:2px 0;padding-left:4px}.run>summary{cursor:pointer}
.xbody{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:12px;margin:4px 0 8px 0;padding:6px 8px;background:var(--panel);border-radius:4px}
.xbody h4{margin:0 0 4px;font-size:13px}
.hex{margin:0;white-space:pre;overflow-x:auto}
.fields{display:grid;grid-template-columns:max-content 1fr;gap:0 8px;margin:4px 0 0}
.fields dt{color:var(--mute)}.fields dd{margin:0;overflow-wrap:anywhere}
.screens{display:flex;flex-wrap:wrap;gap:12px}
.shot{margin:0;max-width:100%;min-width:0}.pair{max-width:100%}
.screen{background:#000;color:#c8c8c8;padding:6px 8px;border-radius:4px;min-width:min(100%,42ch);max-width:100%;overflow-x:auto}
.screen pre{margin:0;font-size:12.5px;line-height:1.3;white-space:pre}
.screen .mid{color:#ffd866;font-weight:700}.screen .err{color:#ff6b6b;font-weight:700}
.screen img,.fwshot img{display:block;max-width:100%;height:auto;image-rendering:pixelated;margin:4px 0}
.shot figcaption{font-size:12px;color:var(--mute);max-width:60ch}
.pair{display:flex;flex-wrap:wrap;gap:12px;align-items:flex-start}
.fwshot{border:2px dashed var(--protocol);padding:4px;border-radius:4px}
.file{margin:10px 0}
.hexview{overflow-x:auto}
.hexview table{width:auto;font-family:ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12px}
.hexview td,.hexview th{border:0;padding:0 8px 0 0;white-space:pre}
.hexview tr.rec td{padding-top:6px;border-top:2px solid var(--engine);color:var(--engine);font-family:system-ui,sans-serif;font-weight:600}
.hexview .off{color:var(--mute)}
mark{background:var(--mark);color:inherit}
mark.fw{background:#ffc0c0}
.hide-engine .k-engine,.hide-screen .k-screen,.hide-keyboard .k-keyboard,.hide-file .k-file,.hide-wait .k-wait,
.hide-protocol .k-protocol,.hide-platform .k-platform,.nomatch{display:none!important}
@media (max-width:700px){
 #page{padding:6px}
 .ev,.ev details>summary{grid-template-columns:64px minmax(0,1fr) auto}
 .ev .k{display:none}
 .axis,.lane{margin-left:56px}.lane b{left:-56px;width:52px;font-size:11px}
 .xbody{grid-template-columns:minmax(0,1fr)}
 .screen pre{font-size:10px}
 #overview table{font-size:12.5px}#overview td,#overview th{padding:3px}
}
)CSS";

// The filters and the search. The page is complete without it.
constexpr const char *SCRIPT = R"JS(
(function () {
  var page = document.getElementById('page');
  var controls = document.getElementById('controls');
  var search = document.getElementById('search');
  var shown = document.getElementById('shown');
  var rows = Array.prototype.slice.call(document.querySelectorAll('.ev'));
  var texts = rows.map(function (r) { return r.textContent.toLowerCase(); });
  var boxes = Array.prototype.slice.call(controls.querySelectorAll('input[type=checkbox]'));
  function update() {
    var kinds = {};
    boxes.forEach(function (b) { kinds[b.value] = b.checked; page.classList.toggle('hide-' + b.value, !b.checked); });
    var q = search.value.trim().toLowerCase(), n = 0;
    rows.forEach(function (r, i) {
      var miss = q !== '' && texts[i].indexOf(q) < 0;
      r.classList.toggle('nomatch', miss);
      if (!miss && kinds[r.getAttribute('data-k')] !== false) n++;
    });
    shown.textContent = n + ' of ' + rows.length + ' rows shown';
  }
  boxes.forEach(function (b) { b.addEventListener('change', update); });
  search.addEventListener('input', update);
  // A link can carry the view: #kinds=engine,file&q=text
  var hash = decodeURIComponent(location.hash.slice(1));
  hash.split('&').forEach(function (part) {
    var eq = part.indexOf('='), key = part.slice(0, eq), value = part.slice(eq + 1);
    if (key === 'kinds') boxes.forEach(function (b) { b.checked = value.split(',').indexOf(b.value) >= 0; });
    if (key === 'q') search.value = value;
  });
  controls.hidden = false;
  update();
})();
)JS";

// ---- The firmware's run of the same scenario -----------------------------------------------

struct FirmwareBoot {
  // Ran means that the boot's folder was found. While it is false the other members are empty, and
  // the page says that the boot did not run in firmware.
  bool Ran = false, Passed = false;
  std::vector<std::string> Problems;                  // as the firmware test printed them
  std::map<std::string, std::string> Diffs;           // file name -> its text (non-empty diffs only)
  std::vector<uint8_t> Screenshot;                    // PNG
  std::map<std::string, std::vector<uint8_t>> Files;  // "usb-setup.bin" -> the bytes after the boot
  // One entry per line, blank ones included, so that DiffLine::Expected can be used as an index
  // here.
  std::vector<std::string> ExpectedEvents;            // the simulator's event lines the firmware's were compared with
};

// A line of a unified diff that differs, with the line of the expected side it stands at.
struct DiffLine {
  size_t Expected = 0;  // 0-based line of the expected file (for an added line: the one it comes before)
  bool Added = false;
  std::string Text;
};

// Reads a unified diff and keeps only the removed and added lines. With the hunk head "@@ -5,3
// +5,3 @@" Old starts at 4; a context line moves it to 5, a removed line is reported at 5 and
// moves it to 6, and an added line after that is reported at 6 and leaves it there.
std::vector<DiffLine> ChangedLines(const std::string &Diff) {
  std::vector<DiffLine> Out;
  std::istringstream Lines(Diff);
  std::string Line;
  size_t Old = 0;
  bool InHunk = false;
  while (std::getline(Lines, Line)) {
    unsigned long Start = 0;
    if (Line.rfind("@@ -", 0) == 0 && std::sscanf(Line.c_str(), "@@ -%lu", &Start) == 1) {
      // Hunk heads count lines from 1, Old from 0. A head for an empty old side says 0, which must
      // stay 0 and not wrap around.
      Old = Start > 0 ? Start - 1 : 0;
      // Nothing counts before the first hunk; without this flag the two file name lines at the top
      // of the diff would be taken for a removed and an added line.
      InHunk = true;
    } else if (!InHunk || Line.empty()) {
      continue;
    } else if (Line[0] == ' ') {
      ++Old;
    } else if (Line[0] == '-') {
      // A removed line exists on the expected side, so it uses up a line number; an added line
      // does not.
      Out.push_back({Old++, false, Line.substr(1)});
    } else if (Line[0] == '+') {
      Out.push_back({Old, true, Line.substr(1)});
    }
  }
  return Out;
}

// Opened in binary so that the bytes come unchanged, which ReadBytes() needs for pictures and
// volume files. A file that cannot be opened gives an empty string, so a missing result file reads
// as one without lines.
std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::vector<uint8_t> ReadBytes(const fs::path &Path) {
  const std::string Text = ReadText(Path);
  return {Text.begin(), Text.end()};
}

// The work folder of qemu-run.sh: <dir>/boot<N>/ per boot and <dir>/result (the test's lines).
FirmwareBoot LoadFirmwareBoot(const std::string &Dir, int Boot) {
  FirmwareBoot F;
  const fs::path Run = fs::path(Dir) / ("boot" + std::to_string(Boot));
  std::error_code Error;
  // The error code overload makes a missing folder an ordinary answer instead of an exception; the
  // default FirmwareBoot then stands for "not run".
  if (!fs::is_directory(Run, Error)) return F;
  F.Ran = true;
  const std::string Result = ReadText(fs::path(Dir) / "result");
  // Matched at the end of a heading. The leading blank and the comparison of the last characters
  // keep the boots apart: "PASS x boot 11" ends in "boot 11", which is not " boot 1".
  const std::string Pass = " boot " + std::to_string(Boot);
  std::istringstream Lines(Result);
  std::string Line;
  bool Mine = false;
  while (std::getline(Lines, Line)) {
    const bool Head = Line.rfind("PASS ", 0) == 0 || Line.rfind("FAIL ", 0) == 0;
    if (Head) {
      // Each heading decides anew whether the lines that follow belong to this boot, so the
      // results of other boots in the same file are passed over.
      Mine = Line.size() >= Pass.size() && Line.compare(Line.size() - Pass.size(), Pass.size(), Pass) == 0;
      if (Mine) F.Passed = Line.rfind("PASS ", 0) == 0;
    } else if (Mine && Line.rfind("     ", 0) == 0) {
      // Lines indented by five blanks are the problems of the heading above them. Any other line
      // ends the block, even if indented lines follow later.
      F.Problems.push_back(Line.substr(5));
    } else {
      Mine = false;
    }
  }
  for (const fs::directory_entry &Entry : fs::directory_iterator(Run, Error)) {
    const std::string Name = Entry.path().filename().string();
    // A diff of length zero means that the two sides agreed, so it is not stored. The name must be
    // longer than the suffix alone.
    if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".diff") == 0 && Entry.file_size(Error) > 0)
      F.Diffs[Name] = ReadText(Entry.path());
    else if (Name == "screen.png")
      F.Screenshot = ReadBytes(Entry.path());
    else if (Name == "expected-events") {
      std::istringstream Lines(ReadText(Entry.path()));
      for (std::string Line; std::getline(Lines, Line);) F.ExpectedEvents.push_back(Line);
    } else if (Name.rfind("usb-", 0) == 0 || Name.rfind("disk-", 0) == 0)
      F.Files[Name] = ReadBytes(Entry.path());
  }
  return F;
}

// ---- The page ------------------------------------------------------------------------------

class HtmlReport : public Report {
 public:
  // Out is kept as a reference and must outlive the report. Begin() opens the page element and
  // End() closes it, so the boots and the write-back section must be written between the two.
  HtmlReport(std::ostream &Out, HtmlOptions Options) : mOut(Out), mOptions(std::move(Options)) {}

  void Begin(const Scenario &S) override {
    const std::string Title = S.Name.empty() ? S.Source : S.Name;
    // MB_VERSION is joined to the strings beside it by the compiler, so it has to be a string
    // literal. It is the one part of the head taken over without Esc().
    mOut << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<meta name=\"generator\" content=\"mbsim " MB_VERSION
            "\">"
            "<title>mbsim: "
         << Esc(Title) << "</title><style>" << STYLE << "</style></head>\n<body><div id=\"page\">\n<header>";
    mOut << "<h1 id=\"title\">" << Esc(Title) << "</h1>";
    if (!S.Description.empty()) mOut << "<p id=\"description\">" << Esc(S.Description) << "</p>";
    mOut << "<p class=\"mute\">" << Esc(S.Source) << " &middot; " << S.Boots.size()
         << (S.Boots.size() == 1 ? " boot" : " boots")
         << " on one simulated machine; times are virtual, from the start of each boot"
         << (mOptions.Firmware.empty() ? "" : "; the firmware's run in OVMF under QEMU beside the simulator's")
         << (mOptions.ShowSecrets ? "; <b>secrets shown in full</b>" : "; secrets masked as &bull;&bull;") << ".</p>";
    // Written hidden and revealed by the script, so a reader without script does not see filters
    // that do nothing.
    mOut << "</header>\n<nav id=\"controls\" hidden><span>Show:</span>";
    for (const char *Name : KIND_NAMES)
      mOut << "<label><input type=\"checkbox\" value=\"" << Name << "\" checked> " << Name << "</label>";
    mOut << "<input type=\"search\" id=\"search\" placeholder=\"Search the events\" aria-label=\"Search the events\">"
            "<span id=\"shown\" class=\"mute\"></span></nav>\n";
  }

  // The bytes of the exchanges and the lengths of the waits come in through Detail() alone, so
  // this report asks for the detailed events.
  bool WantsDetail() const override { return true; }

  void BootStart(const BootResult &B) override {
    // Remembering the number tells Boot() that the detailed events of this boot have been taken in
    // already. Reading them a second time would double the counts of exchanges and waits.
    mStreamed = B.Number;
    mExchanges.clear();
    mExchangeIndex.clear();
    mOccurrences.clear();
    mWaits.clear();
  }

  void Detail(const sim::Event &E) override {
    // Called for one event at a time, in the order they happened; only exchanges and waits are
    // kept. The order matters because both are stored as runs that a different event ends.
    if (IsExchange(E) && !E.Fields.empty()) {
      Exchange X;
      X.Name = E.Name;
      X.Args = E.Args;
      X.Detail = E.Detail;
      // Fields holds the inside of a JSON object, so the braces are added here. The last argument
      // turns parse errors into a discarded value instead of an exception.
      const nlohmann::ordered_json F = nlohmann::ordered_json::parse("{" + E.Fields + "}", nullptr, false);
      // If the text does not parse, the exchange is still stored and counted with its name,
      // arguments and detail, as a call without a message.
      if (!F.is_discarded()) {
        X.Status = F.value("status", "");
        if (F.contains("request_hex") && F["request_hex"].is_string()) X.RequestHex = F["request_hex"];
        if (F.contains("reply_hex") && F["reply_hex"].is_string()) X.ReplyHex = F["reply_hex"];
        if (F.contains("request_header")) X.RequestHeader = F["request_header"];
        if (F.contains("reply_header")) X.ReplyHeader = F["reply_header"];
        // The presence of the field decides, not its length: a request whose hex is empty still
        // counts as a message.
        X.Wire = F.contains("request_hex");
        if (!X.Wire) X.Call = F;
      }
      // A poll loop repeats a few exchanges: each is kept once, and the order as runs.
      const auto [It, New] = mExchangeIndex.try_emplace(X.Key(), mExchanges.size());
      // The index stored with the key is the size of the list before this push, which is the place
      // X takes now. For a known key X is dropped and the first copy serves.
      if (New) mExchanges.push_back(std::move(X));
      if (!mOccurrences.empty() && mOccurrences.back().Exchange == It->second)
        ++mOccurrences.back().Count;
      else
        mOccurrences.push_back({It->second, 1});
    } else if (E.Kind == sim::EventKind::Stall) {
      // A plain Stall records one number, "us", and counts as having taken what it asked for.
      // Other waits record requested_us and took_us; without the second the requested length is
      // used.
      const uint64_t Requested = E.Name == "Stall" ? FieldNumber(E.Fields, "us").value_or(0)
                                                   : FieldNumber(E.Fields, "requested_us").value_or(0);
      const uint64_t Took = E.Name == "Stall" ? Requested : FieldNumber(E.Fields, "took_us").value_or(Requested);
      // Waits of 50, 50 and 100 microseconds make two runs, the first with Count 2.
      if (!mWaits.empty() && (mWaits.back().RequestedEach == Requested || mWaits.size() >= MAX_WAIT_RUNS)) {
        WaitRun &W = mWaits.back();
        W.End = std::max(W.End, E.Time + Took);
        W.Requested += Requested;
        W.Took += Took;
        ++W.Count;
      } else {
        mWaits.push_back({E.Time, E.Time + Took, Requested, Requested, Took, 1});
      }
    }
  }

  // Writes one whole boot section. The pictures are embedded from B.Images, so the file names are
  // not used. B is needed only during this call.
  void Boot(const BootResult &B, const std::vector<std::string> &ImageFiles) override {
    (void)ImageFiles;
    // True when no BootStart() came for this boot; the detailed events kept in B then go through
    // the same two methods, so the rest of the work does not depend on how they arrived.
    if (mStreamed != B.Number) {
      // A run that kept its detailed record (RunOptions::Detail unset): read from it now.
      BootStart(B);
      for (const sim::Event &E : B.Detail) Detail(E);
    }
    // Ev(), AfterReset() and the writing methods read the boot through this pointer. It is set to
    // null again at the end, since B belongs to the caller.
    mBoot = &B;
    // Put before every id of this boot, so that ids stay unique on a page with many boots: row 14
    // of boot 2 is "b2-r14".
    mPrefix = "b" + std::to_string(B.Number);
    if (!mOptions.Firmware.empty()) mFirmware = LoadFirmwareBoot(mOptions.Firmware, B.Number);
    const BootSummary S = Summarize(B);
    // The rows must exist first, as their indices are the link targets. The firmware's differences
    // are then placed on them, and only after that can the heading link to both.
    BuildRows();
    PlaceFirmwareDifferences();
    Heading(S);
    TimelineChart();
    EventList();
    Screens();
    Files(S);
    mOut << "</section>\n";
    mOut.flush();

    BootLine Line{B.Number, B.Title, S.Outcome, S.OutcomeText, B.End - B.Start, {}, {}};
    // The anchor is worked out now and kept as text, because the rows it is found in are cleared
    // below, long before End() writes the list of problems.
    for (const std::string &Problem : B.Problems) Line.Problems.emplace_back(Problem, ProblemAnchor(Problem));
    if (!mOptions.Firmware.empty() && !mFirmware.Ran)
      Line.Parity = "not run in firmware";
    else
      Line.Parity = mFirmware.Passed ? "identical" : "differences";
    mBootLines.push_back(std::move(Line));
    // Rows and exchanges belong to this boot only; mBootLines and mGlossed stay for the rest of
    // the run.
    mRows.clear();
    mGroups.clear();
    mExchanges.clear();
    mExchangeIndex.clear();
    mOccurrences.clear();
    mWaits.clear();
    mBoot = nullptr;
  }

  // The section has the class boot for its place on the page: without an order value of its own
  // from the style sheet it would move up beside the header.
  void WriteBack(const std::vector<Runner::WrittenBack> &Files) override {
    mOut << "<section class=\"boot\" id=\"write-back\"><h2>Write-back</h2><ul>";
    if (Files.empty()) mOut << "<li>no volume file came from a real file</li>";
    for (const Runner::WrittenBack &W : Files) {
      // An error is reported first, whatever Changed says; only a file without an error is called
      // written or unchanged.
      mOut << "<li>" << Esc(W.Volume + ":" + W.File + " -> " + W.HostPath) << ": "
           << (!W.Error.empty() ? "<span class=\"bad\">FAILED: " + Esc(W.Error) + "</span>"
               : W.Changed      ? "written"
                                : "unchanged, not written")
           << "</li>";
    }
    mOut << "</ul></section>\n";
  }

  void End(const EndInfo &E) override {
    mOut << "<section id=\"overview\"><h2>Overview</h2><div class=\"panel\"><table><thead><tr><th>Boot</th>"
            "<th>Outcome</th><th>Virtual time</th>"
         << (mOptions.Firmware.empty() ? "" : "<th>Firmware parity</th>") << "<th>Problems</th></tr></thead><tbody>";
    // Texts of the problems already listed under a boot. The run's own list may name them again,
    // and a problem with exactly the same text is then left out.
    std::set<std::string> Listed;
    for (const BootLine &L : mBootLines) {
      mOut << "<tr class=\"boot-line\" data-boot=\"" << L.Number << "\"><td><a href=\"#b" << L.Number << "\">Boot "
           << L.Number << "</a>" << (L.Title.empty() ? "" : ": " + Esc(L.Title)) << "</td><td><span class=\""
           << (L.Outcome == "stopped" ? "bad" : "ok") << "\">" << Esc(L.Outcome) << "</span> " << Esc(L.OutcomeText)
           << "</td><td>" << Seconds(L.Virtual) << "</td>";
      // The table head has this column under the same condition; the two must stay in step or the
      // cells shift.
      if (!mOptions.Firmware.empty())
        mOut << "<td><a class=\"" << (L.Parity == "identical" ? "ok" : "bad") << "\" href=\"#b" << L.Number
             << "-parity\">" << Esc(L.Parity) << "</a></td>";
      mOut << "<td>" << (L.Problems.empty() ? "none" : std::to_string(L.Problems.size())) << "</td></tr>";
    }
    mOut << "</tbody></table>";
    mOut << "<h3>Problems mbsim found</h3><ul class=\"problems\" id=\"problems\">";
    size_t Count = 0;
    for (const BootLine &L : mBootLines) {
      for (const auto &[Problem, Anchor] : L.Problems) {
        Listed.insert(Problem);
        mOut << "<li class=\"bad\">Boot " << L.Number << ": <a href=\"#" << Anchor << "\">" << Esc(Problem)
             << "</a></li>";
        ++Count;
      }
    }
    for (const std::string &Problem : E.Problems) {
      if (Listed.count(Problem) != 0) continue;
      mOut << "<li class=\"bad\">" << Esc(Problem) << "</li>";
      ++Count;
    }
    // Counts the problems of the boots and of the run together, so this line appears only if both
    // lists gave nothing.
    if (Count == 0) mOut << "<li class=\"ok\">none: no leak, double free, secret left in pool or open file handle</li>";
    mOut << "</ul>";
    if (E.Stopped) mOut << "<p class=\"bad\">mbsim stopped the run: " << Esc(*E.Stopped) << "</p>";
    char Wall[96];
    std::snprintf(Wall, sizeof Wall, "%d %s, exit status %d, %.1f ms wall time", E.Boots,
                  E.Boots == 1 ? "boot" : "boots", E.ExitStatus, E.WallMs);
    mOut << "<p class=\"mute\">" << Wall << "</p></div></section>\n";
    // The script runs as soon as it is read and collects the rows at that moment, so it must come
    // after the last of them.
    mOut << "<footer class=\"mute\"><p>Made by mbsim " MB_VERSION "; the page needs no network.</p></footer>\n"
         << "</div><script>" << SCRIPT << "</script></body></html>\n";
    mOut.flush();
  }

 private:
  struct BootLine {
    // Holds copies of the texts and no pointer into the boot, since it is read in End(), when the
    // boot's result may be gone.
    int Number;
    std::string Title, Outcome, OutcomeText;
    sim::Micros Virtual;
    std::vector<std::pair<std::string, std::string>> Problems;  // with the anchor it links to
    std::string Parity;
  };

  // Valid only while Boot() runs. Index counts in the boot's full event list, not in mRows.
  const sim::Event &Ev(size_t Index) const { return mBoot->Events[Index]; }

  // ResetAt is the index of the event that reset the machine, SIZE_MAX if none did. That event
  // itself does not count as after the reset.
  bool AfterReset(size_t Index) const { return mBoot->ResetAt != SIZE_MAX && Index > mBoot->ResetAt; }

  // The one place that forms a row's id. The chart, the screens, the problems and the parity list
  // all link through it, so Row must be an index in mRows.
  std::string RowId(size_t Row) const { return mPrefix + "-r" + std::to_string(Row); }

  // The events of the list: every readable event but the platform's own publication of its
  // volumes; a block of events that repeats (a poll loop) becomes one group of rows.
  void BuildRows() {
    // SIZE_MAX marks an event that no row shows, which is how the events skipped below stay.
    mEventRow.assign(mBoot->Events.size(), SIZE_MAX);
    std::vector<size_t> Visible;
    for (size_t I = 0; I < mBoot->Events.size(); ++I) {
      const sim::Event &E = mBoot->Events[I];
      if (E.Kind == sim::EventKind::Protocol && E.Name == "Install" &&
          (E.Args == "DevicePath" || E.Args == "SimpleFileSystem"))
        continue;
      Visible.push_back(I);
    }
    // Compares two visible events by what they say, not by time or repeat count. The reset test
    // keeps a group from reaching across the reset: a row is marked as undone by its first event
    // alone, so all its events must lie on the same side.
    auto Same = [&](size_t A, size_t B) {
      const sim::Event &X = Ev(Visible[A]), &Y = Ev(Visible[B]);
      return X.Kind == Y.Kind && X.Name == Y.Name && X.Args == Y.Args && X.Detail == Y.Detail &&
             AfterReset(Visible[A]) == AfterReset(Visible[B]);
    };
    // Each exchange of the readable timeline takes its bytes from the detailed record in order.
    size_t XRun = 0;
    // How many occurrences of the run at XRun have been handed out already.
    uint64_t XUsed = 0;
    // Returns the exchange at the present position and then steps over the given number of
    // occurrences. With the runs (A, 3) and (B, 2), asking for 2 gives A; asking for 2 again gives
    // A once more, uses up the last A and the first B, and leaves the position inside the second
    // run. Past the end it gives SIZE_MAX.
    auto TakeExchange = [&](uint64_t Occurrences) -> size_t {
      if (XRun >= mOccurrences.size()) return SIZE_MAX;
      const size_t First = mOccurrences[XRun].Exchange;
      while (Occurrences > 0 && XRun < mOccurrences.size()) {
        const uint64_t Take = std::min(Occurrences, mOccurrences[XRun].Count - XUsed);
        Occurrences -= Take;
        XUsed += Take;
        if (XUsed == mOccurrences[XRun].Count) {
          ++XRun;
          XUsed = 0;
        }
      }
      return First;
    };
    // The longest block of events that is recognised as a cycle. Each start position tries every
    // length up to this, so a larger value costs time on long timelines.
    constexpr size_t MAX_PERIOD = 8;
    for (size_t At = 0; At < Visible.size();) {
      size_t BestPeriod = 1, BestCycles = 1;
      // For each block length, counts how many passes equal to the first follow directly, and
      // keeps the length that covers the most events. A B A B A B gives period 2 with 3 cycles.
      // For A A A A the periods 1 and 2 both cover four events; only a larger cover replaces the
      // best, so period 1 stays.
      for (size_t Period = 1; Period <= MAX_PERIOD && At + 2 * Period <= Visible.size(); ++Period) {
        size_t Cycles = 1;
        while (At + (Cycles + 1) * Period <= Visible.size()) {
          bool Match = true;
          for (size_t K = 0; K < Period && Match; ++K) Match = Same(At + K, At + Cycles * Period + K);
          if (!Match) break;
          ++Cycles;
        }
        // A group must save rows: two passes of a block of one are already one row in the list.
        if (Cycles >= 2 && Cycles * Period > BestCycles * BestPeriod) {
          BestPeriod = Period;
          BestCycles = Cycles;
        }
      }
      // A group needs at least three events. A A stays as two rows, A A A becomes a group with one
      // row, and A B A B a group with two.
      if (BestCycles >= 2 && BestPeriod * BestCycles >= 3) {
        mGroups.push_back({mRows.size(), BestPeriod, BestCycles});
        for (size_t K = 0; K < BestPeriod; ++K) {
          Row R;
          R.Event = Visible[At + K];
          // Starts at 0, not at the default of 1, because the first pass is added in the loop like
          // the others.
          R.Count = 0;
          for (size_t C = 0; C < BestCycles; ++C) {
            const sim::Event &E = Ev(Visible[At + C * BestPeriod + K]);
            // Events of later passes point to the row of the first, so a difference found in the
            // fifth pass still lands on a row that exists.
            mEventRow[Visible[At + C * BestPeriod + K]] = mRows.size();
            R.Count += E.Repeat;
            const size_t X = IsExchange(E) ? TakeExchange(E.Repeat) : SIZE_MAX;
            if (C == 0) R.Exchange = X;
          }
          const sim::Event &Last = Ev(Visible[At + (BestCycles - 1) * BestPeriod + K]);
          // Reaches from the first occurrence to the end of the last pass's own repeats: first at
          // 1000, last at 5000 with a span of 200, gives 4200.
          R.Span = Last.Time + Last.Span - Ev(R.Event).Time;
          mRows.push_back(R);
        }
        At += BestPeriod * BestCycles;
      } else {
        const sim::Event &E = Ev(Visible[At]);
        Row R{Visible[At], E.Repeat, E.Span, IsExchange(E) ? TakeExchange(E.Repeat) : SIZE_MAX};
        mEventRow[Visible[At]] = mRows.size();
        mRows.push_back(R);
        ++At;
      }
    }
  }

  // The row of the n-th event that matches, counting repeats.
  size_t RowOfNth(size_t N, const std::function<bool(const sim::Event &)> &Matches) const {
    // N counts from 0. With two matching events of Repeat 3 and 2, N = 3 uses up the first and
    // leaves 0, which falls in the second. The result can be SIZE_MAX, either because there are
    // too few matches or because the event has no row.
    for (size_t I = 0; I < mBoot->Events.size(); ++I) {
      const sim::Event &E = Ev(I);
      if (!Matches(E)) continue;
      if (N < E.Repeat) return mEventRow[I];
      N -= E.Repeat;
    }
    return SIZE_MAX;
  }

  // Each line of the firmware's event and post-code differences, on the row of the simulator's
  // event it stands at: the n-th engine exchange, the n-th boot-UI call of its name, the n-th
  // post code.
  void PlaceFirmwareDifferences() {
    // Cleared even when there is no firmware run, so that WriteRow() does not find the differences
    // of an earlier boot.
    mFirmwareRows.clear();
    if (!mFirmware.Ran) return;
    // The name under which a line of the expected events is counted: "ENGINE" for all engine
    // exchanges, or the boot-UI call up to its bracket, so "UI ShowMessage(3)" gives "UI
    // ShowMessage". Other lines give an empty string and are not placed.
    auto Category = [](const std::string &Line) -> std::string {
      if (Line.rfind("ENGINE ", 0) == 0) return "ENGINE";
      if (Line.rfind("UI ", 0) == 0) return Line.substr(0, Line.find('('));
      return "";
    };
    // Nth counts from 0 among the events of the category. An empty category matches nothing.
    auto Place = [&](const std::string &Cat, size_t Nth, const std::string &Text) {
      size_t Row = SIZE_MAX;
      if (Cat == "ENGINE") {
        Row = RowOfNth(Nth, IsExchange);
      } else if (Cat == "POST") {
        Row = RowOfNth(Nth, [](const sim::Event &E) { return E.Kind == sim::EventKind::PostCode; });
      } else if (!Cat.empty()) {
        // Drops the leading "UI " to get the event's name.
        const std::string Name = Cat.substr(3);
        // Key reads that found no key are left out of the count, so a long poll for a key does not
        // shift the position of the reads that follow.
        Row = RowOfNth(Nth, [&](const sim::Event &E) {
          return E.Kind == sim::EventKind::Ui && E.Name == Name && !(Name == "ReadKey" && E.Detail == "no key");
        });
      }
      // A difference that fits no event is not put on a row.
      if (Row != SIZE_MAX) mFirmwareRows[Row].push_back(Text);
    };
    if (auto It = mFirmware.Diffs.find("events.diff"); It != mFirmware.Diffs.end()) {
      for (const DiffLine &D : ChangedLines(It->second)) {
        // The expected line it stands at, or the nearest one before it that names an event.
        size_t At = std::min(D.Expected, mFirmware.ExpectedEvents.size());
        // A line missing in firmware names its own event. A line only the firmware has is not
        // among the expected ones, so it takes the category of an expected line at or before its
        // place.
        std::string Cat = D.Added ? "" : Category(D.Text);
        if (Cat.empty()) {
          while (At > 0 && (At >= mFirmware.ExpectedEvents.size() || Category(mFirmware.ExpectedEvents[At]).empty()))
            --At;
          if (At < mFirmware.ExpectedEvents.size()) Cat = Category(mFirmware.ExpectedEvents[At]);
        }
        // Counts the expected lines of the same category before this one. With ENGINE, UI
        // ShowMessage, ENGINE as the expected lines, a difference on the third gives Nth = 1, the
        // second exchange of the boot.
        size_t Nth = 0;
        for (size_t L = 0; L < At && L < mFirmware.ExpectedEvents.size(); ++L)
          if (Category(mFirmware.ExpectedEvents[L]) == Cat) ++Nth;
        Place(Cat, Nth, (D.Added ? "firmware only: " : "simulator only: ") + D.Text);
      }
    }
    // Here the line number itself is the count, since the file is taken to hold one post code per
    // line.
    if (auto It = mFirmware.Diffs.find("post.diff"); It != mFirmware.Diffs.end())
      for (const DiffLine &D : ChangedLines(It->second))
        Place("POST", D.Expected, (D.Added ? "firmware only: post code " : "simulator only: post code ") + D.Text);
  }

  // Finds where a problem's text should link to. The tries go from exact to loose: a note with the
  // same text, then a time in the text, then a file path, and last the boot's summary. It needs
  // mRows, so it works only inside Boot() after BuildRows().
  std::string ProblemAnchor(const std::string &Problem) const {
    // A problem the simulator put on the timeline.
    for (size_t R = 0; R < mRows.size(); ++R) {
      const sim::Event &E = Ev(mRows[R].Event);
      if (E.Kind == sim::EventKind::Note && E.Name == "Problem" && E.Detail == Problem) return RowId(R);
    }
    // A pool allocation: "... at 2.500805 s)": the first event at that time.
    const size_t At = Problem.find(" at ");
    unsigned long long Whole = 0, Fraction = 0;
    if (At != std::string::npos && std::sscanf(Problem.c_str() + At, " at %llu.%6llu s", &Whole, &Fraction) == 2) {
      // " at 2.500805 s" reads as 2 and 500805, which gives 2500805 microseconds. This relies on
      // exactly six digits after the point.
      const sim::Micros When = Whole * 1000000 + Fraction;
      // A row has the time of its first occurrence, so a moment in the later passes of a group
      // leads to the next row after the group.
      for (size_t R = 0; R < mRows.size(); ++R)
        if (Ev(mRows[R].Event).Time >= When) return RowId(R);
    }
    // A file handle: the last event on that file.
    const size_t Colon = Problem.rfind(':');
    if (Colon != std::string::npos) {
      const std::string Path = Problem.substr(Colon + 1);
      // Goes backwards, as the last use of the file is the one closest to the problem. The
      // decrement inside the test lets the unsigned index reach row 0 and stop.
      for (size_t R = mRows.size(); R-- > 0;) {
        const sim::Event &E = Ev(mRows[R].Event);
        if (E.Kind == sim::EventKind::File && !Path.empty() && E.Args.rfind(Path, 0) == 0) return RowId(R);
      }
    }
    // Heading() writes this panel for every boot, so the link has a target whatever the text says.
    return mPrefix + "-summary";
  }

  // Opens the boot's section, which Boot() closes after the files.
  void Heading(const BootSummary &S) {
    const BootResult &B = *mBoot;
    mOut << "<section class=\"boot\" id=\"" << mPrefix << "\" data-boot=\"" << B.Number << "\">";
    mOut << "<h2>Boot " << B.Number << " of " << B.Of << (B.Title.empty() ? "" : ": " + Esc(B.Title)) << "</h2>";
    if (!B.Description.empty()) mOut << "<p>" << Esc(B.Description) << "</p>";
    mOut << "<div class=\"panel\" id=\"" << mPrefix << "-summary\"><p><b>Outcome:</b> <span class=\"outcome "
         << (S.Outcome == "stopped" ? "bad" : "ok") << "\" data-outcome=\"" << Esc(S.Outcome) << "\">" << Esc(S.Outcome)
         << "</span> " << Esc(S.OutcomeText) << "</p>";
    mOut << "<p class=\"mute\">boot UI "
         << (B.Install == BootUiInstall::BeforeEntry  ? "installed before the entry"
             : B.Install == BootUiInstall::AfterEntry ? "installed after the entry (its notify fires)"
                                                      : "never installed")
         << " &middot; " << Seconds(B.End - B.Start) << " virtual";
    if (B.EntryStatus) mOut << " &middot; the entry returned " << Esc(sim::StatusName(*B.EntryStatus));
    mOut << "</p>";
    // Writes nothing for an empty list, so the panel names only what happened in this boot.
    auto List = [&](const char *Name, const std::vector<std::string> &Items) {
      if (Items.empty()) return;
      mOut << "<p><b>" << Name << ":</b> ";
      for (size_t I = 0; I < Items.size(); ++I) mOut << (I ? "; " : "") << Esc(Items[I]);
      mOut << "</p>";
    };
    std::vector<std::string> Shown, Errors, Applied, Refused;
    for (const auto &[Id, Text] : S.Messages) Shown.push_back("message " + std::to_string(Id) + " \"" + Text + "\"");
    for (const auto &[Code, Text] : S.Errors) Errors.push_back("error " + std::to_string(Code) + " \"" + Text + "\"");
    for (const RequestRecord *R : S.Applied) Applied.push_back(R->Name + "(" + R->Fields + ")");
    for (const RequestRecord *R : S.Refused) Refused.push_back(R->Name + "(" + R->Fields + ") -> " + R->Detail);
    List("Shown", Shown);
    List("Errors", Errors);
    List("Applied", Applied);
    List("Refused", Refused);
    List("Engine", S.EngineChanges);
    if (!B.Problems.empty()) {
      mOut << "<p class=\"bad\">Problems:</p><ul class=\"problems\">";
      for (const std::string &P : B.Problems)
        mOut << "<li><a href=\"#" << ProblemAnchor(P) << "\">" << Esc(P) << "</a></li>";
      mOut << "</ul>";
    }
    if (B.Stopped) mOut << "<p class=\"bad\">STOPPED: " << Esc(B.StopReason) << "</p>";
    mOut << "</div>";
    if (!mOptions.Firmware.empty()) Parity();
  }

  // The panel is written even when the boot did not run in firmware, because the parity cell of
  // the final table links to its id.
  void Parity() {
    mOut << "<div class=\"panel parity\" id=\"" << mPrefix << "-parity\"><p><b>Firmware (OVMF under QEMU):</b> ";
    if (!mFirmware.Ran) {
      mOut << "this boot did not run in firmware.</p></div>";
      return;
    }
    // Both must hold: a passed boot that still printed problem lines is shown with its
    // differences.
    if (mFirmware.Passed && mFirmware.Problems.empty()) {
      mOut << "<span class=\"ok\">parity: identical</span> with the simulator.</p></div>";
      return;
    }
    mOut << "<span class=\"bad\">parity: differences</span></p><ul>";
    for (const std::string &P : mFirmware.Problems) mOut << "<li class=\"parity-diff\">" << Esc(P) << "</li>";
    // The map is ordered by row, so these links follow the order of the event list.
    for (const auto &[Row, Texts] : mFirmwareRows)
      for (const std::string &T : Texts)
        mOut << "<li class=\"parity-row\"><a href=\"#" << RowId(Row) << "\">" << Esc(T) << "</a></li>";
    mOut << "</ul>";
    for (const auto &[Name, Text] : mFirmware.Diffs) {
      mOut << "<details class=\"parity-file\" open><summary>" << Esc(Name) << "</summary><pre class=\"hex\">";
      std::istringstream Lines(Text);
      std::string Line;
      while (std::getline(Lines, Line)) {
        // The file name lines of the diff begin with the same signs as changed lines and are left
        // unmarked.
        const bool Changed = !Line.empty() && (Line[0] == '-' || Line[0] == '+') && Line.rfind("---", 0) != 0 &&
                             Line.rfind("+++", 0) != 0;
        mOut << (Changed ? "<mark class=\"fw\">" : "") << Esc(Line) << (Changed ? "</mark>" : "") << "\n";
      }
      mOut << "</pre></details>";
    }
    mOut << "</div>";
  }

  // ---- The timeline on the virtual time axis ----
  void TimelineChart() {
    const BootResult &B = *mBoot;
    // At least 1, because the positions are divided by it and a boot may end at the instant it
    // began.
    const sim::Micros Length = std::max<sim::Micros>(B.End - B.Start, 1);
    // A time before the start of the boot counts as the start and gives 0. In a boot from 1000000
    // to 5000000, an event at 2000000 stands at 25.000%.
    auto At = [&](sim::Micros T) { return Percent(100.0 * static_cast<double>(T - std::min(T, B.Start)) / Length); };
    auto Width = [&](sim::Micros D) { return Percent(100.0 * static_cast<double>(D) / Length); };
    mOut << "<h3>Timeline</h3><div class=\"chart\" id=\"" << mPrefix << "-chart\"><div class=\"axis\">";
    // Five labels, one at each quarter. Seconds() has only three decimals, too coarse for a boot
    // below 10 ms: a quarter of 2000 microseconds is 500, which three decimals cannot show.
    // Duration() writes those.
    for (int Step = 0; Step <= 4; ++Step)
      mOut << "<span style=\"left:" << Percent(Step * 25.0) << "\">"
           << (Length < 10000 ? Duration(Length * Step / 4) : Seconds(Length * Step / 4)) << "</span>";
    mOut << "</div><div class=\"lanes\">";
    for (int K = 0; K < KIND_COUNT; ++K) {
      mOut << "<div class=\"lane k-" << KIND_NAMES[K] << "\"><b>" << KIND_NAMES[K] << "</b>";
      if (K == WAIT) {
        // The busy waits the driver asked for: the requested length inside the time it took.
        for (const WaitRun &W : mWaits) {
          char Title[200];
          std::snprintf(Title, sizeof Title, "%" PRIu64 " wait%s of %s requested (%s in all), took %s", W.Count,
                        W.Count == 1 ? "" : "s", Duration(W.RequestedEach).c_str(), Duration(W.Requested).c_str(),
                        Duration(W.Took).c_str());
          // Two bars start at the same point: the pale one is the whole run, the dark one the time
          // asked for, cut to the length of the pale one. Three waits of 50 that took 60 each give
          // a dark bar of 150 in a pale one of at least 180.
          mOut << "<span class=\"bar c-wait\" style=\"left:" << At(W.Start) << ";width:" << Width(W.End - W.Start)
               << "\" title=\"" << Title << "\"></span><span class=\"req\" style=\"left:" << At(W.Start)
               << ";width:" << Width(std::min(W.Requested, W.End - W.Start)) << "\" title=\"" << Title << "\"></span>";
        }
      }
      // One mark per row, at most one per pixel column of a wide window.
      std::set<long> Drawn;
      for (size_t R = 0; R < mRows.size(); ++R) {
        const sim::Event &E = Ev(mRows[R].Event);
        if (KindOf(E) != K) continue;
        // The lane is divided into 1200 columns. In a boot of 6 seconds one column is 5 ms, and of
        // several events of a kind within it only the first gets a mark; the others are still in
        // the event list.
        const long Column =
            static_cast<long>(1200.0 * static_cast<double>(E.Time - std::min(E.Time, B.Start)) / Length);
        // Waits with a length are drawn as bars and skip the column test, since a bar can begin in
        // a taken column and still reach far beyond it.
        if (K == WAIT && mRows[R].Span > 0) {
          mOut << "<a class=\"bar c-wait\" href=\"#" << RowId(R) << "\" style=\"left:" << At(E.Time)
               << ";width:" << Width(mRows[R].Span) << "\" title=\"" << Esc(DescribeEvent(E, "").Text) << "\"></a>";
          continue;
        }
        if (!Drawn.insert(Column).second) continue;
        mOut << "<a class=\"tick c-" << KIND_NAMES[K] << "\" href=\"#" << RowId(R) << "\" style=\"left:" << At(E.Time)
             << "\" title=\"" << Esc(Seconds(E.Time - B.Start) + " " + DescribeEvent(E, "").Text) << "\"></a>";
      }
      mOut << "</div>";
    }
    mOut << "</div></div>";
  }

  // ---- The event list ----
  void EventList() {
    const BootResult &B = *mBoot;
    mOut << "<h3>Events</h3><div class=\"events\" id=\"" << mPrefix << "-events\">";
    size_t NextGroup = 0, TraceIndex = 0;
    std::vector<std::string> TraceTexts;
    for (const syst::Message &M : B.Trace) TraceTexts.push_back(syst::Render(M));
    std::map<size_t, std::string> TraceOf;  // event index -> its trace text
    // The trace messages carry no event index, so the first Trace event gets the first message,
    // the second the second, and so on. Events beyond the last message keep an empty text.
    for (size_t I = 0; I < B.Events.size(); ++I)
      if (B.Events[I].Kind == sim::EventKind::Trace && TraceIndex < TraceTexts.size())
        TraceOf[I] = TraceTexts[TraceIndex++];
    // A long run of one request with changing fields (the chunks of a picture) can be folded
    // away by the reader: open at first, so that the page without script shows every row.
    constexpr size_t RUN_FROM = 6;
    std::vector<bool> InGroup(mRows.size(), false);
    for (const Group &G : mGroups)
      for (size_t R = G.First; R < G.First + G.Period; ++R) InGroup[R] = true;
    // One past the last row of the open run; 0 while there has been none.
    size_t RunEnd = 0;
    for (size_t R = 0; R < mRows.size(); ++R) {
      // A run is looked for only outside groups and after the end of the last one. A foldable run
      // therefore never overlaps a group, and the opening and closing tags nest properly.
      if (R >= RunEnd && !InGroup[R]) {
        const sim::Event &First = Ev(mRows[R].Event);
        size_t End = R + 1;
        while (End < mRows.size() && !InGroup[End] && Ev(mRows[End].Event).Kind == First.Kind &&
               Ev(mRows[End].Event).Name == First.Name)
          ++End;
        if (End - R >= RUN_FROM) {
          RunEnd = End;
          mOut << "<details class=\"run\" open><summary class=\"gh\">" << End - R << " " << Esc(First.Name)
               << " in a row, from " << Seconds(First.Time - B.Start) << " to "
               << Seconds(Ev(mRows[End - 1].Event).Time - B.Start) << "</summary>";
        }
      }
      // BuildRows() makes the groups in row order, so a single cursor is enough and no search is
      // needed.
      if (NextGroup < mGroups.size() && mGroups[NextGroup].First == R) {
        const Group &G = mGroups[NextGroup];
        const sim::Event &First = Ev(mRows[R].Event);
        const Row &LastRow = mRows[R + G.Period - 1];
        const sim::Micros End = Ev(LastRow.Event).Time + LastRow.Span;
        mOut << "<div class=\"group\" data-cycles=\"" << G.Cycles << "\"><div class=\"gh\">&#x21bb; the "
             << (G.Period == 1 ? "event" : std::to_string(G.Period) + " events") << " below "
             << (G.Period == 1 ? "repeats " : "repeat ") << G.Cycles << " times, from " << Seconds(First.Time - B.Start)
             << " to " << Seconds(std::max(End, First.Time) - B.Start) << " (counts are of all passes)</div>";
      }
      WriteRow(R, TraceOf.count(mRows[R].Event) ? TraceOf[mRows[R].Event] : "");
      // Closed after the group's last row. A group of period 1 opens and closes around the same
      // row.
      if (NextGroup < mGroups.size() && mGroups[NextGroup].First + mGroups[NextGroup].Period == R + 1) {
        mOut << "</div>";
        ++NextGroup;
      }
      if (RunEnd == R + 1) mOut << "</details>";
    }
    mOut << "</div>";
  }

  void WriteRow(size_t R, const std::string &TraceText) {
    const BootResult &B = *mBoot;
    const Row &Rw = mRows[R];
    const sim::Event &E = Ev(Rw.Event);
    const EventLine L = DescribeEvent(E, TraceText);
    const Kind K = KindOf(E);
    const bool Problem = E.Kind == sim::EventKind::Note && E.Name == "Problem";
    const auto Firmware = mFirmwareRows.find(R);
    std::string Count;
    if (Rw.Count > 1) Count = "&times;" + std::to_string(Rw.Count) + " over " + Esc(Duration(Rw.Span));
    // From here on Text is markup: whatever is added must be escaped on its own, and the whole
    // must not go through Esc() again.
    std::string Text = Esc(L.Text);
    // The explanation is given once per event name in the whole run, not once per boot. The name
    // is entered only when there is an explanation to show.
    if (const char *Gloss = EventGloss(E); Gloss != nullptr && mGlossed.insert(E.Name).second)
      Text += " <span class=\"gloss\">&mdash; " + Esc(Gloss) + "</span>";
    if (Firmware != mFirmwareRows.end())
      for (const std::string &D : Firmware->second)
        Text += "<br><mark class=\"fw\">differs in firmware: " + Esc(D) + "</mark>";
    mOut << "<div class=\"ev k-" << KIND_NAMES[K] << (AfterReset(Rw.Event) ? " after" : "")
         << (Problem ? " problem" : "") << (Firmware != mFirmwareRows.end() ? " fwdiff" : "") << "\" id=\"" << RowId(R)
         << "\" data-k=\"" << KIND_NAMES[K] << "\" data-n=\"" << Rw.Count << "\"";
    if (IsExchange(E)) mOut << " data-x=\"" << Esc(E.Name) << "\"";
    if (E.Kind == sim::EventKind::Stall) mOut << " data-span=\"" << Rw.Span << "\"";
    mOut << ">";
    // Four spans for the four columns of the row's grid: time, label, text and count. A row that
    // opens puts the same four into its summary, whose grid has the same columns, so both sorts
    // line up.
    const std::string Cells = "<span class=\"t\">" + Seconds(E.Time - B.Start) + "</span><span class=\"k\">" +
                              Esc(L.Label) + "</span><span class=\"txt\">" + Text + "</span><span class=\"n\">" +
                              Count + "</span>";
    if (Rw.Exchange != SIZE_MAX) {
      mOut << "<details><summary>" << Cells << "</summary>";
      ExchangeBody(mExchanges[Rw.Exchange]);
      mOut << "</details>";
    } else {
      mOut << Cells;
    }
    mOut << "</div>\n";
  }

  // Sixteen bytes to a line with their offset and characters. A masked byte is a bullet on both
  // sides, so the character column gives nothing away that the hex hides.
  void HexDump(const std::vector<int> &Bytes) {
    mOut << "<pre class=\"hex\">";
    for (size_t Row = 0; Row < Bytes.size(); Row += 16) {
      char Offset[32];
      std::snprintf(Offset, sizeof Offset, "%04zx ", Row);
      mOut << "<span class=\"mute\">" << Offset << "</span>";
      std::string Ascii;
      for (size_t I = Row; I < Row + 16; ++I) {
        if (I < Bytes.size()) {
          mOut << HexByte(Bytes[I]) << (I % 8 == 7 ? "  " : " ");
          const int C = Bytes[I];
          // Characters are escaped one by one, because this string is written straight into the
          // page. Only printable ASCII is shown; other bytes become a dot.
          Ascii += C < 0 ? "\xE2\x80\xA2" : (C >= 0x20 && C < 0x7F) ? Esc(std::string(1, static_cast<char>(C))) : ".";
        } else {
          // Fills a short last line with as many blanks as the missing bytes would take, so that
          // its characters stay under those of the lines above.
          mOut << "   " << (I % 8 == 7 ? " " : "");
        }
      }
      mOut << Ascii << "\n";
    }
    if (Bytes.empty()) mOut << "(none)";
    mOut << "</pre>";
  }

  // Header gives the decoded fields in their own order, Fields the "key=value" text of the
  // timeline after them. A Header that is not an object, such as the empty one passed for an
  // answer, adds nothing.
  void FieldList(const nlohmann::ordered_json &Header, const std::string &Fields) {
    mOut << "<dl class=\"fields\">";
    if (Header.is_object())
      for (const auto &[Key, Value] : Header.items()) {
        // The JSON form of the value, so strings keep their quotes.
        std::string Text = Value.dump();
        // Command words read best in hex, as the engine's documentation gives them.
        if (Value.is_number_unsigned() && Value.get<uint64_t>() > 0xFF) {
          char Hex[32];
          // Added only above 0xFF: 1024 is shown as "1024 (0x400)", while 7 stays "7".
          std::snprintf(Hex, sizeof Hex, " (0x%" PRIX64 ")", Value.get<uint64_t>());
          Text += Hex;
        }
        mOut << "<dt>" << Esc(Key) << "</dt><dd>" << Esc(Text) << "</dd>";
      }
    for (const auto &[Key, Value] : SplitFields(Fields))
      mOut << "<dt>" << Esc(Key.empty() ? "-" : Key) << "</dt><dd>" << Esc(Value) << "</dd>";
    mOut << "</dl>";
  }

  void ExchangeBody(const Exchange &X) {
    if (!X.Wire) {
      mOut << "<div class=\"xbody\"><div><h4>A call of the engine's protocol, no message bytes</h4>";
      FieldList(X.Call, X.Args);
      mOut << "</div><div><h4>Answer</h4>";
      FieldList({}, X.Detail);
      mOut << "</div></div>";
      return;
    }
    // The size is that of the real message, because a masked secret yields one entry for each of
    // its bytes.
    mOut << "<div class=\"xbody\"><div><h4>Request (" << ParseMaskedHex(X.RequestHex).size() << " bytes)</h4>";
    HexDump(ParseMaskedHex(X.RequestHex));
    FieldList(X.RequestHeader, X.Args);
    mOut << "</div><div><h4>Reply";
    if (X.ReplyHex.empty()) {
      mOut << "</h4><p>no reply (transport " << Esc(X.Status) << ")</p>";
    } else {
      const std::vector<int> Reply = ParseMaskedHex(X.ReplyHex);
      mOut << " (" << Reply.size() << " bytes, transport " << Esc(X.Status) << ")</h4>";
      HexDump(Reply);
      FieldList(X.ReplyHeader, X.Detail);
    }
    mOut << "</div></div>";
  }

  // ---- The screens as the user saw them ----
  void Screens() {
    const BootResult &B = *mBoot;
    // The events are replayed on Screen, and Commit() stores a snapshot whenever a state of the
    // screen ends: when time moves on, at a clear, at a key press and at the end. Changes at one
    // instant thus make one picture and not several half-drawn ones.
    std::vector<Snapshot> Shots;
    ConsoleScreen Screen;
    std::vector<size_t> Images, ImageLines;
    size_t ImageIndex = 0;
    // Up to and including the event of the reset; what comes after it was undone and was not seen.
    // ResetAt = 9 means ten events.
    const size_t Visible = std::min(B.ResetAt == SIZE_MAX ? B.Events.size() : B.ResetAt + 1, B.Events.size());
    // The row of each event, for the links.
    std::map<size_t, size_t> RowOf;
    for (size_t R = 0; R < mRows.size(); ++R) RowOf[mRows[R].Event] = R;
    std::vector<std::string> Changes;
    std::string FoldKey, FirstRow;
    sim::Micros ChangeTime = 0;
    uint64_t ChangeEvents = 0;
    bool Pending = false;
    auto Commit = [&] {
      if (!Pending) return;
      Snapshot S;
      S.Time = ChangeTime;
      S.Lines = Screen.Lines();
      S.Changes = Changes;
      S.Images = Images;
      S.ImageLines = ImageLines;
      // With more than one change the key would describe only the last of them, so such a snapshot
      // is not folded.
      S.FoldKey = Changes.size() == 1 ? FoldKey : "";
      S.Row = FirstRow;
      S.Events = ChangeEvents;
      ChangeEvents = 0;
      // The same single change again, such as a line printed over and over, raises the count of
      // the snapshot before it and renews its lines, so the page shows the screen after the last
      // one. A snapshot with pictures is always kept apart.
      if (!Shots.empty() && !S.FoldKey.empty() && Shots.back().FoldKey == S.FoldKey && S.Images.empty()) {
        Snapshot &Last = Shots.back();
        Last.Lines = S.Lines;
        ++Last.Count;
        Last.Events += S.Events;
      } else {
        Shots.push_back(std::move(S));
      }
      Changes.clear();
      Pending = false;
    };
    for (size_t I = 0; I < Visible; ++I) {
      const sim::Event &E = B.Events[I];
      const bool Console = E.Kind == sim::EventKind::Console;
      const bool Ui = E.Kind == sim::EventKind::Ui;
      const bool Key = Ui && E.Name == "ReadKey" && E.Detail != "no key";
      const bool Change = (Console && (E.Name == "ClearScreen" || E.Name == "Print")) ||
                          (Ui && (E.Name == "ClearScreen" || E.Name == "ShowMessage" || E.Name == "ShowError" ||
                                  (E.Name == "DrawImage" && E.Detail.rfind("image", 0) == 0)));
      if (Key) {
        // What the user did, said under the screen that was up.
        if (Pending) Commit();
        // A key pressed before anything was shown has no screen to stand under and is left out
        // here.
        if (!Shots.empty())
          Shots.back().Changes.push_back(E.Detail.rfind("EFI_", 0) == 0 ? "then the key read fails"
                                                                        : "then the user presses " + E.Detail);
        continue;
      }
      if (!Change) continue;
      // A clear ends the screen before it, even at the same instant: it was up until then.
      if (Pending && (E.Time != ChangeTime || E.Name == "ClearScreen")) Commit();
      if (!Pending) {
        ChangeTime = E.Time;
        FirstRow = RowOf.count(I) ? RowId(RowOf[I]) : "";
        // Pictures belong to the snapshot in which they were drawn. A later snapshot of the same
        // screen shows the placeholder line instead of the picture again.
        Images.clear();
        ImageLines.clear();
        // A clear shows an empty screen; what follows starts afresh.
      }
      Pending = true;
      ChangeEvents += E.Repeat;
      // The event holds its text in escaped form. The console needs the real characters, line ends
      // included, while the caption below keeps the escaped form on one line.
      const std::string Text = sim::UnescapeText(E.Args);
      if (E.Name == "ClearScreen") {
        // The screen before the clear has been stored by Commit() by now, so the value returned
        // here is not needed.
        Screen.Take();
        Images.clear();
        ImageLines.clear();
        Changes.push_back(Console ? "console cleared" : "screen cleared");
      } else if (Console) {
        for (uint64_t R = 0; R < E.Repeat; ++R) Screen.Put(std::u16string(Text.begin(), Text.end()));
        Changes.push_back("console: \"" + E.Args + "\"" + (E.Repeat > 1 ? " x" + std::to_string(E.Repeat) : ""));
      } else if (E.Name == "ShowMessage") {
        // The number in square brackets is what the output loop below recognises and colours;
        // "[error " does the same for errors. Changing the form here needs the same change there.
        Screen.PutLine("[" + E.Args + "] " + E.Detail);
        Changes.push_back("message " + E.Args + ": \"" + E.Detail + "\"");
      } else if (E.Name == "ShowError") {
        const std::string Code = E.Args.substr(0, E.Args.find(','));
        Screen.PutLine("[error " + Code + "] " + E.Detail);
        Changes.push_back("error " + Code + ": \"" + E.Detail + "\"");
      } else {
        std::string Size = E.Args;
        std::replace(Size.begin(), Size.end(), ',', 'x');
        // Must be read before PutLine() adds the placeholder, so that it is the index of that very
        // line.
        ImageLines.push_back(Screen.Lines().size());
        Screen.PutLine("[picture " + Size + "]");
        // The pictures are in the order drawn; a failed draw left none.
        while (ImageIndex < B.Images.size() && B.Images[ImageIndex].Time < E.Time) ++ImageIndex;
        // Each picture is used once, so two drawn at the same instant go to their two events in
        // order.
        if (ImageIndex < B.Images.size()) Images.push_back(ImageIndex++);
        Changes.push_back("picture " + Size);
      }
      // Leaves out the time and the repeat count, which may differ between changes that look the
      // same.
      FoldKey = std::to_string(static_cast<int>(E.Kind)) + "|" + E.Name + "|" + E.Args + "|" + E.Detail;
    }
    Commit();

    mOut << "<h3>Screens</h3>";
    if (Shots.empty()) {
      mOut << "<p class=\"mute\">Nothing was shown.</p>";
    }
    mOut << "<div class=\"screens\" id=\"" << mPrefix << "-screens\">";
    bool ScreenshotShown = false;
    for (size_t N = 0; N < Shots.size(); ++N) {
      const Snapshot &S = Shots[N];
      // The firmware's one screenshot goes beside the first snapshot that has a picture. If there
      // is none, it is written after all the screens.
      const bool WithFirmware = !ScreenshotShown && !S.Images.empty() && !mFirmware.Screenshot.empty();
      mOut << "<div class=\"pair\">";
      mOut << "<figure class=\"shot\" id=\"" << mPrefix << "-s" << N << "\" data-changes=\"" << S.Count
           << "\" data-events=\"" << S.Events << "\">";
      mOut << "<div class=\"screen\"><pre>";
      size_t NextImage = 0;
      for (size_t L = 0; L < S.Lines.size(); ++L) {
        // ImageLines rises with the order of drawing, so one cursor over the pictures is enough.
        // The text block is closed around the picture and opened again after it.
        if (NextImage < S.Images.size() && S.ImageLines[NextImage] == L) {
          mOut << "</pre>";
          Picture(mBoot->Images[S.Images[NextImage]], S.Images[NextImage]);
          mOut << "<pre>";
          ++NextImage;
          continue;
        }
        const std::string &Line = S.Lines[L];
        if (Line.rfind("[error ", 0) == 0) {
          const size_t Close = Line.find(']');
          mOut << "<span class=\"err\">" << Esc(Line.substr(0, Close + 1)) << "</span>" << Esc(Line.substr(Close + 1));
        } else if (Line.size() > 2 && Line[0] == '[' && std::isdigit(static_cast<unsigned char>(Line[1]))) {
          const size_t Close = Line.find(']');
          mOut << "<span class=\"mid\">" << Esc(Line.substr(0, Close + 1)) << "</span>" << Esc(Line.substr(Close + 1));
        } else {
          mOut << Esc(Line);
        }
        mOut << "\n";
      }
      // Pictures whose placeholder line was not met above are put at the end, so none is lost.
      for (; NextImage < S.Images.size(); ++NextImage) {
        mOut << "</pre>";
        Picture(mBoot->Images[S.Images[NextImage]], S.Images[NextImage]);
        mOut << "<pre>";
      }
      mOut << "</pre></div><figcaption>" << Seconds(S.Time - B.Start) << ": ";
      if (!S.Row.empty()) mOut << "<a href=\"#" << S.Row << "\">";
      for (size_t C = 0; C < S.Changes.size(); ++C) mOut << (C ? "; " : "") << Esc(S.Changes[C]);
      if (!S.Row.empty()) mOut << "</a>";
      if (S.Count > 1) mOut << " (the same change " << S.Count << " times; the screen after the last)";
      mOut << "</figcaption></figure>";
      if (WithFirmware) {
        ScreenshotShown = true;
        mOut << "<figure class=\"shot fwshot\" id=\"" << mPrefix << "-firmware-screen\"><img class=\"firmware\" alt=\""
             << "the firmware's screen\" src=\"data:image/png;base64," << Base64(mFirmware.Screenshot)
             << "\"><figcaption>The firmware's screen (QEMU screenshot, once the picture was up)</figcaption></figure>";
      }
      mOut << "</div>";
    }
    mOut << "</div>";
    if (!ScreenshotShown && !mFirmware.Screenshot.empty()) {
      mOut << "<figure class=\"shot fwshot\" id=\"" << mPrefix << "-firmware-screen\"><img class=\"firmware\" alt=\""
           << "the firmware's screen\" src=\"data:image/png;base64," << Base64(mFirmware.Screenshot)
           << "\"><figcaption>The firmware's screen (QEMU screenshot)</figcaption></figure>";
    }
  }

  void Picture(const sim::DrawnImage &Image, size_t Index) {
    std::vector<uint8_t> Png;
    // An empty result means success. Otherwise it is the reason, which takes the picture's place
    // on the page.
    const std::string Failed = EncodePng(Image, Png);
    if (!Failed.empty()) {
      mOut << "<p class=\"bad\">picture " << Index + 1 << ": " << Esc(Failed) << "</p>";
      return;
    }
    mOut << "<img class=\"picture\" id=\"" << mPrefix << "-p" << Index + 1 << "\" width=\"" << Image.Width
         << "\" height=\"" << Image.Height << "\" alt=\"consent picture " << Index + 1 << ", " << Image.Width << "x"
         << Image.Height << "\" src=\"data:image/png;base64," << Base64(Png) << "\">";
  }

  // ---- The files before and after ----
  std::vector<int> Masked(const Bytes &Data) const {
    // Without a masking function in the options the bytes are shown as they are. With one, its
    // text is read back into numbers, with -1 for the bytes of secrets.
    if (!mOptions.Hex) return {Data.begin(), Data.end()};
    return ParseMaskedHex(mOptions.Hex(Data.data(), Data.size()));
  }

  // Where the header and each record begin, with their names.
  static std::map<size_t, std::string> RecordBoundaries(const Bytes &Data) {
    std::map<size_t, std::string> Out;
    // The header fields may be read only if the whole header is there. A short file or an unknown
    // format gives no boundaries and is shown as plain bytes.
    if (Data.size() < PROVISIONING_HEADER_SIZE) return Out;
    const ProvisioningHeaderFields H = ReadProvisioningHeaderFields(Data.data());
    if (FindProvisioningFormat(H.FormatGuid, H.MajorVersion, H.MinorVersion) < 0) return Out;
    // A header block count of 0 is taken as one block, so the first record is not placed on top of
    // the header.
    const size_t HeaderBlocks = std::max<size_t>(H.HeaderBlockCount, 1);
    const size_t RecordBlocks = H.RecordBlockCount;
    Out[0] = "file header (" + std::to_string(H.RecordCount) + " records, " + std::to_string(H.ConsumedRecordCount) +
             " consumed)";
    size_t At = HeaderBlocks * PROVISIONING_BLOCK_SIZE;
    // The count comes from the file, so the loop also ends at the end of the data, and records of
    // zero blocks are not walked at all. With a header of 1 block and records of 2, the records
    // begin at blocks 1, 3 and 5.
    for (uint32_t R = 0; R < H.RecordCount && RecordBlocks > 0 && At < Data.size(); ++R) {
      Out[At] = "record " + std::to_string(R + 1);
      At += RecordBlocks * PROVISIONING_BLOCK_SIZE;
    }
    if (At < Data.size() && RecordBlocks > 0) Out[At] = "after the last record";
    return Out;
  }

  void Files(const BootSummary &S) {
    const BootResult &B = *mBoot;
    mOut << "<h3>Files</h3>";
    size_t Shown = 0;
    for (const FileSummary &F : S.Files) {
      const FileChange *C = nullptr;
      for (const FileChange &Each : B.Files)
        if (Each.Volume == F.Volume && Each.File == F.File) C = &Each;
      // The change holds the bytes; without one there is nothing to compare, and the file uses up
      // no id.
      if (C == nullptr) continue;
      const std::string Id = mPrefix + "-f" + std::to_string(Shown++);
      mOut << "<div class=\"file\" id=\"" << Id << "\" data-file=\"" << Esc(F.Volume + ":" + F.File) << "\"><p><b>"
           << Esc(F.Volume + ":" + F.File) << "</b> &middot; "
           << (F.Created   ? "created"
               : F.Deleted ? "deleted"
               : F.Changed ? std::to_string(F.BytesDiffering) + " bytes changed"
                           : "unchanged")
           << " &middot; " << F.Reads << " reads, " << F.Writes << " writes";
      if (!F.OpenStatus.empty()) mOut << " &middot; last open " << Esc(F.OpenStatus);
      if (F.Provisioning) {
        mOut << " &middot; provisioning file: record " << F.Provisioning->ConsumedBefore << " -> "
             << F.Provisioning->ConsumedAfter << " of " << F.Provisioning->RecordCount << " consumed";
      }
      mOut << "</p>";
      const Bytes *Firmware = FirmwareFile(F.Volume, F.File);
      // A side on which the file did not exist is passed as empty, so every byte of a created or
      // deleted file is marked as changed.
      HexView(C->Existed ? C->Before : Bytes{}, C->Exists ? C->After : Bytes{}, Firmware);
      mOut << "</div>";
    }
    if (Shown == 0) mOut << "<p class=\"mute\">No file was opened or changed.</p>";
  }

  // Finds the firmware's copy by name without folders or case: "\EFI\Setup.bin" on a volume
  // starting with "usb" is looked up as "usb-setup.bin". The pointer leads into mFirmware and
  // holds until the next boot is loaded. Null when there is no such file.
  const Bytes *FirmwareFile(const std::string &Volume, const std::string &File) const {
    if (!mFirmware.Ran) return nullptr;
    std::string Base = File.substr(File.find_last_of('\\') + 1);
    std::transform(Base.begin(), Base.end(), Base.begin(), [](unsigned char C) { return std::tolower(C); });
    const std::string Disk = Volume.rfind("usb", 0) == 0 ? "usb-" : "disk-";
    for (const auto &[Name, Data] : mFirmware.Files) {
      std::string Lower = Name;
      std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return std::tolower(C); });
      if (Lower == Disk + Base) return &Data;
    }
    return nullptr;
  }

  void HexView(const Bytes &BeforeRaw, const Bytes &AfterRaw, const Bytes *FirmwareRaw) {
    const std::vector<int> Before = Masked(BeforeRaw), After = Masked(AfterRaw);
    std::vector<int> Firmware;
    if (FirmwareRaw != nullptr) Firmware = Masked(*FirmwareRaw);
    // Works on the raw bytes, since the header has to be decoded. The state before is used where
    // there is one, so the record counts named are those the boot started with.
    const std::map<size_t, std::string> Records = RecordBoundaries(BeforeRaw.empty() ? AfterRaw : BeforeRaw);
    const size_t Size = std::max({Before.size(), After.size(), Firmware.size()});
    // A byte that only one side has is a difference; past the end of both there is none.
    auto Differs = [](const std::vector<int> &A, const std::vector<int> &B, size_t I) {
      return (I < A.size()) != (I < B.size()) || (I < A.size() && A[I] != B[I]);
    };
    auto Quiet = [&](size_t Row) {  // unchanged and all zero: folded
      if (Records.count(Row) != 0) return false;
      // Testing After for zero is enough, because a difference to the other columns has already
      // ended the loop. A masked byte is -1 and so never passes for zero.
      for (size_t I = Row; I < std::min(Row + 16, Size); ++I) {
        if (Differs(Before, After, I) || (FirmwareRaw != nullptr && Differs(After, Firmware, I))) return false;
        if (I < After.size() && After[I] != 0) return false;
      }
      return true;
    };
    mOut << "<div class=\"hexview\"><table><thead><tr><th>offset</th><th>before</th><th>after</th>"
         << (FirmwareRaw != nullptr ? "<th>after, in firmware</th>" : "") << "</tr></thead><tbody>";
    auto Cells = [&](const std::vector<int> &Bytes, const std::vector<int> &Other, size_t Row, const char *Class) {
      mOut << "<td>";
      for (size_t I = Row; I < Row + 16; ++I) {
        if (I >= Bytes.size()) {
          mOut << "   ";
          continue;
        }
        // Other is the column this one is compared with: before and after are marked against each
        // other, the firmware's against the simulator's state after the boot.
        const bool Changed = Differs(Bytes, Other, I);
        if (Changed) mOut << "<mark" << Class << " data-o=\"" << I << "\">";
        mOut << HexByte(Bytes[I]);
        if (Changed) mOut << "</mark>";
        mOut << (I % 8 == 7 && I + 1 < Row + 16 ? "  " : " ");
      }
      mOut << "</td>";
    };
    for (size_t Row = 0; Row < Size; Row += 16) {
      // A record boundary inside this row is marked on the row that holds it.
      auto Boundary = Records.lower_bound(Row);
      if (Boundary != Records.end() && Boundary->first < Row + 16)
        mOut << "<tr class=\"rec\"><td colspan=\"4\">" << Esc(Boundary->second) << "</td></tr>";
      if (Quiet(Row)) {
        size_t End = Row;
        while (End < Size && Quiet(End)) End += 16;
        // At least three quiet rows are needed, as a line of its own would save nothing for fewer.
        // From offset 0x40 to 0x80 four rows become one line.
        if (End - Row > 32) {
          mOut << "<tr><td class=\"off\">" << HexOffset(Row) << "</td><td colspan=\"3\" class=\"mute\">&hellip; "
               << (End - Row) / 16 << " rows of zeros, unchanged &hellip;</td></tr>";
          // The loop adds 16 before the next pass, which then begins exactly at End.
          Row = End - 16;
          continue;
        }
      }
      mOut << "<tr><td class=\"off\">" << HexOffset(Row) << "</td>";
      Cells(Before, After, Row, "");
      Cells(After, Before, Row, "");
      if (FirmwareRaw != nullptr) Cells(Firmware, After, Row, " class=\"fw\"");
      mOut << "</tr>";
    }
    mOut << "</tbody></table></div>";
  }

  // At least six hex digits, so 1040 gives "000410".
  static std::string HexOffset(size_t Offset) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%06zx", Offset);
    return Text;
  }

  std::ostream &mOut;
  HtmlOptions mOptions;
  // The boot under way.
  int mStreamed = 0;  // the boot whose detailed record came as it happened
  std::vector<Exchange> mExchanges;
  std::map<std::string, size_t> mExchangeIndex;  // Exchange::Key() -> index in mExchanges
  std::vector<Occurrence> mOccurrences;
  std::vector<WaitRun> mWaits;
  // Null except while Boot() runs.
  const BootResult *mBoot = nullptr;
  std::string mPrefix;
  // The position of a row is part of its id on the page, so rows are only appended and never
  // reordered within a boot.
  std::vector<Row> mRows;
  std::vector<Group> mGroups;
  std::vector<size_t> mEventRow;                             // event index -> the row that shows it
  std::map<size_t, std::vector<std::string>> mFirmwareRows;  // row -> the firmware's differences there
  FirmwareBoot mFirmware;
  // The whole run.
  std::set<std::string> mGlossed;
  // One entry per finished boot, in order; End() makes the closing table and the list of problems
  // from them.
  std::vector<BootLine> mBootLines;
};

}  // namespace

// The report writes to Out until End() has returned and does not own it, so the caller must keep
// the stream alive that long.
std::unique_ptr<Report> MakeHtmlReport(std::ostream &Out, HtmlOptions Options) {
  return std::make_unique<HtmlReport>(Out, std::move(Options));
}

}  // namespace mbsim
