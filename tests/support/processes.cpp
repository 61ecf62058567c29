#include "support/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace testsupport {

namespace {

// The fields of /proc/<pid>/stat after the command name: state first, then the parent.
QList<QByteArray> stat_fields(int pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray stat = file.readAll();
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
    if (processes_with(marker).isEmpty()) return true;
    if (clock.elapsed() > limit.count()) return false;
    QThread::msleep(20);
  }
}

QString unique_marker() {
  // Digits only, so that it can be the fraction of a sleep's seconds.
  return QString::number(QUuid::createUuid().toRfc4122().toHex().left(12).toULongLong(nullptr, 16));
}

}  // namespace testsupport
