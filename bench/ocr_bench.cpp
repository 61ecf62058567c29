// Redacting scanned documents, the engine's whole run (open, prefetch, page OCR in the
// program's worker processes, detection, redaction, burning and re-encoding the page
// images, save), beside the OCR program alone on the same page images: one tesseract
// process per image, OMP_THREAD_LIMIT=1, as many at once as there are processors.
//
//   scan32, scan64: 32 and 64 image-only pages, text pages rendered at 300 dpi in grey
//   mixed100:       100 pages: 40 text pages, 40 such scans, 20 text pages with a photo
//                   each; the reference reads the 40 scans and the 20 photos
//
// Each iteration runs the two one after the other, in turns (engine first, then the OCR
// program first), so that a change in the machine's load falls on both alike. The summary
// gives the mean wall and processor times of each side and their ratios (engine / OCR
// program alone), the wall ratios pair by pair (steadier on a shared machine), and where
// the engine's last run spent its wall time: waiting for page OCR, redacting pages, and
// after the last page's OCR ended until the output was written.
// Run by hand (it is no test): build/<dir>/bench/ocr_bench [--benchmark_filter=scan32];
// ENGINE_TRACE=<prefix> keeps each engine run's events as <prefix><file name>.json.

#include "bench_support.h"
#include "redactor/engine.h"
#include "engine_phases.h"
#include "redactor/tracing.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/render.h"
#include "support/pdf_builder.h"
#include "textutil/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int DPI = 300;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor seconds spent by this process and its ended children (and theirs): the
// engine's own threads, its worker processes and every OCR program run.
double cpu_seconds() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

int processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(n);
}

// A page of body text with a name, an SSN and a phone number; its index.
int add_text_page(testsupport::PdfBuilder& builder, int n, int lines = 30) {
  const int page = builder.add_page();
  for (int l = 0; l < lines; ++l) {
    QString text = QStringLiteral("Page %1 line %2: the statement lists the balance, the fees and the terms.").arg(n).arg(l);
    if (l == 4) text = QStringLiteral("Applicant Jane Doe, SSN %1-45-%2").arg(100 + n).arg(1000 + n);
    if (l == 11) text = QStringLiteral("Phone (555) 201-%1 during office hours").arg(1000 + n);
    builder.add_text(page, 72, 730 - 21 * l, text, 12, QStringLiteral("Helvetica"));
  }
  return page;
}

using testsupport::rgb_bytes;

// A made-up photograph: soft colours, no text.
QImage photo(int n) {
  QImage image(900, 600, QImage::Format_RGB888);
  QPainter painter(&image);
  QRadialGradient sky(QPointF(300 + 20 * (n % 7), 200), 700);
  sky.setColorAt(0, QColor(250, 220, 160));
  sky.setColorAt(1, QColor(60, 90, 160 + n % 60));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 12; ++i) {
    painter.setBrush(QColor(40 + 15 * i, 120 + (n * 7 + i * 11) % 100, 60));
    painter.drawEllipse(QPointF(70 * i + 30, 420 + (i * 37 + n) % 120), 90, 60);
  }
  painter.end();
  return image;
}

struct Workload {
  QString pdf;
  QStringList images;  // what the reference recognises
  int scans = 0;       // pages whose SSN only OCR can find
};

// `scans` scanned pages, each the grey render of a text page; with `mixed`, 40 text pages
// and 20 text pages with a photo as well, interleaved.
Workload make_workload(const QString& name, int scans, bool mixed) {
  Workload w;
  testsupport::PdfBuilder text;
  for (int i = 0; i < scans; ++i) add_text_page(text, i);
  const QString text_pdf = text.save(folder().filePath(name + QStringLiteral("-text.pdf")));
  const QStringList pages = benchsupport::render_gray_pages(text_pdf, DPI, folder().filePath(name + QStringLiteral("-page")));
  if (pages.size() != scans) return {};

  testsupport::PdfBuilder builder;
  int photos = 0;
  for (int i = 0; i < scans; ++i) {
    if (mixed) {
      add_text_page(builder, 1000 + i);
      if (i % 2 == 0) {
        const int with_photo = add_text_page(builder, 2000 + i, 14);
        const QImage picture = photo(i);
        builder.add_image(with_photo, QRectF(72, 80, 360, 240), picture.width(), picture.height(),
                          rgb_bytes(picture));
        const QString path = folder().filePath(QStringLiteral("%1-photo-%2.png").arg(name).arg(photos++));
        picture.save(path);
        w.images.append(path);
      }
    }
    const QImage scan(pages[i]);
    const int page = builder.add_page();
    builder.add_gray_image(page, QRectF(0, 0, 612, 792), scan.width(), scan.height(), benchsupport::gray_bytes(scan));
    w.images.append(pages[i]);
  }
  w.pdf = builder.save(folder().filePath(name + QStringLiteral(".pdf")));
  w.scans = scans;
  return w;
}

const Workload& scan32() {
  static const Workload w = make_workload(QStringLiteral("scan32"), 32, false);
  return w;
}

const Workload& scan64() {
  static const Workload w = make_workload(QStringLiteral("scan64"), 64, false);
  return w;
}

