// The background scan of a desk's worth of files with scans in it, with the real detection
// helper, beside its reference: the OCR program alone on the same scanned page images (one
// process per image, as many at once as there are processors) plus the background scan of
// the files that hold no scan.
//
//   60 files: a 60-page statement with 12 scanned pages (every fifth), 7 one-page scans and
//   52 two-page statements. A scan is a dense statement page rendered at 300 dpi in grey.
//
// Each round runs the scan and the reference one after the other, in turns (scan first, then
// the reference first), each with a helper of its own, and prints the load average before
// each run. The summary gives the mean of each side, their ratio and the ratios round by
// round. Target: the scan within 1.2x of its reference.
//
// Run: build/<dir>/bench/background_ocr_bench [rounds, default 3]

#include "bench_support.h"
#include "gui/detection/background_detection.h"
#include "gui/detection/detection_provider.h"
#include "redactor/config.h"

#include "support/pdf_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int DPI = 300;
constexpr int SCANS_IN_LONG_FILE = 12;
constexpr int ONE_PAGE_SCANS = 7;
constexpr int TEXT_FILES = 52;

struct Workload {
  QStringList all;         // every file, in the order added
  QStringList text_only;   // the files without a scan
  QStringList images;      // the scanned pages' images
  int scanned_ssns = 0;    // distinct SSNs that only OCR can find
};

Workload make_workload(const QTemporaryDir& dir) {
  Workload w;
  const int scans = SCANS_IN_LONG_FILE + ONE_PAGE_SCANS;
  // The scans: statement pages (numbered apart from the text files') rendered in grey.
  testsupport::PdfBuilder source;
  for (int i = 0; i < scans; ++i) benchsupport::add_statement_page(source, 900 + i);
  const QString source_pdf = source.save(dir.filePath(QStringLiteral("scan-source.pdf")));
  w.images = benchsupport::render_gray_pages(source_pdf, DPI, dir.filePath(QStringLiteral("scan")));
  if (w.images.size() != scans) return {};
  const auto add_scan = [&](testsupport::PdfBuilder& builder, int i) {
    const QImage scan(w.images[i]);
    builder.add_gray_image(builder.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(),
                           benchsupport::gray_bytes(scan));
  };
  testsupport::PdfBuilder long_file;
  for (int p = 0, scan = 0; p < 60; ++p) {
    if (p % 5 == 2) {
      add_scan(long_file, scan++);
    } else {
      benchsupport::add_statement_page(long_file, p);
    }
  }
  w.all << long_file.save(dir.filePath(QStringLiteral("statement-with-scans.pdf")));
  for (int i = 0; i < ONE_PAGE_SCANS; ++i) {
    testsupport::PdfBuilder one;
    add_scan(one, SCANS_IN_LONG_FILE + i);
    w.all << one.save(dir.filePath(QStringLiteral("scan-%1.pdf").arg(i)));
  }
  for (int i = 0; i < TEXT_FILES; ++i) {
    const QString path = benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("letter-%1.pdf").arg(i)), 2);
    w.all << path;
    w.text_only << path;
  }
  w.scanned_ssns = scans;
  return w;
}

struct ScanResult {
  double ms = 0;
  int files_done = 0;
  int pii_texts = 0;  // distinct PII texts summed over the files
};

// A background scan of `files` with a helper of its own, until every file is finished.
ScanResult background_scan(const QStringList& files) {
  const settings::Settings settings;  // every type enabled
  gui::DetectionProvider provider;
  gui::BackgroundDetectionCoordinator coordinator(&provider, [&] { return settings; }, [](const QString&) { return QStringList(); });
  QElapsedTimer timer;
  timer.start();
  coordinator.enqueue_files(files);
  while (!coordinator.is_idle() && timer.elapsed() < 1'200'000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  ScanResult result;
  result.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  for (const QString& file : files) result.pii_texts += coordinator.pii_count_for(file);
  result.files_done = coordinator.is_idle() ? static_cast<int>(files.size()) : 0;
  provider.shutdown();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});
  const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
  QTemporaryDir dir;
  // With KEEP_FILES set the files stay, for a look at them with other tools.
  if (qEnvironmentVariableIsSet("KEEP_FILES")) {
    dir.setAutoRemove(false);
    std::printf("files in %s\n", qPrintable(dir.path()));
  }
  const Workload w = make_workload(dir);
  if (w.all.isEmpty()) {
    std::fprintf(stderr, "the workload could not be made (pdftoppm?)\n");
    return 1;
  }
  std::printf("%lld files, %lld scanned pages, %d processors\n", static_cast<long long>(w.all.size()),
              static_cast<long long>(w.images.size()), QThread::idealThreadCount());

  std::vector<double> scan_ms, reference_ms, ratios;
  int pii_texts = -1;
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    double scan = 0, reference = 0;
    const auto run_scan = [&] {
      std::printf("round %d: load average %s: background scan ... ", round + 1,
                  qPrintable(benchsupport::load_average()));
      std::fflush(stdout);
      const ScanResult r = background_scan(w.all);
      scan = r.ms;
      std::printf("%.0f ms, %d distinct PII texts\n", r.ms, r.pii_texts);
      if (pii_texts >= 0 && pii_texts != r.pii_texts) ok = false;
      pii_texts = r.pii_texts;
      ok = ok && r.files_done == w.all.size();
    };
    const auto run_reference = [&] {
      std::printf("round %d: load average %s: reference ... ", round + 1, qPrintable(benchsupport::load_average()));
      std::fflush(stdout);
      QElapsedTimer timer;
      timer.start();
      ok = benchsupport::run_ocr_program_per_core(w.images, DPI) && ok;
      const double ocr_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      const ScanResult text = background_scan(w.text_only);
      reference = ocr_ms + text.ms;
      std::printf("%.0f ms (OCR program %.0f ms + scan of the files without scans %.0f ms)\n", reference, ocr_ms,
                  text.ms);
    };
    if (round % 2 == 0) {
      run_scan();
      run_reference();
    } else {
      run_reference();
      run_scan();
    }
    scan_ms.push_back(scan);
    reference_ms.push_back(reference);
    ratios.push_back(scan / reference);
  }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  };
  std::printf("background scan of %lld files: mean %.0f ms\n", static_cast<long long>(w.all.size()), mean(scan_ms));
  std::printf("reference (OCR program alone, one process per core, + scan of the files without scans): mean %.0f ms\n",
              mean(reference_ms));
  std::printf("ratio of the means: %.2fx (target at most 1.2x); round by round:", mean(scan_ms) / mean(reference_ms));
  for (double r : ratios) std::printf(" %.2fx", r);
  std::printf("\nload average at the end: %s\n", qPrintable(benchsupport::load_average()));
  if (!ok) std::printf("FAILED: a file did not finish, a run of the OCR program failed, or the PII counts differed\n");
  return ok ? 0 : 1;
}
