// The line as it happens, for the browser page: every byte the PC sends and
// receives is kept in the form molvex's own logs take (the port log of the
// serial link, the session dump of the terminal on TCP) and read back by the
// trace viewer's reader, so the page shows frames, acknowledgements and
// messages exactly as pinpad-trace does for a cash desk's logs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/pinpad-sim/sim_channel.h"

namespace pinpadsim {

class LiveLine {
 public:
  // terminal: the TCP session's length-prefixed messages, not link frames.
  explicit LiveLine(bool terminal) : terminal_(terminal) {}
  // Bytes the PC sent (fromPc) or received.
  void Record(bool fromPc, const uint8_t* bytes, size_t count);
  // The PC opened (or closed) its end of the link.
  void Port(bool open);
  // Reads the log again when it grew. Rows from *from on are new or changed
  // (an event still open at the end, a frame cut by the read, is settled
  // later); false when nothing changed.
  bool Update(size_t* from);
  // The rows from index on, as a JSON array of objects: time, gap, the
  // diagram's row (shown, cls, fx, tx, label, stroke) and the text line.
  std::string RowsJson(size_t from) const;
  size_t rows() const;
  // The whole log as it would be on disk, and its name.
  std::string LogText() const;
  const char* LogName() const { return terminal_ ? "TTKL.R" : "com09-live.log"; }

 private:
  std::string Head(char kind) const;

  const bool terminal_;
  mutable std::mutex mutex_;
  std::string log_;
  size_t decoded_ = 0;  // log_'s size at the last decoding
  int64_t decodedAtMs_ = 0;
  // A terminal's bytes waiting for the rest of their message, each way.
  std::vector<uint8_t> partial_[2];
  // One JSON object per event, and the text lines they were made from.
  std::vector<std::string> rows_;
};

// A channel that shows the live line everything that passes through it.
class TappedChannel : public SimChannel {
 public:
  TappedChannel(SimChannel& inner, LiveLine& line) : inner_(inner), line_(line) {}
  int Read(uint8_t* buffer, size_t size, int timeout_ms) override;
  bool Write(const uint8_t* bytes, size_t count) override;
  int LineSpeedIndex() const override { return inner_.LineSpeedIndex(); }
  bool PeerPresent() override;
  // Whether the PC has sent anything since it came: a pty that no one has
  // opened yet cannot tell its absence.
  bool Heard() const { return heard_; }
  void Unplug() override { inner_.Unplug(); }
  bool Replug() override { return inner_.Replug(); }

 private:
  SimChannel& inner_;
  LiveLine& line_;
  bool present_ = false;
  bool heard_ = false;
};

// A JSON string for text (UTF-8 passed through, controls escaped).
std::string JsonString(const std::string& text);

}  // namespace pinpadsim
