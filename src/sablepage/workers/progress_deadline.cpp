#include "sablepage/workers/progress_deadline.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <ctime>
#include <set>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace sablepage::workers {

namespace {

using std::chrono::milliseconds;

// A process tree deeper or larger than this is not ours: the walk stops there.
constexpr int MAX_TREE_DEPTH = 32;
constexpr std::size_t MAX_TREE_PROCESSES = 4096;

#ifdef Q_OS_LINUX
QByteArray read_proc_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The state letter of /proc/<pid>/stat ('R' running, 'D' disk, 'S' asleep, ...), or 0.
char process_state(qint64 pid) {
  const QByteArray stat = read_proc_file(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype name_end = stat.lastIndexOf(')');
  return name_end >= 0 && name_end + 2 < stat.size() ? stat[name_end + 2] : 0;
}

QList<qint64> children_of(qint64 pid);

bool tree_waits(qint64 pid, int depth, std::set<qint64>& seen) {
  if (depth > MAX_TREE_DEPTH || seen.size() >= MAX_TREE_PROCESSES || !seen.insert(pid).second) return false;
  const char state = process_state(pid);
  if (state == 'R' || state == 'D') return true;
  if (state == 0) return false;
  for (qint64 child : children_of(pid)) {
    if (tree_waits(child, depth + 1, seen)) return true;
  }
  return false;
}

// utime + stime + cutime + cstime of /proc/<pid>/stat, in clock ticks; absent when the
// process is gone.
std::optional<qint64> process_ticks(qint64 pid) {
  const QByteArray stat = read_proc_file(QStringLiteral("/proc/%1/stat").arg(pid));
  // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
  const qsizetype name_end = stat.lastIndexOf(')');
  if (name_end < 0) return std::nullopt;
  const QList<QByteArray> fields = stat.mid(name_end + 2).split(' ');
  // fields[0] is the state (field 3 of the file): utime is field 14, cstime field 17.
  if (fields.size() < 15) return std::nullopt;
  qint64 ticks = 0;
  for (qsizetype i = 11; i <= 14; ++i) {
    bool ok = false;
    const qint64 value = fields[i].toLongLong(&ok);
    if (!ok) return std::nullopt;
    ticks += std::max<qint64>(0, value);
  }
  return ticks;
}

QList<qint64> children_of(qint64 pid) {
  QList<qint64> children;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QByteArray list = read_proc_file(tasks.filePath(task + QStringLiteral("/children")));
    for (const QByteArray& item : list.split(' ')) {
      bool ok = false;
      const qint64 child = item.trimmed().toLongLong(&ok);
      if (ok && child > 0) children.append(child);
    }
  }
  return children;
}

QList<qint64> children_of(qint64 pid);

void add_tree(qint64 pid, int depth, std::set<qint64>& seen, qint64& ticks) {
  if (depth > MAX_TREE_DEPTH || seen.size() >= MAX_TREE_PROCESSES || !seen.insert(pid).second) return;
  const std::optional<qint64> own = process_ticks(pid);
  if (!own) return;  // ended meanwhile: its time is its parent's now
  ticks += *own;
  for (qint64 child : children_of(pid)) add_tree(child, depth + 1, seen, ticks);
}
#endif

}  // namespace

std::optional<milliseconds> process_tree_cpu_time(qint64 pid) {
#ifdef Q_OS_LINUX
  if (pid <= 0) return std::nullopt;
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  if (!process_ticks(pid)) return std::nullopt;
  std::set<qint64> seen;
  qint64 ticks = 0;
  add_tree(pid, 0, seen, ticks);
  return milliseconds(ticks * 1000 / ticks_per_second);
#else
  Q_UNUSED(pid);
  return std::nullopt;
#endif
}

bool process_tree_waits_on_machine(qint64 pid) {
#ifdef Q_OS_LINUX
  if (pid <= 0) return false;
  std::set<qint64> seen;
  return tree_waits(pid, 0, seen);
#else
  Q_UNUSED(pid);
  return false;
#endif
}

