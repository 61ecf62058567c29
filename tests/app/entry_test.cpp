/*
 * Checks the start-up path of the program: parsing the command line, setting environment and
 * logging defaults, and running a window to an exit status. The window tests hand run_window a
 * window factory through WindowRunOptions, so each test decides what happens inside the event
 * loop. They call it under run_guarded, which turns an exception into a report on stderr and
 * status 1. Environment variables, logging rules, analytics and the tracer belong to the whole
 * process, so one test's settings reach the next unless they are put back.
 */
#include "app/entry.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analytics/analytics.h"
#include "redactor/tracing.h"

namespace {

using app::Arguments;

TEST(EntryArguments, Table) {
  struct Case {
    const char* name;
    QStringList in;
    Arguments out;
  };
  // Leaves form and error at their defaults, so these rows also check that a plain window start
  // changes neither.
  const auto window = [](std::optional<QString> trace, QStringList remaining) {
    Arguments a;
    a.trace_path = std::move(trace);
    a.remaining = std::move(remaining);
    return a;
  };
  // Once the helper switch is present, the argument list is passed on whole, with "--trace x"
  // still in it, and trace_path stays unset.
  Arguments helper_after_trace;
  helper_after_trace.form = Arguments::Form::ocr_helper;
  helper_after_trace.remaining = QStringList{"prog", "--trace", "x", "--ocr-helper"};
  // Here the helper switch stands where the trace path would be. It must still select the helper,
  // so --trace may not swallow it first.
  Arguments helper_as_path;
  helper_as_path.form = Arguments::Form::ocr_helper;
  helper_as_path.remaining = QStringList{"prog", "--trace", "--ocr-helper"};
  // On an error the lone --trace stays in remaining, because there was no complete pair to take
  // out.
  Arguments missing;
  missing.remaining = QStringList{"prog", "-style", "fusion", "--trace"};
  missing.error = "--trace requires a file path argument";

  const Case cases[] = {
      {"no switches", {"prog"}, window({}, {"prog"})},
      {"trace path", {"prog", "--trace", "t.json"}, window("t.json", {"prog"})},
      {"empty path: tracing off", {"prog", "--trace", "", "-x"}, window("", {"prog", "-x"})},
      {"first pair wins, second stays", {"prog", "--trace", "a.json", "--trace", "b.json"},
       window("a.json", {"prog", "--trace", "b.json"})},
      {"other arguments kept in order", {"prog", "-a", "--trace", "t", "-b"}, window("t", {"prog", "-a", "-b"})},
      {"helper after a traced path", {"prog", "--trace", "x", "--ocr-helper"}, helper_after_trace},
      {"helper taken as the trace path still wins", {"prog", "--trace", "--ocr-helper"}, helper_as_path},
      {"trace without a path", {"prog", "-style", "fusion", "--trace"}, missing},
  };
  for (const Case& c : cases) {
    const Arguments got = app::parse_arguments(c.in);
    EXPECT_EQ(got.form, c.out.form) << c.name;
    EXPECT_EQ(got.trace_path, c.out.trace_path) << c.name;
    EXPECT_EQ(got.remaining, c.out.remaining) << c.name;
    EXPECT_EQ(got.error, c.out.error) << c.name;
  }
  // An empty path still uses up the switch and its value, but means tracing is off; only a path
  // with text turns it on.
  EXPECT_FALSE(app::parse_arguments({"prog", "--trace", ""}).tracing());
  EXPECT_TRUE(app::parse_arguments({"prog", "--trace", "t"}).tracing());
}

TEST(EntryPreparation, ThreadDefaultsOnlyWhereAbsent) {
  // A variable that is set but empty counts as present and must not be overwritten. qgetenv
  // returns an empty value for an unset variable too, which is why the set state is checked
  // separately.
  qputenv("OPENBLAS_NUM_THREADS", "");
  qunsetenv("MKL_NUM_THREADS");
  app::set_thread_defaults();
  EXPECT_TRUE(qEnvironmentVariableIsSet("OPENBLAS_NUM_THREADS"));
  EXPECT_EQ(qgetenv("OPENBLAS_NUM_THREADS"), "");
  EXPECT_EQ(qgetenv("MKL_NUM_THREADS"), "1");

  // A second call must respect a value that is already there: 6 stays 6 and does not go back to 1.
  qputenv("MKL_NUM_THREADS", "6");
  app::set_thread_defaults();
  EXPECT_EQ(qgetenv("MKL_NUM_THREADS"), "6");
}

TEST(EntryPreparation, EngineLoggersAtDebugOnlyInADevelopmentRun) {
  for (const bool installation : {false, true}) {
    // Called once for each mode in the same process, so the second call has to replace the rules
    // of the first.
    app::configure_logging(installation);
    for (const QString& name : app::ENGINE_LOGGERS()) {
      // QLoggingCategory keeps the pointer it is given and does not copy the name, so these bytes
      // must outlive the category.
      const QByteArray utf8 = name.toUtf8();
      const QLoggingCategory category(utf8.constData());
      EXPECT_EQ(category.isDebugEnabled(), !installation) << utf8.constData();
      EXPECT_TRUE(category.isWarningEnabled());
    }
    // These names get warnings only, in both modes. redactor.analytics stays quiet while
    // redactor.engine below may speak, so sharing the first part of a name is not enough.
    for (const char* name : {"sablepage.text.miner.interpreter", "sablepage._core.page", "qt.gui.imageio",
                              "sablepage.text.ocr", "gui.settings_dialog", "redactor.analytics"}) {
      const QLoggingCategory category(name);
      EXPECT_FALSE(category.isDebugEnabled()) << name << " installation=" << installation;
      EXPECT_FALSE(category.isInfoEnabled()) << name;
      EXPECT_TRUE(category.isWarningEnabled()) << name;
    }
    const QLoggingCategory engine("redactor.engine");
    testing::internal::CaptureStderr();
    qCDebug(engine) << "page done";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), installation ? "" : "redactor.engine DEBUG: page done\n");
  }
  // The last pass left the installation rules active; later tests in this process would otherwise
  // inherit them.
  app::configure_logging(false);
}

