#include "sablepage/workers/progress_deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef Q_OS_LINUX
#include <QVarLengthArray>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sablepage::workers {

namespace {

using std::chrono::milliseconds;

#ifdef Q_OS_LINUX
// A process tree deeper or larger than this is not ours: the walk stops there.
constexpr int MAX_TREE_DEPTH = 32;
constexpr qsizetype MAX_TREE_PROCESSES = 4096;

// The deadlines read /proc while the work they watch runs beside them, often several times
// a second for each worker: with plain system calls into buffers on the stack, so that a
// reading costs a few system calls and no allocation.

// Opens `path` for reading; -1 when it cannot be (the process is gone).
int open_proc(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads up to `size` bytes of `fd` from where it stands; how many, 0 at its end, -1 on failure.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// What the walks need of /proc/<pid>/stat.
struct ProcStat {
  char state = 0;      // 'R' running, 'D' disk, 'S' asleep, ...
  qint64 ticks = 0;    // utime + stime + cutime + cstime, in clock ticks
  long threads = 0;    // num_threads
};

std::optional<ProcStat> read_stat(qint64 pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  const int fd = open_proc(path);
  if (fd < 0) return std::nullopt;
  // The fields read end well within the first few hundred bytes (the command name is at
  // most 64 bytes); one read of a /proc file gives what it has, up to the buffer.
  char text[1024];
  const ssize_t n = read_some(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = 0;
  // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
  const char* name_end = static_cast<const char*>(::memrchr(text, ')', std::size_t(n)));
  if (!name_end || name_end + 2 >= text + n) return std::nullopt;
  ProcStat stat;
  stat.state = name_end[2];
  // Field 3 of the file is the state; utime is field 14, cstime field 17, num_threads field 20.
  const char* at = name_end + 3;
  for (int field = 4; field <= 20; ++field) {
    while (*at == ' ') ++at;
    char* next = nullptr;
    errno = 0;
    const long long value = std::strtoll(at, &next, 10);
    if (next == at || errno != 0) return std::nullopt;
    at = next;
    if (field >= 14 && field <= 17) stat.ticks += std::max<long long>(0, value);
    if (field == 20) stat.threads = long(value);
  }
  return stat;
}

using Pids = QVarLengthArray<qint64, 16>;

// Adds the ids listed in /proc/<pid>/task/<tid>/children to `children`.
void add_children_of_task(qint64 pid, const char* tid, Pids& children) {
  char path[96];
  std::snprintf(path, sizeof path, "/proc/%lld/task/%s/children", static_cast<long long>(pid), tid);
  const int fd = open_proc(path);
  if (fd < 0) return;
  char text[512];
  qint64 value = 0;
  bool in_number = false;
  for (ssize_t n; (n = read_some(fd, text, sizeof text)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        in_number = true;
      } else {
        if (in_number && value > 0) children.append(value);
        value = 0;
        in_number = false;
      }
    }
  }
  if (in_number && value > 0) children.append(value);
  ::close(fd);
}

// The live children of process `pid`, whichever of its threads started them.
Pids children_of(qint64 pid, long threads) {
  Pids children;
  if (threads == 1) {
    // One thread: its id is the process's, and the one list is all there is.
    char tid[24];
    std::snprintf(tid, sizeof tid, "%lld", static_cast<long long>(pid));
    add_children_of_task(pid, tid, children);
    return children;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/task", static_cast<long long>(pid));
  DIR* tasks = ::opendir(path);
  if (!tasks) return children;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') add_children_of_task(pid, entry->d_name, children);
  }
  ::closedir(tasks);
  return children;
}

// What one walk over a process tree finds.
struct TreeReading {
  qint64 ticks = 0;
  bool waits = false;  // a process of it runs, waits for a processor or for the disk
  Pids seen;
};

// Adds the tree of `pid` to `reading`; false when `pid` cannot be read (it ended).
bool walk_tree(qint64 pid, int depth, TreeReading& reading) {
  if (depth > MAX_TREE_DEPTH || reading.seen.size() >= MAX_TREE_PROCESSES || reading.seen.contains(pid)) return true;
  reading.seen.append(pid);
  const std::optional<ProcStat> stat = read_stat(pid);
  if (!stat) return false;  // ended meanwhile: its time is its parent's now
  reading.ticks += stat->ticks;
  if (stat->state == 'R' || stat->state == 'D') reading.waits = true;
  for (qint64 child : children_of(pid, stat->threads)) walk_tree(child, depth + 1, reading);
  return true;
}

// The tree of `pid`, absent when `pid` itself cannot be read.
std::optional<TreeReading> read_tree(qint64 pid) {
  if (pid <= 0) return std::nullopt;
  TreeReading reading;
  if (!walk_tree(pid, 0, reading)) return std::nullopt;
  return reading;
}

std::optional<milliseconds> ticks_to_time(qint64 ticks) {
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  return milliseconds(ticks * 1000 / ticks_per_second);
}
#endif

}  // namespace

std::optional<milliseconds> process_tree_cpu_time(qint64 pid) {
#ifdef Q_OS_LINUX
  const std::optional<TreeReading> tree = read_tree(pid);
  return tree ? ticks_to_time(tree->ticks) : std::nullopt;
#else
  Q_UNUSED(pid);
  return std::nullopt;
#endif
}

bool process_tree_waits_on_machine(qint64 pid) {
#ifdef Q_OS_LINUX
  const std::optional<TreeReading> tree = read_tree(pid);
  return tree && tree->waits;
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
#ifdef Q_OS_LINUX
  // One walk over the tree gives both its processor time and whether it waits on the machine.
  Reader read = [pid]() -> std::optional<Reading> {
    const std::optional<TreeReading> tree = read_tree(pid);
    if (!tree) return std::nullopt;
    const std::optional<milliseconds> cpu = ticks_to_time(tree->ticks);
    if (!cpu) return std::nullopt;
    return Reading{*cpu, tree->waits};
  };
  return ProgressDeadline(std::move(read), limit);
#else
  Q_UNUSED(pid);
  return ProgressDeadline(Reader(), limit);
#endif
}

ProgressDeadline::ProgressDeadline(milliseconds limit, CpuClock cpu, MachineWait waits)
    : ProgressDeadline(cpu ? Reader([cpu = std::move(cpu), waits = std::move(waits)]() -> std::optional<Reading> {
                         const std::optional<milliseconds> used = cpu();
                         if (!used) return std::nullopt;
                         return Reading{*used, waits && waits()};
                       })
                           : Reader(),
                       limit) {}

ProgressDeadline::ProgressDeadline(Reader read, milliseconds limit)
    : limit_(std::max(limit, milliseconds::zero())), read_(std::move(read)) {
  started_.start();
  interval_ms_ = std::clamp<qint64>(limit_->count() / 8, 10, 1000);
  unreadable_ = !read_;
}

void ProgressDeadline::sample(qint64 now) {
  const std::optional<Reading> reading = read_();
  if (!reading) {
    unreadable_ = true;
    return;
  }
  const qint64 cpu = reading->cpu.count();
  if (samples_.empty()) {
    // The first reading is taken once the work has gone on for an interval, so that the
    // many pieces of work that end sooner cost no reading at all. The processor time is
    // counted from this reading on: what the work used before it is not known, and taking
    // more than it used would stop work on a busy machine (where it had a share of a
    // processor) before it had used its limit. Work that never ends is stopped at most an
    // interval later for it.
    first_cpu_ms_ = cpu;
  } else if (reading->waits) {
    // Waiting for a processor or the disk is the machine's delay, not the work's: it counts
    // as progress for the idle test (not as processor time used).
    waited_ms_ += std::max<qint64>(0, now - samples_.back().first);
  }
  samples_.emplace_back(now, cpu + waited_ms_);
  // Keep one reading at least a limit back, and none older than needed for it.
  const qint64 window_start = now - limit_->count();
  auto keep = samples_.begin();
  while (samples_.end() - keep > 2 && keep[1].first <= window_start) ++keep;
  samples_.erase(samples_.begin(), keep);
}

bool ProgressDeadline::has_expired() {
  if (!limit_) return false;
  const qint64 now = started_.elapsed();
  const qint64 limit = limit_->count();
  if (!unreadable_) {
    const bool due = samples_.empty() ? now >= std::min(interval_ms_, limit) : now - samples_.back().first >= interval_ms_;
    if (due) sample(now);
  }
  if (now < limit) return false;
  if (unreadable_ || samples_.empty()) return true;
  const qint64 cpu_now = samples_.back().second;
  // Readings older than the window have been dropped down to one, so the front is the
  // reading from about one limit back (or the first, taken an interval after the start).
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
  // Before the first reading: when it falls due.
  qint64 wait = samples_.empty() && !unreadable_ ? interval_ms_ - now : interval_ms_;
  if (to_limit > 0) wait = std::min(wait, to_limit);
  return milliseconds(std::max<qint64>(1, wait));
}

}  // namespace sablepage::workers
