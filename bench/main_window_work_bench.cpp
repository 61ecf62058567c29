// The main window at work, on a temporary home with the real detection helper: a generated
// 500-page text file with PII added beside 20 corpus files, selected, scrolled through from
// top to bottom and scanned by the background detection, then searched across all files.
//
// Figures:
//   - the longest stall of the window's thread (an event-loop latency probe, a 5 ms timer)
//     while the large file is shown, scrolled and scanned; the adding itself, which opens
//     every file on the window's thread to count its pages, is timed apart;
//   - the time from selecting the large file to its first page drawn;
//   - the first search keystroke over all files, and later keystrokes, which reuse the
//     documents (and their parsed pages) read by the first.
// Targets: no stall over 50 ms, the first page in under 300 ms.
//
// Run: build/bench/main_window_work_bench (offscreen or under a display server).

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "gui/background_detection.h"
#include "gui/main_window.h"
#include "gui/ocr_subprocess.h"
#include "gui/page_container.h"
#include "gui/preview_panel.h"
#include "gui/search_bar.h"

namespace {

constexpr int PAGES = 500;
constexpr int CORPUS_FILES = 20;
constexpr int PERIOD_MS = 5;

double ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

// The first `count` PDF files of the corpus, in path order.
QStringList corpus_files(int count) {
  const QString root = QFileInfo(benchsupport::corpus_path(QStringLiteral("001-trivial"))).path();
  QStringList all;
  QDirIterator it(root, {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) all.append(it.next());
  std::sort(all.begin(), all.end());
  return all.mid(0, count);
}

// The longest gap between two ticks of a 5 ms timer, less the period, while it runs.
class LatencyProbe {
 public:
  LatencyProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_ - qint64(PERIOD_MS) * 1000000);
      last_ = now;
    });
  }
  void start() {
    longest_ = 0;
    clock_.start();
    last_ = clock_.nsecsElapsed();
    timer_.start(PERIOD_MS);
  }
  double stop() {
    timer_.stop();
    return ms(longest_);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  QApplication app(argc, argv);
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});
  QTemporaryDir dir;
  const QString large = benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("statement.pdf")), PAGES);
  QStringList files{large};
  files.append(corpus_files(CORPUS_FILES));

  auto window = std::make_unique<gui::MainWindow>();
  window->resize(1400, 900);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) std::fprintf(stderr, "the window was not exposed\n");
  LatencyProbe probe;

  // Idle baseline: what the loaded machine alone does to the probe.
  probe.start();
  QTest::qWait(1000);
  const double idle_ms = probe.stop();

  // Adding opens every file to count its pages; the first file is selected at once.
  bool all_scanned = false;
  QObject::connect(window->bg_detect(), &gui::BackgroundDetectionCoordinator::progress_changed,
                   [&](int done, int total) { all_scanned = total > 0 && done >= total; });
  QElapsedTimer timer;
  timer.start();
  window->add_files(files);
  const double add_ms = ms(timer.nsecsElapsed());

  // The first page drawn after selecting the large file (shown already by the adding: show
  // another file, then select it again as a click does).
  window->navigate_to_file(files.at(1));
  QTest::qWait(200);
  probe.start();
  timer.restart();
  window->navigate_to_file(large);
  gui::PageContainer* pages = window->preview_panel()->page_container();
  while (pages->cached_page_count() == 0 && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  const double first_page_ms = ms(timer.nsecsElapsed());
  QTest::qWait(300);
  const double select_stall_ms = probe.stop();
  probe.start();

  // Scroll from top to bottom, a viewport at a time, 20 ms apart; then wait for the scan.
  QScrollBar* bar = window->preview_panel()->scroll_area()->verticalScrollBar();
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + bar->pageStep());
    QTest::qWait(20);
  }
  QTest::qWait(300);
  const double scroll_stall_ms = probe.stop();
  probe.start();
  timer.restart();
  if (!QTest::qWaitFor([&] { return all_scanned; }, 600000)) std::fprintf(stderr, "the scan did not finish\n");
  const double scan_wait_ms = ms(timer.nsecsElapsed());
  const double scan_stall_ms = probe.stop();
  const double stall_ms = std::max({select_stall_ms, scroll_stall_ms, scan_stall_ms});

  // Search keystrokes over all files.
  QLineEdit* box = window->search_bar()->input();
  box->setFocus();
  timer.restart();
  QTest::keyClick(box, Qt::Key_S);
  const double first_key_ms = ms(timer.nsecsElapsed());
  const int first_total = window->search_state() ? window->search_state()->total() : -1;
  double later_ms = 0;
  const QString rest = QStringLiteral("sn");
  for (const QChar c : rest) {
    timer.restart();
    QTest::keyClicks(box, QString(c));
    later_ms = std::max(later_ms, ms(timer.nsecsElapsed()));
  }
  const int later_total = window->search_state() ? window->search_state()->total() : -1;

  std::printf("platform %s; %d files, %d pages in the large one\n", qPrintable(QGuiApplication::platformName()),
              int(files.size()), PAGES);
  std::printf("adding the files (opens each to count pages):  %.1f ms\n", add_ms);
  std::printf("selection to the first page drawn:             %.1f ms (target under 300 ms)\n", first_page_ms);
  std::printf("longest stall while shown, scrolled, scanned:  %.1f ms (target at most 50 ms)\n", stall_ms);
  std::printf("  while selecting %.1f ms, scrolling %.1f ms, waiting for the scan %.1f ms\n", select_stall_ms,
              scroll_stall_ms, scan_stall_ms);
  std::printf("longest stall of the idle event loop:          %.1f ms (the machine's own load)\n", idle_ms);
  std::printf("scan of all files finished %.1f s after the scroll\n", scan_wait_ms / 1000);
  std::printf("first search keystroke (\"s\", %d hits):         %.1f ms\n", first_total, first_key_ms);
  std::printf("slowest later keystroke (\"ssn\", %d hits):      %.1f ms\n", later_total, later_ms);
  std::fflush(stdout);
  window.reset();
  return 0;
}
