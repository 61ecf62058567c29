// The background scan of a generated 500-page file (text pages with PII, every 50th page a
// scan) with the real detection helper, seen from the window's thread:
//   - an event-loop latency probe (a 5 ms timer) gives the longest stall of the thread while
//     the scan runs (enqueue_files, which opens the file to count its pages, measured apart);
//   - a preview request for page 400 made when 100 pages are done gives the time until its
//     result arrives, beside the scan's average time per page;
//   - the whole scan's time.
// Target: no stall over 50 ms; the preview's page answered within a few pages' time.
//
// Run: build/<dir>/bench/background_scan_bench

#include "bench_support.h"
#include "gui/detection/background_detection.h"
#include "gui/detection/detection_provider.h"

#include "../tests/sablepage/text/ocr/ocr_fixtures.h"
#include "support/pdf_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int PAGES = 500;
constexpr int DEFAULT_SCAN_EVERY = 50;
constexpr int PREVIEW_PAGE = 399;  // page 400 as the user counts

// Every SCAN_EVERY-th page is a scan; the environment variable SCAN_EVERY changes it (0: none).
int scan_every() {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue("SCAN_EVERY", &ok);
  return ok ? value : DEFAULT_SCAN_EVERY;
}
const int SCAN_EVERY = scan_every();

QString write_document(const QString& path) {
  const QImage scan = ocrtest::pdftoppm_gray(
      ocrtest::text_pdf(QStringLiteral("Mr. John Smith SSN 123-45-6789"), 72, 650, 20), 150);
  testsupport::PdfBuilder builder;
  for (int p = 0; p < PAGES; ++p) {
    if (SCAN_EVERY > 0 && p % SCAN_EVERY == SCAN_EVERY / 2) {
      builder.add_image(builder.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(),
                        ocrtest::rgb_bytes(scan));
    } else {
      benchsupport::add_statement_page(builder, p);
    }
  }
  return builder.save(path);
}

// The application, timing every event it delivers: the longest one is the longest the
// window's thread was busy with one thing (our code), apart from the processors being busy
// with other programs.
class TimingApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    QElapsedTimer timer;
    timer.start();
    const bool result = QCoreApplication::notify(receiver, event);
    if (measuring) longest_event_ns = std::max(longest_event_ns, timer.nsecsElapsed());
    return result;
  }
  bool measuring = false;
  qint64 longest_event_ns = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TimingApplication app(argc, argv);
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});
  QTemporaryDir dir;
  const QString path = write_document(dir.filePath(QStringLiteral("statement.pdf")));

  gui::DetectionProvider provider;
  const settings::Settings settings;  // every type enabled
  gui::BackgroundDetectionCoordinator coordinator(&provider, [&] { return settings; }, [](const QString&) { return QStringList(); });

  int pages_done = 0;
  qint64 preview_sent_ns = -1, preview_answer_ns = -1;
  QElapsedTimer scan_timer;
  bool done = false;
  QObject::connect(&coordinator, &gui::BackgroundDetectionCoordinator::file_status_changed,
                   [&](const QString&, const QString& status) { done = done || status == QLatin1String("done"); });
  QObject::connect(&provider, &gui::DetectionProvider::detection_ready, [&](const gui::DetectionResultPtr& r) {
    if (r->page_num == PREVIEW_PAGE && preview_sent_ns >= 0 && preview_answer_ns < 0) {
      preview_answer_ns = scan_timer.nsecsElapsed() - preview_sent_ns;
    }
    if (++pages_done == 100 && preview_sent_ns < 0) {
      preview_sent_ns = scan_timer.nsecsElapsed();
      provider.detect_text_async(path, PREVIEW_PAGE, settings, {}, {});
    }
  });

  // The probe: the longest gap between two ticks of a 5 ms timer, less the period.
  constexpr int PERIOD_MS = 5;
  QElapsedTimer probe_clock;
  qint64 last_tick = 0, worst_gap = 0;
  int long_gaps = 0;  // over 50 ms
  QTimer probe;  // started after the baseline below
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = probe_clock.nsecsElapsed();
    worst_gap = std::max(worst_gap, now - last_tick);
    if (now - last_tick > 50'000'000) ++long_gaps;
    last_tick = now;
  });

  // Baseline: the same probe on an idle event loop, for the scheduling delays of a loaded
  // machine that have nothing to do with the scan.
  probe_clock.start();
  probe.start(PERIOD_MS);
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 3'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  probe.stop();
  const qint64 idle_gap = worst_gap;
  worst_gap = 0;
  long_gaps = 0;

  scan_timer.start();
  QElapsedTimer enqueue_timer;
  enqueue_timer.start();
  coordinator.enqueue_files({path});
  const double enqueue_ms = static_cast<double>(enqueue_timer.nsecsElapsed()) / 1e6;
  last_tick = probe_clock.nsecsElapsed();
  probe.start(PERIOD_MS);
  app.measuring = true;
  while (!done && scan_timer.elapsed() < 600'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  probe.stop();
  app.measuring = false;
  const double scan_ms = static_cast<double>(scan_timer.nsecsElapsed()) / 1e6;
  provider.shutdown();

  std::printf("%d pages (%d scanned), %d unique PII texts\n", PAGES, SCAN_EVERY > 0 ? PAGES / SCAN_EVERY : 0,
              coordinator.pii_count_for(path));
  std::printf("enqueue_files (opens the file to count pages): %.1f ms\n", enqueue_ms);
  std::printf("longest stall of the event loop while scanning: %.1f ms (target at most 50 ms); %d over 50 ms\n",
              std::max<double>(0, static_cast<double>(worst_gap) / 1e6 - PERIOD_MS), long_gaps);
  std::printf("longest single event handled on the window's thread while scanning: %.1f ms\n",
              static_cast<double>(app.longest_event_ns) / 1e6);
  std::printf("longest stall of an idle event loop on this machine now: %.1f ms\n",
              std::max<double>(0, static_cast<double>(idle_gap) / 1e6 - PERIOD_MS));
  std::printf("whole scan: %.0f ms (%.2f ms per page)\n", scan_ms, scan_ms / PAGES);
  std::printf("preview request for page %d after 100 pages: answered in %.1f ms\n", PREVIEW_PAGE + 1,
              static_cast<double>(preview_answer_ns) / 1e6);
  return done ? 0 : 1;
}
