// Redacting a generated 500-page text document with PII on every page, the whole document
// run of the engine (open, prefetch in the program's own worker processes, detection, page
// redaction, full-rewrite save) beside what reading and rewriting the same file costs the
// reference tools: pdftotext, then qpdf --object-streams=generate.
//
// The summary gives both times and their ratio (engine / reference).
//
// Run: build/<dir>/bench/engine_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "redactor/engine.h"

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int PAGES = 500;
constexpr int LINES_PER_PAGE = 36;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

const QString& document() {
  static const QString path =
      benchsupport::write_statement_pdf(folder().filePath(QStringLiteral("statement.pdf")), PAGES, LINES_PER_PAGE);
  return path;
}

void run_tool(benchmark::State& state, const QString& program, const QStringList& args) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, args);
  if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit ||
      (process.exitCode() != 0 && process.exitCode() != 3)) {
    state.SkipWithError((program + QStringLiteral(" failed")).toStdString().c_str());
  }
}

void BM_EngineRun(benchmark::State& state) {
  const QString& input = document();
  redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const QString output = folder().filePath(QStringLiteral("statement_redacted.pdf"));
  for (auto _ : state) {
    const redactor::AuditResult result = engine.process_pdf(input, redactor::ProcessOptions{.output_path = output});
    if (result.pages_affected.size() != PAGES || result.total_redactions < 3 * PAGES) {
      state.SkipWithError("the run missed PII");
    }
  }
}
BENCHMARK(BM_EngineRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PdftotextAndQpdf(benchmark::State& state) {
  const QString& input = document();
  const QString output = folder().filePath(QStringLiteral("statement_qpdf.pdf"));
  for (auto _ : state) {
    run_tool(state, QStringLiteral("pdftotext"), {input, QStringLiteral("-")});
    run_tool(state, QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), input, output});
  }
}
BENCHMARK(BM_PdftotextAndQpdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the usual table, then the two means and their ratio.
class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double engine = mean_ms("BM_EngineRun");
    const double reference = mean_ms("BM_PdftotextAndQpdf");
    std::printf("\n%d pages: engine run %.0f ms, pdftotext + qpdf %.0f ms", PAGES, engine, reference);
    if (engine > 0 && reference > 0) std::printf(", ratio %.2fx (target at most 4x)", engine / reference);
    std::printf("\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchsupport::run_benchmarks(argc, argv, reporter, QStringLiteral(SORVANIX_PROGRAM));
}
