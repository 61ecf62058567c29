// The text pass of the program over every page of a 117-page book: interpretation, layout
// analysis and conversion to positioned text, side by side with the reference engine's
// extract_pages with the same layout parameters (timed once by a helper script, Python
// start-up and imports excluded) and with pdftotext on the whole file (process wall
// time). After the runs a summary gives the ratios: the pass must be at least 30 times
// faster than the reference engine and no slower than pdftotext.
//
// Run: build/<dir>/bench/layout_bench [--benchmark_repetitions=N]

#include "sablepage/_core/pdf.h"
#include "sablepage/text/extraction.h"
#include "sablepage/text/miner/device.h"
#include "sablepage/text/miner/interpreter.h"
#include "sablepage/text/miner/layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace sablepage;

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
    PdfPtr pdf = open_pdf_memory(bytes);
    miner::ResourceManager rsrcmgr;
    miner::LayoutDevice device;
    miner::PageInterpreter interpreter(rsrcmgr, device);
    for (const QPDFObjectHandle& page : pdf->qpdf().getAllPages()) {
      interpreter.process_page(miner::PageSetup::read(page));
      const TextBox box = textbox_from_layout(device.page(), miner::analyze(device.page()));
      for (const TextLine& line : box.lines) spans += line.spans.size();
    }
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
  {
    PdfPtr pdf = open_pdf_memory(bytes);
    miner::ResourceManager rsrcmgr;
    miner::LayoutDevice device;
    miner::PageInterpreter interpreter(rsrcmgr, device);
    for (const QPDFObjectHandle& page : pdf->qpdf().getAllPages()) {
      interpreter.process_page(miner::PageSetup::read(page));
      pages.push_back(device.take_page());
    }
  }
  for (auto _ : state) {
    for (const miner::LTPage& page : pages) benchmark::DoNotOptimize(textbox_from_layout(page, miner::analyze(page)));
  }
}
BENCHMARK(BM_LayoutAndConversion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceExtractPages(benchmark::State& state) {
  for (auto _ : state) {
    QProcess process;
    process.start("/usr/bin/python3", {PDFMINER_EXTRACT_PAGES_SCRIPT, book_path()});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("pdfminer helper failed");
      return;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    state.SetIterationTime(fields.value(0).toDouble());
    state.counters["pages"] = fields.value(1).toDouble();
  }
}
BENCHMARK(BM_ReferenceExtractPages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
    const double ours = mean("BM_TextPass/real_time");
    const double layout = mean("BM_LayoutAndConversion/real_time");
    const double reference = mean("BM_ReferenceExtractPages/iterations:1/manual_time");
    const double poppler = mean("BM_Pdftotext/iterations:5/real_time");
    std::printf("\ntext pass %.3f s (layout and conversion %.3f s), reference extract_pages %.3f s, pdftotext %.3f s\n",
                ours, layout, reference, poppler);
    if (ours > 0 && reference > 0) std::printf("reference / text pass: %.1fx (need >= 30)\n", reference / ours);
    if (ours > 0 && poppler > 0) std::printf("pdftotext / text pass: %.2fx (need >= 1)\n", poppler / ours);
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
