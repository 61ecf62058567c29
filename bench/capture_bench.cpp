// The glyph capture pass over every page of a 117-page book, side by side with the
// reference engine's interpretation of the same pages (pdfminer.six without layout
// analysis, timed by a helper script, Python start-up excluded) and with pdftotext on
// the whole file (process wall time). After the runs a summary gives the ratios:
// the capture pass must be at least 30 times faster than the reference engine and no
// slower than pdftotext.
//
// Run: build/<dir>/bench/capture_bench [--benchmark_repetitions=N]

#include "sablepage/_core/pdf.h"
#include "sablepage/text/glyph_capture.h"
#include "sablepage/text/miner/page_setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

QString book_path() {
  QString base = qEnvironmentVariable("SORVANIX_CORPUS_DIR");
  if (base.isEmpty()) base = QStringLiteral(SORVANIX_CORPUS_DIR);
  return QDir(base).absoluteFilePath("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf");
}

QByteArray book_bytes() {
  static const QByteArray bytes = [] {
    QFile file(book_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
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
  for (auto _ : state) {
    QProcess process;
    process.start("/usr/bin/python3", {PDFMINER_INTERPRET_SCRIPT, book_path()});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("pdfminer helper failed");
      return;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    state.SetIterationTime(fields.value(0).toDouble());
    state.counters["glyphs"] = fields.value(1).toDouble();
  }
}
BENCHMARK(BM_ReferenceEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Pdftotext(benchmark::State& state) {
  QTemporaryDir dir;
  for (auto _ : state) {
    QProcess process;
    process.start("pdftotext", {book_path(), dir.filePath("out.txt")});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
  }
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then the ratios of the mean times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      auto& [total, count] = seconds_[run.benchmark_name()];
      total += run.GetAdjustedRealTime() * 1e-3;  // reported in milliseconds
      count += 1;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = mean("BM_CapturePass/real_time");
    const double reference = mean("BM_ReferenceEngine/iterations:1/manual_time");
    const double poppler = mean("BM_Pdftotext/iterations:5/real_time");
    std::printf("\ncapture pass %.3f s, reference engine %.3f s, pdftotext %.3f s\n", ours, reference, poppler);
    if (ours > 0 && reference > 0) std::printf("reference engine / capture pass: %.1fx (need >= 30)\n", reference / ours);
    if (ours > 0 && poppler > 0) std::printf("pdftotext / capture pass:        %.2fx (need >= 1)\n", poppler / ours);
  }

 private:
  double mean(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() || it->second.second == 0 ? 0 : it->second.first / it->second.second;
  }
  std::map<std::string, std::pair<double, int>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
