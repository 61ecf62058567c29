// Filling the cache of parsed pages of a generated 500-page text document: the serial
// pass (every page in this process, as the cache computes pages on demand) beside the
// parallel prefetch with 8 worker processes of the program itself. Each iteration starts
// from a fresh cache over the same bytes, so the prefetch pays for sending the workers the
// document, their parse of it, seeding their records and ending its pool.
//
// The prefetch is timed twice: with warm workers, kept by the previous prefetch as one
// document after another finds them, and cold, each prefetch starting its processes.
//
// The summary gives the times and the speed-ups (serial / parallel), the processor time
// of the cold prefetch's worker processes, and that of one worker's own pass over a dense
// document (50 lines, 20 values a page): every page computed, encoded as the record a worker
// sends and let go of, in this process, timed by its processor time; and that of the
// calling process's side of it: those records decoded and seeded into a cache.
//
// Run: build/<dir>/bench/prefetch_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/parallel/parallel.h"
#include "sablepage/text/parallel/worker_records.h"
#include "sablepage/workers/pool.h"
#include "support/pdf_builder.h"

#include <QCborValue>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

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

// The dense document of the growth benchmark.
const QByteArray& dense_document() {
  static const QByteArray bytes = [] {
    QTemporaryDir dir;
    return benchsupport::read_file(benchsupport::write_dense_pdf(dir.filePath(QStringLiteral("dense.pdf")), PAGES));
  }();
  return bytes;
}

using benchsupport::processor_ms;
using benchsupport::thread_processor_ms;

// Processor time of the cold prefetches' workers, per prefetch.
std::vector<double>& cold_worker_ms() {
  static std::vector<double> ms;
  return ms;
}

// Processor time of one worker's pass, per pass.
std::vector<double>& worker_pass_ms() {
  static std::vector<double> ms;
  return ms;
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
    const double children = processor_ms(RUSAGE_CHILDREN);
    auto session = std::make_unique<sablepage::MinerSession>(bytes);
    state.ResumeTiming();
    const int done = sablepage::prefetch_into_session(*session, pages, WORKERS);
    state.PauseTiming();
    if (done != PAGES) state.SkipWithError("the prefetch missed pages");
    session.reset();
    if (!warm) {
      // The workers of this prefetch end here, and their time is theirs alone.
      sablepage::workers::end_idle_workers();
      cold_worker_ms().push_back(processor_ms(RUSAGE_CHILDREN) - children);
    }
    state.ResumeTiming();
  }
}

void BM_ParallelPrefetchWarm(benchmark::State& state) { run_prefetch(state, true); }
BENCHMARK(BM_ParallelPrefetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ParallelPrefetchCold(benchmark::State& state) { run_prefetch(state, false); }
BENCHMARK(BM_ParallelPrefetchCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What a worker does for the pages of its tasks, in this process: each page computed,
// written into the record it sends, and let go of. Processor time, so that a busy machine
// shows little in it.
void BM_WorkerPass(benchmark::State& state) {
  const QByteArray& bytes = dense_document();
  QByteArray encoded;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<sablepage::MinerSession>(bytes);
    state.ResumeTiming();
    const double start = thread_processor_ms();
    for (int n = 0; n < PAGES; ++n) {
      const std::shared_ptr<const sablepage::PageResult> result = session->page_result(n);
      encoded.resize(0);
      sablepage::append_cbor(sablepage::ExtractRecord{n, result->text_box, result->captured, QList<sablepage::PlacedImageText>{}},
                             encoded);
      benchmark::DoNotOptimize(encoded.data());
      session->let_go_of_page(n);
    }
    worker_pass_ms().push_back(thread_processor_ms() - start);
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkerPass)->Unit(benchmark::kMillisecond)->Iterations(5);

// Processor time of decoding a worker's records and seeding them, per pass.
std::vector<double>& seed_pass_ms() {
  static std::vector<double> ms;
  return ms;
}

// What the calling process does with the records of a prefetch of the dense document:
// each page's record, as a worker writes it, read as the pool hands it over (a CBOR value),
// decoded and seeded into a fresh cache. Processor time, as for the worker's pass.
void BM_SeedRecords(benchmark::State& state) {
  const QByteArray& bytes = dense_document();
  std::vector<QByteArray> records;
  {
    sablepage::MinerSession session(bytes);
    for (int n = 0; n < PAGES; ++n) {
      const std::shared_ptr<const sablepage::PageResult> result = session.page_result(n);
      QByteArray& encoded = records.emplace_back();
      sablepage::append_cbor(sablepage::ExtractRecord{n, result->text_box, result->captured, std::nullopt}, encoded);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<sablepage::MinerSession>(bytes);
    state.ResumeTiming();
    const double start = thread_processor_ms();
    for (const QByteArray& encoded : records) {
      sablepage::ExtractRecord record = sablepage::extract_record_from_cbor(QCborValue::fromCbor(encoded));
      session->seed(record.page_number, std::move(record.text_box), std::move(record.captured));
    }
    seed_pass_ms().push_back(thread_processor_ms() - start);
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SeedRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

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
    if (!cold_worker_ms().empty()) {
      std::printf("cold prefetch, its workers' processor time: median %.0f ms\n", benchsupport::median(cold_worker_ms()));
    }
    if (!worker_pass_ms().empty()) {
      const double ms = benchsupport::median(worker_pass_ms());
      std::printf("one worker's pass over %d dense pages: median %.0f ms of processor time, %.2f ms a page\n", PAGES, ms,
                  ms / PAGES);
    }
    if (!seed_pass_ms().empty()) {
      const double ms = benchsupport::median(seed_pass_ms());
      std::printf("decoding and seeding the records of %d dense pages: median %.0f ms of processor time, %.3f ms a page\n",
                  PAGES, ms, ms / PAGES);
    }
    std::printf("load (1, 5, 15 min): %s\n", qPrintable(benchsupport::load_average()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  SpeedUpReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
