// The glyph capture pass over every page of a 117-page book, side by side with the
// reference engine's interpretation of the same pages (pdfminer.six without layout
// analysis, timed by a helper script, Python start-up excluded) and with pdftotext on
// the whole file (process wall time). After the runs a summary gives the ratios:
// the capture pass must be at least 30 times faster than the reference engine and no
// slower than pdftotext.
//
// Run: build/<dir>/bench/capture_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "sablepage/text/miner/page_setup.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString book_path() { return benchsupport::corpus_path("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"); }

QByteArray book_bytes() {
  static const QByteArray bytes = benchsupport::read_file(book_path());
  return bytes;
}

// One pass: parse the bytes, then capture every page with one shared resource manager and
// a fresh device and interpreter per page, as the cache of parsed pages does.
void BM_CapturePass(benchmark::State& state) {
  const QByteArray bytes = book_bytes();
  if (bytes.isEmpty()) {
    state.SkipWithError("book not found");
    return;
  }
  std::size_t glyphs = 0;
  for (auto _ : state) {
    glyphs = 0;
    sablepage::PdfPtr pdf = sablepage::open_pdf_memory(bytes);
    sablepage::miner::ResourceManager rsrcmgr;
    for (const QPDFObjectHandle& page : pdf->qpdf().getAllPages()) {
      sablepage::GlyphCaptureDevice device;
      sablepage::StreamTrackingInterpreter interpreter(rsrcmgr, device);
      interpreter.process_page(sablepage::miner::PageSetup::read(page));
      glyphs += static_cast<std::size_t>(device.captured().size());
    }
    benchmark::DoNotOptimize(glyphs);
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_CapturePass)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page through the one-shot entry point, which parses the whole file each time.
void BM_CapturePageGlyphs(benchmark::State& state) {
  const QByteArray bytes = book_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(sablepage::capture_page_glyphs(bytes, 50));
}
BENCHMARK(BM_CapturePageGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceEngine(benchmark::State& state) {
  benchsupport::run_reference_script(state, PDFMINER_INTERPRET_SCRIPT, book_path(), "glyphs");
}
BENCHMARK(BM_ReferenceEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Pdftotext(benchmark::State& state) { benchsupport::run_pdftotext(state, book_path()); }
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then the ratios of the mean times.
class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = mean_ms("BM_CapturePass") * 1e-3;
    const double reference = mean_ms("BM_ReferenceEngine") * 1e-3;
    const double poppler = mean_ms("BM_Pdftotext") * 1e-3;
    std::printf("\ncapture pass %.3f s, reference engine %.3f s, pdftotext %.3f s\n", ours, reference, poppler);
    if (ours > 0 && reference > 0) std::printf("reference engine / capture pass: %.1fx (need >= 30)\n", reference / ours);
    if (ours > 0 && poppler > 0) std::printf("pdftotext / capture pass:        %.2fx (need >= 1)\n", poppler / ours);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter);
}
