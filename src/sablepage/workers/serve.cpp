/*
 * Answers a pool's requests one at a time over a pair of descriptors. serve() first moves the
 * protocol off standard output, then serve_on() sends the hello frame and loops: read a request,
 * settle its payload, let answer() run the handler found in the registry, write the reply. Parts
 * that a handler sends go out during its run, so they precede its reply. Between requests the loop
 * keeps one named payload, which the release request drops. A handler's exception becomes an error
 * reply, except a PipeError, which ends the loop as a malformed frame does.
 */
#include "sablepage/workers/serve.h"

#include "sablepage/workers/internal/protocol.h"

#include <QCborMap>
#include <QLoggingCategory>

#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sablepage::workers {

Q_LOGGING_CATEGORY(lcServe, "sablepage.workers.serve")

namespace {
// Pipe capacity asked for where the system lets a process choose it.
[[maybe_unused]] constexpr int PIPE_BYTES = 1 << 20;
}  // namespace

void TaskRegistry::add(const QString& name, TaskHandler handler) {
  if (name.isEmpty() || !handler) throw std::invalid_argument("a worker task needs a name and a handler");
  // try_emplace leaves the first handler in place when the name is taken, so a refused second
  // registration changes nothing.
  if (!handlers_.try_emplace(name, std::move(handler)).second) {
    throw std::invalid_argument("worker task registered twice: " + name.toStdString());
  }
}

// The pointer leads into the map's own node, which later add() calls do not move; it stays valid
// as long as the registry does.
const TaskHandler* TaskRegistry::find(const QString& name) const {
  const auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

void PartSink::send_encoded(QByteArrayView part_cbor) const {
  if (send_encoded_) send_encoded_(part_cbor);
  else send_(decode_record(part_cbor));
}

void TaskRegistry::on_release(std::function<void()> hook) { release_hooks_.push_back(std::move(hook)); }

// Hooks run in the order they were added. One that throws skips those after it and, when called
// from serve_on(), ends the worker.
void TaskRegistry::release() const {
  for (const std::function<void()>& hook : release_hooks_) hook();
}

QStringList TaskRegistry::names() const {
  QStringList out;
  for (const auto& [name, handler] : handlers_) out << name;
  return out;
}

namespace {

QCborMap answer(const QCborValue& request, const TaskRegistry& registry, const QByteArray& payload, int out_fd) {
  const QCborValue id = request[QStringLiteral("id")];
  QCborMap reply;
  reply.insert(QStringLiteral("id"), id);
  const QString name = request[QStringLiteral("task")].toString();
  // Both callables hold references to this call's id and descriptor, so a handler must not keep a
  // copy of the sink beyond its own return.
  const PartSink send_part(
      [&](const QCborValue& part) {
        QCborMap frame;
        frame.insert(QStringLiteral("id"), id);
        frame.insert(QStringLiteral("part"), part);
        write_frame(out_fd, frame);
      },
      [&](QByteArrayView part_cbor) { write_part_frame(out_fd, id, part_cbor); });
  QString error;
  try {
    const TaskHandler* handler = registry.find(name);
    if (!handler) throw std::invalid_argument("unknown worker task: " + name.toStdString());
    const QCborValue result = (*handler)(request[QStringLiteral("args")], payload, send_part);
    // Filled in after the handler has returned, so a throw leaves just the id in the reply for the
    // error path to complete.
    reply.insert(QStringLiteral("ok"), true);
    reply.insert(QStringLiteral("result"), result);
    return reply;
  } catch (const PipeError&) {
    throw;  // the pool is gone: nothing left to answer
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  reply.insert(QStringLiteral("ok"), false);
  reply.insert(QStringLiteral("error"), error);
  return reply;
}

}  // namespace

int serve_on(const TaskRegistry& registry, int in_fd, int out_fd) {
  try {
    write_frame(out_fd, hello_record());
    // The last named payload (TaskOptions::payload_key), for the tasks sent without it.
    QByteArray kept_key;
    QByteArray kept_payload;
    while (std::optional<Frame> frame = read_frame(in_fd)) {
      const QCborValue& request = frame->record;
      // A reply is matched by its id, so a request without one cannot be answered even with an
      // error; the loop ends instead.
      if (!request.isMap() || !request[QStringLiteral("id")].isInteger() ||
          !request[QStringLiteral("task")].isString()) {
        throw ProtocolError("a request without an id or a task name");
      }
      // Handled before the registry is asked, so a task registered under this name would not be
      // reached. The reply follows the hooks and so tells the pool that they are done.
      if (request[QStringLiteral("task")].toString() == QLatin1String(RELEASE_TASK)) {
        kept_key.clear();
        kept_payload.clear();
        registry.release();
        QCborMap reply;
        reply.insert(QStringLiteral("id"), request[QStringLiteral("id")]);
        reply.insert(QStringLiteral("ok"), true);
        reply.insert(QStringLiteral("result"), QCborValue());
        write_frame(out_fd, reply);
        continue;
      }
      const QCborValue key = request[QStringLiteral("payload_key")];
      if (key.isByteArray()) {
        // A sender may name a payload once and then leave it out: key K with 5 MB is stored, and a
        // later request with K and payload_kept gets those 5 MB again. A different key replaces
        // the pair, while a request without a key leaves it alone.
        if (request[QStringLiteral("payload_kept")].toBool(false)) {
          if (key.toByteArray() != kept_key) throw ProtocolError("a request for a payload that the worker does not keep");
          frame->payload = kept_payload;
        } else {
          kept_key = key.toByteArray();
          kept_payload = frame->payload;
        }
      }
      write_frame(out_fd, answer(request, registry, frame->payload, out_fd));
    }
    return 0;
  } catch (const std::exception& e) {
    qCCritical(lcServe).noquote() << "Worker stopped:" << e.what();
    return 2;
  }
}

int serve(const TaskRegistry& registry) {
  std::fflush(stdout);
#ifdef Q_OS_WIN
  // Text mode would turn each byte 0x0a written into 0x0d 0x0a, and the frame lengths would no
  // longer match.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  // Duplicated before descriptor 1 is overwritten, or the pipe would be lost. _dup2 returns 0 on
  // success, unlike the POSIX dup2, which returns the new descriptor; hence the two different
  // tests.
  const int protocol_out = _dup(1);
  if (protocol_out < 0 || _dup2(2, 1) != 0) return serve_on(registry, 0, 1);
#else
  // The pipe to the pool moves to a descriptor of its own; descriptor 1 becomes a copy of
  // standard error, so that nothing but frames ever reaches the pool.
  const int protocol_out = ::dup(1);
  if (protocol_out < 0 || ::dup2(2, 1) < 0) return serve_on(registry, 0, 1);
#endif
#ifdef F_SETPIPE_SZ
  // Results of several megabytes cross in fewer, larger steps.
  ::fcntl(0, F_SETPIPE_SZ, PIPE_BYTES);
  ::fcntl(protocol_out, F_SETPIPE_SZ, PIPE_BYTES);
#endif
  return serve_on(registry, 0, protocol_out);
}

}  // namespace sablepage::workers
