#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <stdexcept>

// The library's one way of running a helper program (the OCR program, the page-to-image
// tool): started from an argument list, never through a shell, fed on standard input and
// read from standard output, so that no page image or decrypted document ever lands in a
// temporary file. On Windows the program is started without a console window.
namespace sablepage {

// What a finished run left behind.
struct ChildRun {
  QByteArray out;
  QByteArray err;
  int exit_code = 0;
  bool crashed = false;  // ended by a signal or a crash; exit_code is then meaningless

  bool succeeded() const { return !crashed && exit_code == 0; }
  // "exit status 1: <standard error on one line>", or "crashed: ..." for a crash.
  QString failure_text() const;
};

// A run that could not take place or did not end in time.
class ChildProcessError : public std::runtime_error {
 public:
  enum class Kind { NotFound, NotStarted, TimedOut };
  ChildProcessError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// True when `program` (a path, or a bare name looked up on the search path of this
// process) names an executable file.
bool program_exists(const QString& program);

// Runs `program` with `args`, writes `input` to its standard input and closes it, and
// waits up to `timeout_ms` for it to end; a program still running then is killed.
// Throws ChildProcessError (NotFound before anything is started, NotStarted, TimedOut);
// a program that ran and failed is reported in the result, not thrown.
ChildRun run_child(const QString& program, const QStringList& args, const QByteArray& input, int timeout_ms,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace sablepage
