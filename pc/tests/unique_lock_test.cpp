/*
 * Exercises the single-instance lock and the child-process helpers. A forked child tries the lock,
 * so each result shows what another process would see. SetUp points the log folder at the test
 * folder, so the reports can be read back from the monthly log.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pc_fixture.h"
#include "pc/paths.h"
#include "pc/child_process.h"
#include "pc/unique_lock.h"

namespace {

class Lock : public PcFixture {
 protected:
  void SetUp() override {
    PcFixture::SetUp();
    pcc_SetPath(PathToLog, Folder().c_str());
  }
};

// Whether another process can take the lock right now (exit 0: it could).
bool OtherProcessGetsLock(const std::string& file) {
  // The child answers only through its exit status. _exit skips the exit handlers that fork copied
  // from the test process.
  pid_t child = fork();
  if (child == 0) {
    int fd = pcc_isUniqueApplication(file.c_str(), 1);
    _exit(fd > 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Lock, ExcludesOtherProcessesUntilReleased) {
  std::string file = Path("kvto-tarn-main.lock");
  testing::internal::CaptureStdout();
  int handle = pcc_isUniqueApplication(file.c_str(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GT(handle, 0);
  // The handle is the descriptor plus one, and the printed number is the bare descriptor.
  EXPECT_EQ(out, "Pid file:" + std::to_string(handle - 1) + "\n");
  EXPECT_FALSE(OtherProcessGetsLock(file));
  EXPECT_NE(testsupport::ReadFile(MonthlyLog("tarn")).find("Another instance is running. Terminate execution."),
            std::string::npos);
  // Explicit release unlocks and closes; after it another process gets the lock at once.
  pcc_CloseUniqueControlFile(handle);
  EXPECT_TRUE(OtherProcessGetsLock(file));
  EXPECT_TRUE(testsupport::FileExists(file));  // never deleted
  // A zero handle is the failure value and is ignored.
  pcc_CloseUniqueControlFile(0);
}

TEST_F(Lock, UnopenableFileIsReported) {
  // The folder does not exist, so the open fails, 0 comes back and the path is reported.
  EXPECT_EQ(pcc_isUniqueApplication(Path("missing/x.lock").c_str(), 0), 0);
  EXPECT_NE(testsupport::ReadFile(MonthlyLog("tarn")).find("error: cannot open '" + Path("missing/x.lock") + "'"),
            std::string::npos);
}

TEST_F(Lock, LockIsNotInheritedByStartedPrograms) {
  std::string file = Path("held.lock");
  testing::internal::CaptureStdout();
  int handle = pcc_isUniqueApplication(file.c_str(), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(handle, 0);
  pid_t pid = 0;
  // The child starts while the lock is held; it would keep the lock alive only if it had inherited
  // the descriptor.
  ASSERT_EQ(pcc_CallHiddenProcess("sleep", "3", &pid), 0);
  usleep(100000);  // the child is running its command by now
  // The parent lets go the way a process that exits does: its descriptor closes, no unlock.
  close(handle - 1);
  EXPECT_TRUE(OtherProcessGetsLock(file));
  kill(pid, SIGKILL);
  pcc_WaitForProcess(pid);
}

TEST_F(Lock, ChildProcesses) {
  std::string marker = Path("ran.txt");
  pid_t pid = 0;
  // A null argument string runs the text as one command line, redirection included.
  ASSERT_EQ(pcc_CallHiddenProcess(("echo hello > " + marker).c_str(), nullptr, &pid), 0);
  EXPECT_EQ(pcc_WaitForProcess(pid), 0);
  EXPECT_EQ(testsupport::ReadFile(marker), "hello\n");
  EXPECT_NE(testsupport::ReadFile(MonthlyLog("tarn")).find("created process 'echo hello > "), std::string::npos);

  testsupport::WriteScript(Path("worker"), "echo \"$#:$1:$2\" > " + Path("args.txt") + "\nexit 3\n");
  char* argv[] = {const_cast<char*>("self"), const_cast<char*>("a b"), const_cast<char*>("c"), nullptr};
  // With argc 3 the worker gets argv[1] and argv[2], and "a b" stays one argument. The worker's
  // exit code 3 is not what comes back.
  EXPECT_EQ(pcc_ForkHiddenProcess(Path("worker").c_str(), 3, argv), 0);
  EXPECT_EQ(testsupport::ReadFile(Path("args.txt")), "2:a b:c\n");
  // A program that does not exist still returns 0.
  EXPECT_EQ(pcc_ForkHiddenProcess(Path("absent").c_str(), 1, argv), 0);
  // For a pid that is no child of this process the wait gives -1.
  EXPECT_EQ(pcc_WaitForProcess(999999), -1);
}

TEST_F(Lock, WaitForTimerSleepsWholeSeconds) {
  timespec start {}, end {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // 999 ms holds no whole second, so no wait happens.
  EXPECT_EQ(pcc_WaitForTimer(999), 1);  // no whole second: returns at once
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT(end.tv_sec - start.tv_sec, 1 + 0);
}

}  // namespace