const Workload& mixed100() {
  static const Workload w = make_workload(QStringLiteral("mixed100"), 40, true);
  return w;
}

struct Times {
  double wall_ms = 0;
  double cpu_s = 0;
};

// One whole run of the engine over `w`, from opening the scan to the written output; false
// when it missed an SSN of a scan.
bool run_engine(const Workload& w, Times& times) {
  static redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const QString output = w.pdf.chopped(4) + QStringLiteral("_redacted.pdf");
  redactor::tracer().reset();
  redactor::tracer().enable();
  const double cpu_before = cpu_seconds();
  QElapsedTimer timer;
  timer.start();
  const redactor::AuditResult result = engine.process_pdf(w.pdf, redactor::ProcessOptions{.output_path = output});
  times.wall_ms += timer.nsecsElapsed() / 1e6;
  times.cpu_s += cpu_seconds() - cpu_before;
  redactor::tracer().disable();
  if (const QString prefix = qEnvironmentVariable("ENGINE_TRACE"); !prefix.isEmpty()) {
    redactor::tracer().save(prefix + QFileInfo(w.pdf).completeBaseName() + QStringLiteral(".json"));
  }
  const int* ssns = result.by_type.find(QStringLiteral("SSN"));
  return ssns != nullptr && *ssns >= w.scans;
}

// The OCR program on every image of `w`, one process per image, `processors()` at once;
// false when one of them failed.
bool run_reference(const Workload& w, Times& times) {
  const double cpu_before = cpu_seconds();
  QElapsedTimer timer;
  timer.start();
  const bool ok = benchsupport::run_ocr_program_per_core(w.images, DPI);
  times.wall_ms += timer.nsecsElapsed() / 1e6;
  times.cpu_s += cpu_seconds() - cpu_before;
  return ok;
}

// The summary lines, printed after the table.
std::vector<std::string>& summary() {
  static std::vector<std::string> lines;
  return lines;
}

// The engine and the OCR program in turns on `w`; the iteration's time is the engine's.
void run_pair(benchmark::State& state, const Workload& w, const char* what) {
  if (w.pdf.isEmpty()) {
    state.SkipWithError("the workload could not be made (pdftoppm?)");
    return;
  }
  Times engine, reference;
  std::vector<double> pair_ratios;  // engine / OCR program, wall time, pair by pair
  int turn = 0;
  for (auto _ : state) {
    const double engine_before = engine.wall_ms;
    const double reference_before = reference.wall_ms;
    bool ok = true;
    if (turn++ % 2 == 0) {
      ok = run_engine(w, engine) && run_reference(w, reference);
    } else {
      ok = run_reference(w, reference) && run_engine(w, engine);
    }
    if (!ok) {
      state.SkipWithError("the engine missed SSNs in the scans, or tesseract failed");
      return;
    }
    state.SetIterationTime((engine.wall_ms - engine_before) / 1000.0);
    pair_ratios.push_back((engine.wall_ms - engine_before) / (reference.wall_ms - reference_before));
  }
  std::sort(pair_ratios.begin(), pair_ratios.end());
  const double runs = turn;
  state.counters["tesseract_ms"] = reference.wall_ms / runs;
  state.counters["engine_cpu_s"] = engine.cpu_s / runs;
  state.counters["tesseract_cpu_s"] = reference.cpu_s / runs;
  char line[2048];
  std::snprintf(line, sizeof line,
                "%s, %d pair(s): engine run %.0f ms wall, %.1f s CPU; tesseract alone %.0f ms wall, %.1f s CPU; "
                "ratio %.2fx wall (target at most 1.05x), %.2fx CPU\n"
                "  wall ratio pair by pair: lowest %.2fx, median %.2fx, highest %.2fx\n  engine's last run:%s",
                what, turn, engine.wall_ms / runs, engine.cpu_s / runs, reference.wall_ms / runs,
                reference.cpu_s / runs, engine.wall_ms / reference.wall_ms, engine.cpu_s / reference.cpu_s,
                pair_ratios.front(), pair_ratios[pair_ratios.size() / 2], pair_ratios.back(), benchsupport::phases_line().c_str());
  summary().push_back(line);
}

// One scanned page rendered for OCR, as a worker does before it runs the OCR program.
void BM_Scan64RenderPage(benchmark::State& state) {
  if (scan64().pdf.isEmpty()) {
    state.SkipWithError("the workload could not be made (pdftoppm?)");
    return;
  }
  const sablepage::Document doc = sablepage::Document::open(scan64().pdf);
  int n = 0;
  for (auto _ : state) {
    const QImage image = sablepage::render_page_to_image(doc[n++ % doc.size()], DPI);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Scan64RenderPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_Scan32(benchmark::State& state) { run_pair(state, scan32(), "32-page scan"); }
void BM_Scan64(benchmark::State& state) { run_pair(state, scan64(), "64-page scan"); }
void BM_Mixed100(benchmark::State& state) { run_pair(state, mixed100(), "100-page mixed file"); }
BENCHMARK(BM_Scan32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_Scan64)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Mixed100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%d processors\n", processors());
    for (const std::string& line : summary()) std::printf("%s\n", line.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  textutil::install_logging();
  SummaryReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
