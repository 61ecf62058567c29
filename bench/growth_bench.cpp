// How the engine's whole document run grows with the page count: dense text documents of
// 100, 400, 1,600, 2,000 and 5,000 pages (50 lines and 20 values a page, every page its own
// content stream), each redacted by the engine (open, prefetch in the program's own worker
// processes, detection, page redaction, full-rewrite save) and read and rewritten by the
// reference tools (pdftotext, then qpdf --object-streams=generate), in turns within each
// iteration, which goes first alternating.
//
// For each size the summary gives the time per page of both (medians over the iterations)
// and their ratio, the processor time of both (the process and every process it started;
// the engine's without what this benchmark's own memory sampling takes), and the peak
// resident memory of the engine's whole process tree (this process and its
// worker processes, summed at each sample) during its runs, with the load of the machine:
// it may be shared, and a run on a loaded machine takes longer.
//
// Run: build/<dir>/bench/growth_bench [--benchmark_filter=...]

#include "bench_support.h"
#include "redactor/engine.h"
#include "textutil/logging.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

const int SIZES[] = {100, 400, 1600, 2000, 5000};

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

const QString& document(int pages) {
  static std::map<int, QString> paths;
  auto [it, made] = paths.try_emplace(pages);
  if (made) {
    it->second = benchsupport::write_dense_pdf(folder().filePath(QStringLiteral("dense%1.pdf").arg(pages)), pages);
    // What writing the file took is handed back, so that it does not count as the run's.
    malloc_trim(0);
  }
  return it->second;
}

// The processes started by `pid`: the children of each of its threads.
QList<pid_t> children_of(pid_t pid) {
  QList<pid_t> children;
  for (const QString& tid : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile file(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(tid));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& child : file.readAll().split(' ')) {
      if (const int n = child.trimmed().toInt(); n > 0) children.append(n);
    }
  }
  return children;
}

// The resident memory of `pid` and of every process below it, in KiB. Only the tree is
// read, not every process of the machine: the sampling must cost little beside the run.
qint64 tree_rss_kib(pid_t root) {
  qint64 total = 0;
  QList<pid_t> pending{root};
  while (!pending.isEmpty()) {
    const pid_t pid = pending.takeLast();
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmRSS:")) total += line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    pending.append(children_of(pid));
  }
  return total;
}

using benchsupport::thread_processor_ms;

// Samples the process tree's resident memory while it lives; peak() is the largest sum seen.
// What the sampling itself takes of the processor is counted apart (processor_ms()), so
// that it is not taken for the engine's.
class TreeMemory {
 public:
  TreeMemory() : thread_([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), tree_rss_kib(getpid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      processor_ms_ = thread_processor_ms();
    }) {}
  ~TreeMemory() { stop(); }
  // Ends the sampling.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double peak_mib() const { return static_cast<double>(peak_) / 1024.0; }
  // What the sampling took of the processor, once stopped.
  double processor_ms() const { return processor_ms_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<qint64> peak_{0};
  double processor_ms_ = 0;
  std::thread thread_;
};

// Processor time of this process and of its children that have ended, in milliseconds.
double processor_ms() { return benchsupport::processor_ms(RUSAGE_SELF) + benchsupport::processor_ms(RUSAGE_CHILDREN); }

using benchsupport::median;

struct Figures {
  std::vector<double> engine_ms, reference_ms, engine_cpu_ms, reference_cpu_ms;
  double peak_mib = 0;
  QString load;
};

std::map<int, Figures>& figures() {
  static std::map<int, Figures> by_size;
  return by_size;
}

void BM_Growth(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const QString& input = document(pages);
  redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const QString output = folder().filePath(QStringLiteral("redacted.pdf"));
  const QString reference_output = folder().filePath(QStringLiteral("qpdf.pdf"));
  Figures& f = figures()[pages];

  const auto run_engine = [&] {
    const double cpu = processor_ms();
    QElapsedTimer timer;
    timer.start();
    TreeMemory memory;
    const redactor::AuditResult result = engine.process_pdf(input, redactor::ProcessOptions{.output_path = output});
    if (result.pages_affected.size() != pages || result.total_redactions < 20 * pages) {
      state.SkipWithError("the run missed PII");
    }
    f.engine_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    memory.stop();
    const double peak = memory.peak_mib();
    f.engine_cpu_ms.push_back(processor_ms() - cpu - memory.processor_ms());
    f.peak_mib = std::max(f.peak_mib, peak);
  };
  const auto run_reference = [&] {
    const double cpu = processor_ms();
    QElapsedTimer timer;
    timer.start();
    if (!benchsupport::run_reference_tool(QStringLiteral("pdftotext"), {input, QStringLiteral("-")}) ||
        !benchsupport::run_reference_tool(QStringLiteral("qpdf"),
                                          {QStringLiteral("--object-streams=generate"), input, reference_output})) {
      state.SkipWithError("a reference tool failed");
    }
    f.reference_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    f.reference_cpu_ms.push_back(processor_ms() - cpu);
  };

  bool engine_first = true;
  for (auto _ : state) {
    if (engine_first) {
      run_engine();
      run_reference();
    } else {
      run_reference();
      run_engine();
    }
    engine_first = !engine_first;
    state.SetIterationTime(f.engine_ms.back() / 1000.0);
  }
  f.load = benchsupport::load_average();
  state.counters["ms_per_page"] = median(f.engine_ms) / pages;
  state.counters["peak_tree_mib"] = f.peak_mib;
}
BENCHMARK(BM_Growth)
    ->Arg(SIZES[0])
    ->Arg(SIZES[1])
    ->Arg(SIZES[2])
    ->Arg(SIZES[3])
    ->Arg(SIZES[4])
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%7s %12s %12s %7s %10s %10s %7s %11s  %s\n", "pages", "engine/page", "ref/page", "ratio",
                "engine cpu", "ref cpu", "cpu x", "tree peak", "load (1, 5, 15 min)");
    for (const int pages : SIZES) {
      const auto found = figures().find(pages);
      if (found == figures().end() || found->second.engine_ms.empty()) continue;
      const Figures& f = found->second;
      const double engine = median(f.engine_ms), reference = median(f.reference_ms);
      const double engine_cpu = median(f.engine_cpu_ms), reference_cpu = median(f.reference_cpu_ms);
      std::printf("%7d %9.2f ms %9.2f ms %6.2fx %7.0f ms %7.0f ms %6.2fx %7.0f MiB  %s\n", pages, engine / pages,
                  reference / pages, reference > 0 ? engine / reference : 0.0, engine_cpu, reference_cpu,
                  reference_cpu > 0 ? engine_cpu / reference_cpu : 0.0, f.peak_mib, qPrintable(f.load));
    }
    std::printf("(medians of interleaved runs; tree peak: this process and its worker processes summed)\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  textutil::install_logging();
  GrowthReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
