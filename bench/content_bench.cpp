// Reading and writing page content as the content redaction does: every page's decoded
// content of the generated 500-page dense text document (50 lines a page in three standard
// fonts) parsed into instructions, and those instructions written back to bytes, with the
// time per page of each (in seconds with an SI prefix: 250u is 0.25 ms). A page's content
// is parsed once ahead of its turn and written once when it is rewritten, so these two are
// what every redacted page pays for its content beside the glyph walk.
//
// Run: build/<dir>/bench/content_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/content/instructions.h"

#include <QTemporaryDir>

#include <qpdf/QPDF.hh>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int PAGES = 500;

// The decoded content of every page of the dense document, read once.
const std::vector<std::string>& page_contents() {
  static const std::vector<std::string> contents = [] {
    QTemporaryDir dir;
    const QString path = benchsupport::write_dense_pdf(dir.filePath(QStringLiteral("dense.pdf")), PAGES);
    QPDF pdf;
    pdf.processFile(path.toStdString().c_str());
    std::vector<std::string> out;
    for (QPDFObjectHandle page : pdf.getAllPages()) out.push_back(sablepage::content_bytes(page));
    return out;
  }();
  return contents;
}

void BM_ParseContent(benchmark::State& state) {
  const std::vector<std::string>& contents = page_contents();
  for (auto _ : state) {
    for (const std::string& content : contents) benchmark::DoNotOptimize(sablepage::parse_content_bytes(content));
  }
  state.counters["per_page"] = benchmark::Counter(static_cast<double>(contents.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseContent)->Unit(benchmark::kMillisecond);

void BM_UnparseContent(benchmark::State& state) {
  std::vector<sablepage::ContentInstructions> parsed;
  for (const std::string& content : page_contents()) parsed.push_back(sablepage::parse_content_bytes(content));
  for (auto _ : state) {
    for (const sablepage::ContentInstructions& instructions : parsed) {
      benchmark::DoNotOptimize(sablepage::unparse_content(instructions));
    }
  }
  state.counters["per_page"] = benchmark::Counter(static_cast<double>(parsed.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnparseContent)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::ConsoleReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter);
}
