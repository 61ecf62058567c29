// Filling the cache of parsed pages of a generated 500-page text document: the serial
// pass (every page in this process, as the cache computes pages on demand) beside the
// parallel prefetch with 8 worker processes of the program itself. Each iteration starts
// from a fresh cache over the same bytes, so the prefetch pays for sending the workers the
// document, their parse of it, seeding their records and ending its pool.
//
// The prefetch is timed twice: with warm workers, kept by the previous prefetch as one
// document after another finds them, and cold, each prefetch starting its processes.
//
// The summary gives the times and the speed-ups (serial / parallel).
//
// Run: build/<dir>/bench/prefetch_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/workers/pool.h"
#include "support/pdf_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <string>

namespace {

constexpr int PAGES = 500;
constexpr int LINES_PER_PAGE = 40;
constexpr int WORKERS = 8;

const QByteArray& document() {
  static const QByteArray bytes = [] {
    testsupport::PdfBuilder builder;
    const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
    for (int p = 0; p < PAGES; ++p) {
      const int page = builder.add_page();
      for (int l = 0; l < LINES_PER_PAGE; ++l) {
        const QString text = QStringLiteral("Page %1 line %2: Jane Roe, 12 Main Street, jane.roe@example.com");
        builder.add_text(page, 72, 740 - 17 * l, text.arg(p).arg(l), 10, fonts[(p + l) % 3]);
      }
    }
    return builder.bytes();
  }();
  return bytes;
}

QList<int> all_pages() {
  QList<int> pages(PAGES);
  std::iota(pages.begin(), pages.end(), 0);
  return pages;
}

// Only the pass is timed: making the cache (a parse of the bytes) and freeing it with its
// 500 pages are the same on both sides.
void BM_SerialPass(benchmark::State& state) {
  const QByteArray& bytes = document();
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<sablepage::MinerSession>(bytes);
    state.ResumeTiming();
    for (int n = 0; n < PAGES; ++n) benchmark::DoNotOptimize(session->page_result(n));
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SerialPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void run_prefetch(benchmark::State& state, bool warm) {
  const QByteArray& bytes = document();
  const QList<int> pages = all_pages();
  if (warm) {  // starts the workers that the timed prefetches find
    sablepage::MinerSession first(bytes);
    sablepage::prefetch_into_session(first, pages, WORKERS);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!warm) sablepage::workers::end_idle_workers();
    auto session = std::make_unique<sablepage::MinerSession>(bytes);
    state.ResumeTiming();
    const int done = sablepage::prefetch_into_session(*session, pages, WORKERS);
    state.PauseTiming();
    if (done != PAGES) state.SkipWithError("the prefetch missed pages");
    session.reset();
    state.ResumeTiming();
  }
}

void BM_ParallelPrefetchWarm(benchmark::State& state) { run_prefetch(state, true); }
BENCHMARK(BM_ParallelPrefetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ParallelPrefetchCold(benchmark::State& state) { run_prefetch(state, false); }
BENCHMARK(BM_ParallelPrefetchCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then the means and the speed-ups.
class SpeedUpReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double serial = mean_ms("BM_SerialPass");
    std::printf("\n%d pages: serial pass %.0f ms\n", PAGES, serial);
    for (const char* kind : {"Warm", "Cold"}) {
      const double parallel = mean_ms(std::string("BM_ParallelPrefetch") + kind);
      if (parallel <= 0) continue;
      std::printf("prefetch with %d workers, %s: %.0f ms", WORKERS, kind, parallel);
      if (serial > 0) std::printf(", speed-up %.2fx", serial / parallel);
      std::printf("\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  SpeedUpReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
