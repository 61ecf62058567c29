#include "sablepage/workers/pool.h"

#include "sablepage/workers/internal/protocol.h"
#include "sablepage/workers/serve.h"
#include "sablepage/workers/internal/child_process.h"
#include "sablepage/workers/progress_deadline.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sablepage::workers {

namespace {

// How long a worker may take from its start to its hello frame, on an idle machine (a
// ProgressDeadline: longer while it still uses the processor).
constexpr int START_LIMIT_MS = 30'000;
// How long a worker may take to exit once its input is closed, before it is killed.
constexpr int EXIT_GRACE_MS = 2'000;
// Longest single wait on a worker's pipe: the pace at which cancellation, time limits and
// the pool's end are noticed.
constexpr int POLL_MS = 20;
// The payload is handed to the pipe in slices of this size, so that a large document is
// never copied whole into a process buffer.
constexpr qint64 WRITE_SLICE_BYTES = qint64(1) << 20;

// Pools alive in this process (running_pools()).
std::atomic<int> LIVE_POOLS{0};

std::mutex DEFAULT_PROGRAM_MUTEX;
std::optional<WorkerProgram> DEFAULT_PROGRAM;  // guarded by DEFAULT_PROGRAM_MUTEX

using Kind = WorkerTaskError::Kind;

}  // namespace

void set_default_worker_program(std::optional<WorkerProgram> program) {
  std::lock_guard lock(DEFAULT_PROGRAM_MUTEX);
  DEFAULT_PROGRAM = std::move(program);
}

std::optional<WorkerProgram> default_worker_program() {
  std::lock_guard lock(DEFAULT_PROGRAM_MUTEX);
  return DEFAULT_PROGRAM;
}

namespace detail {

struct TaskState {
  quint64 id = 0;
  QString name;
  QCborValue args;
  QByteArray payload;
  TaskOptions options;

  std::atomic<bool> cancel_requested{false};
  // Queued until a worker takes it or the caller withdraws it, whichever comes first.
  enum Stage { Queued, Taken, Withdrawn };
  std::atomic<int> stage{Queued};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool done = false;  // guarded by mutex, like the three below
  QCborValue result;
  std::optional<WorkerTaskError> error;
  mutable std::deque<QCborValue> parts;

  void add_part(QCborValue part) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      parts.push_back(std::move(part));
    }
    changed.notify_all();
  }

  // The first ending counts; later ones (a worker answering a cancelled task) are dropped.
  void finish(QCborValue value) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      result = std::move(value);
    }
    changed.notify_all();
  }
  void fail(Kind kind, const QString& message) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      error.emplace(kind, message);
    }
    changed.notify_all();
  }
  bool is_done() const {
    std::lock_guard lock(mutex);
    return done;
  }
};

struct PoolShared {
  WorkerProgram program;
  std::chrono::milliseconds keep_warm{0};

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<TaskState>> queue;  // guarded by mutex
  quint64 next_id = 1;                           // guarded by mutex
  bool draining = false;  // close(): take what is queued, then end
  std::atomic<bool> aborting{false};  // destruction: end everything now
  int serving = 0;  // slots still working for the pool, guarded by mutex

  // The next task for a slot, or null when the slot is to end. Withdrawn tasks are passed over.
  std::shared_ptr<TaskState> take() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return aborting || draining || !queue.empty(); });
      if (aborting || queue.empty()) return nullptr;
      std::shared_ptr<TaskState> task = std::move(queue.front());
      queue.pop_front();
      int queued = TaskState::Queued;
      if (task->stage.compare_exchange_strong(queued, TaskState::Taken)) return task;
    }
  }

  // A slot is done with the pool: its worker has ended or is kept warm for later pools.
  void slot_done() {
    {
      std::lock_guard lock(mutex);
      --serving;
    }
    changed.notify_all();
  }
  void wait_for_slots() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return serving == 0; });
  }
};

}  // namespace detail

using detail::PoolShared;
using detail::TaskState;

namespace {

class Slot;

// The slots of ended pools whose workers wait for a later pool (WorkerPool's keep_warm).
// Never destroyed: slot threads may still be ending when the program exits.
class Reservoir {
 public:
  static Reservoir& instance() {
    static auto* reservoir = new Reservoir;
    return *reservoir;
  }

