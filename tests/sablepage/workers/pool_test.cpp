// The worker pool: results across the pipe, failures that end only their own task,
// cancellation, time limits and the end of the pool.

#include "worker_fixtures.h"

#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <set>

#include <csignal>

using namespace sablepage::workers;
using namespace std::chrono_literals;
using workertest::test_worker;

namespace {

WorkerTaskError::Kind failure_of(const TaskFuture& future) {
  try {
    future.result();
  } catch (const WorkerTaskError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "the task did not fail";
  return WorkerTaskError::Kind::Failed;
}

QCborValue echo(WorkerPool& pool, const QCborValue& args, const QByteArray& payload = {}) {
  return pool.submit("echo", args, payload).result();
}

TEST(WorkerPool, RunsTasksInSeveralProcessesAndReturnsRecordsAndPayloadsIntact) {
  WorkerPool pool(4, test_worker());
  EXPECT_EQ(pool.size(), 4);

  // Four tasks that overlap in time land in four different processes.
  std::vector<TaskFuture> sleeps;
  for (int i = 0; i < 4; ++i) sleeps.push_back(pool.submit("sleep", 300));
  std::set<qint64> pids;
  for (const TaskFuture& f : sleeps) pids.insert(f.result().toInteger());
  EXPECT_EQ(pids.size(), 4u);

  // A payload of several write slices, bytes of every value.
  QByteArray payload(5 * (1 << 20) + 7, '\0');
  for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 131 % 256);
  const QCborMap args{{"text", QString::fromUtf8("Zoë ✓ \xF0\x9F\x98\x80")}, {"n", -12}, {"x", 0.1}};
  EXPECT_EQ(echo(pool, args, payload), QCborValue(QCborArray{args, payload}));
  EXPECT_EQ(echo(pool, QCborValue()), QCborValue(QCborArray{QCborValue(), QByteArray()}));

  // Parts arrive in order ahead of the result, and stay readable when the worker then dies.
  for (const int n : {3, -2}) {
    SCOPED_TRACE(n);
    const TaskFuture counting = pool.submit("count", n);
    QList<qint64> parts;
    while (const std::optional<QCborValue> part = counting.next_part()) parts << part->toInteger();
    EXPECT_EQ(parts, n > 0 ? QList<qint64>({0, 1, 2}) : QList<qint64>({0, 1}));
    if (n > 0) {
      EXPECT_EQ(counting.result(), QCborValue(3));
    } else {
      EXPECT_EQ(failure_of(counting), WorkerTaskError::Kind::Crashed);
    }
  }

  // Whatever a task prints on standard output goes to standard error, not into the pipe.
  EXPECT_EQ(pool.submit("print", {}).result(), QCborValue(true));
  pool.close();
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

TEST(WorkerPool, AFailureEndsOnlyItsOwnTaskAndTheSlotGoesOn) {
  struct Case {
    const char* task;
    WorkerTaskError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"fail", WorkerTaskError::Kind::Failed, "no such account"},
      {"no_such_task", WorkerTaskError::Kind::Failed, "unknown worker task: no_such_task"},
      {"crash", WorkerTaskError::Kind::Crashed, "crashed while running a task"},
  };
  WorkerPool pool(1, test_worker());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    const TaskFuture failing = pool.submit(c.task, QString::fromLatin1("no such account"));
    const TaskFuture next = pool.submit("echo", 7);
    EXPECT_EQ(failure_of(failing), c.kind);
    try {
      failing.result();
    } catch (const WorkerTaskError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.message))) << e.what();
    }
    EXPECT_EQ(next.result(), QCborValue(QCborArray{7, QByteArray()}));
  }
}

