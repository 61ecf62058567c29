#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Time limits that measure progress, not wall time alone.
//
// A limit says how long a piece of work may take on an idle machine. On a machine loaded
// several times over the same work gets a share of a processor: it takes longer in wall time
// and uses the same processor time, while work that hangs (waits for what never comes) uses
// none. So a ProgressDeadline expires only once its limit of wall time has passed and either
//   - the work has used as much processor time as the limit, all it would have had on an
//     idle machine, counted from the first reading an interval after the start (a loop that
//     never ends is stopped, later on a busy machine), or
//   - it used less than IDLE_SHARE of one processor over the last `limit` of wall time and
//     was never seen waiting on the machine (for a processor or the disk) meanwhile: it does
//     nothing, and is stopped as a plain time limit would stop it.
// Where processor time cannot be read (a system without /proc, a process that is gone), the
// wall time decides alone.
namespace sablepage::workers {

// Processor time (user and system) that process `pid` and every live process under it have
// used so far, with the ended children they have reaped; absent when it cannot be read.
std::optional<std::chrono::milliseconds> process_tree_cpu_time(qint64 pid);
// Whether process `pid` or a process under it is running, waiting for a processor or waiting
// for the disk: waiting on the machine, not for anyone's answer (a program that starts on a
// busy machine may wait for its own pages to be read for a long time).
bool process_tree_waits_on_machine(qint64 pid);
// The same for this process and everything it has started.
std::optional<std::chrono::milliseconds> own_tree_cpu_time();
// Processor time used so far by the calling thread.
std::optional<std::chrono::milliseconds> thread_cpu_time();

// What a deadline watches: the processor time its work has used so far, and whether the work
// waits on the machine (a processor, the disk) now.
using CpuClock = std::function<std::optional<std::chrono::milliseconds>()>;
using MachineWait = std::function<bool()>;

class ProgressDeadline {
 public:
  // Below this share of one processor over a whole limit, work counts as doing nothing.
  static constexpr double IDLE_SHARE = 0.01;

  // Never expires.
  ProgressDeadline() = default;
  // Starts now. `cpu` is read on the thread that asks has_expired(), first once an interval
  // (about an eighth of the limit) has passed; without it the wall time decides alone.
  ProgressDeadline(std::chrono::milliseconds limit, CpuClock cpu, MachineWait waits = {});
  // For the tree of process `pid` (process_tree_cpu_time, process_tree_waits_on_machine).
  static ProgressDeadline for_process(std::chrono::milliseconds limit, qint64 pid);

  // Whether the work is to be stopped now (see above). Reads the processor time now and
  // then, never more often than about an eighth of the limit.
  bool has_expired();
  // How long a caller that waits for the work may wait before it asks has_expired() again.
  std::chrono::milliseconds next_check() const;

  bool is_forever() const { return !limit_; }
  std::chrono::milliseconds limit() const { return limit_.value_or(std::chrono::milliseconds::max()); }
  // Wall time since the start.
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(started_.elapsed()); }
  // What the limit's end says about a stopped work: "within N seconds", with the processor
  // seconds it used when they were read.
  QString stopped_after() const;

 private:
  struct Reading {
    std::chrono::milliseconds cpu;
    bool waits = false;
  };
  using Reader = std::function<std::optional<Reading>()>;

  ProgressDeadline(Reader read, std::chrono::milliseconds limit);
  void sample(qint64 now);

  std::optional<std::chrono::milliseconds> limit_;
  Reader read_;
  qint64 waited_ms_ = 0;  // wall time credited as progress while the work waited on the machine
  QElapsedTimer started_;
  qint64 interval_ms_ = 0;
  // (wall ms, cpu ms) readings, the oldest at least one limit back once there is one. A
  // vector: a deadline that never reads (most end before their first interval) allocates nothing.
  std::vector<std::pair<qint64, qint64>> samples_;
  qint64 first_cpu_ms_ = 0;  // the processor time counted as the start's (sample())
  bool unreadable_ = false;
};

}  // namespace sablepage::workers
