#include "bench_support.h"

#include "support/pdf_builder.h"

#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace benchsupport {

QString corpus_path(const QString& relative) {
  QString base = qEnvironmentVariable("SORVANIX_CORPUS_DIR");
  if (base.isEmpty()) base = QStringLiteral(SORVANIX_CORPUS_DIR);
  return QDir(base).absoluteFilePath(relative);
}

QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void run_reference_script(benchmark::State& state, const char* script, const QString& file, const char* counter) {
  for (auto _ : state) {
    QProcess process;
    process.start("/usr/bin/python3", {script, file});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("pdfminer helper failed");
      return;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    state.SetIterationTime(fields.value(0).toDouble());
    state.counters[counter] = fields.value(1).toDouble();
  }
}

void run_pdftotext(benchmark::State& state, const QString& file) {
  QTemporaryDir dir;
  for (auto _ : state) {
    QProcess process;
    process.start("pdftotext", {file, dir.filePath("out.txt")});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
  }
}

void MeanTimeReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred || run.iterations == 0) continue;
    const bool single = run.run_type == Run::RT_Iteration;
    if (!single && run.aggregate_name != "mean") continue;
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    auto& [total, count] = ms_[single ? name : name + "#mean"];
    total += run.GetAdjustedRealTime();
    count += 1;
  }
  ConsoleReporter::ReportRuns(runs);
}

double MeanTimeReporter::mean_ms(const std::string& name) const {
  for (const std::string& key : {name, name + "#mean"}) {
    const auto it = ms_.find(key);
    if (it != ms_.end() && it->second.second > 0) return it->second.first / it->second.second;
  }
  return 0;
}

void add_statement_page(testsupport::PdfBuilder& builder, int p, int lines) {
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  const int page = builder.add_page();
  for (int l = 0; l < lines; ++l) {
    QString text =
        QStringLiteral("Page %1 line %2: the quarterly statement lists the balance and the fees.").arg(p).arg(l);
    if (l == 5) text = QStringLiteral("Taxpayer SSN %1-45-%2 on file").arg(100 + p % 500).arg(1000 + p);
    if (l == 12) text = QStringLiteral("Contact: client%1@example.com for questions").arg(p);
    if (l == 20) text = QStringLiteral("Phone (555) 201-%1 during office hours").arg(1000 + p);
    builder.add_text(page, 72, 740 - 19 * l, text, 10, fonts[(p + l) % 3]);
  }
}

QString write_statement_pdf(const QString& path, int pages, int lines) {
  testsupport::PdfBuilder builder;
  for (int p = 0; p < pages; ++p) add_statement_page(builder, p, lines);
  return builder.save(path);
}

int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter, const QString& worker_program) {
  QCoreApplication app(argc, argv);
  if (!worker_program.isEmpty()) {
    sablepage::workers::set_default_worker_program(
        sablepage::workers::WorkerProgram{worker_program, {QString::fromLatin1(sablepage::workers::WORKER_SWITCH)}});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
