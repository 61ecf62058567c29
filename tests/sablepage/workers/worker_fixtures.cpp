/*
 * Supplies worker programs to start and observes the test process from outside: its children
 * through /proc, its warnings through Qt's message handler. Both guard classes save the
 * process-wide setting they replace and put it back on destruction, so nested ones must end in
 * reverse order.
 */
#include "worker_fixtures.h"

#include "sablepage/workers/serve.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace workertest {

using sablepage::workers::WORKER_SWITCH;
using sablepage::workers::WorkerProgram;

WorkerProgram test_worker(const QStringList& options) {
  return WorkerProgram{QStringLiteral(TEST_WORKER_PROGRAM), QStringList{WORKER_SWITCH} + options};
}

WorkerProgram sorvanix_worker() { return WorkerProgram{QStringLiteral(SORVANIX_PROGRAM), {WORKER_SWITCH}}; }

DefaultProgram::DefaultProgram(std::optional<WorkerProgram> program)
    : previous_(sablepage::workers::default_worker_program()) {
  sablepage::workers::set_default_worker_program(std::move(program));
}

DefaultProgram::~DefaultProgram() { sablepage::workers::set_default_worker_program(previous_); }

QList<int> child_pids() {
  QList<int> out;
  const QString self = QString::number(::getpid());
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const int pid = entry.toInt(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so count from its closing parenthesis.
    const QByteArray line = stat.readAll();
    // For "42 (a b) S 7 ..." this leaves "S 7 ...", so fields[1] is the parent id, 7. The last
    // parenthesis counts because a name may itself hold one.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // An empty read yields a single field, which the size check skips.
    if (fields.size() > 1 && QString::fromLatin1(fields[1]) == self) out << pid;
  }
  return out;
}

namespace {

std::mutex LOG_MUTEX;
QByteArray LOG_CATEGORY;  // guarded by LOG_MUTEX
QStringList LOG_MESSAGES;  // guarded by LOG_MUTEX

}  // namespace

// Qt takes a plain function pointer, so the handler cannot capture the object and collects into
// the file's globals; a second live log would clear the first's messages. Other messages are
// dropped meanwhile, not passed on.
WarningLog::WarningLog(const char* category) {
  {
    std::lock_guard lock(LOG_MUTEX);
    LOG_CATEGORY = category;
    LOG_MESSAGES.clear();
  }
  previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(LOG_MUTEX);
    if (type == QtWarningMsg && QByteArray(context.category) == LOG_CATEGORY) LOG_MESSAGES << message;
  });
}

WarningLog::~WarningLog() { qInstallMessageHandler(previous_); }

QStringList WarningLog::messages() const {
  std::lock_guard lock(LOG_MUTEX);
  return LOG_MESSAGES;
}

int WarningLog::count(const QString& line) const {
  int n = 0;
  // Only the first line counts: "a\nb" matches "a".
  for (const QString& message : messages()) n += message.section(QLatin1Char('\n'), 0, 0) == line;
  return n;
}

}  // namespace workertest
