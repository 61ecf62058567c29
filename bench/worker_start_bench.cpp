// What it costs to start one worker process of the program (the executable under its worker
// switch, through a pool of one: start, greeting, end of input, exit), beside starting the
// reference tools that read and rewrite the same documents (pdftotext -v, qpdf --version).
//
// The summary gives the processor time per start (medians over the iterations): the started
// process's own, and what starting it took of this process (the pool's thread, the process
// start), with the load of the machine: it may be shared, and a loaded machine makes every
// start dearer.
//
// Run: build/<dir>/bench/worker_start_bench [--benchmark_filter=...]

#include "bench_support.h"
#include "sablepage/workers/pool.h"

#include <QProcess>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int STARTS = 20;

using benchsupport::processor_ms;

// Runs `program` with its output thrown away; whether it ended with status 0.
bool run_quietly(const QString& program, const QStringList& args) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, args);
  return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct Figures {
  std::vector<double> child_ms, self_ms;
};

std::map<std::string, Figures>& figures() {
  static std::map<std::string, Figures> by_name;
  return by_name;
}

// Runs `start` once per iteration and keeps the processor time it took.
template <typename Start>
void measure(benchmark::State& state, const std::string& name, Start start) {
  Figures& f = figures()[name];
  for (auto _ : state) {
    const double child = processor_ms(RUSAGE_CHILDREN);
    const double self = processor_ms(RUSAGE_SELF);
    if (!start()) {
      state.SkipWithError("the start failed");
      return;
    }
    f.child_ms.push_back(processor_ms(RUSAGE_CHILDREN) - child);
    f.self_ms.push_back(processor_ms(RUSAGE_SELF) - self);
  }
  state.counters["child_cpu_ms"] = benchsupport::median(f.child_ms);
}

void BM_WorkerStart(benchmark::State& state) {
  measure(state, "worker", [] {
    // The slot starts its worker at once; closing the pool ends its input, and the worker,
    // once it has greeted, exits and is reaped before close() returns.
    sablepage::workers::WorkerPool pool(1);
    pool.close();
    return true;
  });
}
BENCHMARK(BM_WorkerStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(STARTS);

void BM_PdftotextStart(benchmark::State& state) {
  measure(state, "pdftotext -v", [] { return run_quietly(QStringLiteral("pdftotext"), {"-v"}); });
}
BENCHMARK(BM_PdftotextStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(STARTS);

void BM_QpdfStart(benchmark::State& state) {
  measure(state, "qpdf --version", [] { return run_quietly(QStringLiteral("qpdf"), {"--version"}); });
}
BENCHMARK(BM_QpdfStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(STARTS);

class StartReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-16s %16s %16s\n", "program", "its cpu/start", "starter cpu");
    for (const auto& [name, f] : figures()) {
      std::printf("%-16s %13.1f ms %13.1f ms\n", name.c_str(), benchsupport::median(f.child_ms),
                  benchsupport::median(f.self_ms));
    }
    std::printf("(medians of %d starts each; load (1, 5, 15 min) %s)\n", STARTS, qPrintable(benchsupport::load_average()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  StartReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
