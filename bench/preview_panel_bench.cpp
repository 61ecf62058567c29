// The preview panel with the real detection helper on a generated 500-page text document with
// PII on every page, on the offscreen platform:
//   - the longest stall of the window's thread (event-loop latency probe) while the file
//     opens, the thumbnail rail fills and every page is scrolled through and detected
//     (target < 50 ms);
//   - the process's resident memory and the rail's image bytes after the first and after the
//     second pass (they should level off);
//   - ten switches between two such files: threads, open file handles and resident memory
//     before and after (no growth expected).
//
// A small timing program, not a Google Benchmark: it drives the event loop itself.
// Usage: preview_panel_bench [pages]   (500 by default)

#include "latency_probe.h"

#include "bench_support.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/preview/thumbnail_strip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using benchsupport::describe;
using benchsupport::run_until;
using benchsupport::LatencyProbe;

// Resident memory in MiB, from /proc.
double rss_mib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

int entries(const char* dir) { return int(QDir(QLatin1String(dir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

bool detected(const gui::PreviewPanel& panel, int page) {
  const gui::PageContainer* container = panel.page_container();
  const gui::PreviewLabel* label = container ? container->label_for_page(page) : nullptr;
  return label && !label->engine_detections().isEmpty();
}

// Scrolls from the top to the last page, a step each frame (16 ms), each step waiting for the
// page at the top of the view to show its detections; then back to the top. Pages whose
// detections did not come within 10 s are counted in `missed`.
void pass(gui::PreviewPanel& panel, int* missed) {
  QScrollBar* bar = panel.scroll_area()->verticalScrollBar();
  const int pages = panel.page_container()->page_count();
  for (int page = 0; page < pages; ++page) {
    bar->setValue(panel.page_container()->page_y_offset(page));
    if (!run_until([&] { return detected(panel, panel.current_page()); }, 10'000)) ++*missed;
    QElapsedTimer frame;
    frame.start();
    run_until([&] { return frame.elapsed() >= 16; }, 100);
  }
  for (int value = bar->value(); value > 0; value -= panel.scroll_area()->viewport()->height()) {
    bar->setValue(value);
    QElapsedTimer frame;
    frame.start();
    run_until([&] { return frame.elapsed() >= 16; }, 100);
  }
  bar->setValue(0);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});

  QTemporaryDir dir;
  const QString first = benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("first.pdf")), pages);
  const QString second = benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("second.pdf")), pages);

  settings::Settings chosen;
  chosen.enabled_types = QStringList{QStringLiteral("ssn"), QStringLiteral("email"), QStringLiteral("phone")};
  const settings::Store settings(chosen);
  const QStringList manual, blocklist;
  gui::PreviewPanel panel;
  panel.set_context(&settings, &manual, &blocklist);
  panel.resize(1100, 1000);
  panel.show();
  run_until([] { return false; }, 300);  // the helper starts

  std::printf("preview panel, %d-page text document with PII on every page, real detection helper\n", pages);
  std::printf("(the machine is shared with other builds and tests: stalls include waiting for a processor)\n");

  LatencyProbe probe;
  probe.start();
  QElapsedTimer total;
  total.start();
  panel.load_file(first);
  int missed = 0;
  pass(panel, &missed);
  const bool rail_full = run_until(
      [&] { return panel.thumbnail_strip()->pending_pages().isEmpty() && !panel.thumbnail_strip()->rendering(); },
      120'000);
  const auto first_pass = probe.stop();
  std::printf("open, fill the rail, scroll through and detect every page: %.1f s, longest stall %s\n",
              total.elapsed() / 1000.0, qPrintable(describe(first_pass)));
  std::printf("  pages without detections within 10 s: %d; rail filled: %s\n", missed, rail_full ? "yes" : "no");
  const double rss1 = rss_mib();
  const double thumbs1 = panel.thumbnail_strip()->thumbnail_bytes() / 1048576.0;

  probe.start();
  pass(panel, &missed);
  const auto second_pass = probe.stop();
  const double rss2 = rss_mib();
  const double thumbs2 = panel.thumbnail_strip()->thumbnail_bytes() / 1048576.0;
  std::printf("second pass: longest stall %s\n", qPrintable(describe(second_pass)));
  std::printf("resident memory after pass 1 / 2: %.0f / %.0f MiB; rail images %.1f / %.1f MiB (budget %lld MiB)\n",
              rss1, rss2, thumbs1, thumbs2, gui::THUMBNAIL_BUDGET_BYTES >> 20);

  // Switches between the two files, each waiting for the first page's detections.
  double longest_load_ms = 0;
  const auto switch_once = [&](const QString& path) {
    QElapsedTimer call;
    call.start();
    panel.load_file(path);
    longest_load_ms = std::max(longest_load_ms, call.nsecsElapsed() / 1e6);
    run_until([&] { return detected(panel, 0); }, 30'000);
  };
  switch_once(second);
  switch_once(first);
  run_until([] { return false; }, 500);
  const int threads0 = entries("/proc/self/task"), fds0 = entries("/proc/self/fd");
  const double rss_before = rss_mib();
  probe.start();
  for (int i = 0; i < 10; ++i) switch_once(i % 2 ? first : second);
  const auto switching = probe.stop();
  run_until([] { return false; }, 500);
  std::printf("ten switches between the files: longest stall %s; longest load_file call %.1f ms\n",
              qPrintable(describe(switching)), longest_load_ms);
  std::printf("  threads %d -> %d, file handles %d -> %d, resident memory %.0f -> %.0f MiB\n", threads0,
              entries("/proc/self/task"), fds0, entries("/proc/self/fd"), rss_before, rss_mib());
  panel.shutdown();
  return 0;
}
