#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A pool of worker processes for CPU-bound work that must not share the caller's memory.
//
// Each worker is a separate program (normally this program started with WORKER_SWITCH,
// see serve.h) that serves named tasks over its standard input and output (internal/protocol.h).
// The pool knows nothing about the tasks: a caller submits a task name, a CBOR arguments
// record and optional payload bytes, and gets a future of the CBOR result (and of the
// parts that a task may send ahead of it).
//
// A worker that crashes, exceeds a task's time limit or writes anything but well-formed
// frames fails only the task it was running: the process is killed, with every program it
// started (each worker leads a process group of its own), and the next task on its slot
// starts a fresh one. On Linux a worker, and what it runs, also dies when this process
// dies, however it dies. Workers are started with OMP_THREAD_LIMIT=1 (unless this
// process sets a limit), since they run side by side. Nothing is written to temporary files. No worker outlives
// its pool, except the idle workers of a pool that keeps them warm (see WorkerPool): those
// end after their idle time, at end_idle_workers(), or at the program's end. A worker
// also ends when its input closes, so none outlives this process.
namespace sablepage::workers {

// How to start a worker process.
struct WorkerProgram {
  QString program;        // path of the executable
  QStringList arguments;  // WORKER_SWITCH and whatever else the program needs

  friend bool operator==(const WorkerProgram&, const WorkerProgram&) = default;
};

// The process-wide program that pools start when given none. The program's entry sets
// it to its own executable with WORKER_SWITCH. Until something sets it there is none, so
// that a test or tool binary never starts copies of itself; a pool then fails to start.
void set_default_worker_program(std::optional<WorkerProgram> program);
std::optional<WorkerProgram> default_worker_program();

// The pool cannot be created (no program, a program that is not an executable file).
class WorkerPoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A task that produced no result.
class WorkerTaskError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,      // the task raised an error in the worker; what() is its message
    Crashed,     // the worker process ended while running the task
    TimedOut,    // the task ran past its time limit and its worker was killed
    Cancelled,   // cancelled by the caller, or by the pool's end
    Protocol,    // the worker broke the protocol (stray output, a bad frame)
    NotStarted,  // no worker process could be started for it
  };
  WorkerTaskError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

namespace detail {
struct TaskState;
struct PoolShared;
}  // namespace detail

// The pending result of one submitted task. Copies share the task.
class TaskFuture {
 public:
  // Blocks until the task has ended; its result, or WorkerTaskError.
  QCborValue result() const;
  // The next part that the task sent ahead of its result (serve.h, PartSink), in order;
  // blocks until one arrives, and is absent once the task has ended and every part was
  // taken. Parts of a task that failed later stay available; result() tells the outcome.
  std::optional<QCborValue> next_part() const;
  // True when the task has ended within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool is_done() const;
  // Ends the task with Kind::Cancelled: a queued task never starts, a running one has its
  // worker killed. Does nothing to a task that has already ended.
  void cancel();
  // Takes back a task that no worker has taken yet: it ends with Kind::Cancelled and never
  // starts. False, with nothing changed, once a worker has taken it (or it has ended), so
  // that a caller can do the work itself exactly when no worker will.
  bool withdraw();

 private:
  friend class WorkerPool;
  explicit TaskFuture(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

struct TaskOptions {
  // Longest run of the task, from the moment a worker takes it; none when absent.
  std::optional<std::chrono::milliseconds> time_limit;
  // Names the payload, so that it crosses to each worker process once: a worker keeps the
  // last named payload it received, and a later task with the same name that lands on the
  // same process is sent without its bytes. Tasks that share a name must share the payload.
  QByteArray payload_key = {};
  // With this, time_limit counts again from each part the task sends (TaskFuture::
  // next_part): a task that sends one part per page is limited per page, so that a long
  // list of pages on a slow machine does not run out of time as a whole.
  bool limit_per_part = false;
};

class WorkerPool {
 public:
  // Gets `workers` (at least 1) worker processes of `program` (default_worker_program()
  // when absent): idle ones kept warm by earlier pools of the same program first, the rest
  // started at once, so that their start-up overlaps with the caller's own work.
  // With a positive `keep_warm`, the workers of this pool do not end with it: once the
  // pool has ended (close(), not terminate()), each drops what it kept for the pool's tasks
  // (serve.h, RELEASE_TASK) and waits up to `keep_warm` for a later pool.
  // Throws WorkerPoolError without a program or when it is not an executable file.
  explicit WorkerPool(int workers, std::optional<WorkerProgram> program = std::nullopt,
                      std::chrono::milliseconds keep_warm = std::chrono::milliseconds::zero());
  // After close(): waits until the submitted tasks have ended and the workers are gone
  // (or waiting for a later pool). Otherwise: terminate().
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; workers take tasks in submission order. The payload is shared with the
  // caller and never copied whole: it goes to the worker's pipe in slices. Throws
  // WorkerPoolError after close() or terminate().
  TaskFuture submit(const QString& task, const QCborValue& args, const QByteArray& payload = {},
                    const TaskOptions& options = {});

  // Takes no more tasks. The submitted tasks still run; each worker is ended (or kept
  // warm) as soon as there is nothing left for it (asked to stop by closing its input,
  // killed if it has not exited shortly after). With `wait`, returns when all of that is
  // done. Calling it right after the last submit lets idle workers end while the others
  // still work.
  void close(bool wait = true);

  // Cancels the tasks still queued or running and stops every worker now; returns when
  // they are gone. Nothing is kept warm.
  void terminate();

  int size() const { return size_; }

 private:
  void join();

  std::shared_ptr<detail::PoolShared> shared_;
  int size_;
};

// How many pools exist in this process now: while any does, recognitions of this process
// run beside its workers'.
int running_pools();

// Ends every idle worker kept warm by an ended pool, and returns when they are gone. It is
// also done at the program's end (at the application's destruction, or at exit).
void end_idle_workers();

}  // namespace sablepage::workers
