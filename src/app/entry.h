#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "analytics/analytics.h"

class QWidget;

// The program entry, apart from main() itself. Every process of the program runs the same
// preparation (prepare_process) and then takes one of three forms: a pool worker (the worker
// switch: nothing but the pool's protocol after the preparation), the detection helper
// (OCR_HELPER_SWITCH anywhere on the command line) or the window process (run_window).
namespace app {

inline constexpr char OCR_HELPER_SWITCH[] = "--ocr-helper";
inline constexpr char TRACE_SWITCH[] = "--trace";
inline constexpr char TRACE_PATH_MISSING[] = "--trace requires a file path argument";
inline constexpr char APPLICATION_NAME[] = "Sorvanix";

// What the command line asks for. Pure: reads nothing but its argument.
struct Arguments {
  enum class Form { window, ocr_helper };
  Form form = Form::window;
  // The path that followed the first TRACE_SWITCH, exactly as given; none without the switch.
  // An empty path leaves tracing off.
  std::optional<QString> trace_path;
  // The arguments for the application object: all of them but the first TRACE_SWITCH and its
  // path (a later TRACE_SWITCH stays, with its path).
  QStringList remaining;
  // Not empty: the command line cannot be run; the text goes to standard error, status 1.
  QString error;

  bool tracing() const { return trace_path && !trace_path->isEmpty(); }
  bool operator==(const Arguments&) const = default;
};

// `arguments` as the process got them, the program first. OCR_HELPER_SWITCH anywhere wins over
// everything else (the trace switch is not looked at); otherwise TRACE_SWITCH as the last
// argument is the error TRACE_PATH_MISSING.
Arguments parse_arguments(const QStringList& arguments);

// Sets OPENBLAS_NUM_THREADS and MKL_NUM_THREADS to "1", each only when the variable is absent
// (an empty value is kept), before anything can start a thread or a child process.
void set_thread_defaults();

// The loggers of the libraries that do layout analysis, PDF objects, images and OCR: held at
// WARNING in every run.
const QStringList& LIBRARY_LOGGERS();
// The loggers of the engine, the backend's document wrappers and the content redaction:
// DEBUG in a development run, WARNING in an installed one.
const QStringList& ENGINE_LOGGERS();

// The process's logging: every message to standard error as "name LEVEL: message", root
// level WARNING, LIBRARY_LOGGERS() at WARNING and ENGINE_LOGGERS() by `installation`.
void configure_logging(bool installation);

// <installation directory>/icons/app-icon-p-variant.svg.
QString icon_path();

// What the preparation decided.
struct Preparation {
  bool installation = false;  // the process runs from an installed program
  QString icon_path;
};

// The preparation every form runs, in order: thread defaults, the installation flag, the
// start-up hook (plug-in paths, OCR data and program), logging, the icon path.
Preparation prepare_process();

// The detection helper's request loop. Ends the process: 0 when the loop returns, 1 after a
// report of a failure. The helper's own threads are not waited for.
[[noreturn]] void run_ocr_helper();

// How run_window builds what it runs; tests replace parts of it.
struct WindowRunOptions {
  // The window to show; the default is the main window.
  std::function<std::unique_ptr<QWidget>()> make_window;
  // Where usage analytics goes.
  analytics::Service analytics_service = analytics::Service::from_build();
};

// The window process, after the preparation: the application object (named APPLICATION_NAME,
// with the icon at `icon_path` when that file exists), the settings, analytics and the
// "app_launched" event, the window with the theme, the event loop. However the loop ends,
// analytics is shut down; after a normal end the trace is saved when `arguments` ask for one
// ("Trace saved to <path>" on standard error) and the loop's result is returned.
//
// Failures are thrown: before the loop as they come, from the loop after analytics was shut
// down (no trace is written), and a trace that cannot be written.
int run_window(const Arguments& arguments, const QString& icon_path, WindowRunOptions options = {});

// Runs `body` and returns its result; any exception it throws is reported once on standard
// error and gives status 1.
int run_guarded(const std::function<int()>& body);

// Makes a failure that escapes everything else (an exception where none may pass, an
// explicit terminate) a report on standard error and status 1 instead of an abort.
void install_terminate_handler();

// One line on standard error, in the log format, for an error that ends the process.
void report_failure(const QString& message);

}  // namespace app
