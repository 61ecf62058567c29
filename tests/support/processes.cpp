/*
 * Finds processes by scanning /proc for a marker in their command lines, and waits for work to
 * end. The /proc checks all rest on one parser of the stat file, and a process that vanishes
 * during a scan simply counts as gone. The waits on a process or a condition use a deadline that
 * follows processor time, while the wait on a marker goes by wall time alone.
 */
#include "support/processes.h"

#include "sablepage/workers/progress_deadline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The fields of /proc/<pid>/stat after the command name: state first, then the parent.
QList<QByteArray> stat_fields(int pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray stat = file.readAll();
  // The command name may itself contain spaces and parentheses, so the last ')' ends it: "42 (a)
  // b) S 1" yields "S" and "1".
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return {};
  return stat.mid(close + 2).split(' ');
}

}  // namespace

QList<int> processes_with(const QString& marker) {
  QList<int> pids;
  const QByteArray needle = marker.toUtf8();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const int pid = entry.toInt(&numeric);
    if (!numeric) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // Arguments are separated by NUL bytes here, so a marker has to lie within a single argument
    // to match.
    if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(needle)) continue;
    if (is_alive(pid)) pids.append(pid);
  }
  return pids;
}

int parent_of(int pid) {
  const QList<QByteArray> fields = stat_fields(pid);
  return fields.size() > 1 ? fields[1].toInt() : 0;
}

bool is_alive(int pid) {
  const QList<QByteArray> fields = stat_fields(pid);
  return !fields.isEmpty() && fields[0] != "Z" && fields[0] != "X";
}

bool none_left(const QString& marker, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // Scanning before looking at the clock gives at least one scan, even with a limit of zero.
    if (processes_with(marker).isEmpty()) return true;
    if (clock.elapsed() > limit.count()) return false;
    QThread::msleep(20);
  }
}

bool wait_for_end(QProcess& process, std::chrono::milliseconds limit) {
  sablepage::workers::ProgressDeadline deadline = sablepage::workers::ProgressDeadline::for_process(limit, process.processId());
  while (process.state() != QProcess::NotRunning && !deadline.has_expired()) {
    // Slices of at most a second let the deadline be asked again while the process runs.
    process.waitForFinished(static_cast<int>(std::min<qint64>(deadline.next_check().count(), 1000)));
  }
  return process.state() == QProcess::NotRunning;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  // The waiting thread's own turns of the event loop are no progress of the work.
  sablepage::workers::ProgressDeadline deadline(limit, []() -> std::optional<milliseconds> {
    const std::optional<milliseconds> all = sablepage::workers::own_tree_cpu_time();
    const std::optional<milliseconds> mine = sablepage::workers::thread_cpu_time();
    if (!all || !mine) return std::nullopt;
    return *all - *mine;
  });
  for (;;) {
    if (done()) return true;
    // Asked once more, since the work may have finished after the check above.
    if (deadline.has_expired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents leaves deleteLater objects alone when no event loop is running, so their
    // deletion is sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(5);
  }
}

double machine_slowdown(int niceness) {
  using std::chrono::milliseconds;
  // Spins for 30 ms of processor time, or 10 s of wall time at most: 90 ms of wall time for 30 ms
  // gives 3.0. The volatile sink keeps the additions from being optimised away.
  const auto measure = [] {
    const std::optional<milliseconds> start = sablepage::workers::thread_cpu_time();
    if (!start) return 1.0;
    QElapsedTimer wall;
    wall.start();
    volatile double sink = 0;
    while (*sablepage::workers::thread_cpu_time() - *start < milliseconds(30) && wall.elapsed() < 10'000) sink = sink + 1.0;
    const double cpu = double((*sablepage::workers::thread_cpu_time() - *start).count());
    return cpu > 0 ? std::max(1.0, double(wall.elapsed()) / cpu) : 1.0;
  };
  if (niceness <= 0) return measure();
  // A thread of its own lowers its priority as the measured process lowered its own.
  double slowdown = 1.0;
  // On Linux the priority belongs to the single thread, and an unprivileged one may be unable to
  // raise it again, so a throwaway thread takes the change. Join comes before `slowdown` is read.
  std::thread spell([&] {
    // getpriority can return -1 as a valid priority, so only errno tells a failure.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), now + niceness);
    slowdown = measure();
  });
  spell.join();
  return slowdown;
}

// Twelve hex digits are 48 bits, so the number has at most 15 decimal digits.
QString unique_marker() {
  // Digits only, so that it can be the fraction of a sleep's seconds.
  return QString::number(QUuid::createUuid().toRfc4122().toHex().left(12).toULongLong(nullptr, 16));
}

}  // namespace testsupport
