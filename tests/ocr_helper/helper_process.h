#pragma once

// The detection helper (the program started with --ocr-helper) driven over its pipes, with
// nothing left running afterwards: the helper leads its own process group, and the whole
// group is killed and the helper reaped when the object goes.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace helpertest {

using Json = nlohmann::ordered_json;

// Processes of process group `group` that are still running (zombies aside).
int live_processes_in_group(qint64 group);

// The running descendants of process `pid` (zombies aside), by id, with their command names
// ("sorvanix", "tesseract"); the helper's recognising workers lead groups of their own.
std::map<int, QByteArray> live_descendants(qint64 pid);

class HelperProcess {
 public:
  // With `output_closed` the helper's standard output goes to a reader that ends at once, so
  // its first reply finds the pipe closed.
  explicit HelperProcess(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                         bool output_closed = false);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes one line (a line feed is added, or `ending`).
  void send_raw(const QByteArray& line, const QByteArray& ending = "\n");
  void send(const Json& request);

  // The next line of standard output without its line ending; absent after `timeout_ms`.
  std::optional<QByteArray> line(int timeout_ms = 60'000);
  // The next reply, parsed; absent after `timeout_ms` (or for a line that is not JSON).
  std::optional<Json> reply(int timeout_ms = 60'000);
  // Replies until one has `id`; the others are appended to `others` when given.
  std::optional<Json> reply_for(const Json& id, int timeout_ms = 60'000, std::vector<Json>* others = nullptr);

  // Everything the helper wrote to standard error so far.
  QByteArray error_output();

  void close_input() { process_.closeWriteChannel(); }
  // Waits for the helper to end; false when it still runs after `timeout_ms`.
  bool wait_exit(int timeout_ms);
  int exit_code() const { return process_.exitCode(); }
  QProcess::ExitStatus exit_status() const { return process_.exitStatus(); }
  qint64 pid() const { return pid_; }
  // The helper's resident memory now ("VmRSS") or at its peak so far ("VmHWM"), in KiB; -1
  // when it cannot be read.
  qint64 memory_kb(const char* field) const;

 private:
  QProcess reader_;
  QProcess process_;
  qint64 pid_ = 0;
  QByteArray out_;
  QByteArray err_;
};

}  // namespace helpertest
