/*
 * Turns a raw command line into a running process: preparation first, then either the OCR helper
 * loop or the window. prepare_process() sets the environment, OCR program and logging that the
 * later steps rely on, so it has to run before run_ocr_helper() or run_window(). parse_arguments()
 * only decides; its result carries the trace path and the cleaned argument list into run_window().
 * Failures from the helper loop, the window run and std::terminate share one route,
 * describe_current_exception() into report_failure(), and end in a failure status.
 */
#include "app/entry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "gui/about/app_metadata.h"
#include "gui/window/main_window.h"
#include "ocr_helper/ocr_helper.h"
#include "settings/settings_file.h"
#include "gui/style/theme.h"
#include "hooks/bundle_dir.h"
#include "hooks/startup_env.h"
#include "redactor/tracing.h"
#include "sablepage/text/ocr/ocr.h"
#include "textutil/logging.h"

namespace app {
namespace {

void write_stderr(const QString& line) {
  // The line break joins the text before the write, so the whole line goes out in one fwrite; the
  // bytes are UTF-8 whatever the locale.
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// Every OCR run of this process uses the installation's own OCR program when it has one.
void use_ocr_program(const hooks::StartupEnvironment& environment) {
  if (!environment.ocr_program) return;
  // Starts from the current settings so that only the program changes and the other fields keep
  // their values.
  sablepage::TesseractSettings settings = sablepage::tesseract_settings();
  settings.program = *environment.ocr_program;
  sablepage::configure_tesseract(settings);
}

std::unique_ptr<QWidget> make_main_window() { return std::make_unique<gui::MainWindow>(); }

// The application object's arguments, alive as long as the object.
class ArgumentVector {
 public:
  explicit ArgumentVector(const QStringList& arguments) {
    for (const QString& argument : arguments) storage_.push_back(argument.toLocal8Bit());
    // QApplication needs at least one argument, so an empty list gets the program's name as
    // argv[0].
    if (storage_.empty()) storage_.push_back(QByteArray(APPLICATION_NAME));
    // The pointers lead into the buffers of storage_, which must not change afterwards. Two
    // arguments give argc 2 and three pointers, the last one null.
    for (QByteArray& argument : storage_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    argc_ = static_cast<int>(storage_.size());
  }
  // A reference, because QApplication keeps it for its whole life and lowers the count when it
  // removes options it recognises.
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<QByteArray> storage_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

// Why the program ends: the exception being handled, if any (std::terminate may run with none).
QString describe_current_exception() {
  return textutil::describe_exception(std::current_exception(),
                                      QStringLiteral("The program was ended by an unexpected failure"));
}

}  // namespace

Arguments parse_arguments(const QStringList& arguments) {
  Arguments out;
  out.remaining = arguments;
  if (arguments.contains(QLatin1String(OCR_HELPER_SWITCH))) {
    out.form = Arguments::Form::ocr_helper;
    return out;
  }
  const qsizetype at = arguments.indexOf(QLatin1String(TRACE_SWITCH));
  if (at < 0) return out;
  // The switch was the last argument. remaining still holds the full list here, and the caller has
  // to test error before it runs anything.
  if (at + 1 >= arguments.size()) {
    out.error = QString::fromLatin1(TRACE_PATH_MISSING);
    return out;
  }
  // Whatever follows the switch is the path, even text that looks like another switch.
  out.trace_path = arguments.at(at + 1);
  // For {"app", "--trace", "t.json", "x"} at is 1: mid(0, 1) keeps "app" and mid(3) keeps "x".
  // With the path as last argument the second part is empty.
  out.remaining = arguments.mid(0, at) + arguments.mid(at + 2);
  return out;
}

void set_thread_defaults() {
  for (const char* name : {"OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, "1");
  }
}

const QStringList& LIBRARY_LOGGERS() {
  // Built at the first call and kept until the process ends, so callers may hold the reference.
  static const QStringList names{
      QStringLiteral("sablepage.text.miner"),  // layout analysis
      QStringLiteral("sablepage._core"),       // the PDF object model
      QStringLiteral("qt.gui.imageio"),        // images
      QStringLiteral("sablepage.text.ocr"),    // the OCR program's interface
  };
  return names;
}

const QStringList& ENGINE_LOGGERS() {
  static const QStringList names{QStringLiteral("redactor.engine"), QStringLiteral("pdf_backend.spg_backend"),
                                 QStringLiteral("sablepage.redaction.redactor")};
  return names;
}

void configure_logging(bool installation) {
  textutil::install_logging(textutil::LogLevel::Warning);
  for (const QString& name : LIBRARY_LOGGERS()) textutil::set_category_level(name, textutil::LogLevel::Warning);
  const textutil::LogLevel engine = installation ? textutil::LogLevel::Warning : textutil::LogLevel::Debug;
  for (const QString& name : ENGINE_LOGGERS()) textutil::set_category_level(name, engine);
}

QString icon_path() {
  // Builds the path without looking at the disk; run_window() tests whether the file exists.
  return QDir(hooks::get_bundle_dir()).filePath(QStringLiteral("icons/app-icon-p-variant.svg"));
}

Preparation prepare_process() {
  set_thread_defaults();
  Preparation out;
  out.installation = hooks::is_frozen();
  // Before logging and before any Qt library looks for its plug-ins.
  use_ocr_program(hooks::setup_qt_env());
  configure_logging(out.installation);
  out.icon_path = icon_path();
  return out;
}

void run_ocr_helper() {
  int status = EXIT_SUCCESS;
  try {
    ocr_helper::main();
  } catch (...) {
    // Caught here rather than in run_guarded(), because the function must end the process itself
    // and never return.
    report_failure(describe_current_exception());
    status = EXIT_FAILURE;
  }
  // The helper's other threads may still be busy: the process ends here, without waiting.
  std::fflush(nullptr);
  // _Exit runs no static destructors and does not flush stdio, hence the flush just before it.
  std::_Exit(status);
}

int run_window(const Arguments& arguments, const QString& icon_path, WindowRunOptions options) {
  // Switched on before the application object exists, so that start-up can be traced too.
  if (arguments.tracing()) redactor::tracer().enable();

  // Declared before the application object and therefore destroyed after it; QApplication goes on
  // using these arguments while it lives.
  ArgumentVector argv(arguments.remaining);
  QApplication app(argv.argc(), argv.argv());
  QApplication::setApplicationName(QString::fromLatin1(APPLICATION_NAME));
  if (QFile::exists(icon_path)) QApplication::setWindowIcon(QIcon(icon_path));

  const settings::Settings settings = settings::load_settings();
  analytics::init(settings.analytics_enabled, settings.analytics_distinct_id, [] { return gui::load_metadata().version; },
                  options.analytics_service);
  int rc = 0;
  {
    // Analytics ends before the application object on every way out, a window that cannot be
    // built included: its sending thread uses the toolkit's network classes.
    struct AnalyticsScope {
      ~AnalyticsScope() { analytics::shutdown(); }
    } analytics_scope;
    analytics::capture(QStringLiteral("app_launched"), {{"entrypoint", "gui"}});

    // Declared after analytics_scope, so the window is destroyed first and events captured while
    // it closes can still be queued.
    const std::unique_ptr<QWidget> window = options.make_window ? options.make_window() : make_main_window();
    gui::apply_theme(&app, window.get());
    window->show();
    rc = QApplication::exec();
  }

  // Reached only after a normal end of the loop, with the window already gone; an exception skips
  // the trace.
  if (arguments.tracing()) {
    redactor::tracer().save(*arguments.trace_path);
    write_stderr(QStringLiteral("Trace saved to ") + *arguments.trace_path);
  }
  return rc;
}

void report_failure(const QString& message) { write_stderr(textutil::format_log_line(QtCriticalMsg, "app", message)); }

int run_guarded(const std::function<int()>& body) {
  try {
    // Catching here guarantees that the stack unwinds, so scope guards such as the one in
    // run_window() run before the report.
    return body();
  } catch (...) {
    report_failure(describe_current_exception());
    return EXIT_FAILURE;
  }
}

void install_terminate_handler() {
  std::set_terminate([] {
    report_failure(describe_current_exception());
    std::fflush(nullptr);
    // A terminate handler must not return, and a normal exit would run static destructors while
    // other threads may still use those objects.
    std::_Exit(EXIT_FAILURE);
  });
}

}  // namespace app
