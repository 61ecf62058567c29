// Redacting generated 500-page text documents with PII on every page, the whole document
// run of the engine (open, prefetch in the program's own worker processes, detection, page
// redaction, full-rewrite save) beside what reading and rewriting the same file costs the
// reference tools: pdftotext, then qpdf --object-streams=generate. Two files: the
// statement (36 lines a page, an SSN, an e-mail address and a phone number on each) and a
// dense one (50 lines a page, 10 SSNs and 10 phone numbers on each).
//
// The machine may be shared and its load may change from one second to the next, so the
// engine and the reference take turns within each iteration (which goes first alternates),
// and the summary gives the median of each over the iterations and their ratio
// (engine / reference) for each file, the median of pdftotext alone and the engine's ratio
// to it, and the peak resident memory of the engine's process during its runs (its worker
// processes apart).
//
// Run: build/<dir>/bench/engine_bench [--benchmark_repetitions=N]; ENGINE_TRACE=<prefix> also
// saves the traced run of each file (see below).

#include "bench_support.h"
#include "engine_phases.h"
#include "redactor/engine.h"
#include "textutil/logging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int PAGES = 500;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

enum Kind : int { STATEMENT = 0, DENSE = 1 };
const char* const KIND_NAMES[] = {"statement", "dense"};

// The matches each file must give: 3 a page for the statement, 20 for the dense file.
int expected_matches(Kind kind) { return kind == STATEMENT ? 3 * PAGES : 20 * PAGES; }

// Statement: body text with an SSN, an e-mail address and a phone number on every page.
QString statement() { return benchsupport::write_statement_pdf(folder().filePath(QStringLiteral("statement.pdf")), PAGES); }

// Dense: 50 lines a page, 10 of them with an SSN and 10 with a phone number.
QString dense() { return benchsupport::write_dense_pdf(folder().filePath(QStringLiteral("dense.pdf")), PAGES); }

const QString& document(Kind kind) {
  static const QString paths[] = {statement(), dense()};
  return paths[kind];
}

void run_tool(benchmark::State& state, const QString& program, const QStringList& args) {
  if (!benchsupport::run_reference_tool(program, args)) {
    state.SkipWithError((program + QStringLiteral(" failed")).toStdString().c_str());
  }
}

// The times of every iteration of one file, in milliseconds, in the order run, and the
// largest resident memory of this process during an engine run of it, in MiB.
struct Times {
  std::vector<double> engine;
  std::vector<double> reference;
  std::vector<double> pdftotext;  // the reference's first tool alone
  double peak_mib = 0;
  std::string phases;  // where the last engine run spent its time
};

// This process's peak resident memory ("VmHWM") in MiB, 0 when it cannot be read.
double peak_mib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

// Starts the count of the peak resident memory again from what the process holds now.
void reset_peak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

std::map<int, Times>& times() {
  static std::map<int, Times> by_kind;
  return by_kind;
}

using benchsupport::median;

double elapsed_ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// One iteration: the engine's whole run and the reference tools on the same file, in turn.
// The iteration's time is the engine's.
void BM_EngineAndReference(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const QString& input = document(kind);
  redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const QString output = folder().filePath(QStringLiteral("redacted.pdf"));
  const QString reference_output = folder().filePath(QStringLiteral("qpdf.pdf"));
  Times& kind_times = times()[kind];

  const auto run_engine = [&] {
    reset_peak();
    QElapsedTimer timer;
    timer.start();
    const redactor::AuditResult result = engine.process_pdf(input, redactor::ProcessOptions{.output_path = output});
    const double ms = elapsed_ms(timer);
    kind_times.peak_mib = std::max(kind_times.peak_mib, peak_mib());
    if (result.pages_affected.size() != PAGES || result.total_redactions < expected_matches(kind)) {
      state.SkipWithError("the run missed PII");
    }
    return ms;
  };
  const auto run_reference = [&] {
    QElapsedTimer timer;
    timer.start();
    run_tool(state, QStringLiteral("pdftotext"), {input, QStringLiteral("-")});
    kind_times.pdftotext.push_back(elapsed_ms(timer));
    run_tool(state, QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), input, reference_output});
    return elapsed_ms(timer);
  };

  bool engine_first = true;
  for (auto _ : state) {
    double engine_ms = 0, reference_ms = 0;
    if (engine_first) {
      engine_ms = run_engine();
      reference_ms = run_reference();
    } else {
      reference_ms = run_reference();
      engine_ms = run_engine();
    }
    engine_first = !engine_first;
    kind_times.engine.push_back(engine_ms);
    kind_times.reference.push_back(reference_ms);
    state.SetIterationTime(engine_ms / 1000.0);
  }
  // One more run, traced and not timed (the tracer's events cost time and memory): where an
  // engine run spends its time.
  redactor::tracer().reset();
  redactor::tracer().enable();
  engine.process_pdf(input, redactor::ProcessOptions{.output_path = output});
  redactor::tracer().disable();
  // ENGINE_TRACE=/some/prefix keeps that run's events as <prefix><file number>.json, to see
  // which thread waited for which.
  if (const QString prefix = qEnvironmentVariable("ENGINE_TRACE"); !prefix.isEmpty()) {
    redactor::tracer().save(prefix + QString::number(kind) + QStringLiteral(".json"));
  }
  kind_times.phases = benchsupport::phases_line();
  redactor::tracer().reset();
  state.counters["engine_ms"] = median(kind_times.engine);
  state.counters["reference_ms"] = median(kind_times.reference);
}
BENCHMARK(BM_EngineAndReference)
    ->Arg(STATEMENT)
    ->Arg(DENSE)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// Prints the usual table, then for each file the medians and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const int kind : {STATEMENT, DENSE}) {
      const auto found = times().find(kind);
      if (found == times().end() || found->second.engine.empty()) continue;
      const Times& t = found->second;
      const double engine = median(t.engine);
      const double reference = median(t.reference);
      std::vector<double> ratios;
      for (size_t i = 0; i < t.engine.size(); ++i) {
        if (t.reference[i] > 0) ratios.push_back(t.engine[i] / t.reference[i]);
      }
      std::sort(ratios.begin(), ratios.end());
      std::printf("\n%d pages, %s: engine run %.0f ms, pdftotext + qpdf %.0f ms (medians of %zu interleaved runs)", PAGES,
                  KIND_NAMES[kind], engine, reference, t.engine.size());
      if (engine > 0 && reference > 0) std::printf(", ratio %.2fx (target at most 1.5x)", engine / reference);
      if (!ratios.empty()) std::printf("; single runs %.2fx to %.2fx", ratios.front(), ratios.back());
      if (const double alone = median(t.pdftotext); engine > 0 && alone > 0) {
        std::printf("; pdftotext alone %.0f ms, engine / pdftotext %.2fx (target at most 0.5x)", alone, engine / alone);
      }
      std::printf("; peak resident memory of the engine's process %.0f MiB (target under 300 MB)", t.peak_mib);
      std::printf("\n  a traced run of the engine (not timed above):%s", t.phases.c_str());
    }
    std::printf("\nload average at the end: %s\n", qPrintable(benchsupport::load_average()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Logging as the program sets it up: without it every debug message of the run is
  // formatted and printed, which the program never does.
  textutil::install_logging();
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
