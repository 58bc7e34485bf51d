/*
 * Turns early-termination requests into repeated notifications to the PIN pad. ReadTerminatingFile
 * turns a POS file into a flag. TerminatingController keeps the run's current request, repeat mode
 * and tries. AbortNotifyHandler, built from a kind out of kKinds, resends at most every 650 ms
 * until it has sent one more than the kind's tries.
 */
#include "molvex/protocol/terminating.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "pc/paths.h"
#include "pc/report.h"

namespace {

// Indexed by flag minus 1, so the order must follow TerminatingFlag 1 to 5. Cancel and abort are
// repeated 100 more times; the other kinds are sent once.
const TerminatingKind kKinds[] = {
    {"cancel", 0, 100}, {"abort", 2000, 100}, {"manual", 1008, 0}, {"biometry", 1089, 0}, {"loan", 1087, 0},
};

bool EqualsIgnoringCase(const char* text, size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    // Only the text is folded to upper case, so word must already be upper case.
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

const TerminatingKind* GetTerminatingKind(uint8_t flag) {
  if (flag < kTerminateCancel || flag > kTerminateLoan) return nullptr;
  return &kKinds[flag - 1];
}

TerminatingController& TerminatingController::instance() { return RunPartOf<TerminatingController>(); }

bool TerminatingController::setCurrentOperation(uint8_t flag, uint8_t repeatMode) {
  // A mode-1 request with tries left blocks a new one. Flag 6 counts as no request, so it never
  // blocks.
  if (repeatMode_ == 1 && tries_ < kMaxTries && current_ != kTerminateNone && current_ != kTerminateRemoteState) {
    return false;
  }
  current_ = flag;
  repeatMode_ = repeatMode;
  tries_ = 0;
  return true;
}

void TerminatingController::reset() {
  current_ = kTerminateNone;
  repeatMode_ = 0;
  tries_ = 0;
}

bool TerminatingController::isAbortActive() const {
  return current_ != kTerminateNone && current_ != kTerminateRemoteState && tries_ < kMaxTries;
}

TerminatingFile ReadTerminatingFile(const char* fileName) {
  TerminatingFile file;
  struct stat info {};
  // present comes from stat and readable from the read, so a file that exists but cannot be opened
  // is present but not readable.
  file.present = stat(fileName, &info) == 0;
  int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file;
  char text[100];
  ssize_t got;
  do {
    got = read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) return file;
  file.readable = true;
  size_t n = static_cast<size_t>(got);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) < 0x20) --n;
  file.text.assign(text, n);
  if (EqualsIgnoringCase(text, n, "ABORT")) file.flag = kTerminateAbort;
  if (EqualsIgnoringCase(text, n, "CANCEL")) file.flag = kTerminateCancel;
  return file;
}

uint8_t GetTerminatingFlag(const char* fileName, bool* readable) {
  const TerminatingFile file = ReadTerminatingFile(fileName);
  if (readable != nullptr) *readable = file.readable;
  return file.flag;
}

void TakeUpPollingOff(const std::string& path) {
  const std::string ok = pcc_MakeFullPath(kPollingOkFile, PathToCurrent);
  // rename(2) replaces an older "POLLING.OK" in one step.
  if (std::rename(path.c_str(), ok.c_str()) != 0) ReportString("Cannot rename %s: error %d", kPollingOffFile, errno);
  ReportString("Operation terminated by file %s", kPollingOffFile);
}

bool AbortNotifyHandler::GetNotify(LongMessage& message) {
  // sent_ passes tries only after tries + 1 sends: 101 notifications for cancel and abort.
  if (sent_ > kind_.tries) return false;
  if (timing_ && !drvCheckTimer(next_)) return false;
  // Code 0 (cancel) sends command 0x50 with no data. The other kinds send 0x5B with their 4-byte
  // code, most significant byte first.
  const uint16_t length = kind_.code != 0 ? 4 : 0;
  if (!message.allocate(length, 0)) return false;
  T_Message* m = message.msg();
  m->command = kind_.code != 0 ? kAbortNotifyCommand : kCancelNotifyCommand;
  m->length = length;
  if (length != 0) common::DWORD_MSB(kind_.code, m->data());
  ++sent_;
  next_ = drvSetTimer(kRepeatMs);
  timing_ = true;
  return true;
}

// Stops on the count of sends alone; whatever was received does not matter.
bool AbortNotifyHandler::IsNeedStop(const LongMessage*) { return sent_ > kind_.tries; }
