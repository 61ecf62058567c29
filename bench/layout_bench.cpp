// The text pass of the program over every page of a 117-page book: interpretation, layout
// analysis and conversion to positioned text, side by side with the reference engine's
// extract_pages with the same layout parameters (timed once by a helper script, Python
// start-up and imports excluded) and with pdftotext on the whole file (process wall
// time). After the runs a summary gives the ratios: the pass must be at least 30 times
// faster than the reference engine and no slower than pdftotext.
//
// Run: build/<dir>/bench/layout_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/internal/layout.h"
#include "sablepage/text/miner/interpreter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using namespace sablepage;

QString book_path() { return benchsupport::corpus_path("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"); }

QByteArray book_bytes() {
  static const QByteArray bytes = benchsupport::read_file(book_path());
  return bytes;
}

// Parses the bytes and interprets every page into one layout device, handing the device to
// `on_page` after each page.
template <typename OnPage>
void draw_pages(const QByteArray& bytes, OnPage&& on_page) {
  PdfPtr pdf = open_pdf_memory(bytes);
  miner::ResourceManager rsrcmgr;
  miner::LayoutDevice device;
  miner::PageInterpreter interpreter(rsrcmgr, device);
  for (const QPDFObjectHandle& page : pdf->qpdf().getAllPages()) {
    interpreter.process_page(miner::PageSetup::read(page));
    on_page(device);
  }
}

// Parse the bytes, then for every page: interpret, analyse, convert.
void BM_TextPass(benchmark::State& state) {
  const QByteArray bytes = book_bytes();
  if (bytes.isEmpty()) {
    state.SkipWithError("book not found");
    return;
  }
  qsizetype spans = 0;
  for (auto _ : state) {
    spans = 0;
    draw_pages(bytes, [&](miner::LayoutDevice& device) {
      const TextBox box = textbox_from_layout(device.page(), miner::analyze(device.page()));
      for (const TextLine& line : box.lines) spans += line.spans.size();
    });
    benchmark::DoNotOptimize(spans);
  }
  state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_TextPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The share of the pass that is layout analysis and conversion, over pages drawn beforehand.
void BM_LayoutAndConversion(benchmark::State& state) {
  const QByteArray bytes = book_bytes();
  if (bytes.isEmpty()) {
    state.SkipWithError("book not found");
    return;
  }
  std::vector<miner::LTPage> pages;
  draw_pages(bytes, [&](miner::LayoutDevice& device) { pages.push_back(device.take_page()); });
  for (auto _ : state) {
    for (const miner::LTPage& page : pages) benchmark::DoNotOptimize(textbox_from_layout(page, miner::analyze(page)));
  }
}
BENCHMARK(BM_LayoutAndConversion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceExtractPages(benchmark::State& state) {
  benchsupport::run_reference_script(state, PDFMINER_EXTRACT_PAGES_SCRIPT, book_path(), "pages");
}
BENCHMARK(BM_ReferenceExtractPages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Pdftotext(benchmark::State& state) { benchsupport::run_pdftotext(state, book_path()); }
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then the ratios of the mean times.
class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = mean_ms("BM_TextPass") * 1e-3;
    const double layout = mean_ms("BM_LayoutAndConversion") * 1e-3;
    const double reference = mean_ms("BM_ReferenceExtractPages") * 1e-3;
    const double poppler = mean_ms("BM_Pdftotext") * 1e-3;
    std::printf("\ntext pass %.3f s (layout and conversion %.3f s), reference extract_pages %.3f s, pdftotext %.3f s\n",
                ours, layout, reference, poppler);
    if (ours > 0 && reference > 0) std::printf("reference / text pass: %.1fx (need >= 30)\n", reference / ours);
    if (ours > 0 && poppler > 0) std::printf("pdftotext / text pass: %.2fx (need >= 1)\n", poppler / ours);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter);
}