  // Gives `pool` up to `count` waiting slots of its program; returns how many.
  int lend(const std::shared_ptr<PoolShared>& pool, int count);
  // A new slot, on a thread of its own, that starts its worker at once and serves `pool`.
  void spawn(const std::shared_ptr<PoolShared>& pool);
  // Called by a slot whose pool has ended: waits at most `idle_limit` for another pool,
  // which it returns; null when none came or the slot was sent away (end_idle).
  // `on_parked` runs once the slot can be lent, then `settle`, before the wait.
  std::shared_ptr<PoolShared> park(Slot* slot, std::chrono::milliseconds idle_limit,
                                   const std::function<void()>& on_parked, const std::function<void()>& settle);
  // Sent away by end_idle: the slot ends its worker, then calls this.
  void left();
  void end_idle();

 private:
  friend class Slot;
  void reap();  // guarded by mutex_

  std::mutex mutex_;
  std::condition_variable leaving_done_;
  std::vector<Slot*> idle_;  // guarded by mutex_, like the rest
  int leaving_ = 0;
  bool exit_hooked_ = false;
  std::vector<std::unique_ptr<QThread>> threads_;
};

// One slot of a pool: at most one worker process at a time, run and owned by the slot's
// own thread. A slot of a pool that keeps its workers warm outlives the pool and serves
// later pools of the same program with the same process.
class Slot {
 public:
  explicit Slot(std::shared_ptr<PoolShared> shared) : shared_(std::move(shared)), program_(shared_->program) {}

  void run() {
    while (shared_) {
      // At once, so that the start-up overlaps with the caller's work; a kept worker that
      // has ended meanwhile is replaced.
      if (!running()) {
        kill();
        start();
      }
      while (std::shared_ptr<TaskState> task = shared_->take()) {
        if (!task->is_done()) serve(*task);
      }
      const std::chrono::milliseconds keep_warm = shared_->keep_warm;
      if (shared_->aborting || keep_warm <= std::chrono::milliseconds::zero() || !running()) {
        stop(!shared_->aborting);
        std::exchange(shared_, nullptr)->slot_done();
        return;
      }
      // The pool stops waiting for this slot as soon as it can be lent again; the release
      // runs after that, and before the next pool's first task.
      std::shared_ptr<PoolShared> done = std::exchange(shared_, nullptr);
      shared_ = Reservoir::instance().park(
          this, keep_warm, [&] { std::exchange(done, nullptr)->slot_done(); }, [&] { release(); });
    }
    stop(true);
    Reservoir::instance().left();
  }

  const WorkerProgram& program() const { return program_; }

 private:
  friend class Reservoir;
  // Which failure a task meets when its worker ends, stalls or misbehaves.
  struct Failure {
    Kind kind;
    QString message;
  };

  void start() {
    process_ = std::make_unique<QProcess>();
    reader_ = FrameReader{};
    greeted_ = false;
    kept_payload_.clear();
    process_->setProgram(program_.program);
    process_->setArguments(program_.arguments);
    // The worker's log lines go where this process's go.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Workers run side by side, so each OCR run in them is held to one OpenMP thread.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("OMP_THREAD_LIMIT"))) {
      environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    }
    process_->setProcessEnvironment(environment);
    // The worker dies with this process, and a worker that is stopped takes the programs
    // it runs (OCR, page rendering) with it: they are in its process group.
    bind_child_to_parent(*process_, true);
#ifdef Q_OS_WIN
    process_->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
    process_->start(QIODevice::ReadWrite);
    started_ = ProgressDeadline::for_process(std::chrono::milliseconds(START_LIMIT_MS), process_->processId());
  }

  bool running() const { return process_ && process_->state() != QProcess::NotRunning; }

  void kill() {
    if (!process_) return;
    if (running()) kill_process_group(*process_);
    process_.reset();
  }

  void stop(bool graceful) {
    if (!process_) return;
    if (graceful && running()) {
      process_->closeWriteChannel();
      if (!process_->waitForFinished(EXIT_GRACE_MS)) kill();
    }
    kill();
  }

