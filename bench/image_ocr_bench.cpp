// What reading the images placed on text pages costs, where the OCR program's start is most
// of the cost of each small image:
//
//   figures:   a born-digital page with 88 small figure images (47 x 92 pixels, a label
//              each), its placed-image OCR as the program reads it (the small images
//              together), beside the OCR program once per image
//   book:      the text pass of the 117-page corpus book (the prefetch with its worker
//              processes, cold: text, glyphs and the OCR of its ten figure images), beside
//              pdftotext on the whole file, in turns
//
// The summary gives the ratios (the book's: medians of the interleaved runs) and the load
// of the machine.
// Run: build/<dir>/bench/image_ocr_bench [--benchmark_filter=book]

#include "bench_support.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/page.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/ocr/image_ocr.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/workers/pool.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <numeric>

namespace {

constexpr int FIGURES = 88;
// As the program's run prefetches: its worker count on a machine of many processors.
constexpr int WORKERS = 8;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// The small figures: labels of a letter and a number, 47 x 92 pixels each, cut from a page
// of them drawn by pdftoppm at 150 dpi (as a plot's panels carry them).
const std::vector<QImage>& figures() {
  static const std::vector<QImage> images = [] {
    constexpr int COLUMNS = 11, ROWS = 8, W = 47, H = 92;
    constexpr double PT = 72.0 / 150.0;  // points per pixel
    testsupport::PdfBuilder builder;
    testsupport::PageOptions options;
    options.width = COLUMNS * W * PT;
    options.height = ROWS * H * PT;
    const int page = builder.add_page(options);
    for (int i = 0; i < FIGURES; ++i) {
      const double x = (i % COLUMNS) * W * PT + 4, top = options.height - (i / COLUMNS) * H * PT;
      builder.add_text(page, x, top - 18, QString(QChar(u'A' + i % 26)), 14);
      builder.add_text(page, x, top - 36, QString::number(i % 10), 14);
    }
    const QString pdf = builder.save(folder().filePath(QStringLiteral("labels.pdf")));
    const QStringList pages = benchsupport::render_gray_pages(pdf, 150, folder().filePath(QStringLiteral("labels")));
    std::vector<QImage> out;
    if (pages.isEmpty()) return out;
    const QImage sheet(pages.front());
    for (int i = 0; i < FIGURES; ++i) out.push_back(sheet.copy((i % COLUMNS) * W, (i / COLUMNS) * H, W, H));
    return out;
  }();
  return images;
}

using testsupport::rgb_bytes;

const QString& figures_pdf() {
  static const QString path = [] {
    testsupport::PdfBuilder builder;
    const int page = builder.add_page();
    builder.add_text(page, 72, 760, QStringLiteral("Figure 2: the samples of the survey, one panel each"));
    for (int i = 0; i < int(figures().size()); ++i) {
      const QImage image = figures()[std::size_t(i)].convertToFormat(QImage::Format_RGB888);
      builder.add_image(page, QRectF(40 + 48 * (i % 11), 80 + 80 * (i / 11), 23.5, 46), image.width(), image.height(),
                        rgb_bytes(image));
    }
    return builder.save(folder().filePath(QStringLiteral("figures.pdf")));
  }();
  return path;
}

void BM_FiguresTogether(benchmark::State& state) {
  sablepage::Document doc = sablepage::Document::open(figures_pdf());
  qsizetype read = 0;
  for (auto _ : state) {
    sablepage::clear_image_ocr_cache();
    read = sablepage::ocr_placed_images(doc[0]).size();
  }
  state.counters["images_with_words"] = double(read);
}
BENCHMARK(BM_FiguresTogether)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FiguresEachAlone(benchmark::State& state) {
  for (auto _ : state) {
    for (const QImage& image : figures()) benchmark::DoNotOptimize(sablepage::read_image_words(image, "eng", 300));
  }
}
BENCHMARK(BM_FiguresEachAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

QString book_path() { return benchsupport::corpus_path("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"); }

// The book's text pass and pdftotext, in turns within each iteration (which goes first
// alternates), so that a change of the machine's load falls on both: milliseconds each.
std::vector<double>& book_pass_ms() {
  static std::vector<double> ms;
  return ms;
}
std::vector<double>& book_pdftotext_ms() {
  static std::vector<double> ms;
  return ms;
}

double elapsed_ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// The run's text pass: a fresh cache over the book, and the prefetch with cold workers, so
// that every image is read again (the workers' caches go with them); pdftotext on the whole
// file beside it. The iteration's time is the text pass's.
void BM_BookTextPass(benchmark::State& state) {
  const QByteArray bytes = benchsupport::read_file(book_path());
  if (bytes.isEmpty()) {
    state.SkipWithError("book not found");
    return;
  }
  QList<int> pages(qsizetype(sablepage::open_pdf_memory(bytes)->qpdf().getAllPages().size()));
  std::iota(pages.begin(), pages.end(), 0);
  int done = 0;
  const auto text_pass = [&] {
    sablepage::workers::end_idle_workers();
    auto session = std::make_unique<sablepage::MinerSession>(bytes);
    QElapsedTimer timer;
    timer.start();
    done = sablepage::prefetch_into_session(*session, pages, WORKERS);
    const double ms = elapsed_ms(timer);
    int with_images = 0;
    for (int n : pages) with_images += session->get_image_ocr(n, QStringLiteral("eng")).has_value() ? 1 : 0;
    if (done != pages.size() || with_images != pages.size()) state.SkipWithError("the prefetch missed pages");
    return ms;
  };
  const auto pdftotext = [&] {
    QElapsedTimer timer;
    timer.start();
    if (!benchsupport::run_reference_tool(QStringLiteral("pdftotext"), {book_path(), QStringLiteral("-")})) {
      state.SkipWithError("pdftotext failed");
    }
    return elapsed_ms(timer);
  };
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0, reference = 0;
    if (ours_first) {
      ours = text_pass();
      reference = pdftotext();
    } else {
      reference = pdftotext();
      ours = text_pass();
    }
    ours_first = !ours_first;
    book_pass_ms().push_back(ours);
    book_pdftotext_ms().push_back(reference);
    state.SetIterationTime(ours / 1000.0);
  }
  state.counters["pages"] = double(done);
}
BENCHMARK(BM_BookTextPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double together = mean_ms("BM_FiguresTogether");
    const double alone = mean_ms("BM_FiguresEachAlone");
    std::printf("\nload average %s\n", benchsupport::load_average().toUtf8().constData());
    if (together > 0 && alone > 0) {
      std::printf("%d figures: together %.0f ms, each alone %.0f ms (%.1fx)\n", FIGURES, together, alone, alone / together);
    }
    const double book = benchsupport::median(book_pass_ms());
    const double pdftotext = benchsupport::median(book_pdftotext_ms());
    if (book > 0 && pdftotext > 0) {
      std::printf("book: text pass with its images %.0f ms, pdftotext %.0f ms (medians of %zu interleaved runs): "
                  "pdftotext / text pass %.2fx (need >= 2)\n",
                  book, pdftotext, book_pass_ms().size(), pdftotext / book);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
