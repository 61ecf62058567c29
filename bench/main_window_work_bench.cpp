// The main window at work, on a temporary home with the real detection helper: a generated
// 500-page text file with PII added beside 20 corpus files, selected, scrolled through from
// top to bottom and scanned by the background detection.
//
// Figures:
//   - the longest stall of the window's thread (an event-loop latency probe, a 5 ms timer)
//     while the large file is shown, scrolled and scanned; the adding itself is timed apart;
//   - the time from selecting the large file to its first page drawn.
// Targets: no stall over 50 ms, the first page in under 300 ms.
//
// Then, each with a window of its own and the idle loop's own stall measured just before:
//   - the review column with 5,000 detected values (a 500-page file of 2,500 SSNs and 2,500
//     phone numbers, scanned beside a letter): "Personal IDs" unticked, then ticked again;
//   - search keystrokes over 20 copies of a 117-page book: the longest stall while a word
//     is typed and searched, the time until every hit is in, and the memory the search
//     keeps after it ends and after its field is cleared;
//   - a file of technical drawings (50,000 stroked lines a page) at 400 %: while its pages
//     render, "Also Redact" edits, a category switched off and on, and a switch to another
//     file and back; the longest stall, at most 50 ms above the idle loop's;
//   - Redact All over 6 copies of the 117-page corpus book (the global scope, so a detection
//     pass over every file comes first): Stop during that pass, the time until the batch has
//     ended; then a new batch closed during that pass, the time the close takes (at most 1 s)
//     and until the batch's thread has ended;
//   - the background scan of 500 text pages of which 10 are scans: when the last text page is
//     answered and when the scan ends, beside the time the helper alone takes to recognise
//     the 10 scans (target: at most that plus 2 s);
//   - 60 files (the 500-page file of 5,000 values among letters, scans, the corpus): the
//     500-page file shown while the scan runs, from its first page drawn to its highlights
//     (target at most 1 s), every row final, and "Personal IDs" unticked and ticked again
//     (target at most 50 ms above the idle loop's stall).
//
// With DUMP_VALUES=<file>, the "desk" flow writes the values it found and each file's count
// and error there, to compare two builds' results.
//
// Run: build/bench/main_window_work_bench [flow ...] (offscreen or under a display server);
// the flows are "files" (the first above), "categories", "search", "drawing", "cross_file",
// "background_scan" and "desk"; all without names.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <malloc.h>

#include "bench_support.h"
#include "latency_probe.h"
#include "../tests/sablepage/text/ocr/ocr_fixtures.h"
#include "gui/detection/background_detection.h"
#include "gui/review/category_row.h"
#include "gui/review/detected_items.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/window/main_window.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/right_tool_panel.h"
#include "gui/preview/search_bar.h"
#include "gui/batch/worker.h"
#include "sablepage/workers/pool.h"
#include "support/pii_pages.h"
#include "sablepage/workers/serve.h"
#include "support/corpus.h"
#include "support/drawings.h"
#include "support/pdf_builder.h"
#include "sablepage/text/ocr/ocr_fixtures.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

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

// --- the background scan of text pages beside scanned ones -------------------------------------

constexpr int SCAN_FLOW_PAGES = 500;
constexpr int SCAN_FLOW_SCANS = 10;

// The scanned pages' SSNs: one of its own on each.
QString scan_ssn(int scan) { return QStringLiteral("61%1-4%1-70%1%1").arg(scan); }

