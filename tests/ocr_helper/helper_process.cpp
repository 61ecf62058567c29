/*
 * Runs the program with --ocr-helper as a child process, exchanges lines with it, and reads /proc
 * to find which processes still run. Standard output collects in one buffer: line cuts the first
 * full line from it, reply parses that line, and reply_for repeats reply until an id matches.
 * Methods that collect errors or await the exit append to the same buffer, so output arriving
 * meanwhile is kept for a later line call. The destructor uses the stored pid as a process group
 * id, which reaches the helper's children too.
 */
#include "helper_process.h"

#include "sablepage/workers/progress_deadline.h"
#include "support/processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <stdexcept>

#include <sys/types.h>
#include <signal.h>

namespace helpertest {

int live_processes_in_group(qint64 group) {
  int count = 0;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // pid (comm) state ppid pgrp ...: the command may hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) continue;
    // Skips the parenthesis and the blank after it. "42 (a) b) S 7 40 1" leaves "S 7 40 1", so
    // fields 0, 1 and 2 are the state, the parent and the group.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 3) continue;
    if (fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X") ++count;
  }
  return count;
}

std::map<int, QByteArray> live_descendants(qint64 pid) {
  struct Process {
    qint64 parent = 0;
    QByteArray name;
  };
  std::map<qint64, Process> live;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 id = entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X") continue;
    live[id] = Process{fields[1].toLongLong(), text.mid(open + 1, close - open - 1)};
  }
  std::map<int, QByteArray> out;
  for (const auto& [id, process] : live) {
    // Climbs through the snapshot's parents, starting above the process itself, so `pid` is not
    // its own descendant. A parent missing from the snapshot ends the climb.
    for (qint64 up = process.parent; up > 1; up = live.count(up) ? live[up].parent : 0) {
      if (up == pid) {
        out[static_cast<int>(id)] = process.name;
        break;
      }
    }
  }
  return out;
}

HelperProcess::HelperProcess(const QProcessEnvironment& environment, bool output_closed) {
  process_.setProcessEnvironment(environment);
  if (output_closed) {
    process_.setStandardOutputProcess(&reader_);
    // The reader has to be gone before the helper starts, or the first reply might still find
    // someone reading.
    reader_.start(QStringLiteral("true"), {});
    if (!testsupport::wait_for_end(reader_, std::chrono::milliseconds(10'000))) throw std::runtime_error("the reader did not end");
  }
  process_.start(QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")});
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("the helper did not start");
  // Kept because QProcess reports 0 once the process has ended, while the destructor still needs
  // the group.
  pid_ = process_.processId();
}

HelperProcess::~HelperProcess() {
  reader_.kill();
  reader_.waitForFinished(1'000);
  // A negative number addresses a group. Without the check, a pid of 0 would signal the test's own
  // group.
  if (pid_ > 0) ::kill(-static_cast<pid_t>(pid_), SIGKILL);  // the helper's group: it and its children
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    testsupport::wait_for_end(process_, std::chrono::milliseconds(10'000));
  }
  // Children that were between fork and joining the group, or slow to die.
  QDeadlineTimer deadline(5'000);
  while (pid_ > 0 && live_processes_in_group(pid_) > 0 && !deadline.hasExpired()) {
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    QThread::msleep(20);
  }
}

void HelperProcess::send_raw(const QByteArray& line, const QByteArray& ending) {
  process_.write(line + ending);
  // A long line takes many writes; each wait ends after one of them.
  while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(30'000)) {
  }
}

qint64 HelperProcess::memory_kb(const char* field) const {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid_));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The colon keeps a field from matching a longer name. From "VmRSS:   1234 kB" the number 1234
    // is taken.
    if (line.startsWith(QByteArray(field) + ':')) return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

void HelperProcess::send(const Json& request) { send_raw(QByteArray::fromStdString(request.dump())); }

std::optional<QByteArray> HelperProcess::line(int timeout_ms) {
  // Counted over the helper and what it started: a helper still at work on a busy machine is
  // waited for, one that does nothing for the limit is not.
  sablepage::workers::ProgressDeadline deadline =
      sablepage::workers::ProgressDeadline::for_process(std::chrono::milliseconds(timeout_ms), process_.processId());
  for (;;) {
    // A line already buffered is returned before the deadline or the process state is looked at,
    // so a limit of 0 still delivers it.
    const qsizetype end = out_.indexOf('\n');
    if (end >= 0) {
      QByteArray text = out_.left(end);
      out_.remove(0, end + 1);
      if (text.endsWith('\r')) text.chop(1);
      return text;
    }
    if (deadline.has_expired() || process_.state() == QProcess::NotRunning) {
      // Reads once more, since a last line may have come in just before the end. An incomplete
      // line stays in the buffer.
      out_ += process_.readAllStandardOutput();
      if (out_.indexOf('\n') >= 0) continue;
      return std::nullopt;
    }
    // Waits at most 200 ms at a time, so that an exit or the deadline is noticed soon.
    process_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.next_check().count(), 200)));
    out_ += process_.readAllStandardOutput();
    err_ += process_.readAllStandardError();
  }
}

std::optional<Json> HelperProcess::reply(int timeout_ms) {
  const std::optional<QByteArray> text = line(timeout_ms);
  if (!text) return std::nullopt;
  Json parsed = Json::parse(text->toStdString(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<Json> HelperProcess::reply_for(const Json& id, int timeout_ms, std::vector<Json>* others) {
  QDeadlineTimer deadline(timeout_ms);
  while (!deadline.hasExpired()) {
    std::optional<Json> r = reply(static_cast<int>(deadline.remainingTime()));
    // A line that is not JSON ends the search just as a timeout does, because reply returns
    // nothing for both.
    if (!r) return std::nullopt;
    if ((*r)["id"] == id) return r;
    if (others) others->push_back(*r);
  }
  return std::nullopt;
}

QByteArray HelperProcess::error_output() {
  process_.waitForReadyRead(50);
  err_ += process_.readAllStandardError();
  out_ += process_.readAllStandardOutput();
  return err_;
}

bool HelperProcess::wait_exit(int timeout_ms) {
  if (process_.state() == QProcess::NotRunning) return true;
  const bool ended = testsupport::wait_for_end(process_, std::chrono::milliseconds(timeout_ms));
  out_ += process_.readAllStandardOutput();
  err_ += process_.readAllStandardError();
  return ended;
}

}  // namespace helpertest
