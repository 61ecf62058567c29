#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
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

// Ties a child that `process` is about to start to this process (call before start()):
// on Linux the child is killed by the kernel as soon as the thread that started it, or
// this whole process, ends, however it ends (a crash or SIGKILL included), and a child
// whose parent is already gone when it starts exits at once. With `own_group` the child
// also leads a process group of its own, which its own children join, so that
// kill_process_group() stops it together with everything it started. Elsewhere nothing
// is changed.
void bind_child_to_parent(QProcess& process, bool own_group = false);

// Kills the process group that a child bound with `own_group` leads (its own children
// included), then the child itself, and reaps it. Does nothing to a child that has ended.
void kill_process_group(QProcess& process);

// True when `program` (a path, or a bare name looked up on the search path of this
// process) names an executable file.
bool program_exists(const QString& program);

// run_child in two steps, for a program that has work to do before it reads its input (the
// OCR program loads its language data): the constructor starts `program` with `args`
// (throwing as run_child does before anything is fed), finish() feeds it and waits for its
// end as run_child does, on the thread that started it. A child not finished is killed
// with whatever it started when the object goes.
class StartedChild {
 public:
  StartedChild(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
  ~StartedChild();
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  const QStringList& args() const { return args_; }
  // Once only.
  ChildRun finish(const QByteArray& input, int timeout_ms);

 private:
  QString name_;
  QStringList args_;
  std::unique_ptr<QProcess> process_;
};

// Runs `program` with `args`, writes `input` to its standard input and closes it, and
// waits for it to end, for `timeout_ms` as a ProgressDeadline counts it (longer on a busy
// machine while it uses the processor); a program still running then is killed, with
// whatever it started. The program dies with the thread that runs it (bind_child_to_parent).
// Throws ChildProcessError (NotFound before anything is started, NotStarted, TimedOut);
// a program that ran and failed is reported in the result, not thrown.
ChildRun run_child(const QString& program, const QStringList& args, const QByteArray& input, int timeout_ms,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace sablepage
