// For the benchmarks that measure stalls of the window's thread: an event-loop latency probe
// (a 1 ms precise timer whose late firings are the stalls, with how much of each the thread
// spent on the processor; the rest it waited for one: on a loaded machine, the other
// processes' share), and running the event loop until a condition holds.

#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

namespace benchsupport {

inline qint64 thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The longest gap between two firings of a 1 ms timer, less the 1 ms, while it runs, and
// how much of it the window's thread spent on the processor (the rest it waited for one:
// on a loaded machine, the other processes' share).
struct Stall {
  double wall_ms = 0;
  double cpu_ms = 0;
};

class LatencyProbe {
 public:
  LatencyProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const qint64 cpu = thread_cpu_ns();
      if (now - last_ns_ - 1'000'000 > worst_.wall_ms * 1e6) {
        worst_ = {(now - last_ns_ - 1'000'000) / 1e6, (cpu - last_cpu_ns_) / 1e6};
      }
      worst_cpu_ms_ = std::max(worst_cpu_ms_, (cpu - last_cpu_ns_) / 1e6);
      last_ns_ = now;
      last_cpu_ns_ = cpu;
    });
  }
  void start() {
    worst_ = {};
    worst_cpu_ms_ = 0;
    clock_.start();
    last_ns_ = 0;
    last_cpu_ns_ = thread_cpu_ns();
    timer_.start();
  }
  // The longest stall, and the most processor time between two firings.
  std::pair<Stall, double> stop() {
    timer_.stop();
    return {worst_, worst_cpu_ms_};
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  qint64 last_cpu_ns_ = 0;
  Stall worst_;
  double worst_cpu_ms_ = 0;
};

inline QString describe(const std::pair<Stall, double>& s) {
  return QStringLiteral("%1 ms (%2 ms of it on the processor; most processor time between two probes %3 ms)")
      .arg(s.first.wall_ms, 0, 'f', 1)
      .arg(s.first.cpu_ms, 0, 'f', 1)
      .arg(s.second, 0, 'f', 1);
}

// Runs the event loop until `done` holds or `timeout_ms` passes; false on timeout. Objects
// whose deletion was deferred are deleted between events, as the application's own loop
// would (these programs never run it).
inline bool run_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace benchsupport
