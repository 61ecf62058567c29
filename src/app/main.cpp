#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/entry.h"
#include "gui/detection/ocr_subprocess.h"
#include "hooks/bundle_dir.h"
#include "redactor/parallel_ocr.h"
#include "sablepage/text/ocr/render.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"

namespace {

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
  sablepage::register_render_tasks(registry);
  redactor::register_parallel_ocr_tasks(registry);
  const int code = sablepage::workers::serve(registry);
  // The pool waits for this exit; nothing a worker holds needs its destructors run.
  std::fflush(nullptr);
  std::_Exit(code);
}

QStringList argument_list(int argc, char** argv) {
  QStringList out;
  for (int i = 0; i < argc; ++i) out << QString::fromLocal8Bit(argv[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  app::install_terminate_handler();
  return app::run_guarded([&] {
    const app::Preparation preparation = app::prepare_process();
    // The process pools of this process start this executable as their workers; so do those
    // of a worker, which draws the pages it recognises in a worker of its own (a drawing
    // that runs past its deadline is killed there, not at the end of the whole task).
    sablepage::workers::set_default_worker_program(sablepage::workers::WorkerProgram{
        hooks::executable_path(), {QString::fromLatin1(sablepage::workers::WORKER_SWITCH)}});
    // A pool worker runs nothing after the preparation but the pool's protocol.
    if (has_switch(argc, argv, sablepage::workers::WORKER_SWITCH)) run_worker();
    // The window's detection provider starts this executable as its helper.
    gui::OCRSubprocess::set_helper_program(gui::HelperProgram{hooks::executable_path(), {QStringLiteral("--ocr-helper")}});

    const app::Arguments arguments = app::parse_arguments(argument_list(argc, argv));
    if (arguments.form == app::Arguments::Form::ocr_helper) app::run_ocr_helper();
    if (!arguments.error.isEmpty()) {
      std::fputs(arguments.error.toUtf8().constData(), stderr);
      std::fputc('\n', stderr);
      return EXIT_FAILURE;
    }
    return app::run_window(arguments, preparation.icon_path);
  });
}