TEST(EntryPreparation, IconPathInTheInstallation) {
  EXPECT_TRUE(app::icon_path().endsWith("/icons/app-icon-p-variant.svg"));
  EXPECT_TRUE(QFile::exists(app::icon_path()));
}

// A window run in this process, with a home folder of its own and analytics switched on
// towards a closed local port.
class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid() && runtime_.isValid());
    app::configure_logging(true);  // as the program has it before the window runs
    // Qt warns on stderr when the runtime folder is open to anyone but its owner, and these tests
    // compare what stderr holds.
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    old_home_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    options_.analytics_service = analytics::Service{"phc_test_key", "http://127.0.0.1:9"};
  }
  void TearDown() override {
    qputenv("HOME", old_home_);
    // The tracer outlives a test, so events left in it could turn up in the next trace.
    redactor::tracer().disable();
    redactor::tracer().reset();
    analytics::shutdown();
  }

  // A window that ends the event loop with `code` once shown, noting whether analytics was
  // on while it lived.
  void end_loop_with(int code) {
    // The exit is queued with a zero timer because QApplication::exit has no effect before the
    // loop runs, and this factory is called before that. The code is captured by value since the
    // timer fires after the factory has returned.
    options_.make_window = [this, code] {
      analytics_on_in_loop_ = analytics::is_enabled();
      QTimer::singleShot(0, [code] { QApplication::exit(code); });
      return std::make_unique<QWidget>();
    };
  }
  Arguments traced(const QString& path) { return app::parse_arguments({"sorvanix", "--trace", path}); }

  QTemporaryDir home_;
  QTemporaryDir runtime_;
  QByteArray old_home_;
  app::WindowRunOptions options_;
  bool analytics_on_in_loop_ = false;
};

