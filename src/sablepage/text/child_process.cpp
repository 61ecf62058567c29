#include "sablepage/text/child_process.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "textutil/text.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sablepage {

QString ChildRun::failure_text() const {
  const QString detail = textutil::split(QString::fromUtf8(err)).join(QLatin1Char(' '));
  const QString status = crashed ? QStringLiteral("crashed") : QStringLiteral("exit status %1").arg(exit_code);
  return detail.isEmpty() ? status : status + QStringLiteral(": ") + detail;
}

bool program_exists(const QString& program) {
  if (program.isEmpty()) return false;
  if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(program).isEmpty();
}

ChildRun run_child(const QString& program, const QStringList& args, const QByteArray& input, int timeout_ms,
                   const QProcessEnvironment& environment) {
  const QString name = QFileInfo(program).fileName();
  if (!program_exists(program)) {
    throw ChildProcessError(ChildProcessError::Kind::NotFound, QStringLiteral("%1 was not found").arg(name));
  }
  QProcess process;
  process.setProgram(program);
  process.setArguments(args);
  process.setProcessEnvironment(environment);
#ifdef Q_OS_WIN
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    throw ChildProcessError(ChildProcessError::Kind::NotStarted,
                            QStringLiteral("Could not start %1: %2").arg(name, process.errorString()));
  }
  // The whole input is queued at once; waitForFinished keeps feeding it while the program
  // writes its output, so a program that answers before reading everything cannot block.
  process.write(input);
  process.closeWriteChannel();
  // waitForFinished also returns early on a pipe error (a program that exits without
  // reading all its input); only the deadline decides that a program hangs.
  const QDeadlineTimer deadline(timeout_ms);
  while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    process.waitForFinished(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(-1);
    throw ChildProcessError(ChildProcessError::Kind::TimedOut,
                            QStringLiteral("%1 did not finish within %2 seconds and was stopped")
                                .arg(name)
                                .arg(timeout_ms / 1000.0));
  }
  ChildRun run;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  run.crashed = process.exitStatus() == QProcess::CrashExit;
  run.exit_code = process.exitCode();
  return run;
}

}  // namespace sablepage