TEST(WorkerPool, AWorkerThatBreaksTheProtocolFailsItsTask) {
  struct Case {
    const char* name;
    WorkerProgram program;
    WorkerTaskError::Kind kind;
  };
  const Case cases[] = {
      {"text instead of frames", test_worker({"--reply=junk"}), WorkerTaskError::Kind::Protocol},
      {"an answer to another task", test_worker({"--reply=wrong-id"}), WorkerTaskError::Kind::Protocol},
      {"a record that is not CBOR", test_worker({"--reply=bad-record"}), WorkerTaskError::Kind::Protocol},
      {"a program that is no worker", WorkerProgram{"/bin/echo", {"hello"}}, WorkerTaskError::Kind::Protocol},
      {"a program that ends at once", WorkerProgram{"/bin/true", {}}, WorkerTaskError::Kind::NotStarted},
      // Silent: caught by the task's time limit.
      {"no hello", test_worker({"--reply=no-hello"}), WorkerTaskError::Kind::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(1, c.program);
    EXPECT_EQ(failure_of(pool.submit("echo", 1, {}, TaskOptions{2000ms})), c.kind);
  }
  // A worker that is gone while a large payload is still being written to it.
  WorkerPool pool(1, test_worker({"--reply=hello-only"}));
  EXPECT_EQ(failure_of(pool.submit("echo", 1, QByteArray(32 << 20, 'x'))), WorkerTaskError::Kind::Crashed);
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

TEST(WorkerPool, CancelledAndOverdueTasksStopTheirWorkerAndTheNextTaskRunsInAFreshOne) {
  WorkerPool pool(1, test_worker());
  const qint64 first_pid = pool.submit("sleep", 0).result().toInteger();

  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(failure_of(pool.submit("sleep", 60'000, {}, TaskOptions{300ms})), WorkerTaskError::Kind::TimedOut);
  EXPECT_LT(clock.elapsed(), 20'000);

  TaskFuture running = pool.submit("sleep", 60'000);
  TaskFuture queued = pool.submit("sleep", 60'000);
  TaskFuture after = pool.submit("sleep", 0);
  EXPECT_FALSE(running.wait_for(300ms));
  queued.cancel();  // never starts
  running.cancel();
  EXPECT_EQ(failure_of(running), WorkerTaskError::Kind::Cancelled);
  EXPECT_EQ(failure_of(queued), WorkerTaskError::Kind::Cancelled);
  const qint64 last_pid = after.result().toInteger();
  EXPECT_NE(last_pid, first_pid);
  EXPECT_LT(clock.elapsed(), 30'000);
}

// The id of the one live process whose command line holds `marker`, once it has started.
int started_with(const QString& marker) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60'000) {
    if (const QList<int> pids = testsupport::processes_with(marker); pids.size() == 1) return pids.first();
    QThread::msleep(20);
  }
  ADD_FAILURE() << "no process started with " << marker.toStdString();
  return 0;
}

TEST(WorkerPool, ATaskStillUsingTheProcessorOnABusyMachineRunsPastItsLimit) {
  WorkerPool pool(1, test_worker());
  pool.submit("sleep", 0).result();
  // A quarter of a processor for two and a half limits, half its limit of processor time: what
  // a machine loaded four times over makes of a task that needs half its limit.
  EXPECT_TRUE(pool.submit("spin", QCborArray{2'500, 25}, {}, TaskOptions{1'000ms}).result().isInteger());
  // A task that never ends is stopped once it has used its limit, however busy the machine.
  EXPECT_EQ(failure_of(pool.submit("spin", QCborArray{-1, 100}, {}, TaskOptions{500ms})), WorkerTaskError::Kind::TimedOut);
}

TEST(WorkerPool, AWorkerThatIsStoppedOrKilledTakesTheProgramItRunsWithIt) {
  WorkerPool pool(2, test_worker());
  // Warm, so that the time limit is spent running the program.
  pool.submit("sleep", 0).result();
  pool.submit("sleep", 0).result();

  // Past its time limit: the worker is stopped, and its program with it.
  const QString overdue = QStringLiteral("3600.") + testsupport::unique_marker();
  const TaskFuture limited = pool.submit("run", overdue, {}, TaskOptions{3'000ms});
  started_with(overdue);
  EXPECT_EQ(failure_of(limited), WorkerTaskError::Kind::TimedOut);
  EXPECT_TRUE(testsupport::none_left(overdue, 2s));

  // Killed from outside while its program runs: the program dies with it.
  const QString killed = QStringLiteral("3600.") + testsupport::unique_marker();
  const TaskFuture running = pool.submit("run", killed);
  const int program = started_with(killed);
  const int worker = testsupport::parent_of(program);
  ASSERT_GT(worker, 0);
  ASSERT_NE(worker, static_cast<int>(QCoreApplication::applicationPid()));
  ::kill(worker, SIGKILL);
  EXPECT_EQ(failure_of(running), WorkerTaskError::Kind::Crashed);
  EXPECT_TRUE(testsupport::none_left(killed, 2s));
}

TEST(WorkerPool, ALimitPerPartCountsAgainFromEachPart) {
  WorkerPool pool(2, test_worker());
  pool.submit("sleep", 0).result();
  pool.submit("sleep", 0).result();
  // Six parts 500 ms apart: three seconds in all, never more than half a second between two.
  const TaskFuture per_part = pool.submit("drip", QCborArray{6, 500}, {}, TaskOptions{2'000ms, {}, true});
  // The same drip for twenty seconds under one limit: a busy machine may have it seen
  // waiting for a processor now and then, which counts as progress, but not in every window.
  const TaskFuture whole = pool.submit("drip", QCborArray{40, 500}, {}, TaskOptions{2'000ms});
  EXPECT_EQ(per_part.result(), QCborValue(6));
  EXPECT_EQ(failure_of(whole), WorkerTaskError::Kind::TimedOut);
}

TEST(WorkerPool, ClosingLetsTheTasksEndWhileTerminatingKillsThem) {
  {
    WorkerPool pool(2, test_worker());
    const TaskFuture task = pool.submit("sleep", 200);
    pool.close();
    EXPECT_TRUE(task.is_done());
    EXPECT_GT(task.result().toInteger(), 0);
    EXPECT_THROW(pool.submit("echo", 1), WorkerPoolError);
    EXPECT_TRUE(workertest::child_pids().isEmpty());
  }
  std::optional<TaskFuture> closed_early;
  {
    WorkerPool pool(2, test_worker());
    closed_early = pool.submit("sleep", 300);
    pool.close(false);  // returns at once; the end of the pool then waits for the task
    EXPECT_FALSE(closed_early->is_done());
  }
  EXPECT_GT(closed_early->result().toInteger(), 0);
  EXPECT_TRUE(workertest::child_pids().isEmpty());

  QElapsedTimer clock;
  clock.start();
  std::optional<TaskFuture> running, queued;
  {
    WorkerPool pool(1, test_worker());
    running = pool.submit("sleep", 60'000);
    queued = pool.submit("sleep", 60'000);
    EXPECT_FALSE(running->wait_for(300ms));
  }  // ends without close(): terminates
  EXPECT_EQ(failure_of(*running), WorkerTaskError::Kind::Cancelled);
  EXPECT_EQ(failure_of(*queued), WorkerTaskError::Kind::Cancelled);
  EXPECT_LT(clock.elapsed(), 20'000);
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

TEST(WorkerPool, ANamedPayloadReachesEveryTaskThatNamesItInEveryProcess) {
  WorkerPool pool(1, test_worker());
  const QByteArray first(3 << 20, 'a');
  const QByteArray second = "second payload";
  struct Step {
    const char* name;
    QByteArray payload;
    QByteArray key;
  };
  const Step steps[] = {
      {"sent whole", first, "one"},
      {"kept by the worker", first, "one"},
      {"another name replaces it", second, "two"},
      {"the first again, sent again", first, "one"},
      {"no name: the payload as given", second, ""},
      {"still kept", first, "one"},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ++n;
    EXPECT_EQ(pool.submit("echo", n, step.payload, TaskOptions{std::nullopt, step.key}).result(),
              QCborValue(QCborArray{n, step.payload}));
  }
  // A fresh process after a crash receives the bytes again.
  EXPECT_EQ(failure_of(pool.submit("crash", {})), WorkerTaskError::Kind::Crashed);
  EXPECT_EQ(pool.submit("echo", 9, first, TaskOptions{std::nullopt, "one"}).result(), QCborValue(QCborArray{9, first}));
}

TEST(WorkerPool, AWithdrawnTaskNeverStartsWhileATakenOneCannotBeWithdrawn) {
  WorkerPool pool(1, test_worker());
  TaskFuture running = pool.submit("drip", QCborArray{2, 1000});
  TaskFuture queued = pool.submit("remember", 1);
  // Once its first part is in, the first task runs, and goes on for a second more: however
  // slow the machine, it is taken and not yet done.
  ASSERT_TRUE(running.next_part());
  EXPECT_FALSE(running.wait_for(100ms));
  EXPECT_TRUE(queued.withdraw());
  EXPECT_FALSE(queued.withdraw());
  EXPECT_EQ(failure_of(queued), WorkerTaskError::Kind::Cancelled);
  EXPECT_FALSE(running.withdraw());
  EXPECT_EQ(running.result(), QCborValue(2));
  // The withdrawn task never ran.
  EXPECT_TRUE(pool.submit("recall", {}).result().toArray().first().isUndefined());
}

TEST(WorkerPool, WorkersKeptWarmServeTheNextPoolReleasedAndEndWhenAskedOrIdle) {
  const WorkerProgram program = test_worker();
  qint64 kept_pid = 0;
  {
    WorkerPool pool(1, program, 30s);
    kept_pid = pool.submit("remember", 7).result().toInteger();
    pool.close();
  }
  EXPECT_EQ(workertest::child_pids(), QList<int>{int(kept_pid)});
  {
    // Another program does not get it; the same program does, without what it kept.
    WorkerPool other(1, test_worker({"--fail-task=none"}));
    EXPECT_NE(other.submit("recall", {}).result().toArray().at(1).toInteger(), kept_pid);
    WorkerPool same(1, program);
    EXPECT_EQ(same.submit("recall", {}).result(), QCborValue(QCborArray{QCborValue(), kept_pid}));
  }  // neither keeps its worker
  EXPECT_TRUE(workertest::child_pids().isEmpty());

  for (const bool terminate : {false, true}) {
    WorkerPool pool(2, program, 30s);
    pool.submit("sleep", 0).result();
    terminate ? pool.terminate() : pool.close();
    EXPECT_EQ(workertest::child_pids().size(), terminate ? 0 : 2);
  }
  end_idle_workers();
  EXPECT_TRUE(workertest::child_pids().isEmpty());

  {
    WorkerPool pool(1, program, 3s);
    pool.submit("sleep", 0).result();
    pool.close();
  }
  EXPECT_EQ(workertest::child_pids().size(), 1);
  QElapsedTimer clock;
  clock.start();
  while (!workertest::child_pids().isEmpty() && clock.elapsed() < 60'000) QThread::msleep(20);
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

// A slot starts its worker at once; its first task may come much later (a pool of eight
// on a long file, a busy machine). The worker greeted and then waited, using no processor:
// it is ready, not one that never started.
TEST(WorkerPool, AWorkerThatGreetedLongBeforeItsFirstTaskServesIt) {
  WorkerPool pool(1, test_worker());
  // Past the longest time a worker may take to start, on an idle machine.
  QThread::sleep(32);
  EXPECT_EQ(echo(pool, 5), QCborValue(QCborArray{5, QByteArray()}));
}

TEST(WorkerPool, NeedsAnExecutableProgram) {
  workertest::DefaultProgram none(std::nullopt);
  EXPECT_THROW(WorkerPool pool(2), WorkerPoolError);
  EXPECT_THROW(WorkerPool pool(2, WorkerProgram{"/nonexistent/sorvanix", {}}), WorkerPoolError);
  EXPECT_THROW(WorkerPool pool(2, WorkerProgram{"/etc", {}}), WorkerPoolError);
  workertest::DefaultProgram configured(test_worker());
  WorkerPool pool(1);
  EXPECT_EQ(pool.submit("echo", 3).result(), QCborValue(QCborArray{3, QByteArray()}));
}

TEST(TaskRegistry, RefusesANameTwice) {
  TaskRegistry registry;
  const TaskHandler handler = [](const QCborValue&, const QByteArray&, const PartSink&) { return QCborValue(); };
  registry.add("a", handler);
  EXPECT_THROW(registry.add("a", handler), std::invalid_argument);
  EXPECT_THROW(registry.add("", handler), std::invalid_argument);
  EXPECT_NE(registry.find("a"), nullptr);
  EXPECT_EQ(registry.find("b"), nullptr);
}

}  // namespace
