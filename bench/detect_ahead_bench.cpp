// What the threads ahead of a run detect on each text page (redactor::find_ahead: the pattern
// scan, the location of each value through the page's search, the label detector), over
// every page of the engine benchmark's two generated 500-page files: the statement (36
// lines a page, an SSN, an e-mail address and a phone number on each) and the dense one
// (50 lines a page, 10 SSNs and 10 phone numbers on each).
//
// Each page's text and words are read once, before the timing, as the threads read them;
// each iteration then detects every page of the file on a fresh page of the file as
// opened (so the page's search index is built again, as it is once a run). One thread: the
// figure is the detection's own processor time, which a busy machine changes least; run it
// under `valgrind --tool=callgrind` or `perf stat -e instructions` for counts that the load
// does not move at all (--benchmark_min_time=0 runs one iteration).

#include "bench_support.h"
#include "pdf_backend/spg_backend.h"
#include "redactor/config.h"
#include "redactor/processors/orchestrator.h"
#include "textutil/logging.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int PAGES = 500;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// A file opened once, with each page's text and words as the threads ahead read them.
struct OpenedFile {
  explicit OpenedFile(const QString& path)
      : doc(pdf_backend::Document::open(path)), pages(doc.opened_pages()) {
    for (int n = 0; n < doc.size(); ++n) read.push_back(pages.read(n));
  }
  pdf_backend::Document doc;
  pdf_backend::OpenedPages pages;
  std::vector<pdf_backend::OpenedText> read;
};

const OpenedFile& opened(int kind) {
  static const OpenedFile statement(
      benchsupport::write_statement_pdf(folder().filePath(QStringLiteral("statement.pdf")), PAGES));
  static const OpenedFile dense(benchsupport::write_dense_pdf(folder().filePath(QStringLiteral("dense.pdf")), PAGES));
  return kind == 0 ? statement : dense;
}

void BM_FindAhead(benchmark::State& state) {
  const OpenedFile& file = opened(static_cast<int>(state.range(0)));
  const redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
  qsizetype found = 0;
  for (auto _ : state) {
    found = 0;
    for (int n = 0; n < std::ssize(file.read); ++n) {
      const std::unique_ptr<const pdf_backend::Page> page = file.pages.page(n);
      const redactor::PageContext context{file.read[n].text, file.read[n].words, false, nullptr,
                                          config.enabled_types, config};
      const redactor::TextFinds finds = redactor::find_ahead(context, n, page.get());
      found += finds.patterns.size() + finds.labelled.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["finds"] = static_cast<double>(found);
}
BENCHMARK(BM_FindAhead)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Prints the usual table and the load the figures were taken under.
class LoadReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("load average at the end: %s\n", qPrintable(benchsupport::load_average()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  textutil::install_logging();
  LoadReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter);
}
