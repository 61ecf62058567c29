// Rendering one page of a real document at 150 dpi: in process through the page's render
// chain (Poppler's Qt library, one Poppler document kept per open document), side by side
// with Poppler's page-to-image tool on the same file, page and resolution (process wall
// time, image read back from its standard output). After the runs a summary gives the
// ratio: rendering in process must be faster than the tool.
//
// Run: build/<dir>/bench/render_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/page.h"

#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int DPI = 150;

QString document_path() { return benchsupport::corpus_path("004-pdflatex-4-pages/pdflatex-4-pages.pdf"); }

void BM_RenderInProcess(benchmark::State& state) {
  sablepage::Document doc = sablepage::Document::open(document_path());
  QSize size;
  for (auto _ : state) {
    // A new Page per render, as the document hands them out.
    const QImage image = doc[0].render(DPI);
    size = image.size();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["width"] = size.width();
  state.counters["height"] = size.height();
}
BENCHMARK(BM_RenderInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftoppm(benchmark::State& state) {
  qsizetype bytes = 0;
  for (auto _ : state) {
    QProcess process;
    process.start("pdftoppm", {"-r", QString::number(DPI), "-f", "1", "-l", "1", "-hide-annotations", document_path()});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
      state.SkipWithError("pdftoppm failed");
      return;
    }
    bytes = process.readAllStandardOutput().size();
  }
  state.counters["ppm_bytes"] = double(bytes);
}
BENCHMARK(BM_Pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the ratio of the mean times.
class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = mean_ms("BM_RenderInProcess");
    const double tool = mean_ms("BM_Pdftoppm");
    std::printf("\nin process %.1f ms, pdftoppm %.1f ms at %d dpi\n", ours, tool, DPI);
    if (ours > 0 && tool > 0) std::printf("pdftoppm / in process: %.2fx (need > 1)\n", tool / ours);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter);
}
