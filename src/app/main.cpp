#include "gui/ocr_helper.h"
#include "gui/ocr_subprocess.h"
#include "hooks/bundle_dir.h"
#include "hooks/startup_env.h"
#include "redactor/parallel_ocr.h"
#include "sablepage/text/ocr.h"
#include "sablepage/text/parallel.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"
#include "textutil/logging.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Numerical libraries that OCR may pull in must not start one thread per core in each worker.
void set_thread_environment() {
  for (const char* name : {"OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) {
    if (qEnvironmentVariableIsEmpty(name)) qputenv(name, "1");
  }
}

// Every OCR run of this process uses the installation's own OCR program when it has one.
void use_ocr_program(const hooks::StartupEnvironment& environment) {
  if (!environment.ocr_program) return;
  sablepage::TesseractSettings settings = sablepage::tesseract_settings();
  settings.program = *environment.ocr_program;
  sablepage::configure_tesseract(settings);
}

bool has_switch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

// A worker of the process pools: serves their tasks on standard input and output until its
// input ends. Tasks are registered here, by name, for every library that offers them.
[[noreturn]] void run_worker() {
  sablepage::workers::TaskRegistry registry;
  sablepage::register_prefetch_tasks(registry);
  redactor::register_parallel_ocr_tasks(registry);
  const int code = sablepage::workers::serve(registry);
  // The pool waits for this exit; nothing a worker holds needs its destructors run.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  set_thread_environment();
  // Before logging and before any Qt library looks for its plug-ins.
  use_ocr_program(hooks::setup_qt_env());
  textutil::install_logging();
  if (has_switch(argc, argv, sablepage::workers::WORKER_SWITCH)) run_worker();

  // The process pools of this process start this executable as their workers.
  sablepage::workers::set_default_worker_program(
      sablepage::workers::WorkerProgram{hooks::executable_path(), {QString::fromLatin1(sablepage::workers::WORKER_SWITCH)}});
  // The window's detection provider starts this executable as its helper.
  gui::OCRSubprocess::set_helper_program(gui::HelperProgram{hooks::executable_path(), {QStringLiteral("--ocr-helper")}});
  if (has_switch(argc, argv, "--ocr-helper")) {
    // The detection helper ends the process itself once it is done: its other threads
    // are not waited for.
    gui::ocr_helper::main();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Sorvanix"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
  return EXIT_SUCCESS;
}
