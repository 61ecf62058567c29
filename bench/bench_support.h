// Helpers shared by the benchmarks: corpus files, the reference tools run beside the
// program, a reporter that keeps each benchmark's mean time for a closing summary, and
// the common main.

#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <QString>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {
class PdfBuilder;
}

namespace benchsupport {

// A file of the corpus, below $SORVANIX_CORPUS_DIR or else the folder set at build time.
QString corpus_path(const QString& relative);

// The whole file, or nothing when it cannot be read.
QByteArray read_file(const QString& path);

// Runs a timing helper script of the reference engine on `file`. It prints
// "<seconds> <count> ...": the seconds become the iteration's time (manual time) and the
// count the counter `counter`.
void run_reference_script(benchmark::State& state, const char* script, const QString& file, const char* counter);

// Adds page `p` of the statement below to `builder`: `lines` lines of body text in three
// standard fonts, with an SSN, an e-mail address and a phone number.
void add_statement_page(testsupport::PdfBuilder& builder, int p, int lines = 36);

// Writes a text document of `pages` Letter pages of `lines` lines each, in three standard
// fonts, with an SSN, an e-mail address and a phone number on every page; returns `path`.
QString write_statement_pdf(const QString& path, int pages, int lines = 36);

// Writes a dense text document of `pages` Letter pages, each its own content stream: 50
// lines a page in three standard fonts, 10 of them with an SSN and 10 with a phone number
// (20 values a page, each page's values its own); returns `path`.
QString write_dense_pdf(const QString& path, int pages);

// The pages of `pdf` rendered by pdftoppm at `dpi` in grey, as PGM files named after
// `prefix`; their paths in page order, none when pdftoppm failed.
QStringList render_gray_pages(const QString& pdf, int dpi, const QString& prefix);

// The grey bytes of `image`, row by row, for a grey image XObject.
QByteArray gray_bytes(const QImage& image);

// The OCR program on every image, one process per image (OMP_THREAD_LIMIT=1), as many at
// once as there are processors: the reference for recognising scanned pages. False when a
// run failed.
bool run_ocr_program_per_core(const QStringList& images, int dpi);

// The system's load averages (1, 5, 15 minutes) as /proc/loadavg gives them.
QString load_average();

// Processor time of `who` (RUSAGE_SELF, or RUSAGE_CHILDREN: the children that have ended),
// in milliseconds.
double processor_ms(int who);

// Processor time of the calling thread, in milliseconds.
double thread_processor_ms();

// The median of `values`; 0 for none.
double median(std::vector<double> values);

// Runs a reference tool (pdftotext, qpdf) with its output thrown away; whether it ended
// normally (qpdf's exit code 3, warnings, counts as normal).
bool run_reference_tool(const QString& program, const QStringList& args);

// pdftotext over the whole file, once per iteration (process wall time).
void run_pdftotext(benchmark::State& state, const QString& file);

// Prints the usual table and keeps the mean real time of every benchmark, for a summary
// printed by a subclass's Finalize(). A benchmark is named by its function, followed by
// "/<args>" when it takes arguments. Its single runs count; when only aggregates are
// reported, their mean is used instead.
class MeanTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

 protected:
  // Mean time in milliseconds (every benchmark here reports in milliseconds), 0 without runs.
  double mean_ms(const std::string& name) const;

 private:
  std::map<std::string, std::pair<double, int>> ms_;
};

// Runs the benchmarks named on the command line with `reporter`, inside a Qt application.
// With a `worker_program`, the pools of worker processes start that program.
int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter,
                   const QString& worker_program = QString());

}  // namespace benchsupport
