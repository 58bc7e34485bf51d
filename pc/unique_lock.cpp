/*
 * Takes and releases the single-instance lock with a non-blocking exclusive flock on a file that
 * is created when absent.
 */
#include "pc/unique_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/report.h"

extern "C" int pcc_isUniqueApplication(const char* lock_file, int report) {
  // Close-on-exec: a program started later must not keep the lock alive.
  int fd = open(lock_file, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ReportString("error: cannot open '%s'", lock_file);
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only contention counts as a second instance; any other flock failure is reported as an open
    // error.
    if (errno == EWOULDBLOCK) {
      if (report) ReportString("Another instance is running. Terminate execution.");
    } else {
      ReportString("error: cannot open '%s'", lock_file);
    }
    close(fd);
    return 0;
  }
  std::printf("Pid file:%d\n", fd);
  std::fflush(stdout);
  // Plus one, so that descriptor 0 still yields a nonzero handle.
  return fd + 1;
}

extern "C" void pcc_CloseUniqueControlFile(int handle) {
  if (handle <= 0) return;
  flock(handle - 1, LOCK_UN);
  close(handle - 1);
}
