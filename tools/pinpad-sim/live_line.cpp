/*
 * Turns the bytes passing a tapped channel into a text log in one of two on-disk forms, then
 * decodes that log again into JSON rows for a browser page. TappedChannel passes each read and
 * write on to the inner channel and hands the bytes to LiveLine::Record; changes of presence go to
 * LiveLine::Port. Both append to log_ under the mutex. Update decodes the whole log again with the
 * trace reader, at most once every 40 ms, and compares the new rows with the old ones to report
 * the first changed index; RowsJson and rows read those stored rows afterwards. The serial form
 * logs each chunk as it arrives, while the terminal form holds back each direction until a whole
 * length-prefixed message is present.
 */
#include "tools/pinpad-sim/live_line.h"

#include <time.h>

#include <cstdio>

#include "tools/pinpad-sim/sim_clock.h"
#include "trace.h"

namespace pinpadsim {

namespace {

// The log kept for the page: beyond this its older half goes (the page then
// starts its rows afresh).
constexpr size_t kMaxLog = 4u << 20;
// The log is read again at most this often while bytes keep coming.
constexpr int64_t kDecodeEveryMs = 40;

// The two ways of the terminal's session, as the dump marks them.
constexpr int kFromPc = 0, kToPc = 1;

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char e[8];
          std::snprintf(e, sizeof e, "\\u%04x", u);
          out += e;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// The head uses local wall-clock time as day.month hours:minutes:seconds.milliseconds followed by
// the kind character, e.g. "05.03 14:07:09.042 >".
std::string LiveLine::Head(char kind) const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm t{};
  localtime_r(&now.tv_sec, &t);
  char head[96];
  std::snprintf(head, sizeof head, "%02d.%02d %02d:%02d:%02d.%03ld %c", t.tm_mday, t.tm_mon + 1, t.tm_hour, t.tm_min,
                t.tm_sec, now.tv_nsec / 1000000, kind);
  return head;
}

void LiveLine::Record(bool fromPc, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_) {
    // A port log record: the head, the raw bytes, CR LF.
    log_ += Head(fromPc ? '>' : '<') + " ";
    log_.append(reinterpret_cast<const char*>(bytes), count);
    log_ += "\r\n";
    return;
  }
  // The session dump holds whole messages: a head line, then 16 bytes a line.
  std::vector<uint8_t>& partial = partial_[fromPc ? kFromPc : kToPc];
  partial.insert(partial.end(), bytes, bytes + count);
  while (partial.size() >= 2) {
    // Each message starts with a two-byte big-endian length that leaves out those two bytes. For
    // example, 00 05 followed by five bytes gives length 7, and all 7 bytes are dumped with the
    // prefix included. A shorter buffer waits for more bytes.
    const size_t length = 2 + static_cast<size_t>(partial[0] << 8 | partial[1]);
    if (partial.size() < length) break;
    log_ += Head(fromPc ? '>' : '<') + "\n";
    for (size_t at = 0; at < length; at += 16) {
      std::string hex, text;
      for (size_t i = at; i < at + 16 && i < length; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", partial[i]);
        hex += b;
        text.push_back(partial[i] >= 0x20 && partial[i] < 0x7F ? static_cast<char>(partial[i]) : '.');
      }
      log_ += hex + "|" + text + "\n";
    }
    // Erasing the dumped message leaves the next one at the front, so a chunk that holds two
    // messages dumps both in this loop.
    partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(length));
  }
}

void LiveLine::Port(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Half-received messages are dropped on both open and close, so the bytes of a cut session never
  // join the next one. A close writes no record in this form.
  if (terminal_) {
    partial_[kFromPc].clear();
    partial_[kToPc].clear();
    if (open) log_ += Head('+') + "\n";
    return;
  }
  log_ += Head(open ? '+' : '-') + " \r\n";
}

bool LiveLine::Update(size_t* from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (log_.size() == decoded_) return false;
  const int64_t now = NowMs();
  // Returning here leaves decoded_ behind, so the next call after the interval still decodes.
  if (now - decodedAtMs_ < kDecodeEveryMs) return false;
  decodedAtMs_ = now;
  if (log_.size() > kMaxLog) {
    // Cutting at the first newline at or past the midpoint keeps the log starting on a whole line;
    // if there is no newline there, the log is emptied. After a cut the rows differ from index 0
    // onward.
    const size_t cut = log_.find('\n', log_.size() / 2);
    log_.erase(0, cut == std::string::npos ? log_.size() : cut + 1);
  }
  decoded_ = log_.size();
  pptrace::Trace trace;
  if (terminal_) {
    pptrace::AddTcpSessionLog(trace, log_, LogName());
  } else {
    pptrace::AddPortLog(trace, log_, LogName(), 9);
  }
  pptrace::Finish(trace);
  std::vector<std::string> rows;
  rows.reserve(trace.events.size());
  for (const pptrace::Event& e : trace.events) {
    const pptrace::DiagramRow d = pptrace::DiagramRowOf(e);
    const std::string time = e.time.Text();
    rows.push_back("{\"t\":" + JsonString(time.size() > 6 ? time.substr(6) : time) +
                   ",\"gap\":" + std::to_string(e.gapMs < 0 ? 0 : e.gapMs) + ",\"shown\":" +
                   (d.shown ? "true" : "false") + ",\"cls\":" + JsonString(d.rowClass) +
                   ",\"fx\":" + std::to_string(d.fromX) + ",\"tx\":" + std::to_string(d.toX) +
                   ",\"label\":" + JsonString(d.label) + ",\"stroke\":" + JsonString(d.stroke) +
                   ",\"damaged\":" + (e.damaged ? "true" : "false") +
                   ",\"text\":" + JsonString(pptrace::FormatLine(e)) + "}");
  }
  // This is the length of the common prefix. With 5 old rows and 6 new rows whose first 4 match,
  // from is 4 and the result is true. Identical lists give false, though *from is still set.
  size_t same = 0;
  while (same < rows.size() && same < rows_.size() && rows[same] == rows_[same]) ++same;
  const bool changed = same != rows.size() || rows.size() != rows_.size();
  rows_ = std::move(rows);
  *from = same;
  return changed;
}

std::string LiveLine::RowsJson(size_t from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "[";
  for (size_t i = from; i < rows_.size(); ++i) out += (i > from ? "," : "") + rows_[i];
  return out + "]";
}

size_t LiveLine::rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

std::string LiveLine::LogText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

int TappedChannel::Read(uint8_t* buffer, size_t size, int timeout_ms) {
  const int n = inner_.Read(buffer, size, timeout_ms);
  // Only positive counts are logged, so time-outs and errors leave the log untouched.
  if (n > 0) {
    line_.Record(true, buffer, static_cast<size_t>(n));
    heard_ = true;
  }
  return n;
}

bool TappedChannel::Write(const uint8_t* bytes, size_t count) {
  // The bytes are logged before the inner write, so a failed write still appears in the log.
  line_.Record(false, bytes, count);
  return inner_.Write(bytes, count);
}

bool TappedChannel::PeerPresent() {
  const bool present = inner_.PeerPresent();
  // Only a change of presence is logged. present_ starts false, so the first presence seen writes
  // an open record.
  if (present != present_) line_.Port(present);
  if (!present) heard_ = false;
  present_ = present;
  return present;
}

}  // namespace pinpadsim
