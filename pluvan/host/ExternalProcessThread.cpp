#include "ExternalProcessThread.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace {
// How long one wait lasts before the timer and the deadline are looked at.
constexpr qint64 kSliceMs = 50;
// How long a process asked to terminate gets before it is killed.
constexpr int kTerminateGraceMs = 1000;
// How long the last processes of a killed group get to be gone.
constexpr qint64 kGroupGoneMs = 5000;

// Ends every process of the group the program leads: a wrapper such as sudo
// and what it started alike, so that nothing of the run is left holding its
// files, locks or ports. Asked first, killed after the grace period; returns
// once no process of the group is left (or the wait for that runs out).
void endProcessGroup(QProcess& process) {
  const pid_t group = static_cast<pid_t>(process.processId());
  if (group <= 0) {
    return;
  }
  // The program itself is reaped here as it ends; until then it counts as a
  // member of its group.
  auto waitGone = [&](qint64 ms) {
    QElapsedTimer clock;
    clock.start();
    while (::kill(-group, 0) == 0 && clock.elapsed() < ms) {
      if (process.state() != QProcess::NotRunning) {
        process.waitForFinished(10);
      } else {
        QThread::msleep(10);
      }
    }
    return ::kill(-group, 0) != 0;
  };
  ::kill(-group, SIGTERM);
  if (!waitGone(kTerminateGraceMs)) {
    ::kill(-group, SIGKILL);
    waitGone(kGroupGoneMs);
  }
}
}  // namespace

ExternalProcessThread::ExternalProcessThread(const QString& program, const QStringList& arguments,
                                             qint64 timeLimitMs, const QString& workingDirectory)
    : program_(program),
      arguments_(arguments),
      timeLimitMs_(timeLimitMs),
      workingDirectory_(workingDirectory) {}

void ExternalProcessThread::createTimer(std::function<void()> callback, int periodMs) {
  timerCallback_ = std::move(callback);
  timerPeriodMs_ = std::max(1, periodMs);
}

bool ExternalProcessThread::exec() {
  error_ = NoError;
  exitCode_ = -1;
  standardOutput_.clear();
  standardError_.clear();

  QProcess process;
  process.setProgram(program_);
  process.setArguments(arguments_);
  process.setWorkingDirectory(workingDirectory_);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  // The program leads a process group of its own, which holds everything it
  // starts: the whole run can be ended at the time limit.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
  process.start();
  if (!process.waitForStarted(-1)) {
    error_ = process.error() == QProcess::UnknownError ? int{FailedToStart} : static_cast<int>(process.error());
    standardError_ = process.errorString();
    return false;
  }

  QElapsedTimer clock;
  clock.start();
  qint64 nextTick = timerPeriodMs_;
  bool timedOut = false;
  while (process.state() != QProcess::NotRunning) {
    const qint64 elapsed = clock.elapsed();
    if (timeLimitMs_ > 0 && elapsed >= timeLimitMs_) {
      timedOut = true;
      break;
    }
    qint64 slice = kSliceMs;
    if (timerCallback_) {
      slice = std::min(slice, std::max<qint64>(1, nextTick - elapsed));
    }
    if (timeLimitMs_ > 0) {
      slice = std::min(slice, std::max<qint64>(1, timeLimitMs_ - elapsed));
    }
    if (process.waitForFinished(static_cast<int>(slice))) {
      break;
    }
    if (timerCallback_ && clock.elapsed() >= nextTick) {
      timerCallback_();
      nextTick += timerPeriodMs_;
    }
  }

  if (timedOut) {
    endProcessGroup(process);
  }

  standardOutput_ = QString::fromLocal8Bit(process.readAllStandardOutput());
  standardError_ = QString::fromLocal8Bit(process.readAllStandardError());
  if (timedOut) {
    error_ = Timedout;
    return false;
  }
  if (process.exitStatus() == QProcess::CrashExit) {
    error_ = Crashed;
    return false;
  }
  exitCode_ = process.exitCode();
  return true;
}
