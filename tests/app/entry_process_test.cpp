// The built program driven from outside, each run with a fresh home folder: the exit statuses,
// what each form writes, the environment its children get, and window runs under Xvfb with a
// window manager, closed the way a user closes them.

#include <QDir>
#include "support/processes.h"
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sablepage/workers/progress_deadline.h"
#include "support/corpus.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

const QString PROGRAM = QStringLiteral(SORVANIX_PROGRAM);

// The processes whose environment holds `marker`: everything a run started, however deep.
QStringList processes_with(const QByteArray& marker) {
  QStringList out;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    pid.toLongLong(&numeric);
    if (!numeric) continue;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly) || status.readAll().contains("State:\tZ")) continue;
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker)) out << pid;
  }
  return out;
}

// The environment of one run: a fresh home folder (also its working folder), a runtime folder
// of its own and a marker that every process of the run inherits.
struct ProgramRun {
  ProgramRun() {
    EXPECT_TRUE(home.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.remove("QT_QPA_PLATFORM");
    environment.insert(QString::fromLatin1(marker_name), marker_value);
    process.setWorkingDirectory(home.path());
  }
  ~ProgramRun() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  QByteArray marker() const { return QByteArray(marker_name) + '=' + marker_value.toUtf8(); }
  void start(const QStringList& arguments) {
    process.setProcessEnvironment(environment);
    process.start(PROGRAM, arguments);
    ASSERT_TRUE(process.waitForStarted(10'000));
  }
  QStringList home_entries() const {
    return QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  static constexpr char marker_name[] = "SORVANIX_ENTRY_TEST_RUN";
  QString marker_value = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QTemporaryDir home;
  QTemporaryDir runtime;
  QProcessEnvironment environment;
  QProcess process;
};

TEST(EntryProcess, TraceWithoutPathEndsAtOnce) {
  ProgramRun run;
  run.start({"--trace"});
  ASSERT_TRUE(testsupport::wait_for_end(run.process, std::chrono::milliseconds(30'000)));
  EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process.exitCode(), 1);
  EXPECT_EQ(run.process.readAllStandardError(), "--trace requires a file path argument\n");
  EXPECT_EQ(run.process.readAllStandardOutput(), "");
  EXPECT_TRUE(run.home_entries().isEmpty()) << run.home_entries().join(' ').toStdString();
}

TEST(EntryProcess, HelperFormWinsOverTraceAndWritesNothing) {
  ProgramRun run;
  run.environment.remove("DISPLAY");
  run.environment.remove("WAYLAND_DISPLAY");
  run.start({"--trace", "t.json", "--ocr-helper"});
  run.process.write("{\"id\": \"s\", \"cmd\": \"get_status\"}\n{\"id\": \"q\", \"cmd\": \"shutdown\"}\n");
  ASSERT_TRUE(testsupport::wait_for_end(run.process, std::chrono::milliseconds(30'000)));
  EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process.exitCode(), 0) << run.process.readAllStandardError().toStdString();
  const QList<QByteArray> lines = run.process.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2);
  const auto status = nlohmann::json::parse(lines[0].toStdString());
  const auto shutdown = nlohmann::json::parse(lines[1].toStdString());
  EXPECT_EQ(status["id"], "s");
  EXPECT_EQ(status["status"], "ok");
  EXPECT_EQ(shutdown["id"], "q");
  EXPECT_EQ(shutdown["status"], "ok");
  // No trace, no settings file, no list store: the home (and working) folder stays empty.
  EXPECT_TRUE(run.home_entries().isEmpty()) << run.home_entries().join(' ').toStdString();
}

// The helper's text prefetch of a long book starts pool workers; they hold the environment
// that the helper's preparation made: an empty value kept, an absent one set to 1.
TEST(EntryProcess, ThreadDefaultsReachHelperChildren) {
  const QString book = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  if (!QFile::exists(book)) GTEST_SKIP() << "corpus file missing: " << book.toStdString();
  ProgramRun run;
  run.environment.insert("OPENBLAS_NUM_THREADS", "");
  run.environment.remove("MKL_NUM_THREADS");
  run.start({"--ocr-helper"});
  const nlohmann::json request = {{"id", "t"}, {"cmd", "detect_text"}, {"path", book.toStdString()}, {"page", 0}};
  run.process.write(QByteArray::fromStdString(request.dump()) + '\n');
  ASSERT_TRUE(run.process.waitForBytesWritten(10'000));

  const QByteArray marker = run.marker();
  const QString helper_pid = QString::number(run.process.processId());
  QByteArray worker_environ;
  QElapsedTimer clock;
  clock.start();
  while (worker_environ.isEmpty() && clock.elapsed() < 60'000) {
    for (const QString& pid : processes_with(marker)) {
      if (pid == helper_pid) continue;
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().split('\0').contains("--worker")) continue;
      QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
      if (environ.open(QIODevice::ReadOnly)) worker_environ = environ.readAll();
      if (!worker_environ.isEmpty()) break;
    }
    QThread::msleep(5);
  }
  ASSERT_FALSE(worker_environ.isEmpty()) << "no pool worker of the helper was seen";
  const QList<QByteArray> variables = worker_environ.split('\0');
  EXPECT_TRUE(variables.contains("OPENBLAS_NUM_THREADS="));
  EXPECT_TRUE(variables.contains("MKL_NUM_THREADS=1"));

  run.process.write("{\"id\": \"q\", \"cmd\": \"shutdown\"}\n");
  run.process.closeWriteChannel();
  ASSERT_TRUE(testsupport::wait_for_end(run.process, std::chrono::milliseconds(60'000)));
  EXPECT_EQ(run.process.exitCode(), 0);
  clock.restart();
  while (!processes_with(marker).isEmpty() && clock.elapsed() < 10'000) QThread::msleep(50);
  EXPECT_TRUE(processes_with(marker).isEmpty());
}

// One X server with a window manager for the window runs of this suite. Both are waited for
// while they make progress (on a busy machine they start later), and a window manager that
// has gone is started again before a test; a suite whose display could not be made ready
// fails with the reason, it is not skipped.
class WindowProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools_ = !QStandardPaths::findExecutable("Xvfb").isEmpty() && !QStandardPaths::findExecutable("openbox").isEmpty() &&
             !QStandardPaths::findExecutable("wmctrl").isEmpty();
  }
  static void TearDownTestSuite() {
    stop_display();
    tools_ = false;
  }
  // The display is started by the suite's first test. A display that could not be made ready
  // is started once more from the beginning, with the reason printed, before a test fails.
  void SetUp() override {
    if (!tools_) GTEST_SKIP() << "Xvfb, openbox or wmctrl is not installed";
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!setup_error_.isEmpty()) {
        std::fprintf(stderr, "The display was not ready (%s); starting it again.\n", qPrintable(setup_error_));
        stop_display();
      }
      if (display_.isEmpty()) start_display();
      if (setup_error_.isEmpty()) ensure_window_manager();
      if (setup_error_.isEmpty()) return;
    }
    FAIL() << setup_error_.toStdString();
  }

  // Starts the X server and reads its display number; sets setup_error_ when it gives none.
  static void start_display() {
    xvfb_ = new QProcess;
    // The server writes its display number to standard output once it accepts clients.
    xvfb_->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!xvfb_->waitForStarted(10'000)) {
      setup_error_ = "Xvfb did not start: " + xvfb_->errorString();
      return;
    }
    QByteArray number;
    sablepage::workers::ProgressDeadline starting =
        sablepage::workers::ProgressDeadline::for_process(std::chrono::milliseconds(20'000), xvfb_->processId());
    while (!number.contains('\n') && !starting.has_expired() && xvfb_->state() == QProcess::Running) {
      xvfb_->waitForReadyRead(200);
      number += xvfb_->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
      setup_error_ = "Xvfb gave no display number " + starting.stopped_after() + ": " +
                     QString::fromLocal8Bit(xvfb_->readAllStandardError());
      return;
    }
    display_ = ":" + QString::fromLatin1(number.trimmed());
  }
  static void stop_display() {
    for (QProcess** process : {&openbox_, &xvfb_}) {
      if (*process == nullptr) continue;
      (*process)->kill();
      (*process)->waitForFinished(5000);
      delete *process;
      *process = nullptr;
    }
    display_.clear();
    setup_error_.clear();
  }

  // Starts the window manager where none answers on the display (the first time, or after
  // one ended) and waits until it answers; sets setup_error_ when it never does.
  static void ensure_window_manager() {
    if (!wmctrl({"-m"}).isEmpty()) return;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (openbox_ == nullptr || openbox_->state() == QProcess::NotRunning) {
        if (openbox_ != nullptr) {
          const QString ended = QStringLiteral("openbox ended (status %1): %2")
                                    .arg(openbox_->exitCode())
                                    .arg(QString::fromLocal8Bit(openbox_->readAllStandardError()).trimmed());
          std::fprintf(stderr, "%s\n", qPrintable(ended));
          delete openbox_;
        }
        openbox_ = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display_);
        openbox_->setProcessEnvironment(environment);
        openbox_->start("openbox", QStringList{});
        if (!openbox_->waitForStarted(10'000)) continue;
      }
      // The window manager and the server it talks to: a start that still uses the processor
      // or waits for it is given the time it needs.
      sablepage::workers::ProgressDeadline starting = deadline_over({}, std::chrono::milliseconds(20'000));
      while (!starting.has_expired() && openbox_->state() == QProcess::Running) {
        if (!wmctrl({"-m"}).isEmpty()) return;
        QThread::msleep(50);
      }
      if (openbox_->state() == QProcess::Running) {
        setup_error_ = "the window manager did not answer " + starting.stopped_after() + ": " +
                       QString::fromLocal8Bit(openbox_->readAllStandardError()).trimmed();
        return;
      }
    }
    setup_error_ = QStringLiteral("openbox did not stay running on %1: %2")
                       .arg(display_, QString::fromLocal8Bit(openbox_->readAllStandardError()).trimmed());
  }

  // A deadline over the processes of `pids` (each with what it started) and the display's
  // server and window manager, which a window run waits for too.
  static sablepage::workers::ProgressDeadline deadline_over(QList<qint64> pids, std::chrono::milliseconds limit) {
    for (const QProcess* process : {xvfb_, openbox_}) {
      if (process != nullptr && process->state() == QProcess::Running) pids.append(process->processId());
    }
    return sablepage::workers::ProgressDeadline(
        limit,
        [pids]() -> std::optional<std::chrono::milliseconds> {
          std::chrono::milliseconds used{0};
          for (qint64 pid : pids) {
            const std::optional<std::chrono::milliseconds> one = sablepage::workers::process_tree_cpu_time(pid);
            if (!one) return std::nullopt;
            used += *one;
          }
          return used;
        },
        [pids] {
          return std::any_of(pids.begin(), pids.end(),
                             [](qint64 pid) { return sablepage::workers::process_tree_waits_on_machine(pid); });
        });
  }

  // The output of `program` run on the suite's display; empty when it failed.
  static QByteArray on_display(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!testsupport::wait_for_end(process, std::chrono::milliseconds(10'000)) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
  }
  static QByteArray wmctrl(const QStringList& arguments) { return on_display("wmctrl", arguments); }

  // Starts the window form, waits for its window and closes it through the window manager.
  // `shown_ms`, when given, receives the time from the start to the window being listed.
  void open_and_close(ProgramRun& run, const QStringList& arguments, qint64* shown_ms = nullptr) {
    run.environment.insert("DISPLAY", display_);
    run.start(arguments);
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    // The window's process, and the display it draws on, have the time they use: on a busy
    // machine its window comes later.
    sablepage::workers::ProgressDeadline starting = deadline_over({run.process.processId()}, std::chrono::milliseconds(30'000));
    while (!shown && !starting.has_expired() && run.process.state() == QProcess::Running) {
      shown = wmctrl({"-l"}).contains(" Sorvanix\n");
      if (!shown) QThread::msleep(50);
    }
    if (shown_ms != nullptr) *shown_ms = clock.elapsed();
    ASSERT_TRUE(shown) << run.process.readAllStandardError().toStdString();
    wmctrl({"-c", "Sorvanix"});
    ASSERT_TRUE(testsupport::wait_for_end(run.process, std::chrono::milliseconds(30'000)));
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    // Nothing the run started is left soon after.
    clock.restart();
    while (!processes_with(run.marker()).isEmpty() && clock.elapsed() < 10'000) QThread::msleep(50);
    EXPECT_TRUE(processes_with(run.marker()).isEmpty());
  }

  inline static QProcess* xvfb_ = nullptr;
  inline static QProcess* openbox_ = nullptr;
  inline static QString display_;
  inline static bool tools_ = false;     // the programs are installed
  inline static QString setup_error_;    // why the display could not be made ready
};

TEST_F(WindowProcess, TracedRunSavesTheTraceLast) {
  ProgramRun run;
  const QString trace = run.home.filePath("trace.json");
  ASSERT_NO_FATAL_FAILURE(open_and_close(run, {"--trace", trace}));
  EXPECT_EQ(run.process.exitCode(), 0);
  const QList<QByteArray> lines = run.process.readAllStandardError().trimmed().split('\n');
  EXPECT_EQ(lines.last(), "Trace saved to " + trace.toUtf8());
  QFile file(trace);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(nlohmann::json::parse(file.readAll().toStdString())["traceEvents"].is_array());
  EXPECT_TRUE(run.home_entries().contains(".sorvanix_settings.json"));
}

TEST_F(WindowProcess, UnwritableHomeStillOpensTheWindow) {
  ProgramRun run;
  run.environment.insert("HOME", "/dev/null");
  ASSERT_NO_FATAL_FAILURE(open_and_close(run, {}));
  EXPECT_EQ(run.process.exitCode(), 0);
  const QByteArray err = run.process.readAllStandardError();
  // One warning for the entry's read of the settings and one for the window's.
  EXPECT_EQ(err.count("Cannot write settings file"), 2) << err.toStdString();
}

}  // namespace

namespace {

// Settings files the program never writes. Each made to crash the start (deep), take minutes
// (300,000 keys), fill the memory (/dev/zero) or wait for ever (a FIFO) when it was read.
TEST_F(WindowProcess, TheWindowOpensPromptlyBesideABadSettingsFileWhichIsKeptAside) {
  qint64 clean_ms = 0;
  {
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(open_and_close(run, {}, &clean_ms));
  }
  QByteArray many_keys = "{";
  for (int i = 0; i < 300'000; ++i) many_keys += (i > 0 ? ",\"k" : "\"k") + QByteArray::number(i) + "\": 0";
  many_keys += "}";
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;
  };
  const std::vector<Case> cases{
      {"nested 10,000 levels",
       [&](const QString& p) { return write(p, "{\"a\": " + QByteArray(10'000, '[') + QByteArray(10'000, ']') + "}"); }},
      {"300,000 keys", [&](const QString& p) { return write(p, many_keys); }},
      {"link to /dev/zero", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); }},
      {"FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    const QString path = run.home.filePath(".sorvanix_settings.json");
    ASSERT_TRUE(c.make(path));
    const QFileInfo made(path);
    const bool was_link = made.isSymLink(), was_file = made.isFile();
    const QString target = made.symLinkTarget();
    const qint64 size = made.size();
    qint64 shown_ms = 0;
    const double slowdown = testsupport::machine_slowdown();
    ASSERT_NO_FATAL_FAILURE(open_and_close(run, {}, &shown_ms));
    EXPECT_EQ(run.process.exitCode(), 0);
    // Within 5 s, as much longer as the machine is slower now, or three clean starts.
    EXPECT_LT(shown_ms, std::max<qint64>(qint64(5'000 * slowdown), 3 * clean_ms))
        << "a clean start took " << clean_ms << " ms";
    const QByteArray err = run.process.readAllStandardError();
    EXPECT_TRUE(err.contains("could not be read")) << err.toStdString();
    // Kept as it was, beside a new file that holds the defaults.
    const QFileInfo kept(path + ".damaged");
    EXPECT_EQ(kept.isSymLink(), was_link);
    EXPECT_EQ(kept.symLinkTarget(), target);
    EXPECT_EQ(kept.isFile(), was_file);
    EXPECT_EQ(kept.size(), size);
    QFile settings(path);
    ASSERT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(nlohmann::json::parse(settings.readAll().toStdString()).contains("enabled_types"));
  }
}

}  // namespace

namespace {

// Closing the real program while Redact All runs, with keys only, as a person would: the
// files come in through the file picker (Ctrl+O), the batch starts with Ctrl+R into the
// folder the export question offers, and the window manager closes the window. The question
// about the batch is answered "Stop and Close"; the process then ends within a bound that
// holds on a busy machine (the time it takes is printed), leaves no process of its own and
// no partial or temporary file beside the inputs.
class WindowBatchClose : public WindowProcess {
 protected:
  void SetUp() override {
    WindowProcess::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  }
  static QByteArray xdotool(const QStringList& arguments) { return on_display("xdotool", arguments); }
  // Asks `done` every `every_ms` until it answers true, for `ms` counted over the program
  // (program_) and the display; whether it did.
  bool wait_for(const std::function<bool()>& done, int ms, int every_ms = 50) const {
    sablepage::workers::ProgressDeadline deadline = deadline_over({program_}, std::chrono::milliseconds(ms));
    while (!deadline.has_expired()) {
      if (done()) return true;
      QThread::msleep(every_ms);
    }
    return false;
  }
  // Waits until a window of the suite's display is titled `title` (or none is, with `gone`).
  bool wait_window(const QString& title, bool gone = false, int ms = 60'000) const {
    const QByteArray line = " " + title.toUtf8() + "\n";
    return wait_for([&] { return wmctrl({"-l"}).contains(line) != gone; }, ms);
  }
  // Waits until the window titled `title` has the focus.
  bool wait_active(const QString& title, int ms = 30'000) const {
    return wait_for([&] { return xdotool({"getactivewindow", "getwindowname"}).trimmed() == title.toUtf8(); }, ms);
  }
  // Gives the window titled `window_title` the focus and presses `sequence` in it.
  void keys(const QString& window_title, const QStringList& sequence) const {
    const QByteArray id =
        xdotool({"search", "--onlyvisible", "--name", "^" + window_title + "$"}).trimmed().split('\n').value(0);
    if (!id.isEmpty()) xdotool({"windowfocus", QString::fromLatin1(id)});
    EXPECT_TRUE(wait_active(window_title)) << window_title.toStdString() << " never had the focus";
    xdotool(QStringList{"key", "--clearmodifiers"} + sequence);
  }
  static void type(const QString& text) { xdotool({"type", "--delay", "20", text}); }
  // A PDF qpdf reads to its end without an error (warnings are allowed).
  static bool reads_whole(const QString& path) {
    QProcess check;
    check.start("qpdf", {"--check", path});
    if (!check.waitForFinished(120'000)) return false;
    return check.exitStatus() == QProcess::NormalExit && (check.exitCode() == 0 || check.exitCode() == 3);
  }

  qint64 program_ = 0;  // the process of the run the waits are for
};

TEST_F(WindowBatchClose, StopAndCloseEndsTheProcessPromptlyAndLeavesNothingHalfWritten) {
  const QString book = testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  const QString small = testsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
  if (!QFile::exists(book) || !QFile::exists(small)) GTEST_SKIP() << "corpus files missing";
  ProgramRun run;
  // One file at a time, without the pass over every file first.
  {
    QFile settings(run.home.filePath(".sorvanix_settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("{\"redaction_scope\": \"per_document\"}\n");
  }
  const QDir in(run.home.filePath("in"));
  ASSERT_TRUE(QDir().mkpath(in.path()));
  // Copies, not links: a picker may resolve a link to the corpus file and the output would
  // then be written beside it. The book four times over: a fast machine can write a book
  // while the window is being closed, and the batch must still be under way at the question.
  const QStringList inputs{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"};
  ASSERT_TRUE(QFile::copy(small, in.filePath(inputs.front())));
  for (qsizetype i = 1; i < inputs.size(); ++i) ASSERT_TRUE(QFile::copy(book, in.filePath(inputs[i])));

  run.environment.insert("DISPLAY", display_);
  run.start({});
  program_ = run.process.processId();
  ASSERT_TRUE(wait_window("Sorvanix")) << run.process.readAllStandardError().toStdString();
  // The Open shortcut opens the file picker: the folder typed into it, then its three files.
  keys("Sorvanix", {"ctrl+o"});
  ASSERT_TRUE(wait_window("Select PDF Files"));
  ASSERT_TRUE(wait_active("Select PDF Files"));
  type(in.path());
  xdotool({"key", "Return"});
  QThread::msleep(1000);
  type(QLatin1Char('"') + inputs.join(QStringLiteral("\" \"")) + QLatin1Char('"'));
  xdotool({"key", "Return"});
  ASSERT_TRUE(wait_window("Select PDF Files", true));
  QThread::msleep(2000);
  keys("Sorvanix", {"ctrl+r"});
  ASSERT_TRUE(wait_window("Export Redacted PDFs"));
  keys("Export Redacted PDFs", {"Return"});
  ASSERT_TRUE(wait_window("Export Redacted PDFs", true));

  // The first file written, the book under way.
  const QString first = in.filePath("a_redacted.pdf");
  ASSERT_TRUE(wait_for([&] { return QFileInfo(first).size() > 0; }, 300'000, 100))
      << run.process.readAllStandardError().toStdString();
  QThread::msleep(500);

  wmctrl({"-c", "Sorvanix"});
  ASSERT_TRUE(wait_window("Redaction Running")) << "closing during the batch asks about it";
  QElapsedTimer since_answer;
  since_answer.start();
  keys("Redaction Running", {"alt+s"});
  ASSERT_TRUE(wait_window("Sorvanix", true, 30'000));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(testsupport::wait_for_end(run.process, std::chrono::milliseconds(60'000)));
  const qint64 exit_ms = clock.elapsed();
  std::printf("The process ended %lld ms after its window, %lld ms after the answer.\n",
              static_cast<long long>(exit_ms), static_cast<long long>(since_answer.elapsed()));
  RecordProperty("exit_after_window_ms", static_cast<int>(exit_ms));
  // How soon it ends stays a wall time, scaled by how much slower than idle the machine is now.
  const double slowdown = testsupport::machine_slowdown();
  EXPECT_LT(exit_ms, 10'000 * slowdown);
  EXPECT_LT(since_answer.elapsed(), 20'000 * slowdown);
  EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process.exitCode(), 0);
  // The files are written in their order: those written before the answer stay, whole, and
  // the log names every other one. How many a machine writes in the meantime is its own.
  QStringList expected = inputs;
  QStringList unwritten;
  for (const QString& input : inputs) {
    const QString output = QFileInfo(input).completeBaseName() + "_redacted.pdf";
    if (unwritten.isEmpty() && QFileInfo::exists(in.filePath(output))) {
      expected.append(output);
      EXPECT_TRUE(reads_whole(in.filePath(output))) << output.toStdString();
    } else {
      unwritten.append(input);
    }
  }
  std::printf("%lld of %lld files were written before the answer.\n",
              static_cast<long long>(inputs.size() - unwritten.size()), static_cast<long long>(inputs.size()));
  ASSERT_FALSE(unwritten.isEmpty()) << "the batch was over before the window was closed";
  const QByteArray err = run.process.readAllStandardError();
  EXPECT_TRUE(err.contains("file(s) were not written: " + unwritten.join(QStringLiteral(", ")).toUtf8() + "\n"))
      << err.toStdString();

  // Only whole outputs beside the inputs: no reserved name, no temporary file.
  expected.sort();
  const QStringList names = in.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
  EXPECT_EQ(names, expected);
  clock.restart();
  while (!processes_with(run.marker()).isEmpty() && clock.elapsed() < 10'000) QThread::msleep(50);
  EXPECT_TRUE(processes_with(run.marker()).isEmpty());
}

}  // namespace
