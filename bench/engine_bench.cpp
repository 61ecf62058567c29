// Redacting generated 500-page text documents with PII on every page, the whole document
// run of the engine (open, prefetch in the program's own worker processes, detection, page
// redaction, full-rewrite save) beside what reading and rewriting the same file costs the
// reference tools: pdftotext, then qpdf --object-streams=generate. Two files: the
// statement (36 lines a page, an SSN, an e-mail address and a phone number on each) and a
// dense one (50 lines a page, 10 SSNs and 10 phone numbers on each).
//
// The summary gives both times and their ratio (engine / reference) for each file.
//
// Run: build/<dir>/bench/engine_bench [--benchmark_repetitions=N]

#include "bench_support.h"
#include "redactor/engine.h"
#include "support/pdf_builder.h"
#include "textutil/logging.h"

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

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
QString dense() {
  testsupport::PdfBuilder builder;
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  for (int p = 0; p < PAGES; ++p) {
    const int page = builder.add_page();
    for (int l = 0; l < 50; ++l) {
      QString text = QStringLiteral("Page %1 line %2: the ledger records each payment, its date and the account.")
                         .arg(p)
                         .arg(l);
      if (l % 5 == 1) {
        text = QStringLiteral("Member SSN %1-%2-%3 verified").arg(100 + (p + l) % 600).arg(10 + l).arg(1000 + p);
      } else if (l % 5 == 3) {
        text = QStringLiteral("Call (555) %1-%2 after noon").arg(200 + l).arg(1000 + p);
      }
      builder.add_text(page, 60, 760 - 14.5 * l, text, 9, fonts[(p + l) % 3]);
    }
  }
  return builder.save(folder().filePath(QStringLiteral("dense.pdf")));
}

const QString& document(Kind kind) {
  static const QString paths[] = {statement(), dense()};
  return paths[kind];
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
  const Kind kind = static_cast<Kind>(state.range(0));
  const QString& input = document(kind);
  redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const QString output = folder().filePath(QStringLiteral("redacted.pdf"));
  for (auto _ : state) {
    const redactor::AuditResult result = engine.process_pdf(input, redactor::ProcessOptions{.output_path = output});
    if (result.pages_affected.size() != PAGES || result.total_redactions < expected_matches(kind)) {
      state.SkipWithError("the run missed PII");
    }
  }
}
BENCHMARK(BM_EngineRun)->Arg(STATEMENT)->Arg(DENSE)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PdftotextAndQpdf(benchmark::State& state) {
  const QString& input = document(static_cast<Kind>(state.range(0)));
  const QString output = folder().filePath(QStringLiteral("qpdf.pdf"));
  for (auto _ : state) {
    run_tool(state, QStringLiteral("pdftotext"), {input, QStringLiteral("-")});
    run_tool(state, QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), input, output});
  }
}
BENCHMARK(BM_PdftotextAndQpdf)->Arg(STATEMENT)->Arg(DENSE)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the usual table, then the two means and their ratio.
class RatioReporter : public benchsupport::MeanTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const int kind : {STATEMENT, DENSE}) {
      const std::string arg = "/" + std::to_string(kind);
      const double engine = mean_ms("BM_EngineRun" + arg);
      const double reference = mean_ms("BM_PdftotextAndQpdf" + arg);
      std::printf("\n%d pages, %s: engine run %.0f ms, pdftotext + qpdf %.0f ms", PAGES, KIND_NAMES[kind], engine,
                  reference);
      if (engine > 0 && reference > 0) std::printf(", ratio %.2fx (target at most 3x)", engine / reference);
    }
    std::printf("\n");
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
