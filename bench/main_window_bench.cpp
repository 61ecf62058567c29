// The main window on a temporary home: our code before show() (construction and the theme),
// the time from show() to a window the display has mapped and exposed, and the cost of a
// page result that only repeats known texts once 2,000 distinct texts are merged.
//
// Run it under a real display server (Xvfb with a window manager) for the mapping figure;
// offscreen, that figure measures only Qt's own bookkeeping.

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "gui/window/main_window.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/style/theme.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  QApplication app(argc, argv);
  // The preview's detection provider starts the built program as its helper.
  gui::OCRSubprocess::set_helper_program(gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});

  std::vector<double> build_ms, mapped_ms;
  for (int run = 0; run < 5; ++run) {
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<gui::MainWindow>();
    gui::apply_theme(&app, window.get());
    build_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    timer.restart();
    window->show();
    while (window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (timer.elapsed() > 10000) break;
    }
    if (timer.elapsed() > 10000) std::fprintf(stderr, "the window was not exposed within 10 s\n");
    mapped_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    window.reset();
    QCoreApplication::processEvents();
  }
  std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
  std::printf("construction and theme before show(): median %.1f ms (first %.1f ms) over %zu runs\n",
              median(build_ms), build_ms.front(), build_ms.size());
  std::printf("show() to mapped and exposed:        median %.1f ms (first %.1f ms)\n", median(mapped_ms),
              mapped_ms.front());
  std::fflush(stdout);

  gui::MainWindow window;
  ocr_helper::DetectedMatches all;
  for (int i = 0; i < 2000; ++i) {
    all.append({i % 2 ? QStringLiteral("name") : QStringLiteral("email"),
                i % 2 ? QStringLiteral("Name") : QStringLiteral("Email"), QStringLiteral("Person Number %1").arg(i)});
  }
  QElapsedTimer fill;
  fill.start();
  window.accumulate_global_detections(all, QStringLiteral("/docs/a.pdf"));
  std::printf("2,000 new texts in one page result (one rebuild of the chips): %.1f ms\n",
              static_cast<double>(fill.nsecsElapsed()) / 1e6);
  fill.restart();
  window.accumulate_global_detections(
      {{QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("One More Person")}},
                                      QStringLiteral("/docs/b.pdf"));
  std::printf("one new text with 2,000 merged (rebuild of the chips and counts): %.1f ms\n",
              static_cast<double>(fill.nsecsElapsed()) / 1e6);
  // One page's result of 20 texts, all already known from that file: lookups only.
  const ocr_helper::DetectedMatches page = all.mid(1000, 20);
  const int repeats = 2000;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < repeats; ++i) window.accumulate_global_detections(page, QStringLiteral("/docs/a.pdf"));
  const double per_call_us = static_cast<double>(timer.nsecsElapsed()) / 1e3 / repeats;
  std::printf("repeated page result (20 known texts, 2,000 merged): %.1f us per page\n", per_call_us);
  return 0;
}
