// The main window at work, on a temporary home with the real detection helper: a generated
// 500-page text file with PII added beside 20 corpus files, selected, scrolled through from
// top to bottom and scanned by the background detection.
//
// Figures:
//   - the longest stall of the window's thread (an event-loop latency probe, a 5 ms timer)
//     while the large file is shown, scrolled and scanned; the adding itself, which opens
//     every file on the window's thread to count its pages, is timed apart;
//   - the time from selecting the large file to its first page drawn;
// Targets: no stall over 50 ms, the first page in under 300 ms.
//
// Then, each with a window of its own, beside the idle event loop's longest stall measured
// just before (an event-loop latency probe, a 1 ms timer):
//   - the review column with 5,000 detected values (a 500-page file of 2,500 SSNs and 2,500
//     phone numbers, scanned beside a letter): "Personal IDs" unticked, then ticked again;
//   - search keystrokes over 20 copies of a 117-page book: the longest stall while a word
//     is typed and searched, the time until every hit is in, and the memory the search
//     keeps after it ends and after its field is cleared.
// Target: each stall at most 50 ms above the idle loop's.
//
// Run: build/bench/main_window_work_bench [flow...] (offscreen or under a display server);
// the flows are "work", "categories" and "search", all of them by default.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

#include "bench_support.h"
#include "latency_probe.h"
#include "gui/background_detection.h"
#include "gui/category_row.h"
#include "gui/detected_items.h"
#include "gui/main_window.h"
#include "gui/ocr_subprocess.h"
#include "gui/page_container.h"
#include "gui/preview_panel.h"
#include "gui/right_tool_panel.h"
#include "gui/search_bar.h"
#include "support/pii_pages.h"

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

// The large file shown, scrolled and scanned beside 20 corpus files.
void work_flow() {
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

  std::printf("work: %d files, %d pages in the large one\n", int(files.size()), PAGES);
  std::printf("adding the files (opens each to count pages):  %.1f ms\n", add_ms);
  std::printf("selection to the first page drawn:             %.1f ms (target under 300 ms)\n", first_page_ms);
  std::printf("longest stall while shown, scrolled, scanned:  %.1f ms (target at most 50 ms)\n", stall_ms);
  std::printf("  while selecting %.1f ms, scrolling %.1f ms, waiting for the scan %.1f ms\n", select_stall_ms,
              scroll_stall_ms, scan_stall_ms);
  std::printf("longest stall of the idle event loop:          %.1f ms (the machine's own load)\n", idle_ms);
  std::printf("scan of all files finished %.1f s after the scroll\n", scan_wait_ms / 1000);
  std::fflush(stdout);
  window.reset();
}

namespace {

// A shown window of its own, on the real detection helper.
std::unique_ptr<gui::MainWindow> open_window() {
  auto window = std::make_unique<gui::MainWindow>();
  window->resize(1400, 900);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) std::fprintf(stderr, "the window was not exposed\n");
  return window;
}

// Adds `files` and waits until the background scan has finished them all.
void add_and_scan(gui::MainWindow& window, const QStringList& files) {
  bool all_scanned = false;
  const QMetaObject::Connection watch =
      QObject::connect(window.bg_detect(), &gui::BackgroundDetectionCoordinator::progress_changed,
                       [&](int done, int total) { all_scanned = total > 0 && done >= total; });
  window.add_files(files);
  if (!benchsupport::run_until([&] { return all_scanned; }, 1200000)) std::fprintf(stderr, "the scan did not finish\n");
  QObject::disconnect(watch);
}

// The idle event loop's longest stall over `duration_ms`, then the longest stall while
// `act` runs and the window settles for `settle_ms` after it.
struct Stalls {
  std::pair<benchsupport::Stall, double> idle, busy;
};
Stalls measure(int duration_ms, const std::function<void()>& act, int settle_ms) {
  benchsupport::LatencyProbe probe;
  Stalls out;
  probe.start();
  benchsupport::run_until([] { return false; }, duration_ms);
  out.idle = probe.stop();
  probe.start();
  act();
  benchsupport::run_until([] { return false; }, settle_ms);
  out.busy = probe.stop();
  return out;
}

void print_stalls(const char* what, const Stalls& s) {
  std::printf("%s: longest stall %s\n", what, qPrintable(benchsupport::describe(s.busy)));
  std::printf("  idle loop just before:  %s\n", qPrintable(benchsupport::describe(s.idle)));
  std::printf("  above the idle loop's:  %.1f ms (target at most 50 ms)\n", s.busy.first.wall_ms - s.idle.first.wall_ms);
}

// Resident memory of the process after handing freed memory back, in MiB.
double resident_mib() {
  malloc_trim(0);
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  }
  return 0;
}

}  // namespace

