// Reading the words of every page of an edited document. Once a document has been
// changed, its text is read from a parse of its current content instead of the cache of
// its pristine bytes; that parse must be made once per change and shared by all pages, so
// that reading every page stays linear in the page count. Each iteration marks an edited
// copy of a generated text document dirty again (a new change) and reads the words of all
// its pages through new Page objects, as a caller after an edit would.
//
// The summary compares the time per page at 50 and at 500 pages: about 1x means linear;
// a parse per page would make it about 10x.
//
// Run: build/<dir>/bench/edited_text_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/_core/document.h"
#include "sablepage/text/extraction/miner_session.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int LINES_PER_PAGE = 40;

// An edited copy of a generated document of `pages` pages of text, made once per size.
// The copies are never freed: freeing them among the static destructors at exit crashes in
// the PDF library.
sablepage::Document& edited_copy(int pages) {
  static QTemporaryDir dir;
  static auto& copies = *new std::map<int, std::unique_ptr<sablepage::Document>>;
  std::unique_ptr<sablepage::Document>& slot = copies[pages];
  if (!slot) {
    testsupport::PdfBuilder builder;
    for (int p = 0; p < pages; ++p) {
      const int page = builder.add_page();
      for (int l = 0; l < LINES_PER_PAGE; ++l) {
        const QString text = QStringLiteral("Page %1 line %2: Jane Roe, 12 Main Street, jane.roe@example.com");
        builder.add_text(page, 72, 740 - 17 * l, text.arg(p).arg(l), 10);
      }
    }
    const QString path = builder.save(dir.filePath(QStringLiteral("text-%1.pdf").arg(pages)));
    const sablepage::Document source = sablepage::Document::open(path);
    slot = std::make_unique<sablepage::Document>(source.copy());
    // The edit: page 0 loses its text, as after a redaction.
    QPDFObjectHandle first = slot->pikepdf_obj()->qpdf().getAllPages().at(0);
    sablepage::mark_dirty(slot->pikepdf_obj().get());
    first.replaceKey("/Contents", slot->pikepdf_obj()->qpdf().newStream(""));
  }
  return *slot;
}

void BM_EditedCopyWords(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  sablepage::Document& doc = edited_copy(pages);
  std::size_t words = 0;
  for (auto _ : state) {
    sablepage::mark_dirty(doc.pikepdf_obj().get());  // a new change: the last parse is stale
    words = 0;
    for (int i = 0; i < pages; ++i) words += static_cast<std::size_t>(doc[i].get_words().size());
    benchmark::DoNotOptimize(words);
  }
  state.counters["words"] = static_cast<double>(words);
  state.counters["s_per_page"] =
      benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EditedCopyWords)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the time per page at each size and their ratio.
class PerPageReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double small = per_page(50);
    const double large = per_page(500);
    std::printf("\nwords of an edited copy, per page: %.3f ms at 50 pages, %.3f ms at 500 pages\n", small, large);
    if (small > 0 && large > 0) {
      std::printf("per-page time 500 / 50 pages: %.2fx (linear is about 1x)\n", large / small);
    }
  }

 private:
  // Milliseconds per page of the run over `pages` pages.
  double per_page(int pages) const { return mean_ms("BM_EditedCopyWords/" + std::to_string(pages)) / pages; }
};

}  // namespace

int main(int argc, char** argv) {
  PerPageReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter);
}
