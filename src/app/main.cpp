#include "hooks/startup_env.h"
#include "textutil/logging.h"

#include <QCoreApplication>
#include <cstdlib>

namespace {

// Numerical libraries that OCR may pull in must not start one thread per core in each worker.
void set_thread_environment() {
  for (const char* name : {"OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) {
    if (qEnvironmentVariableIsEmpty(name)) qputenv(name, "1");
  }
}

}  // namespace

int main(int argc, char** argv) {
  set_thread_environment();
  // Before logging and before any Qt library looks for its plug-ins.
  hooks::setup_qt_env();
  textutil::install_logging();
  QCoreApplication::setApplicationName(QStringLiteral("Sorvanix"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
  (void)argc;
  (void)argv;
  return EXIT_SUCCESS;
}
