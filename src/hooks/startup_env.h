#pragma once

#include <QString>
#include <optional>

// The start-up hook: the first thing every process of the program runs (the window
// process, the detection helper and the pool workers alike), on its main thread, before
// logging is set up and before the application object is created.
//
// In an installed program it points Qt at the installation's plug-ins and the OCR layer at
// the installation's language data and OCR program, so the program does not depend on what
// the machine happens to have. A development run (a build directory) changes nothing and
// uses the system's Qt and Tesseract.
namespace hooks {

// Folder of Qt inside the installation directory; its plugins/ and plugins/platforms/
// are what the hook hands to Qt.
inline constexpr char QT_DIR_NAME[] = "qt6";

// File name of the OCR program that an installation may carry.
#ifdef Q_OS_WIN
inline constexpr char OCR_PROGRAM_NAME[] = "tesseract.exe";
#else
inline constexpr char OCR_PROGRAM_NAME[] = "tesseract";
#endif

// What decides the run mode. current() describes this process; tests describe others.
struct RunContext {
  // Real path of the running executable (never a command-line argument, which the caller
  // controls and which may be relative or a link).
  QString executable_path;
  // The program was built as the installed form.
  bool standalone_build = false;

  static RunContext current();
};

// True when the process runs from an installation: a standalone build, or an executable
// inside a macOS application bundle (".app/Contents/MacOS/" in its real path).
bool is_frozen(const RunContext& run = RunContext::current());

// The directory the hook looks in: the executable's directory, made absolute; empty when
// the executable's path is unknown.
QString get_frozen_base(const RunContext& run = RunContext::current());

// What the hook did.
struct StartupEnvironment {
  // The installation directory the hook looked in; empty in a development run.
  QString base;
  // The installation's OCR program, when it has one. The OCR layer takes this as its
  // program path; without it the OCR layer runs "tesseract" from the search path.
  std::optional<QString> ocr_program;

  bool operator==(const StartupEnvironment&) const = default;
};

// Runs the hook. Only when is_frozen(run) and the base directory is known, and each only
// when its directory exists (an inherited value is then replaced, otherwise kept):
//   QT_PLUGIN_PATH               <base>/qt6/plugins
//   QT_QPA_PLATFORM_PLUGIN_PATH  <base>/qt6/plugins/platforms
//   TESSDATA_PREFIX              <base>/tessdata
// and the OCR program is the first regular file of <base>/tesseract[.exe] and
// <base>/tesseract/tesseract[.exe]. Paths use the platform's separators. Reports nothing.
StartupEnvironment setup_qt_env(const RunContext& run = RunContext::current());

}  // namespace hooks
