// Time limits that count progress: work that still uses the processor on a busy machine goes
// on past its wall time, work that does nothing, or uses up its processor time, is stopped.

#include "sablepage/workers/internal/child_process.h"
#include "sablepage/workers/progress_deadline.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <chrono>

using namespace sablepage;
using namespace sablepage::workers;
using namespace std::chrono_literals;

namespace {

// Asks `deadline` every few milliseconds until it expires; the wall time that took.
std::chrono::milliseconds time_to_expiry(ProgressDeadline& deadline, std::chrono::milliseconds give_up = 60s) {
  QElapsedTimer clock;
  clock.start();
  while (!deadline.has_expired() && clock.elapsed() < give_up.count()) QThread::msleep(5);
  return std::chrono::milliseconds(clock.elapsed());
}

TEST(ProgressDeadline, WorkThatUsesTheProcessorGoesOnUntilItUsedItsLimit) {
  // Processor time as a clock of a share of the wall time: a quarter is what a machine loaded
  // four times over gives one process, nothing is what a hung one uses.
  struct Case {
    const char* name;
    double share;
    double at_least;  // limits of wall time before it may expire
    double at_most;
  };
  const std::chrono::milliseconds limit = 300ms;
  const Case cases[] = {
      {"idle machine", 1.0, 1.0, 20.0},
      {"machine loaded four times over", 0.25, 4.0, 40.0},
      {"hung", 0.0, 1.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QElapsedTimer wall;
    wall.start();
    ProgressDeadline deadline(limit, [&] { return std::chrono::milliseconds(qint64(c.share * double(wall.elapsed()))); });
    const std::chrono::milliseconds took = time_to_expiry(deadline);
    EXPECT_GE(took.count(), c.at_least * double(limit.count()) * 0.9);
    EXPECT_LE(took.count(), c.at_most * double(limit.count()));
  }
}

TEST(ProgressDeadline, WithoutProcessorTimeTheWallTimeDecides) {
  ProgressDeadline unreadable(200ms, [] { return std::optional<std::chrono::milliseconds>(); });
  EXPECT_GE(time_to_expiry(unreadable).count(), 180);
  ProgressDeadline no_clock(200ms, {});
  EXPECT_GE(time_to_expiry(no_clock).count(), 180);
  ProgressDeadline endless;
  EXPECT_FALSE(endless.has_expired());
  EXPECT_TRUE(endless.is_forever());
}

TEST(ProgressDeadline, ReadsTheProcessorTimeOfAProcessTreeAndOfAThread) {
  const std::optional<std::chrono::milliseconds> mine = own_tree_cpu_time();
  const std::optional<std::chrono::milliseconds> thread = thread_cpu_time();
  ASSERT_TRUE(mine && thread);
  // Half a second of this thread's processor time shows in both.
  QElapsedTimer clock;
  clock.start();
  volatile double sink = 0;
  while (*thread_cpu_time() - *thread < 500ms && clock.elapsed() < 60'000) sink = sink + 1.0;
  EXPECT_GE((*own_tree_cpu_time() - *mine).count(), 400);
  EXPECT_FALSE(process_tree_cpu_time(0));
}

TEST(ChildRuns, AProgramThatHangsOrSpinsIsStoppedAtItsLimit) {
  struct Case {
    const char* name;
    QStringList args;
  };
  const Case cases[] = {
      {"sleeps", {QStringLiteral("-c"), QStringLiteral("sleep 60")}},
      {"spins", {QStringLiteral("-c"), QStringLiteral("while :; do :; done")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run_child(QStringLiteral("/bin/sh"), c.args, {}, 500);
      ADD_FAILURE() << "ended by itself";
    } catch (const ChildProcessError& e) {
      EXPECT_EQ(e.kind(), ChildProcessError::Kind::TimedOut);
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("did not finish within"))) << e.what();
    }
  }
}

}  // namespace