  void serve(TaskState& task) {
    try {
      if (!running() && greeted_) start();  // the previous worker ended between tasks
      if (!process_) start();
      const auto fresh_deadline = [&] {
        return task.options.time_limit ? ProgressDeadline::for_process(*task.options.time_limit, process_->processId())
                                       : ProgressDeadline();
      };
      ProgressDeadline deadline = fresh_deadline();
      if (!greeted_) {
        const Frame hello = wait_frame(task, deadline, true);
        check_hello(hello.record);
        greeted_ = true;
      }
      send(task, deadline);
      for (;;) {
        const Frame reply = wait_frame(task, deadline, false);
        if (!settle(task, reply.record)) break;
        if (task.options.limit_per_part) deadline = fresh_deadline();
      }
    } catch (const Failure& failure) {
      kill();
      task.fail(failure.kind, failure.message);
    } catch (const ProtocolError& e) {
      kill();
      task.fail(Kind::Protocol, QStringLiteral("Worker %1 broke the protocol: %2").arg(name(), QString::fromUtf8(e.what())));
    }
  }

  QString name() const { return QFileInfo(program_.program).fileName(); }

  // Before the slot waits for another pool: the worker drops what it keeps for the tasks
  // of the last one (serve.h, RELEASE_TASK). A worker that fails to is stopped; the next
  // pool that gets this slot starts a new one.
  void release() {
    if (!running()) {
      kill();
      return;
    }
    TaskState task;
    task.name = QString::fromLatin1(RELEASE_TASK);
    task.options.time_limit = std::chrono::milliseconds(EXIT_GRACE_MS);
    serve(task);
    kept_payload_.clear();
    std::lock_guard lock(task.mutex);
    if (task.error) kill();
  }

  // Throws the failure of a task that must stop waiting now.
  void check(const TaskState& task, ProgressDeadline& deadline, bool starting) {
    if (shared_ && shared_->aborting) throw Failure{Kind::Cancelled, QStringLiteral("The worker pool was shut down")};
    if (task.cancel_requested) throw Failure{Kind::Cancelled, QStringLiteral("The task was cancelled")};
    if (deadline.has_expired()) {
      throw Failure{Kind::TimedOut, QStringLiteral("Task %1 ran past its time limit of %2 ms (it ran %3); its worker was stopped")
                                        .arg(task.name)
                                        .arg(task.options.time_limit.value_or(std::chrono::milliseconds(0)).count())
                                        .arg(deadline.stopped_after())};
    }
    if (starting && started_.has_expired()) {
      throw Failure{Kind::NotStarted, QStringLiteral("Worker %1 did not become ready %2").arg(name(), started_.stopped_after())};
    }
  }

  Failure ended(bool starting) const {
    if (process_->error() == QProcess::FailedToStart) {
      return {Kind::NotStarted, QStringLiteral("Could not start worker %1: %2").arg(name(), process_->errorString())};
    }
    const QString how = process_->exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("crashed")
                            : QStringLiteral("exited with status %1").arg(process_->exitCode());
    if (starting) return {Kind::NotStarted, QStringLiteral("Worker %1 %2 before it was ready").arg(name(), how)};
    return {Kind::Crashed, QStringLiteral("Worker %1 %2 while running a task").arg(name(), how)};
  }

  static int slice(const ProgressDeadline& deadline) {
    return static_cast<int>(std::clamp<qint64>(deadline.next_check().count(), 1, POLL_MS));
  }

  Frame wait_frame(const TaskState& task, ProgressDeadline& deadline, bool starting) {
    for (;;) {
      if (std::optional<Frame> frame = reader_.next()) return std::move(*frame);
      // What the worker wrote while nobody read counts before any limit: a worker that
      // greeted long ago, while its slot waited for a task, has used no processor since and
      // would otherwise be taken for one that never started.
      process_->waitForReadyRead(0);
      reader_.feed(process_->readAllStandardOutput());
      if (std::optional<Frame> frame = reader_.next()) return std::move(*frame);
      check(task, deadline, starting);
      if (!running()) {
        reader_.feed(process_->readAllStandardOutput());  // what it wrote before it ended
        if (std::optional<Frame> frame = reader_.next()) return std::move(*frame);
        throw ended(starting);
      }
      process_->waitForReadyRead(slice(deadline));
      reader_.feed(process_->readAllStandardOutput());
    }
  }

  void write(const TaskState& task, ProgressDeadline& deadline, const char* data, qint64 size) {
    for (qint64 at = 0; at < size; at += WRITE_SLICE_BYTES) {
      const qint64 n = std::min(WRITE_SLICE_BYTES, size - at);
      if (!running() || process_->write(data + at, n) != n) throw ended(false);
      while (process_->bytesToWrite() > 0) {
        check(task, deadline, false);
        if (!running()) throw ended(false);
        process_->waitForBytesWritten(slice(deadline));
        // A worker must not answer before it has read the request; keep its output anyway.
        reader_.feed(process_->readAllStandardOutput());
      }
    }
  }

