#include "sablepage/workers/internal/child_process.h"

#include "sablepage/workers/progress_deadline.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "textutil/text.h"

#include <algorithm>
#include <chrono>
#include <climits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace sablepage {

QString ChildRun::failure_text() const {
  const QString detail = textutil::split(QString::fromUtf8(err)).join(QLatin1Char(' '));
  const QString status = crashed ? QStringLiteral("crashed") : QStringLiteral("exit status %1").arg(exit_code);
  return detail.isEmpty() ? status : status + QStringLiteral(": ") + detail;
}

void bind_child_to_parent(QProcess& process, [[maybe_unused]] bool own_group) {
#ifdef Q_OS_LINUX
  const pid_t parent = ::getpid();
  // Runs in the child between fork and exec: async-signal-safe calls only.
  process.setChildProcessModifier([parent, own_group] {
    if (own_group) ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the death signal was asked for.
    if (::getppid() != parent) ::_exit(127);
  });
#else
  Q_UNUSED(process);
#endif
}

void kill_process_group(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
#ifdef Q_OS_UNIX
  const qint64 pid = process.processId();
  // Only a group that the child leads: never this process's own.
  if (pid > 0 && ::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
  process.kill();
  process.waitForFinished(-1);
}

bool program_exists(const QString& program) {
  if (program.isEmpty()) return false;
  if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(program).isEmpty();
}

StartedChild::StartedChild(const QString& program, const QStringList& args, const QProcessEnvironment& environment)
    : name_(QFileInfo(program).fileName()), args_(args) {
  if (!program_exists(program)) {
    throw ChildProcessError(ChildProcessError::Kind::NotFound, QStringLiteral("%1 was not found").arg(name_));
  }
  process_ = std::make_unique<QProcess>();
  process_->setProgram(program);
  process_->setArguments(args);
  process_->setProcessEnvironment(environment);
  bind_child_to_parent(*process_, true);
#ifdef Q_OS_WIN
  process_->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
  process_->start(QIODevice::ReadWrite);
  if (!process_->waitForStarted(-1)) {
    throw ChildProcessError(ChildProcessError::Kind::NotStarted,
                            QStringLiteral("Could not start %1: %2").arg(name_, process_->errorString()));
  }
}

StartedChild::~StartedChild() {
  if (process_) kill_process_group(*process_);
}

ChildRun StartedChild::finish(const QByteArray& input, int timeout_ms) {
  QProcess& process = *process_;
  // The whole input is queued at once; waitForFinished keeps feeding it while the program
  // writes its output, so a program that answers before reading everything cannot block.
  process.write(input);
  process.closeWriteChannel();
  // waitForFinished also returns early on a pipe error (a program that exits without
  // reading all its input); only the deadline decides that a program hangs. It counts the
  // program's progress: on a busy machine a run that still uses the processor goes on.
  const qint64 pid = process.processId();
  workers::ProgressDeadline deadline =
      workers::ProgressDeadline::for_process(std::chrono::milliseconds(std::max(0, timeout_ms)), pid);
  while (process.state() != QProcess::NotRunning && !deadline.has_expired()) {
    process.waitForFinished(static_cast<int>(std::min<qint64>(deadline.next_check().count(), INT_MAX)));
  }
  if (process.state() != QProcess::NotRunning) {
    kill_process_group(process);
    throw ChildProcessError(ChildProcessError::Kind::TimedOut,
                            QStringLiteral("%1 did not finish %2 and was stopped").arg(name_, deadline.stopped_after()));
  }
  ChildRun run;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  run.crashed = process.exitStatus() == QProcess::CrashExit;
  run.exit_code = process.exitCode();
  return run;
}

ChildRun run_child(const QString& program, const QStringList& args, const QByteArray& input, int timeout_ms,
                   const QProcessEnvironment& environment) {
  return StartedChild(program, args, environment).finish(input, timeout_ms);
}

}  // namespace sablepage
