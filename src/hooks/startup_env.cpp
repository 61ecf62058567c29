/*
 * Turns a run context into Qt and OCR environment variables and an OCR program path.
 * setup_qt_env() first passes the gates of is_frozen() and get_frozen_base(), then tests each
 * candidate on disk. It has to run before the application object is created, because Qt looks for
 * its platform plug-in at that point.
 */
#include "hooks/startup_env.h"

#include <QDir>
#include <QFileInfo>

#include "hooks/bundle_dir.h"

namespace hooks {
namespace {

QString join(const QString& base, std::initializer_list<const char*> parts) {
  QString path = base;
  for (const char* part : parts) path += QLatin1Char('/') + QLatin1String(part);
  return QDir::toNativeSeparators(path);
}

void set_if_directory(const char* variable, const QString& path) {
  if (QFileInfo(path).isDir()) qputenv(variable, QFile::encodeName(path));
}

}  // namespace

RunContext RunContext::current() { return RunContext{hooks::executable_path(), is_standalone_build()}; }

bool is_frozen(const RunContext& run) {
  return run.standalone_build || run.executable_path.contains(QLatin1String(".app/Contents/MacOS/"));
}

QString get_frozen_base(const RunContext& run) {
  if (run.executable_path.isEmpty()) return {};
  return QDir::toNativeSeparators(QFileInfo(run.executable_path).absolutePath());
}

StartupEnvironment setup_qt_env(const RunContext& run) {
  StartupEnvironment result;
  if (!is_frozen(run)) return result;
  const QString base = get_frozen_base(run);
  // An unknown base gives the same empty result as a development run.
  if (base.isEmpty()) return result;
  result.base = base;

  const QString plugins = join(base, {QT_DIR_NAME, "plugins"});
  set_if_directory("QT_PLUGIN_PATH", plugins);
  // Checked on its own: a platforms folder counts even where the plugins test failed.
  set_if_directory("QT_QPA_PLATFORM_PLUGIN_PATH", join(base, {QT_DIR_NAME, "plugins", "platforms"}));
  set_if_directory("TESSDATA_PREFIX", join(base, {"tessdata"}));

  for (const QString& candidate : {join(base, {OCR_PROGRAM_NAME}), join(base, {"tesseract", OCR_PROGRAM_NAME})}) {
    // Where <base>/tesseract is a folder, isFile() rejects it and the loop goes on to the program
    // inside that folder.
    if (QFileInfo(candidate).isFile()) {
      result.ocr_program = candidate;
      break;
    }
  }
  return result;
}

}  // namespace hooks
