// The trace as one page a browser opens from disk: no scripts, no fonts, no
// images from anywhere, only inline styles and one small SVG per row.
#include <cstdio>

#include "trace.h"

namespace pptrace {

namespace {

// Every row's picture has the same width and height. The diagram cell has no padding, so the
// lifelines of stacked rows join into unbroken vertical lines.
constexpr int kWidth = kDiagramWidth;
constexpr int kHeight = kDiagramHeight;

// These x positions must match the x of the lane titles in the table head (50, 240, 430). Any
// other party, such as kNone, gives -1, which Diagram reads as "no lane": that end gets no arrow
// end and no dot.
int Lane(Party p) {
  switch (p) {
    case Party::kPc: return 50;
    case Party::kPinpad: return 240;
    case Party::kHost: return 430;
    default: return -1;
  }
}

// Below one second the value is shown in whole milliseconds, for example 850 gives "850 ms". From
// 1000 on it is shown in seconds with one decimal, for example 1340 gives "1.3 s". Negative values
// fall into the millisecond branch.
std::string Seconds(int64_t ms) {
  char t[32];
  if (ms < 1000) {
    std::snprintf(t, sizeof t, "%lld ms", static_cast<long long>(ms));
  } else {
    std::snprintf(t, sizeof t, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return t;
}

// Which events become rows of the diagram: messages, the host traffic, the
// port and the main log, and every sign of trouble. Good frames and their
// acknowledgements stay in the text output.
bool Shown(const Event& e) {
  switch (e.kind) {
    case EventKind::kMessage:
    case EventKind::kHost:
    case EventKind::kPort:
    case EventKind::kLog:
    case EventKind::kNoise: return true;
    // A frame is drawn only when it was damaged or sent again.
    case EventKind::kFrame: return e.damaged || e.resend;
    // A control byte is drawn when it is damaged or when it is NAK (0x15) or SYN (0x16), the two
    // rejections. ACK, BEL and EOT stay hidden. A legacy acknowledgement keeps its whole frame in
    // raw, which starts with STX, so it appears only when damaged.
    case EventKind::kControl: return e.damaged || (!e.raw.empty() && (e.raw[0] == 0x15 || e.raw[0] == 0x16));
  }
  // This is reached only for a kind outside the listed enumerators.
  return false;
}

// The class of the table row is picked up by DiagramCss (tr.note) and by the row's other classes.
// Frames, control bytes and noise reach this function only as trouble, so they all get "problem".
const char* RowClass(const Event& e) {
  switch (e.kind) {
    case EventKind::kMessage: return "message";
    case EventKind::kHost: return "host";
    case EventKind::kPort: return "port";
    case EventKind::kLog: return "note";
    default: return "problem";
  }
}

// A short label for the arrow; the whole story is in the text column.
std::string Label(const Event& e) {
  const Message& m = e.message;
  // A master call that carries its packet is labelled with the operation and device names rather
  // than the message name.
  if (e.kind == EventKind::kMessage && m.packet.present && m.name == "master call") {
    return std::string(OperationName(m.packet.operation)) + " " + DeviceName(m.packet.device);
  }
  if (e.kind == EventKind::kMessage && m.name == "master call reply") {
    // A reply with command 0 reads "done"; any other value reads as "status N", for example
    // "status 3".
    return m.command == 0 ? "done" : "status " + std::to_string(m.command);
  }
  if (e.kind == EventKind::kMessage && !m.name.empty()) return m.name;
  // Without a message name, the label is the summary up to its first colon, for example "port
  // error: ..." becomes "port error".
  std::string s = e.summary.substr(0, e.summary.find(':'));
  // The label is cut to 31 characters plus "...", so it is never longer than 34 characters.
  if (s.size() > 34) s = s.substr(0, 31) + "...";
  return s;
}

std::string Diagram(const DiagramRow& row) {
  std::string svg = "<svg width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                    "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\">";
  for (Party p : {Party::kPc, Party::kPinpad, Party::kHost}) {
    svg += "<line class=\"life\" x1=\"" + std::to_string(Lane(p)) + "\" y1=\"0\" x2=\"" + std::to_string(Lane(p)) +
           "\" y2=\"" + std::to_string(kHeight) + "\"/>";
  }
  const int a = row.fromX, b = row.toX;
  const std::string& stroke = row.stroke;
  // An arrow needs two different lanes. An event with only a sender lane gets a dot there, as does
  // one whose two ends share a lane, for example a port record from the PC to kNone. An event with
  // no sender lane gets only the lifelines.
  if (a >= 0 && b >= 0 && a != b) {
    const int y = 21;
    // The tip stops 2 px short of the receiver's lifeline, and the shaft ends 8 px before the tip.
    // The triangle fills those 8 px and is 8 px tall. For example, from 50 to 240: tip 238, back
    // 230, head at 238,21 230,17 230,25. From 240 to 50: tip 52, back 60.
    const int tip = b > a ? b - 2 : b + 2;
    const int back = b > a ? tip - 8 : tip + 8;
    svg += "<line class=\"" + std::string(stroke) + "\" x1=\"" + std::to_string(a) + "\" y1=\"" + std::to_string(y) +
           "\" x2=\"" + std::to_string(back) + "\" y2=\"" + std::to_string(y) + "\"/>";
    // The head's class is the stroke name plus "head", which must match arrowhead, hostlinehead
    // and badhead in DiagramCss.
    svg += "<polygon class=\"" + std::string(stroke) + "head\" points=\"" + std::to_string(tip) + "," +
           std::to_string(y) + " " + std::to_string(back) + "," + std::to_string(y - 4) + " " + std::to_string(back) +
           "," + std::to_string(y + 4) + "\"/>";
    // The label is centred between the two ends, above the shaft. It is escaped because labels
    // come from bytes read out of the logs.
    svg += "<text x=\"" + std::to_string((a + b) / 2) + "\" y=\"14\" text-anchor=\"middle\">" + EscapeHtml(row.label) +
           "</text>";
  } else if (a >= 0) {
    svg += "<circle class=\"" + std::string(stroke == "bad" ? "baddot" : "dot") + "\" cx=\"" + std::to_string(a) +
           "\" cy=\"15\" r=\"4\"/>";
  }
  return svg + "</svg>";
}

}  // namespace

// Only these four characters are replaced. Text escaped here fits element content and attributes
// written in double quotes, the form every attribute on this page uses.
std::string EscapeHtml(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int DiagramLane(Party party) { return Lane(party); }

// These class names must match those written by Diagram, DiagramRowOf and FormatHtml: the stroke
// names, the row classes note, damaged, resend and long-wait, and the flag spans.
const char* DiagramCss() {
  return "svg text{font:11px sans-serif;fill:#113}\n"
         ".life{stroke:#bbb;stroke-width:2}\n"
         ".arrow{stroke:#247;stroke-width:2}.arrowhead{fill:#247}\n"
         ".hostline{stroke:#184;stroke-width:2;stroke-dasharray:5 3}.hostlinehead{fill:#184}\n"
         ".bad{stroke:#c00;stroke-width:2;stroke-dasharray:3 2}.badhead{fill:#c00}\n"
         ".dot{fill:#888}.baddot{fill:#c00}\n"
         "tr.note td.x{color:#666}\n"
         "tr.damaged{background:#fde8e8}\n"
         "tr.resend{background:#fff4dc}\n"
         "tr.long-wait td{border-top:3px dashed #d80}\n"
         "tr.long-wait td.g{color:#b50}\n"
         ".flag{background:#c00;color:#fff;border-radius:3px;padding:0 4px;font-family:sans-serif}\n"
         ".flag.re{background:#d80}\n"
         ".lanes text{font:bold 12px sans-serif}\n";
}

DiagramRow DiagramRowOf(const Event& e) {
  DiagramRow row;
  row.shown = Shown(e);
  row.rowClass = RowClass(e);
  row.fromX = Lane(e.from);
  row.toX = Lane(e.to);
  row.label = Label(e);
  // Damage takes precedence over host traffic, so a damaged host event is drawn in red dashes, not
  // green.
  row.stroke = e.damaged ? "bad" : e.kind == EventKind::kHost ? "hostline" : "arrow";
  return row;
}

std::string FormatHtml(const Trace& trace, const std::string& title) {
  int messages = 0, damaged = 0, resends = 0, longWaits = 0;
  int64_t longest = 0;
  // The counts in the summary line run over every event, shown or not. damaged counts frames,
  // noise, control bytes and messages alike.
  for (const Event& e : trace.events) {
    if (e.kind == EventKind::kMessage && !e.damaged) ++messages;
    if (e.damaged) ++damaged;
    if (e.resend) ++resends;
  }
  std::string rows;
  int64_t previous = -1;
  for (const Event& e : trace.events) {
    const DiagramRow row = DiagramRowOf(e);
    if (!row.shown) continue;
    // A stamp with day and month both zero, as on the noise event for an unreadable log start,
    // counts as untimed. Such a row gets a gap of 0 and does not move previous.
    const bool timed = !(e.time.day == 0 && e.time.month == 0);
    // The gap is measured from the last timed row that was shown, so hidden frames never split a
    // wait. For example, rows at 10:00:01.000 and 10:00:02.500 give 1500. With longWaitMs at 1000
    // that row is marked long-wait and reads "wait 1.5 s".
    const int64_t gap = previous < 0 || !timed ? 0 : e.ms - previous;
    if (timed) previous = e.ms;
    // The comparison is strict: a gap of exactly longWaitMs is not a wait.
    const bool wait = gap > trace.longWaitMs;
    if (wait) ++longWaits;
    if (gap > longest) longest = gap;
    std::string cls = "row " + row.rowClass;
    if (e.damaged) cls += " damaged";
    if (e.resend) cls += " resend";
    if (wait) cls += " long-wait";
    // The title attribute holds the source, "log name:record", which the browser shows on hover.
    rows += "<tr class=\"" + cls + "\" title=\"" + EscapeHtml(e.source) + "\">";
    // Text() gives "DD.MM HH:MM:SS.mmm"; dropping the first six characters leaves the time of day
    // only.
    rows += "<td class=\"t\">" + EscapeHtml(e.time.Text().substr(6)) + "</td>";
    rows += "<td class=\"g\">" + (wait ? "<b>wait " + Seconds(gap) + "</b>" : "+" + Seconds(gap)) + "</td>";
    rows += "<td class=\"d\">" + Diagram(row) + "</td>";
    std::string flags;
    if (e.damaged) flags += "<span class=\"flag\">damaged</span> ";
    if (e.resend) flags += "<span class=\"flag re\">sent again</span> ";
    rows += "<td class=\"x\">" + flags + EscapeHtml(e.summary) + "</td></tr>\n";
  }
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  page += "<title>" + EscapeHtml(title) + "</title>\n<style>\n";
  page +=
      "body{font:13px/1.35 sans-serif;margin:16px;color:#222}\n"
      "h1{font-size:18px;margin:0 0 6px}\n"
      ".sum{margin:0 0 10px;color:#444}\n"
      "table{border-collapse:collapse;width:100%}\n"
      "thead th{position:sticky;top:0;background:#eef;text-align:left;padding:4px;border-bottom:2px solid #99a}\n"
      "td{padding:0 6px;vertical-align:middle;border-bottom:1px solid #eee}\n"
      "td.t,td.g{white-space:nowrap;font-family:monospace;color:#555}\n"
      "td.d{padding:0;width:480px}\n"
      "td.x{font-family:monospace;font-size:12px;word-break:break-word}\n"
      "svg{display:block}\n";
  page += DiagramCss();
  page += "</style></head><body>\n";
  page += "<h1>" + EscapeHtml(title) + "</h1>\n";
  page += "<p class=\"sum\">" + std::to_string(messages) + " messages, " + std::to_string(damaged) +
          " damaged frames or messages, " + std::to_string(resends) + " frames sent again, " +
          std::to_string(longWaits) + " waits longer than " + Seconds(trace.longWaitMs) + " (longest " +
          Seconds(longest) +
          "). Arrows run from sender to receiver; red marks damage, dashed green the PC's traffic with the bank "
          "host on the PIN pad's behalf. Hover over a row for the log record it comes from.</p>\n";
  // The x values of the lane titles must stay equal to those in Lane.
  page += "<table><thead><tr><th>time</th><th>gap</th><th><svg class=\"lanes\" width=\"480\" height=\"18\">"
          "<text x=\"50\" y=\"14\" text-anchor=\"middle\">PC (molvex)</text>"
          "<text x=\"240\" y=\"14\" text-anchor=\"middle\">PIN pad</text>"
          "<text x=\"430\" y=\"14\" text-anchor=\"middle\">bank host</text></svg></th><th>what happened</th></tr>"
          "</thead>\n<tbody>\n";
  page += rows;
  page += "</tbody></table>\n</body></html>\n";
  return page;
}

}  // namespace pptrace
