// A serial line of a given speed between molvex and the PIN pad simulator,
// for throughput figures: a pseudo-terminal for molvex (the symbolic link
// LINK, its "ttyS99"), the simulator's device PEER on the other end, and in
// each direction a line that moves one byte per 10 bit times, as a UART does
// (start bit, 8 data bits, stop bit). What a side writes waits in a small
// buffer (as in a driver) and the writer is held back when it is full.
//
// The schedule of each direction runs on its own clock: a byte leaves when the
// line is free, so a late wake-up of this process delays bytes but does not
// slow the line down afterwards. Still, the rate the line really achieved is
// measured (bytes moved while bytes were waiting, over the time that took)
// and printed on SIGTERM with the totals, so a figure can be held against
// what the line really did.
//
// With a fourth argument, the silences of the line go to that file, one a
// line: "gap pc|pinpad START_NS END_NS" for a time when nothing was on the
// line in either direction, named after the side that ended it (the one that
// was being waited for), and "late AT_NS NS" for the time this relay itself
// handed on the last byte before a silence later than its line said.
//
// Usage: paced_relay LINK PEER BITS_PER_SECOND [GAPS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
}

constexpr size_t kDriverBuffer = 4096;
constexpr int64_t kSliceNs = 1000000;

struct Direction {
  const char* name;
  int from;
  int to;
  std::deque<uint8_t> waiting;
  int64_t lineFreeNs = 0;  // when the byte now on the line has left it
  uint64_t moved = 0;
  // The achieved rate: bytes written while more were waiting, and the time between those writes.
  uint64_t backlogBytes = 0;
  int64_t backlogNs = 0;
  int64_t lastWriteNs = 0;
  bool backlogged = false;
  int64_t firstNs = 0;
  int64_t lastNs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: paced_relay LINK PEER BITS_PER_SECOND [GAPS]\n");
    return 2;
  }
  const std::string link = argv[1];
  const long bps = std::strtol(argv[3], nullptr, 10);
  if (bps <= 0) return 2;
  const int64_t byteNs = 10LL * 1000000000LL / bps;

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  const std::string slave = ptsname(master);
  // Held open so that molvex closing and reopening its port is no hang-up here.
  const int hold = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  MakeRaw(hold);
  unlink(link.c_str());
  if (symlink(slave.c_str(), link.c_str()) != 0) return 1;
  const int peer = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (peer < 0) {
    std::fprintf(stderr, "paced_relay: cannot open %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  MakeRaw(peer);

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::printf("ready %s\n", slave.c_str());
  std::fflush(stdout);

  FILE* gaps = argc == 5 ? std::fopen(argv[4], "w") : nullptr;
  int64_t quietSinceNs = 0;  // both directions empty since then (0: not quiet)
  Direction dirs[2] = {{"to-pinpad", master, peer, {}}, {"to-pc", peer, master, {}}};
  uint8_t chunk[kDriverBuffer];
  while (g_stop == 0) {
    const int64_t now = NowNs();
    int64_t nextNs = now + 200000000;  // wake at least every 200 ms
    for (Direction& d : dirs) {
      // The bytes whose time on the line is over go out together.
      size_t due = 0;
      int64_t at = d.lineFreeNs;
      while (due < d.waiting.size() && at + byteNs <= now) {
        at += byteNs;
        ++due;
      }
      if (due > 0) {
        std::copy(d.waiting.begin(), d.waiting.begin() + static_cast<long>(due), chunk);
        const ssize_t n = write(d.to, chunk, due);
        if (n > 0) {
          d.waiting.erase(d.waiting.begin(), d.waiting.begin() + n);
          d.lineFreeNs += static_cast<int64_t>(n) * byteNs;
          d.moved += static_cast<uint64_t>(n);
          if (d.firstNs == 0) d.firstNs = now;
          d.lastNs = now;
          if (d.backlogged) {
            d.backlogBytes += static_cast<uint64_t>(n);
            d.backlogNs += now - d.lastWriteNs;
          }
          d.lastWriteNs = now;
          if (dirs[0].waiting.empty() && dirs[1].waiting.empty()) {
            quietSinceNs = now;
            if (gaps != nullptr && now > d.lineFreeNs) {
              std::fprintf(gaps, "late %lld %lld\n", static_cast<long long>(now),
                           static_cast<long long>(now - d.lineFreeNs));
            }
          }
          d.backlogged = !d.waiting.empty();
        }
      }
      // Waking for every byte would cost both ends thousands of wake-ups a
      // second; the bytes go out in slices of about a millisecond instead, as
      // a driver hands them on, and the last waiting byte exactly on time.
      if (!d.waiting.empty()) {
        const int64_t lastDue = d.lineFreeNs + static_cast<int64_t>(d.waiting.size()) * byteNs;
        nextNs = std::min(nextNs, std::max(d.lineFreeNs + byteNs, std::min(lastDue, now + kSliceNs)));
      }
    }
    pollfd fds[2];
    nfds_t count = 0;
    Direction* polled[2];
    for (Direction& d : dirs) {
      if (d.waiting.size() >= kDriverBuffer) continue;  // the writer is held back
      fds[count] = {d.from, POLLIN, 0};
      polled[count++] = &d;
    }
    const int64_t waitNs = std::max<int64_t>(0, nextNs - NowNs());
    timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    const int ready = ppoll(fds, count, &timeout, nullptr);
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) == 0) {
        // A side that hung up (nobody on the simulator's pty yet) is read again after a short pause.
        if (fds[i].revents & (POLLHUP | POLLERR)) usleep(2000);
        continue;
      }
      Direction& d = *polled[i];
      const ssize_t n = read(d.from, chunk, kDriverBuffer - d.waiting.size());
      if (n <= 0) continue;
      if (quietSinceNs != 0 && dirs[0].waiting.empty() && dirs[1].waiting.empty() && gaps != nullptr) {
        std::fprintf(gaps, "gap %s %lld %lld\n", &d == &dirs[0] ? "pc" : "pinpad",
                     static_cast<long long>(quietSinceNs), static_cast<long long>(NowNs()));
      }
      quietSinceNs = 0;
      // An idle line takes the first byte at once.
      if (d.waiting.empty()) d.lineFreeNs = std::max(d.lineFreeNs, NowNs());
      d.waiting.insert(d.waiting.end(), chunk, chunk + n);
    }
  }
  for (const Direction& d : dirs) {
    const double rate = d.backlogNs > 0 ? static_cast<double>(d.backlogBytes) * 1e9 / static_cast<double>(d.backlogNs) : 0;
    std::printf("%s bytes=%llu first_ns=%lld last_ns=%lld achieved_bytes_per_s=%.1f\n", d.name,
                static_cast<unsigned long long>(d.moved), static_cast<long long>(d.firstNs),
                static_cast<long long>(d.lastNs), rate);
  }
  if (gaps != nullptr) std::fclose(gaps);
  unlink(link.c_str());
  close(peer);
  close(hold);
  close(master);
  return 0;
}