// SCAN_FLOW_PAGES statement pages, every 50th of them (from the 25th) a 150-dpi grey scan of a
// line with a name and an SSN of its own instead. The scans' page indices go to `scans`.
QString write_scan_flow_document(const QString& path, QList<int>* scans) {
  testsupport::PdfBuilder builder;
  const int every = SCAN_FLOW_PAGES / SCAN_FLOW_SCANS;
  for (int p = 0; p < SCAN_FLOW_PAGES; ++p) {
    if (p % every == every / 2) {
      const QImage scan = ocrtest::pdftoppm_gray(
          ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN ") + scan_ssn(int(scans->size())), 72, 650, 20), 150);
      builder.add_image(builder.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(),
                        ocrtest::rgb_bytes(scan));
      scans->append(p);
    } else {
      benchsupport::add_statement_page(builder, p);
    }
  }
  return builder.save(path);
}

// The time the detection helper alone takes to recognise `pages` of `path`: one "ocr"
// request each, sent together, until the last reply.
double helper_recognition_ms(const QString& path, const QList<int>& pages) {
  QProcess helper;
  helper.start(QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")});
  if (!helper.waitForStarted(10'000)) return -1;
  QElapsedTimer timer;
  timer.start();
  for (int page : pages) {
    const nlohmann::ordered_json request = {{"id", page}, {"cmd", "ocr"}, {"path", path.toStdString()}, {"page", page}};
    helper.write(QByteArray::fromStdString(request.dump()) + '\n');
  }
  QByteArray out;
  while (out.count('\n') < pages.size() && timer.elapsed() < 600'000) {
    helper.waitForReadyRead(100);
    out += helper.readAllStandardOutput();
  }
  const double elapsed = ms(timer.nsecsElapsed());
  helper.closeWriteChannel();
  if (!helper.waitForFinished(10'000)) helper.kill();
  return elapsed;
}

// The window on a fresh home, a generated file of SCAN_FLOW_PAGES text pages of which
// SCAN_FLOW_SCANS are scans added: the longest stall of the window's thread while the
// background scan runs, beside the idle loop's over the same time, and the scan's time beside
// the time the helper takes to recognise the scanned pages alone. Target: the scan takes at
// most that recognition time plus 2 s.
void background_scan_with_scans_flow() {
  QTemporaryDir home, dir;
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  QList<int> scans;
  const QString path = write_scan_flow_document(dir.filePath(QStringLiteral("statement-with-scans.pdf")), &scans);

  auto window = std::make_unique<gui::MainWindow>();
  window->resize(1400, 900);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) std::fprintf(stderr, "the window was not exposed\n");
  benchsupport::LatencyProbe probe;
  bool scanned = false;
  QObject::connect(window->bg_detect(), &gui::BackgroundDetectionCoordinator::progress_changed,
                   [&](int done, int total) { scanned = total > 0 && done >= total; });
  QElapsedTimer timer;
  timer.start();
  // When the last text page is answered: text pages must not wait for the recognitions.
  QSet<int> text_pages;
  double text_pages_ms = 0;
  QObject::connect(window->preview_panel()->detection_provider(), &gui::DetectionProvider::detection_ready,
                   [&](const gui::DetectionResultPtr& r) {
                     if (scans.contains(r->page_num) || text_pages.contains(r->page_num)) return;
                     text_pages.insert(r->page_num);
                     if (text_pages.size() == SCAN_FLOW_PAGES - scans.size()) text_pages_ms = ms(timer.nsecsElapsed());
                   });
  probe.start();
  window->add_files({path});
  if (!benchsupport::run_until([&] { return scanned; }, 600'000)) std::fprintf(stderr, "the scan did not finish\n");
  const double scan_ms = ms(timer.nsecsElapsed());
  const auto scan_stall = probe.stop();
  const int pii = window->bg_detect()->pii_count_for(path);

  // The idle loop over as long, with the window still shown.
  probe.start();
  QTest::qWait(static_cast<int>(std::min(scan_ms, 10'000.0)));
  const auto idle_stall = probe.stop();
  window.reset();
  qputenv("HOME", old_home);

  const double recognition_ms = helper_recognition_ms(path, scans);
  std::printf("\nbackground scan of %d pages, %d of them scans (%d unique PII texts found)\n", SCAN_FLOW_PAGES,
              int(scans.size()), pii);
  std::printf("  every text page answered after:         %.1f s\n", text_pages_ms / 1000);
  std::printf("  whole scan from adding the file:        %.1f s\n", scan_ms / 1000);
  std::printf("  the helper recognising the scans alone: %.1f s (target: the scan at most this + 2 s)\n",
              recognition_ms / 1000);
  std::printf("  longest stall of the window's thread:   %s\n", qPrintable(benchsupport::describe(scan_stall)));
  std::printf("  longest stall of the idle event loop:   %s\n", qPrintable(benchsupport::describe(idle_stall)));
  std::fflush(stdout);
}



// A generated 500-page file beside 20 corpus files: added, shown, scrolled, scanned, searched.
void files_flow(const QTemporaryDir& dir) {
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

  // Adding shows the rows (the pages are counted off the window's thread); the first file is
  // selected at once.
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

  std::printf("platform %s; %d files, %d pages in the large one\n", qPrintable(QGuiApplication::platformName()),
              int(files.size()), PAGES);
  std::printf("adding the files:                              %.1f ms\n", add_ms);
  std::printf("selection to the first page drawn:             %.1f ms (target under 300 ms)\n", first_page_ms);
  std::printf("longest stall while shown, scrolled, scanned:  %.1f ms (target at most 50 ms)\n", stall_ms);
  std::printf("  while selecting %.1f ms, scrolling %.1f ms, waiting for the scan %.1f ms\n", select_stall_ms,
              scroll_stall_ms, scan_stall_ms);
  std::printf("longest stall of the idle event loop:          %.1f ms (the machine's own load)\n", idle_ms);
  std::printf("scan of all files finished %.1f s after the scroll\n", scan_wait_ms / 1000);
  std::fflush(stdout);
  window.reset();
}

// --- flows with a window of their own ------------------------------------------------------

// A window as the user sees it, shown and exposed.
std::unique_ptr<gui::MainWindow> shown_window() {
  auto window = std::make_unique<gui::MainWindow>();
  window->resize(1400, 900);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) std::fprintf(stderr, "the window was not exposed\n");
  return window;
}

// The idle event loop's longest stall over one second: what the loaded machine alone does.
double idle_stall_ms() {
  benchsupport::LatencyProbe probe;
  probe.start();
  benchsupport::run_until([] { return false; }, 1000);
  return probe.stop().first.wall_ms;
}

void print_stall(const char* what, const std::pair<benchsupport::Stall, double>& stall, double idle_ms) {
  std::printf("%s: longest stall %s\n", what, qPrintable(benchsupport::describe(stall)));
  std::printf("  idle loop alongside %.1f ms; above it %.1f ms (target at most 50 ms)\n", idle_ms,
              stall.first.wall_ms - idle_ms);
}

// A file of technical drawings at 400 %: list edits, a category switch and a file switch
// while its pages render.
void drawing_flow(const QTemporaryDir& dir) {
  constexpr int SHEETS = 6;
  constexpr int LINES = 50'000;
  const QString drawing =
      testsupport::write_drawing_pdf(dir.filePath(QStringLiteral("drawings.pdf")), SHEETS, LINES);
  const QString other = benchsupport::corpus_path(QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
  auto window = shown_window();
  window->add_files({drawing, other});
  gui::PreviewPanel* preview = window->preview_panel();
  benchsupport::run_until([&] { return preview->page_container() && preview->page_container()->cached_page_count() > 0; },
                          60'000);
  const double idle_ms = idle_stall_ms();

  // Each phase starts while the pages of the one before are still rendering.
  benchsupport::LatencyProbe probe;
  probe.start();
  while (preview->zoom() < gui::PreviewPanel::ZOOM_MAX) preview->zoom_in();
  benchsupport::run_until([] { return false; }, 300);
  const auto zooming = probe.stop();
  const double zoom = preview->zoom();

  probe.start();
  window->remove_text_from_lists(QStringLiteral("Sheet"));  // into "Also Redact"
  benchsupport::run_until([] { return false; }, 300);
  QCheckBox* ssn = window->right_tool_panel()->type_check(QStringLiteral("ssn"));
  ssn->click();  // off
  benchsupport::run_until([] { return false; }, 300);
  ssn->click();  // on again
  benchsupport::run_until([] { return false; }, 300);
  window->remove_text_from_lists(QStringLiteral("Drawn"));
  benchsupport::run_until([] { return false; }, 300);
  const auto editing = probe.stop();

  // New renders at 400 % (the pages' size changes twice), then away while they run.
  preview->zoom_out();
  preview->zoom_in();
  benchsupport::run_until([] { return false; }, 300);
  probe.start();
  window->navigate_to_file(other);
  benchsupport::run_until([] { return false; }, 500);
  window->navigate_to_file(drawing);
  benchsupport::run_until([] { return false; }, 1000);
  const auto switching = probe.stop();

  std::printf("\n%d drawing sheets of %d lines, zoomed to %.0f %% while the first pages render\n", SHEETS, LINES,
              zoom * 100);
  print_stall("  zooming in step by step", zooming, idle_ms);
  print_stall("  two list edits and a category switched off and on", editing, idle_ms);
  print_stall("  a switch to another file while pages render, and back", switching, idle_ms);
  std::fflush(stdout);
}

// Clicks Export in the next export dialog, with `folder` as the output folder.
void answer_export_dialog(const QString& folder) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, folder] {
    if (auto* dialog = qobject_cast<gui::ExportPreviewDialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      dialog->dir_edit()->setText(folder);
      dialog->export_button()->click();
    }
  });
  timer->start();
}

// Redact All over `files`, stopped and then closed during the detection pass over all files
// that comes first (once it has reached the second file).
void stop_and_close_during_pass(const QTemporaryDir& dir, const QString& title, const QStringList& files) {
  const QString out = dir.filePath(QStringLiteral("out"));
  QDir().mkpath(out);
  auto window = shown_window();
  window->add_files(files);
  benchsupport::run_until([] { return false; }, 500);
  // No file stays open in the preview, so that each is read anew, as different files would be
  // (copies of one share their parse while any of them is open).
  window->preview_panel()->clear();
  const QString second = QStringLiteral("Scanning %1 for PII (2/%2)").arg(QFileInfo(files.at(1)).fileName()).arg(files.size());
  const auto in_pass = [&] { return window->msg_label()->text().startsWith(second); };

  // Stop: the second click on Redact All.
  const double idle_ms = idle_stall_ms();
  answer_export_dialog(out);
  window->redact_btn()->click();
  if (!benchsupport::run_until(in_pass, 300'000)) std::fprintf(stderr, "the detection pass did not start\n");
  QElapsedTimer clock;
  clock.start();
  window->redact_btn()->click();
  const bool stopped = benchsupport::run_until([&] { return !window->redaction_active(); }, 600'000);
  const double stop_ms = double(clock.nsecsElapsed()) / 1e6;

  // Close: a new batch, closed during the same pass.
  answer_export_dialog(out);
  window->redact_btn()->click();
  if (!benchsupport::run_until(in_pass, 300'000)) std::fprintf(stderr, "the detection pass did not start again\n");
  QPointer<gui::RedactionWorker> worker = window->worker();
  clock.restart();
  window->close();
  const double close_ms = double(clock.nsecsElapsed()) / 1e6;
  benchsupport::run_until([&] { return !worker || !worker->isRunning(); }, 600'000);
  const double ended_ms = double(clock.nsecsElapsed()) / 1e6;

  std::printf("\nRedact All over %s (idle loop's stall %.1f ms)\n", qPrintable(title), idle_ms);
  std::printf("  Stop during the pass over all files: the batch ended %.1f ms after the click%s\n", stop_ms,
              stopped ? "" : " (it had not ended)");
  std::printf("  close during the pass: the close took %.1f ms (target at most 1 s); the batch's thread ended "
              "%.1f ms after the close began\n",
              close_ms, ended_ms);
  std::printf("  outputs left: %d\n",
              int(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size()));
  std::fflush(stdout);
}

// An 8-page scan of statement pages (a raster of each, as a scanner gives it), its lines
// marked with `mark` so that no two scans are alike.
QString write_scan_pdf(const QString& path, const QString& mark) {
  constexpr int PAGES = 8;
  testsupport::PdfBuilder builder;
  for (int p = 0; p < PAGES; ++p) {
    testsupport::PdfBuilder text;
    benchsupport::add_statement_page(text, p, 24);
    text.add_text(0, 72, 60, mark);
    const QImage scan = ocrtest::pdftoppm_gray(text.bytes(), 150);
    builder.add_image(builder.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(),
                      ocrtest::rgb_bytes(scan));
  }
  return builder.save(path);
}

// Redact All over 6 copies of the corpus book, then over 4 scans of 8 pages.
void cross_file_flow(const QTemporaryDir& dir) {
  const QString book = benchsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"));
  QStringList books;
  for (int i = 1; i <= 6; ++i) books.append(testsupport::link_into(dir, book, QStringLiteral("book%1.pdf").arg(i)));
  stop_and_close_during_pass(dir, QStringLiteral("6 copies of the ") + QFileInfo(book).fileName(), books);

  QStringList scans;
  for (int i = 1; i <= 4; ++i) {
    scans.append(write_scan_pdf(dir.filePath(QStringLiteral("scan%1.pdf").arg(i)), QStringLiteral("Scan %1").arg(i)));
  }
  stop_and_close_during_pass(dir, QStringLiteral("4 scans of 8 pages"), scans);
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


// "Personal IDs" unticked and ticked again in `window`: the stalls of each beside the idle
// loop's, and the values shown after each; lines indented by `indent`.
void switch_personal_ids(gui::MainWindow& window, const char* indent) {
  gui::DetectedItemsWidget* chips = window.detected_items();
  gui::GroupCheckBox* personal = nullptr;
  for (const auto& [key, row] : window.right_tool_panel()->category_rows()) {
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
  print_stalls(qPrintable(QString::fromLatin1(indent) + QStringLiteral("\"Personal IDs\" unticked")), off);
  std::printf("%s  %d values shown after it\n", indent, shown_off);
  print_stalls(qPrintable(QString::fromLatin1(indent) + QStringLiteral("\"Personal IDs\" ticked again")), on);
  std::printf("%s  %d values shown after it\n", indent, shown_on);
  std::fflush(stdout);
}

// A 500-page file with 2,500 SSNs and 2,500 phone numbers beside a letter, scanned: the
// "Personal IDs" category unticked and ticked again.
void categories_flow() {
  QTemporaryDir dir;
  QElapsedTimer timer;
  timer.start();
  const QStringList files{testsupport::write_id_pages(dir.filePath(QStringLiteral("ids.pdf")), PAGES, 5, 5),
                          testsupport::write_letter(dir.filePath(QStringLiteral("letter.pdf")))};
  auto window = shown_window();
  add_and_scan(*window, files);
  gui::DetectedItemsWidget* chips = window->detected_items();
  benchsupport::run_until([&] { return chips->current_matches().size() >= 5000; }, 600000);
  std::printf("categories: %d values after %.1f s of scanning\n", int(chips->current_matches().size()),
              timer.elapsed() / 1000.0);
  switch_personal_ids(*window, "");
  window.reset();
}

// --- a desk's worth of files ----------------------------------------------------------------

constexpr int DESK_FILES = 60;

// 60 files as a desk holds them: a 500-page file of 2,500 SSNs and 2,500 phone numbers, a
// letter, a 60-page statement with 12 scanned pages, 7 one-page scans, the corpus, and
// generated letters and statements to make up the count. The 500-page file comes last.
QStringList desk_files(const QTemporaryDir& dir, QString* large) {
  QStringList files{testsupport::write_letter(dir.filePath(QStringLiteral("letter.pdf")))};
  const auto scan_of = [](int n) {
    testsupport::PdfBuilder text;
    benchsupport::add_statement_page(text, 700 + n, 30);
    return ocrtest::pdftoppm_gray(text.bytes(), 150);
  };
  testsupport::PdfBuilder with_scans;
  for (int p = 0, n = 0; p < 60; ++p) {
    if (p % 5 == 2) {
      const QImage scan = scan_of(n++);
      with_scans.add_image(with_scans.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(),
                           ocrtest::rgb_bytes(scan));
    } else {
      benchsupport::add_statement_page(with_scans, p);
    }
  }
  files << with_scans.save(dir.filePath(QStringLiteral("statement-with-scans.pdf")));
  for (int i = 0; i < 7; ++i) {
    testsupport::PdfBuilder one;
    const QImage scan = scan_of(100 + i);
    one.add_image(one.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
    files << one.save(dir.filePath(QStringLiteral("scan-%1.pdf").arg(i)));
  }
  files << corpus_files(DESK_FILES - 1 - int(files.size()));
  for (int i = 0; files.size() < DESK_FILES - 1; ++i) {
    files << benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("statement-%1.pdf").arg(i)), 3 + i % 5);
  }
  *large = testsupport::write_id_pages(dir.filePath(QStringLiteral("ids.pdf")), PAGES, 5, 5);
  files << *large;
  return files;
}

// The window with 60 files: the 500-page file shown right after the adding, while the
// background scan runs (the time from its first page drawn to its highlights), every row final
// (the scan's time), then "Personal IDs" unticked and ticked again.
void desk_flow(const QTemporaryDir& dir) {
  QString large;
  const QStringList files = desk_files(dir, &large);
  auto window = shown_window();
  gui::DetectionProvider* provider = window->preview_panel()->detection_provider();
  bool all_scanned = false;
  QObject::connect(window->bg_detect(), &gui::BackgroundDetectionCoordinator::progress_changed,
                   [&](int done, int total) { all_scanned = total > 0 && done >= total; });
  QElapsedTimer timer;
  timer.start();
  double highlights_ms = -1;
  bool shown = false;
  QObject::connect(provider, &gui::DetectionProvider::detection_ready, [&](const gui::DetectionResultPtr& r) {
    if (shown && highlights_ms < 0 && r->pdf_path == large && r->page_num == 0) highlights_ms = ms(timer.nsecsElapsed());
  });
  window->add_files(files);
  const double add_ms = ms(timer.nsecsElapsed());
  benchsupport::run_until([] { return false; }, 1000);  // the scan under way
  timer.restart();
  shown = true;
  window->navigate_to_file(large);
  gui::PageContainer* pages = window->preview_panel()->page_container();
  benchsupport::run_until([&] { return pages->cached_page_count() > 0; }, 60'000);
  const double page_ms = ms(timer.nsecsElapsed());
  benchsupport::run_until([&] { return highlights_ms >= 0; }, 120'000);
  if (!benchsupport::run_until([&] { return all_scanned; }, 1'200'000)) std::fprintf(stderr, "the scan did not finish\n");
  const double scan_s = double(timer.elapsed()) / 1000.0 + add_ms / 1000.0 + 1.0;
  gui::DetectedItemsWidget* chips = window->detected_items();
  const int values = int(chips->current_matches().size());
  if (const QByteArray dump = qgetenv("DUMP_VALUES"); !dump.isEmpty()) {
    QFile out(QString::fromLocal8Bit(dump));
    if (out.open(QIODevice::WriteOnly)) {
      for (const auto& m : chips->current_matches()) out.write((m.key + QLatin1Char('\t') + m.text + QLatin1Char('\n')).toUtf8());
      for (const QString& f : files) {
        out.write((QStringLiteral("FILE\t") + QFileInfo(f).fileName() + QLatin1Char('\t') +
                   QString::number(window->bg_detect()->pii_count_for(f)) + QLatin1Char('\t') +
                   window->bg_detect()->error_for(f) + QLatin1Char('\n')).toUtf8());
      }
    }
  }

  std::printf("\n%d files (the 500-page one of 5,000 values shown 1 s into the scan; load average %s)\n",
              int(files.size()), qPrintable(benchsupport::load_average()));
  std::printf("  its first page drawn after:      %.0f ms\n", page_ms);
  std::printf("  its highlights after:            %.0f ms (%.0f ms after the page; target at most 1 s)\n", highlights_ms,
              highlights_ms - page_ms);
  std::printf("  every row final after adding:    %.1f s; %d values found\n", scan_s, values);

  switch_personal_ids(*window, "  ");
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
  auto window = shown_window();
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

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  QApplication app(argc, argv);
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});
  // The program's own worker processes, as its entry sets them: the batch's engine uses them.
  sablepage::workers::set_default_worker_program(sablepage::workers::WorkerProgram{
      QStringLiteral(SORVANIX_PROGRAM), {QString::fromLatin1(sablepage::workers::WORKER_SWITCH)}});
  QTemporaryDir dir;
  QStringList flows;
  for (int i = 1; i < argc; ++i) flows.append(QString::fromLocal8Bit(argv[i]));
  const auto wanted = [&](const char* flow) { return flows.isEmpty() || flows.contains(QLatin1String(flow)); };
  if (wanted("files")) files_flow(dir);
  if (wanted("categories")) categories_flow();
  if (wanted("search")) search_flow();
  if (wanted("drawing")) drawing_flow(dir);
  if (wanted("cross_file")) cross_file_flow(dir);
  if (wanted("background_scan")) background_scan_with_scans_flow();
  if (wanted("desk")) desk_flow(dir);
  return 0;
}