  void send(const TaskState& task, ProgressDeadline& deadline) {
    QCborMap request;
    request.insert(QStringLiteral("id"), static_cast<qint64>(task.id));
    request.insert(QStringLiteral("task"), task.name);
    request.insert(QStringLiteral("args"), task.args);
    const QByteArray& key = task.options.payload_key;
    const bool kept = !key.isEmpty() && key == kept_payload_;
    if (!key.isEmpty()) request.insert(QStringLiteral("payload_key"), key);
    if (kept) request.insert(QStringLiteral("payload_kept"), true);
    const QByteArray& payload = kept ? QByteArray() : task.payload;
    const QByteArray start = encode_frame_start(request, payload.size());
    kept_payload_.clear();  // until the worker has the whole of the new one
    write(task, deadline, start.constData(), start.size());
    write(task, deadline, payload.constData(), payload.size());
    if (!key.isEmpty()) kept_payload_ = key;
  }

  // Takes one frame of the answer; true when more are to come (it was a part).
  bool settle(TaskState& task, const QCborValue& reply) {
    if (!reply.isMap() || reply[QStringLiteral("id")].toInteger(-1) != static_cast<qint64>(task.id)) {
      throw ProtocolError("the answer does not belong to the task");
    }
    if (const QCborMap map = reply.toMap(); map.contains(QStringLiteral("part"))) {
      task.add_part(map.value(QStringLiteral("part")));
      return true;
    }
    const QCborValue ok = reply[QStringLiteral("ok")];
    if (!ok.isBool()) throw ProtocolError("an answer that is neither a part nor a result");
    if (ok.toBool()) {
      task.finish(reply[QStringLiteral("result")]);
    } else {
      task.fail(Kind::Failed, reply[QStringLiteral("error")].toString());
    }
    return false;
  }

  std::shared_ptr<PoolShared> shared_;  // the pool served now; null while waiting
  const WorkerProgram program_;
  std::unique_ptr<QProcess> process_;
  FrameReader reader_;
  bool greeted_ = false;
  ProgressDeadline started_;
  // The key of the payload that the current process keeps (TaskOptions::payload_key).
  QByteArray kept_payload_;

  // Guarded by the reservoir's mutex: the pool that lends this waiting slot, or its end.
  std::condition_variable wake_;
  std::shared_ptr<PoolShared> lent_to_;
  bool sent_away_ = false;
};

int Reservoir::lend(const std::shared_ptr<PoolShared>& pool, int count) {
  std::lock_guard lock(mutex_);
  int lent = 0;
  for (auto it = idle_.begin(); it != idle_.end() && lent < count;) {
    if ((*it)->program() != pool->program) {
      ++it;
      continue;
    }
    (*it)->lent_to_ = pool;
    (*it)->wake_.notify_one();
    it = idle_.erase(it);
    ++lent;
  }
  return lent;
}

void Reservoir::spawn(const std::shared_ptr<PoolShared>& pool) {
  std::lock_guard lock(mutex_);
  reap();
  // A QThread, not a bare thread: QProcess wants the event dispatcher it brings.
  std::unique_ptr<QThread> thread(QThread::create([pool] { Slot(pool).run(); }));
  thread->start();
  threads_.push_back(std::move(thread));
}

std::shared_ptr<PoolShared> Reservoir::park(Slot* slot, std::chrono::milliseconds idle_limit,
                                            const std::function<void()>& on_parked,
                                            const std::function<void()>& settle) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_hooked_) {
      exit_hooked_ = true;
      // No worker is left waiting when the program ends, through either way out.
      std::atexit(end_idle_workers);
      if (QCoreApplication::instance()) qAddPostRoutine(end_idle_workers);
    }
    slot->sent_away_ = false;
    idle_.push_back(slot);
  }
  on_parked();
  settle();
  std::unique_lock lock(mutex_);
  slot->wake_.wait_for(lock, idle_limit, [&] { return slot->lent_to_ || slot->sent_away_; });
  if (std::shared_ptr<PoolShared> pool = std::exchange(slot->lent_to_, nullptr)) return pool;
  if (!slot->sent_away_) {
    idle_.erase(std::find(idle_.begin(), idle_.end(), slot));
    ++leaving_;  // balanced by left(), like a slot sent away
  }
  return nullptr;
}

