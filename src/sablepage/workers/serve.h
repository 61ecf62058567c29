#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCborValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <type_traits>
#include <vector>

// The worker side of a worker pool: a table of named tasks, and the loop that serves them
// over standard input and output.
//
// A program becomes a worker by registering its tasks explicitly and calling serve() (the
// program's entry does this under WORKER_SWITCH). Each library that offers pool tasks has
// a function that adds them to a registry, so the program decides which tasks it serves.
namespace sablepage::workers {

// The internal command-line switch that starts the program as a pool worker.
inline constexpr char WORKER_SWITCH[] = "--worker";

// The request with which a pool that keeps its workers warm ends its use of a worker: the
// worker drops the payload it keeps and runs the registry's release hooks, so that an idle
// worker holds nothing of the last pool's work. Served by serve() itself.
inline constexpr char RELEASE_TASK[] = "sorvanix.workers.release";

// Hands one part of a task's result to the pool at once, while the task goes on (see
// TaskFuture::next_part), so that a long result crosses the pipe, and is read, while the
// rest is still being computed.
class PartSink {
 public:
  using Send = std::function<void(const QCborValue& part)>;
  using SendEncoded = std::function<void(QByteArrayView part_cbor)>;

  PartSink() = default;
  // A sink of values alone: an encoded part is decoded and handed to `send`.
  template <typename F, typename = std::enable_if_t<std::is_invocable_v<const F&, const QCborValue&>>>
  PartSink(F send) : send_(std::move(send)) {}  // NOLINT: a callable is a sink
  PartSink(Send send, SendEncoded send_encoded) : send_(std::move(send)), send_encoded_(std::move(send_encoded)) {}

  void operator()(const QCborValue& part) const { send_(part); }
  // Sends a part already encoded as one CBOR item: the pool receives the same part as
  // from the value it decodes to, without the value being built and encoded again. A
  // large part written straight into a buffer of its own crosses with one copy. Throws
  // ProtocolError (internal/protocol.h) for bytes that are not one whole item when they
  // are decoded here.
  void send_encoded(QByteArrayView part_cbor) const;

 private:
  Send send_;
  SendEncoded send_encoded_;
};

// One task: its arguments record and the frame's payload (bulk bytes, often empty) in, its
// result record out, with any parts sent before it. An exception fails the task; its
// what() reaches the caller's future.
using TaskHandler =
    std::function<QCborValue(const QCborValue& args, const QByteArray& payload, const PartSink& send_part)>;

class TaskRegistry {
 public:
  // Throws std::invalid_argument for an empty name or one that is already taken.
  void add(const QString& name, TaskHandler handler);
  // The handler of `name`, or null.
  const TaskHandler* find(const QString& name) const;
  QStringList names() const;

  // Adds a hook that drops what tasks keep from one request to the next (RELEASE_TASK).
  void on_release(std::function<void()> hook);
  void release() const;

 private:
  std::map<QString, TaskHandler> handlers_;
  std::vector<std::function<void()>> release_hooks_;
};

// Serves tasks until standard input ends: introduces itself with the hello frame, then
// runs each request on this thread in order and answers it. Standard output is kept for
// the frames alone: anything else the process writes there (a library's print) is sent to
// standard error instead. Returns 0 at the end of input, 2 after a broken frame.
int serve(const TaskRegistry& registry);

// The loop of serve() on explicit descriptors, leaving the process's streams alone.
int serve_on(const TaskRegistry& registry, int in_fd, int out_fd);

}  // namespace sablepage::workers
