/*
 * Makes the inputs the benchmarks work on, runs the external programs they are compared with, and
 * turns raw timings into means, medians and processor times. The generated PDFs vary their values
 * by page number, so the same arguments give the same text on each run. External tools run as
 * child processes that are waited for in place, and a failure reaches the caller as an empty list,
 * a false result or a skipped benchmark. MeanTimeReporter is the only part with lasting state:
 * run_benchmarks hands the reporter to the library, which feeds it results that a subclass can
 * query once the runs are over.
 */
#include "bench_support.h"

#include "support/pdf_builder.h"

#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace benchsupport {

// A variable that is set but empty counts as unset, so the built-in folder applies.
QString corpus_path(const QString& relative) {
  QString base = qEnvironmentVariable("SORVANIX_CORPUS_DIR");
  if (base.isEmpty()) base = QStringLiteral(SORVANIX_CORPUS_DIR);
  return QDir(base).absoluteFilePath(relative);
}

QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList render_gray_pages(const QString& pdf, int dpi, const QString& prefix) {
  QProcess process;
  process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), pdf, prefix});
  if (!process.waitForFinished(600'000) || process.exitCode() != 0) return {};
  // pdftoppm pads page numbers to equal width, so sorting by name gives page order: with 19 pages,
  // 02 comes before 10. The pattern also matches images left by an earlier run, so each call needs
  // a prefix of its own.
  const QFileInfo info(prefix);
  QStringList files;
  for (const QString& name : QDir(info.path()).entryList({info.fileName() + QStringLiteral("-*.pgm")}, QDir::Files, QDir::Name)) {
    files.append(QDir(info.path()).filePath(name));
  }
  return files;
}

QByteArray gray_bytes(const QImage& image) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  QByteArray out;
  out.reserve(qsizetype(gray.width()) * gray.height());
  // QImage pads each row to a multiple of 4 bytes. Appending only the width drops that padding: a
  // row of 2550 pixels takes 2552 bytes in memory but adds 2550 here.
  for (int y = 0; y < gray.height(); ++y) out.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());
  return out;
}

bool run_ocr_program_per_core(const QStringList& images, int dpi) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // One thread per process, so that one process per processor does not overload the machine and
  // distort the reference time.
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  // At least one slot is needed: with none, nothing would start and front() below would be called
  // on an empty vector.
  const int processors = std::max(1, QThread::idealThreadCount());
  std::deque<QString> queue(images.cbegin(), images.cend());
  std::vector<std::unique_ptr<QProcess>> running;
  bool failed = false;
  while (!queue.empty() || !running.empty()) {
    while (!queue.empty() && static_cast<int>(running.size()) < processors) {
      auto process = std::make_unique<QProcess>();
      process->setProcessEnvironment(environment);
      process->setStandardOutputFile(QProcess::nullDevice());
      process->start(QStringLiteral("tesseract"), {queue.front(), QStringLiteral("stdout"), QStringLiteral("-l"),
                                                   QStringLiteral("eng"), QStringLiteral("--dpi"), QString::number(dpi),
                                                   QStringLiteral("tsv")});
      queue.pop_front();
      running.push_back(std::move(process));
    }
    // The list cannot be empty here, given the outer condition and the refill above. No event loop
    // runs in this function, so this wait is what brings the front process's state up to date.
    running.front()->waitForFinished(20);
    std::erase_if(running, [&](const std::unique_ptr<QProcess>& p) {
      if (p->state() != QProcess::NotRunning) return false;
      // A failure is remembered but does not stop the queue; the remaining images still run.
      failed = failed || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0;
      return true;
    });
  }
  return !failed;
}

QString load_average() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  const QList<QByteArray> fields = file.readAll().split(' ');
  return QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(fields.value(0)), QString::fromLatin1(fields.value(1)),
                                        QString::fromLatin1(fields.value(2)));
}

// The time comes from the script's own first output field, so the benchmark must be registered
// with UseManualTime. The counter is overwritten on each iteration and ends up holding the last
// count.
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

// The measured time includes starting the process. The folder is created before the loop and so is
// not timed; each iteration writes to the same output name.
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
    // Means of repetitions go under a separate key, so they are never averaged together with the
    // single runs they summarise. Two single runs of 10 and 14 ms are kept as (24, 2), which
    // mean_ms turns into 12.
    auto& [total, count] = ms_[single ? name : name + "#mean"];
    total += run.GetAdjustedRealTime();
    count += 1;
  }
  ConsoleReporter::ReportRuns(runs);
}

// Single runs take precedence over the "#mean" entry. Callers should check for 0 before dividing
// by the result.
double MeanTimeReporter::mean_ms(const std::string& name) const {
  for (const std::string& key : {name, name + "#mean"}) {
    const auto it = ms_.find(key);
    if (it != ms_.end() && it->second.second > 0) return it->second.first / it->second.second;
  }
  return 0;
}

// User and system time are added together: 2 s and 500000 µs in total give 2000 + 500 = 2500 ms.
double processor_ms(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double thread_processor_ms() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// Takes a copy because sorting reorders it. An even count averages the middle two: {4, 1, 3, 2}
// gives 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool run_reference_tool(const QString& program, const QStringList& args) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, args);
  return process.waitForFinished(1'800'000) && process.exitStatus() == QProcess::NormalExit &&
         (process.exitCode() == 0 || process.exitCode() == 3);
}

void add_statement_page(testsupport::PdfBuilder& builder, int p, int lines) {
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  const int page = builder.add_page();
  for (int l = 0; l < lines; ++l) {
    QString text =
        QStringLiteral("Page %1 line %2: the quarterly statement lists the balance and the fees.").arg(p).arg(l);
    // Page 7 gets 107-45-1007. The first group repeats after 500 pages but the last keeps
    // counting, so page 507 gets 107-45-1507. All three values appear only if the page has more
    // than 20 lines.
    if (l == 5) text = QStringLiteral("Taxpayer SSN %1-45-%2 on file").arg(100 + p % 500).arg(1000 + p);
    if (l == 12) text = QStringLiteral("Contact: client%1@example.com for questions").arg(p);
    if (l == 20) text = QStringLiteral("Phone (555) 201-%1 during office hours").arg(1000 + p);
    // The default 36 lines run from y = 740 down to 75; from the 40th line on, y would be
    // negative.
    builder.add_text(page, 72, 740 - 19 * l, text, 10, fonts[(p + l) % 3]);
  }
}

QString write_statement_pdf(const QString& path, int pages, int lines) {
  testsupport::PdfBuilder builder;
  for (int p = 0; p < pages; ++p) add_statement_page(builder, p, lines);
  return builder.save(path);
}

QString write_dense_pdf(const QString& path, int pages) {
  testsupport::PdfBuilder builder;
  const QString fonts[] = {"Helvetica", "Times-Roman", "Courier"};
  for (int p = 0; p < pages; ++p) {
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
  return builder.save(path);
}

int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter, const QString& worker_program) {
  QCoreApplication app(argc, argv);
  // The worker program is set before any benchmark runs, so pools started by one pick it up; an
  // empty name leaves the default untouched.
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