std::optional<milliseconds> own_tree_cpu_time() {
#ifdef Q_OS_LINUX
  return process_tree_cpu_time(::getpid());
#else
  return std::nullopt;
#endif
}

std::optional<milliseconds> thread_cpu_time() {
#if defined(Q_OS_UNIX) && defined(CLOCK_THREAD_CPUTIME_ID)
  timespec now{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::nullopt;
  return milliseconds(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
#else
  return std::nullopt;
#endif
}

ProgressDeadline ProgressDeadline::for_process(milliseconds limit, qint64 pid) {
  return ProgressDeadline(limit, [pid] { return process_tree_cpu_time(pid); },
                          [pid] { return process_tree_waits_on_machine(pid); });
}

ProgressDeadline::ProgressDeadline(milliseconds limit, CpuClock cpu, MachineWait waits)
    : limit_(std::max(limit, milliseconds::zero())), cpu_(std::move(cpu)), waits_(std::move(waits)) {
  started_.start();
  interval_ms_ = std::clamp<qint64>(limit_->count() / 8, 10, 1000);
  if (cpu_) {
    sample(0);
  } else {
    unreadable_ = true;
  }
}

void ProgressDeadline::sample(qint64 now) {
  const std::optional<milliseconds> cpu = cpu_();
  if (!cpu) {
    unreadable_ = true;
    return;
  }
  if (samples_.empty() && !first_cpu_taken_) {
    first_cpu_ms_ = cpu->count();
    first_cpu_taken_ = true;
  } else if (waits_ && waits_()) {
    // Waiting for a processor or the disk is the machine's delay, not the work's: it counts
    // as progress for the idle test (not as processor time used).
    waited_ms_ += std::max<qint64>(0, now - samples_.back().first);
  }
  samples_.emplace_back(now, cpu->count() + waited_ms_);
  // Keep one reading at least a limit back, and none older than needed for it.
  const qint64 window_start = now - limit_->count();
  while (samples_.size() > 2 && samples_[1].first <= window_start) samples_.pop_front();
}

bool ProgressDeadline::has_expired() {
  if (!limit_) return false;
  const qint64 now = started_.elapsed();
  const qint64 limit = limit_->count();
  if (!unreadable_ && (samples_.empty() || now - samples_.back().first >= interval_ms_)) sample(now);
  if (now < limit) return false;
  if (unreadable_ || samples_.empty()) return true;
  const qint64 cpu_now = samples_.back().second;
  // Readings older than the window have been dropped down to one, so the front is the
  // reading from about one limit back.
  const auto& [window_wall, window_cpu] = samples_.front();
  const qint64 used_in_window = cpu_now - window_cpu;
  const qint64 window = now - window_wall;
  if (used_in_window < static_cast<qint64>(IDLE_SHARE * double(window))) return true;
  return cpu_now - waited_ms_ - first_cpu_ms_ >= limit;
}

QString ProgressDeadline::stopped_after() const {
  const QString wall = QString::number(double(started_.elapsed()) / 1000.0, 'f', 1);
  if (unreadable_ || samples_.empty()) return QStringLiteral("within %1 seconds").arg(wall);
  const double cpu = double(samples_.back().second - waited_ms_ - first_cpu_ms_) / 1000.0;
  return QStringLiteral("within %1 seconds (%2 seconds of processor time)").arg(wall, QString::number(cpu, 'f', 1));
}

milliseconds ProgressDeadline::next_check() const {
  if (!limit_) return milliseconds::max();
  const qint64 now = started_.elapsed();
  const qint64 to_limit = limit_->count() - now;
  return milliseconds(std::max<qint64>(1, to_limit > 0 ? std::min(to_limit, interval_ms_) : interval_ms_));
}

}  // namespace sablepage::workers