void Reservoir::left() {
  {
    std::lock_guard lock(mutex_);
    --leaving_;
  }
  leaving_done_.notify_all();
}

void Reservoir::end_idle() {
  std::unique_lock lock(mutex_);
  for (Slot* slot : idle_) {
    slot->sent_away_ = true;
    ++leaving_;
    slot->wake_.notify_one();
  }
  idle_.clear();
  leaving_done_.wait(lock, [&] { return leaving_ == 0; });
  reap();
}

void Reservoir::reap() {
  std::erase_if(threads_, [](const std::unique_ptr<QThread>& thread) {
    if (!thread->isFinished()) return false;
    thread->wait();
    return true;
  });
}

WorkerProgram resolve(std::optional<WorkerProgram> given) {
  std::optional<WorkerProgram> program = given ? std::move(given) : default_worker_program();
  if (!program || program->program.isEmpty()) throw WorkerPoolError("No worker program is configured");
  QString path = program->program;
  if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
    path = QStandardPaths::findExecutable(path);
  }
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile() || !info.isExecutable()) {
    throw WorkerPoolError("Worker program not found: " + program->program.toStdString());
  }
  program->program = info.absoluteFilePath();
  return *program;
}

}  // namespace

// --- TaskFuture ----------------------------------------------------------------------------

QCborValue TaskFuture::result() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->done; });
  if (state_->error) throw *state_->error;
  return state_->result;
}

std::optional<QCborValue> TaskFuture::next_part() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->done || !state_->parts.empty(); });
  if (state_->parts.empty()) return std::nullopt;
  QCborValue part = std::move(state_->parts.front());
  state_->parts.pop_front();
  return part;
}

bool TaskFuture::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->done; });
}

bool TaskFuture::is_done() const { return state_->is_done(); }

void TaskFuture::cancel() {
  state_->cancel_requested = true;
  state_->fail(Kind::Cancelled, QStringLiteral("The task was cancelled"));
}

bool TaskFuture::withdraw() {
  int queued = TaskState::Queued;
  if (!state_->stage.compare_exchange_strong(queued, TaskState::Withdrawn)) return false;
  state_->fail(Kind::Cancelled, QStringLiteral("The task was withdrawn"));
  return true;
}

// --- WorkerPool ----------------------------------------------------------------------------

int running_pools() { return LIVE_POOLS.load(); }

WorkerPool::WorkerPool(int workers, std::optional<WorkerProgram> program, std::chrono::milliseconds keep_warm)
    : shared_(std::make_shared<PoolShared>()), size_(std::max(1, workers)) {
  shared_->program = resolve(std::move(program));
  ++LIVE_POOLS;
  shared_->keep_warm = keep_warm;
  shared_->serving = size_;
  Reservoir& reservoir = Reservoir::instance();
  for (int i = reservoir.lend(shared_, size_); i < size_; ++i) reservoir.spawn(shared_);
}

WorkerPool::~WorkerPool() {
  bool closing = false;
  {
    std::lock_guard lock(shared_->mutex);
    closing = shared_->draining;
  }
  if (closing) {
    join();
  } else {
    terminate();
  }
  --LIVE_POOLS;
}

TaskFuture WorkerPool::submit(const QString& task, const QCborValue& args, const QByteArray& payload,
                              const TaskOptions& options) {
  auto state = std::make_shared<TaskState>();
  state->name = task;
  state->args = args;
  state->payload = payload;
  state->options = options;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->draining || shared_->aborting) throw WorkerPoolError("The worker pool is closed");
    state->id = shared_->next_id++;
    shared_->queue.push_back(state);
  }
  shared_->changed.notify_one();
  return TaskFuture(std::move(state));
}

void WorkerPool::close(bool wait) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->draining = true;
  }
  shared_->changed.notify_all();
  if (wait) join();
}

void WorkerPool::terminate() {
  std::deque<std::shared_ptr<TaskState>> left;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->aborting = true;
    left.swap(shared_->queue);
  }
  shared_->changed.notify_all();
  for (const auto& task : left) task->fail(Kind::Cancelled, QStringLiteral("The worker pool was shut down"));
  join();
}

void WorkerPool::join() { shared_->wait_for_slots(); }

void end_idle_workers() { Reservoir::instance().end_idle(); }

}  // namespace sablepage::workers