TEST_F(WindowRun, LoopResultIsTheStatusAfterAnalyticsAndTrace) {
  // 3 is neither the usual success value nor the 1 that run_guarded gives, so it can only have
  // come from the loop.
  end_loop_with(3);
  const QString trace = home_.filePath("t.json");
  testing::internal::CaptureStderr();
  const int rc = app::run_guarded([&] { return app::run_window(traced(trace), app::icon_path(), options_); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 3);
  EXPECT_TRUE(analytics_on_in_loop_);
  EXPECT_FALSE(analytics::is_enabled());
  const std::string last = "Trace saved to " + trace.toStdString() + "\n";
  // Without this check a shorter text would make the subtraction below wrap around, and substr
  // would throw. Only the end is compared: the trace line must be the last output, after anything
  // written while analytics shuts down.
  ASSERT_GE(err.size(), last.size()) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
  QFile file(trace);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto json = nlohmann::json::parse(file.readAll().toStdString());
  EXPECT_TRUE(json["traceEvents"].is_array());
  // The settings file appears in the temporary home, which shows that the run followed the changed
  // HOME.
  EXPECT_TRUE(QFile::exists(home_.filePath(".sorvanix_settings.json")));
}

TEST_F(WindowRun, FailuresGiveOneReportAndStatusOne) {
  // A trace that cannot be written: analytics is shut down first, nothing says it was saved.
  end_loop_with(0);
  // The parent folders do not exist and are not created for the trace. The loop itself ends with
  // 0, so the 1 expected below comes from the failed save.
  const QString unwritable = home_.filePath("missing/folder/t.json");
  testing::internal::CaptureStderr();
  int rc = app::run_guarded([&] { return app::run_window(traced(unwritable), app::icon_path(), options_); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_FALSE(analytics::is_enabled());
  EXPECT_EQ(err.find("Trace saved"), std::string::npos) << err;
  // One report of ours; the toolkit may add lines of its own (platform notes) meanwhile.
  const QStringList reports = QString::fromStdString(err).split(u'\n').filter(QRegularExpression(QStringLiteral("^app ")));
  EXPECT_EQ(reports.size(), 1) << err;
  // value(0) gives an empty string for an empty list, so a missing report fails the test and does
  // not crash it.
  EXPECT_TRUE(reports.value(0).startsWith(QStringLiteral("app ERROR: "))) << err;

  // The window cannot be built.
  options_.make_window = []() -> std::unique_ptr<QWidget> { throw std::runtime_error("no window today"); };
  testing::internal::CaptureStderr();
  // Default arguments ask for no trace, so the window failure is the only thing to report and
  // stderr can be compared as a whole.
  rc = app::run_guarded([&] { return app::run_window(Arguments{}, app::icon_path(), options_); });
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_FALSE(analytics::is_enabled()) << "analytics ends with the run that could not build its window";
  EXPECT_EQ(err, "app ERROR: no window today\n");
}

// An exception out of the event loop, whichever way it leaves (through the loop to the entry,
// or into terminate where the loop's frames cannot pass it): one report and status 1, never an
// abort.
TEST_F(WindowRun, ExceptionOutOfTheLoopEndsWithStatusOne) {
  // This style starts the test program afresh for the child. A plain fork would copy only the
  // calling thread, which is unreliable once other threads run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  options_.make_window = [] {
    // Thrown from a timer, so the factory succeeds and the exception starts inside the running
    // loop, unlike a window that cannot be built.
    QTimer::singleShot(0, [] { throw std::runtime_error("a slot failed"); });
    return std::make_unique<QWidget>();
  };
  // The terminate handler is installed in the child only and leaves the test process as it was.
  // ExitedWithCode fails if a signal ends the child, so an abort cannot pass, and the closing $
  // allows no output after the report.
  EXPECT_EXIT(
      {
        app::install_terminate_handler();
        std::exit(app::run_guarded([&] { return app::run_window(traced(home_.filePath("t.json")), {}, options_); }));
      },
      ::testing::ExitedWithCode(1), "app ERROR: a slot failed\n$");
  EXPECT_FALSE(QFile::exists(home_.filePath("t.json")));
}

}  // namespace
