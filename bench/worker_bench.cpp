// The Redact All worker beside the engine's whole-file run on the same files: corpus text
// files, a generated 500-page text document with PII on every page, and a scanned page.
// The worker adds the reserved output name, the re-reading of the output for verification,
// the usage event and its signals; with the cross-file pass it also detects every file once
// more before redacting.
//
// The summary gives each file's engine time, worker time (pass off, no rectangles) and their
// ratio, and the ratio of the worker with the pass.
//
// Run: build/<dir>/bench/worker_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "gui/batch/worker.h"
#include "redactor/engine.h"
#include "sablepage/text/ocr/ocr.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int PAGES = 500;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

redactor::RedactionConfig config() { return redactor::load_config_from(QString(), QString()); }

// Page 1 of a corpus file rendered by pdftoppm at 150 dpi, as an image-only page.
QString scanned_page() {
  QProcess pdftoppm;
  pdftoppm.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-f"),
                                              QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                              benchsupport::corpus_path(QStringLiteral("001-trivial/minimal-document.pdf"))});
  pdftoppm.waitForFinished(60'000);
  QImage image;
  image.loadFromData(pdftoppm.readAllStandardOutput(), "PPM");
  if (image.isNull()) return QString();
  image = image.convertToFormat(QImage::Format_RGB888);
  QByteArray rgb;
  for (int y = 0; y < image.height(); ++y) {
    rgb.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 3);
  }
  testsupport::PdfBuilder builder;
  const int page = builder.add_page(testsupport::PageOptions{.width = 595.276, .height = 841.89});
  builder.add_image(page, QRectF(0, 0, 595.276, 841.89), image.width(), image.height(), rgb);
  return builder.save(folder().filePath(QStringLiteral("scanned.pdf")));
}

// The files, by label; each is found or made on first use, inside the application.
const std::vector<std::pair<std::string, const char*>>& inputs() {
  static const std::vector<std::pair<std::string, const char*>> all{
      {"001-trivial", "001-trivial/minimal-document.pdf"},
      {"002-libre-office-writer", "002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf"},
      {"004-pdflatex-4-pages", "004-pdflatex-4-pages/pdflatex-4-pages.pdf"},
      {"011-google-doc", "011-google-doc-document/google-doc-document.pdf"},
      {"026-latex-multicolumn", "026-latex-multicolumn/multicolumn.pdf"},
      {"generated-500-pages", nullptr},
      {"scanned-page", nullptr},
  };
  return all;
}

QString path_of(const std::string& label) {
  static std::map<std::string, QString> made;
  const auto found = made.find(label);
  if (found != made.end()) return found->second;
  QString path;
  if (label == "generated-500-pages") {
    path = benchsupport::write_statement_pdf(folder().filePath(QStringLiteral("statement.pdf")), PAGES);
  } else if (label == "scanned-page") {
    path = scanned_page();
  } else {
    for (const auto& [name, file] : inputs()) {
      if (name == label) path = benchsupport::corpus_path(QString::fromLatin1(file));
    }
  }
  made[label] = path;
  return path;
}

QString output_folder() {
  const QString path = folder().filePath(QStringLiteral("out"));
  QDir().mkpath(path);
  return path;
}

void clear_outputs() {
  QDir out(output_folder());
  for (const QString& name : out.entryList(QDir::Files)) out.remove(name);
}

// Every run recognises its scanned pages anew: the process keeps page OCR results.
void forget_ocr(benchmark::State& state) {
  state.PauseTiming();
  sablepage::TesseractOCR::clear_cache();
  state.ResumeTiming();
}

// The scanned page is given an "Also Redact" text, so that its output is verified (and
// recognised again); the text files are verified against what the engine detects.
QStringList manual_texts(const std::string& label) {
  return label == "scanned-page" ? QStringList{QStringLiteral("sadipscing")} : QStringList();
}

void run_engine(benchmark::State& state, const std::string& label) {
  const QString input = path_of(label);
  redactor::RedactionEngine engine(config());
  const QString output = QDir(output_folder()).filePath(QStringLiteral("engine.pdf"));
  for (auto _ : state) {
    forget_ocr(state);
    engine.process_pdf(input, redactor::ProcessOptions{.output_path = output, .manual_texts = manual_texts(label)});
  }
}

void run_worker(benchmark::State& state, const std::string& label, bool cross_file) {
  const QString input = path_of(label);
  for (auto _ : state) {
    forget_ocr(state);
    gui::RedactionWorker worker({input}, config(),
                                gui::RedactionWorkerOptions{.output_mode = QStringLiteral("custom"),
                                                            .output_folder = output_folder(),
                                                            .manual_texts = {{input, manual_texts(label)}},
                                                            .cross_file_detection = cross_file});
    bool failed = false;
    QObject::connect(&worker, &gui::RedactionWorker::error, [&](const QString&, const QString&) { failed = true; });
    worker.start();
    worker.wait();
    if (failed) state.SkipWithError("the worker reported an error");
    state.PauseTiming();
    clear_outputs();
    state.ResumeTiming();
  }
}

// What every batch pays once before its first file: building the engine's detectors.
void BM_EngineConstruction(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(redactor::RedactionEngine(config()));
}
BENCHMARK(BM_EngineConstruction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %12s %12s %8s %14s %8s\n", "file", "engine ms", "worker ms", "ratio", "with pass ms", "ratio");
    for (const auto& [label, file] : inputs()) {
      const double engine = mean_ms("Engine/" + label);
      const double worker = mean_ms("Worker/" + label);
      const double pass = mean_ms("WorkerWithPass/" + label);
      if (engine <= 0) continue;
      std::printf("%-34s %12.0f %12.0f %7.2fx %14.0f %7.2fx\n", label.c_str(), engine, worker, worker / engine, pass,
                  pass / engine);
    }
    std::printf("(target: worker without the pass at most 2x the engine)\n");
    std::printf("building an engine, once per batch: %.1f ms\n", mean_ms("BM_EngineConstruction"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [label, file] : inputs()) {
    const int iterations = label == "generated-500-pages" || label == "scanned-page" ? 2 : 5;
    benchmark::RegisterBenchmark(("Engine/" + label).c_str(), [l = label](benchmark::State& s) { run_engine(s, l); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(iterations);
    benchmark::RegisterBenchmark(("Worker/" + label).c_str(), [l = label](benchmark::State& s) { run_worker(s, l, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(iterations);
    benchmark::RegisterBenchmark(("WorkerWithPass/" + label).c_str(),
                                 [l = label](benchmark::State& s) { run_worker(s, l, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(iterations);
  }
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
