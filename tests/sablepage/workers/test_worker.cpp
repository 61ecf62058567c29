// A worker program for the pool's tests: the library's own tasks, a few tasks that
// misbehave on request, and protocol faults that a real worker never commits.
//
//   test_worker --worker [--crash-on-page=N] [--fail-task=NAME] [--max-payload=N] [--reply=MODE]
//
// --crash-on-page=N  the page extraction task's process is killed when page N's record is due
// --fail-task=NAME   the task NAME raises an error instead of running
// --max-payload=N    the library's tasks raise an error when sent a payload of more than N bytes
// --reply=MODE       instead of serving: no-hello (says nothing), junk (answers with text),
//                    wrong-id (answers another task), bad-record (a frame that is not CBOR),
//                    hello-only (ends right after its hello, before reading anything)

#include "sablepage/workers/internal/child_process.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/workers/internal/protocol.h"
#include "sablepage/workers/progress_deadline.h"
#include "sablepage/workers/serve.h"
#include "textutil/logging.h"

#include <QCborArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <csignal>
#include <unistd.h>

using namespace sablepage::workers;

namespace {

QString option(int argc, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return QString::fromUtf8(argv[i] + n + 1);
  }
  return {};
}

// Reads requests until the input ends, answering each as `mode` says.
int misbehave(const QString& mode) {
  if (mode != QLatin1String("no-hello")) write_frame(1, hello_record());
  if (mode == QLatin1String("hello-only")) return 0;
  while (std::optional<Frame> request = read_frame(0)) {
    const qint64 id = request->record[QStringLiteral("id")].toInteger();
    if (mode == QLatin1String("junk")) {
      const char text[] = "Traceback (most recent call last):\n";
      write_all(1, text, sizeof text - 1);
    } else if (mode == QLatin1String("wrong-id")) {
      QCborMap reply;
      reply.insert(QStringLiteral("id"), id + 1);
      reply.insert(QStringLiteral("ok"), true);
      reply.insert(QStringLiteral("result"), 1);
      write_frame(1, reply);
    } else if (mode == QLatin1String("bad-record")) {
      const QByteArray head = encode_head(2, 0);
      write_all(1, head.constData(), head.size());
      write_all(1, "\xff\xff", 2);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  textutil::install_logging();
  if (const QString mode = option(argc, argv, "--reply"); !mode.isEmpty()) return misbehave(mode);

  TaskRegistry library;
  sablepage::register_prefetch_tasks(library);
  const QString crash_page = option(argc, argv, "--crash-on-page");
  const QString failing = option(argc, argv, "--fail-task");
  const QString max_payload = option(argc, argv, "--max-payload");

  TaskRegistry registry;
  for (const QString& name : library.names()) {
    const TaskHandler inner = *library.find(name);
    registry.add(name, [=](const QCborValue& args, const QByteArray& payload, const PartSink& send_part) {
      if (name == failing) throw std::runtime_error("injected failure of " + name.toStdString());
      if (!max_payload.isEmpty() && payload.size() > max_payload.toLongLong()) {
        throw std::runtime_error("sent a payload of " + std::to_string(payload.size()) + " bytes");
      }
      if (crash_page.isEmpty()) return inner(args, payload, send_part);
      // Dies instead of sending that page's record, after the records before it.
      return inner(args, payload, [&](const QCborValue& part) {
        if (part.toArray().first().toInteger() == crash_page.toInt()) ::kill(::getpid(), SIGKILL);
        send_part(part);
      });
    });
  }
  registry.add("echo", [](const QCborValue& args, const QByteArray& payload, const PartSink&) {
    return QCborValue(QCborArray{args, payload});
  });
  registry.add("fail", [](const QCborValue& args, const QByteArray&, const PartSink&) -> QCborValue {
    throw std::runtime_error(args.toString().toStdString());
  });
  registry.add("crash", [](const QCborValue&, const QByteArray&, const PartSink&) -> QCborValue {
    ::kill(::getpid(), SIGKILL);
    return {};
  });
  // Runs "sleep `args`" as a child program and waits for it; answers with the worker's id.
  registry.add("run", [](const QCborValue& args, const QByteArray&, const PartSink&) {
    sablepage::run_child(QStringLiteral("sleep"), {args.toString()}, {}, 3'600'000);
    return QCborValue(static_cast<qint64>(::getpid()));
  });
  // Sleeps for `args` milliseconds; answers with the worker's process id.
  registry.add("sleep", [](const QCborValue& args, const QByteArray&, const PartSink&) {
    QThread::msleep(static_cast<unsigned long>(args.toInteger()));
    return QCborValue(static_cast<qint64>(::getpid()));
  });
  // Uses the processor a share args[1] (percent) of the time, two milliseconds at a time and
  // asleep between, as a task on a busy machine gets its share, for args[0] milliseconds of
  // wall time (forever when negative); answers with the worker's process id.
  registry.add("spin", [](const QCborValue& args, const QByteArray&, const PartSink&) {
    const qint64 duration = args[0].toInteger();
    const qint64 percent = std::clamp<qint64>(args[1].toInteger(), 1, 100);
    QElapsedTimer wall;
    wall.start();
    volatile double sink = 0;
    while (duration < 0 || wall.elapsed() < duration) {
      const std::chrono::milliseconds start = *thread_cpu_time();
      while (*thread_cpu_time() - start < std::chrono::milliseconds(2)) sink = sink + 1.0;
      if (percent < 100) QThread::msleep(static_cast<unsigned long>(2 * (100 - percent) / percent));
    }
    return QCborValue(static_cast<qint64>(::getpid()));
  });
  // Sends the numbers 0, 1, ... as |args| parts, then answers |args|; a negative `args`
  // kills the worker after its parts instead.
  registry.add("count", [](const QCborValue& args, const QByteArray&, const PartSink& send_part) {
    const qint64 n = args.toInteger();
    for (qint64 i = 0; i < std::abs(n); ++i) send_part(i);
    if (n < 0) ::kill(::getpid(), SIGKILL);
    return QCborValue(std::abs(n));
  });
  // Sends args[0] parts, waiting args[1] milliseconds before each, then answers args[0].
  registry.add("drip", [](const QCborValue& args, const QByteArray&, const PartSink& send_part) {
    const qint64 n = args[0].toInteger();
    for (qint64 i = 0; i < n; ++i) {
      QThread::msleep(static_cast<unsigned long>(args[1].toInteger()));
      send_part(i);
    }
    return QCborValue(n);
  });
    // Keeps `args` from one task to the next until the worker is released; "recall" answers
  // [what it keeps (undefined before and once released), the worker's process id].
  static QCborValue remembered;
  registry.add("remember", [](const QCborValue& args, const QByteArray&, const PartSink&) {
    remembered = args;
    return QCborValue(static_cast<qint64>(::getpid()));
  });
  registry.add("recall", [](const QCborValue&, const QByteArray&, const PartSink&) {
    return QCborValue(QCborArray{remembered, static_cast<qint64>(::getpid())});
  });
  registry.on_release([] { remembered = QCborValue(); });
  // Prints to standard output as a careless library would.
  registry.add("print", [](const QCborValue&, const QByteArray&, const PartSink&) {
    std::printf("stray output\n");
    std::fflush(stdout);
    return QCborValue(true);
  });
  return serve(registry);
}