// A 500-page file with 2,500 SSNs and 2,500 phone numbers beside a letter, scanned: the
// "Personal IDs" category unticked and ticked again.
void categories_flow() {
  QTemporaryDir dir;
  QElapsedTimer timer;
  timer.start();
  const QStringList files{testsupport::write_id_pages(dir.filePath(QStringLiteral("ids.pdf")), PAGES, 5, 5),
                          testsupport::write_letter(dir.filePath(QStringLiteral("letter.pdf")))};
  auto window = open_window();
  add_and_scan(*window, files);
  gui::DetectedItemsWidget* chips = window->detected_items();
  benchsupport::run_until([&] { return chips->current_matches().size() >= 5000; }, 600000);
  std::printf("categories: %d values after %.1f s of scanning\n", int(chips->current_matches().size()),
              timer.elapsed() / 1000.0);
  gui::GroupCheckBox* personal = nullptr;
  for (const auto& [key, row] : window->right_tool_panel()->category_rows()) {
    if (key == QLatin1String("personal")) personal = row->findChild<gui::GroupCheckBox*>();
  }
  if (personal == nullptr) {
    std::fprintf(stderr, "no Personal IDs row\n");
    return;
  }
  const auto click = [personal] { QTest::mouseClick(personal, Qt::LeftButton, {}, QPoint(8, personal->height() / 2)); };
  const Stalls off = measure(2000, click, 2000);
  const int shown_off = int(chips->current_matches().size());
  const Stalls on = measure(2000, click, 2000);
  const int shown_on = int(chips->current_matches().size());
  print_stalls("\"Personal IDs\" unticked", off);
  std::printf("  %d values shown after it\n", shown_off);
  print_stalls("\"Personal IDs\" ticked again", on);
  std::printf("  %d values shown after it\n", shown_on);
  std::fflush(stdout);
  window.reset();
}

// Search keystrokes over 20 copies of the 117-page corpus book (links to it, each a file of
// its own to the window), after their scan.
void search_flow() {
  QTemporaryDir dir;
  const QString book = benchsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  QStringList files;
  for (int i = 0; i < CORPUS_FILES; ++i) {
    const QString link = dir.filePath(QStringLiteral("book-%1.pdf").arg(i + 1, 2, 10, QLatin1Char('0')));
    QFile::link(book, link);
    files.append(link);
  }
  auto window = open_window();
  add_and_scan(*window, files);
  benchsupport::run_until([] { return false; }, 1000);
  const double before_mib = resident_mib();

  QLineEdit* box = window->search_bar()->input();
  box->setFocus();
  const QString word = QStringLiteral("the");
  QElapsedTimer timer;
  // Typed as a person types, 150 ms between keys, then the search left to finish.
  const auto type = [&] {
    timer.start();
    for (const QChar c : word) {
      QTest::keyClicks(box, QString(c));
      benchsupport::run_until([] { return false; }, 150);
    }
  };
  const auto done = [&] { return window->search_state() && window->search_state()->query() == word && !window->search_running(); };
  double all_hits_ms = 0;
  const Stalls typing = measure(2000, [&] {
    type();
    benchsupport::run_until(done, 600000);
    all_hits_ms = double(timer.elapsed());
  }, 300);
  const int hits = window->search_state() ? window->search_state()->total() : -1;
  const double searched_mib = resident_mib();
  const auto clear = [&] {
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    benchsupport::run_until([&] { return !window->search_running(); }, 60000);
  };
  clear();
  const double cleared_mib = resident_mib();
  // Another word: what one search leaves behind does not add up over searches.
  QTest::keyClicks(box, QStringLiteral("and"));
  benchsupport::run_until([&] { return !window->search_running(); }, 600000);
  clear();
  const double second_mib = resident_mib();

  print_stalls("search keystrokes over 20 files", typing);
  std::printf("  \"%s\" typed: %d hits, all in %.0f ms after the first key\n", qPrintable(word), hits, all_hits_ms);
  std::printf("  resident memory: %.0f MiB before, %.0f MiB after the search, %.0f MiB after clearing it, %.0f MiB "
              "after a second search and clearing it\n",
              before_mib, searched_mib, cleared_mib, second_mib);
  std::fflush(stdout);
  window.reset();
}

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  QApplication app(argc, argv);
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});
  std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
  const QStringList asked = app.arguments().mid(1);
  const auto wanted = [&](const char* flow) { return asked.isEmpty() || asked.contains(QLatin1String(flow)); };
  if (wanted("work")) work_flow();
  if (wanted("categories")) categories_flow();
  if (wanted("search")) search_flow();
  return 0;
}
