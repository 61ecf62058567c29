// Time limits that count progress: work that still uses the processor on a busy machine goes
// on past its wall time, work that does nothing, or uses up its processor time, is stopped.

#include "sablepage/workers/internal/child_process.h"
#include "sablepage/workers/progress_deadline.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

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
    double at_most;  // limits of wall time by which it expires
    qint64 earlier_ms = 0;  // processor time the process used before the deadline started
  };
  const std::chrono::milliseconds limit = 300ms;
  const Case cases[] = {
      {"idle machine", 1.0, 20.0},
      {"machine loaded four times over", 0.25, 40.0},
      {"hung", 0.0, 20.0},
      // A worker's deadline for its next task: what it used for the last ones is not this one's.
      {"loaded machine, after earlier tasks", 0.25, 40.0, 10'000},
      {"hung, after earlier tasks", 0.0, 20.0, 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QElapsedTimer wall;
    wall.start();
    ProgressDeadline deadline(
        limit, [&] { return std::chrono::milliseconds(c.earlier_ms + qint64(c.share * double(wall.elapsed()))); });
    const std::chrono::milliseconds took = time_to_expiry(deadline);
    EXPECT_GE(took.count(), limit.count());
    // Work that uses the processor is never stopped before it has used its limit of it.
    if (c.share > 0) EXPECT_GE(c.share * double(took.count()), double(limit.count()));
    EXPECT_LE(took.count(), c.at_most * double(limit.count()));
  }
}

TEST(ProgressDeadline, ReadsTheProcessorTimeOnlyOnceTheWorkHasGoneOnForAnInterval) {
  int readings = 0;
  const auto counted = [&] {
    ++readings;
    return std::optional<std::chrono::milliseconds>(0ms);
  };
  {
    // Work that ends within its first interval (a second here) costs no reading.
    ProgressDeadline quick(60s, counted);
    EXPECT_FALSE(quick.has_expired());
    EXPECT_FALSE(quick.has_expired());
  }
  EXPECT_EQ(readings, 0);
  ProgressDeadline longer(800ms, counted);
  EXPECT_LE(longer.next_check(), 100ms);
  QThread::msleep(static_cast<unsigned long>(longer.next_check().count()));
  EXPECT_FALSE(longer.has_expired());
  EXPECT_EQ(readings, 1);
}

TEST(ProgressDeadline, ACheckThatComesLateTakesNoWaitForWork) {
  // The thread that asks waited on a busy machine past the limit before it first asked: the
  // work it watches, which used a quarter of a processor meanwhile, is not stopped for it;
  // work that does nothing is, an interval later.
  struct Case {
    const char* name;
    double share;
  };
  const std::chrono::milliseconds limit = 200ms;
  for (const Case& c : {Case{"busy", 0.25}, Case{"hung", 0.0}}) {
    SCOPED_TRACE(c.name);
    QElapsedTimer wall;
    wall.start();
    ProgressDeadline deadline(limit, [&] { return std::chrono::milliseconds(qint64(c.share * double(wall.elapsed()))); });
    QThread::msleep(2 * limit.count());
    EXPECT_FALSE(deadline.has_expired());
    const qint64 took = wall.elapsed() + time_to_expiry(deadline).count();
    EXPECT_LT(took, 60'000);
    if (c.share > 0) {
      EXPECT_GE(took, 4 * limit.count() * 9 / 10);
    }
  }
}

TEST(ProgressDeadline, WorkThatWaitsOnTheMachineIsNotTakenForIdle) {
  // No processor time at all, but waiting for a processor or the disk: the machine's delay.
  bool waiting = true;
  ProgressDeadline deadline(200ms, [] { return std::optional<std::chrono::milliseconds>(0ms); }, [&] { return waiting; });
  EXPECT_GE(time_to_expiry(deadline, 1s).count(), 1000);
  waiting = false;
  EXPECT_LT(time_to_expiry(deadline).count(), 60'000);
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

TEST(ProgressDeadline, ReadsWhatTheProcessesUnderAProcessUse) {
  // A shell that waits for one that spins: the tree's time and state are the grandchild's.
  // A second thread here, so that this process's children are looked for under each thread.
  std::atomic<bool> done{false};
  std::thread beside([&] {
    while (!done) QThread::msleep(10);
  });
  const std::optional<std::chrono::milliseconds> mine = own_tree_cpu_time();
  QProcess shell;
  bind_child_to_parent(shell, true);
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("/bin/sh -c 'while :; do :; done'; :")});
  ASSERT_TRUE(shell.waitForStarted());
  QElapsedTimer clock;
  clock.start();
  std::optional<std::chrono::milliseconds> tree;
  while ((tree = process_tree_cpu_time(shell.processId())) && *tree < 300ms && clock.elapsed() < 60'000) QThread::msleep(20);
  ASSERT_TRUE(tree);
  EXPECT_GE(tree->count(), 300);
  EXPECT_TRUE(process_tree_waits_on_machine(shell.processId()));
  EXPECT_GE((*own_tree_cpu_time() - *mine).count(), 300);
  kill_process_group(shell);
  shell.waitForFinished();
  done = true;
  beside.join();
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
