// Text-page detection of a generated 500-page document with PII on every page, through the
// detection helper (the program with --ocr-helper, over its pipes) and in process, with the
// text of every page parsed beforehand on both sides:
//   - in process: the helper's work for one page (the page's text, the scanned-page verdict,
//     a new engine's detection, the match arrays), page after page;
//   - helper, one at a time: one detect_text round trip after the other;
//   - helper, all at once: every request written, then every reply read.
// Prints the three times, the per-page ratio of the round trip to the in-process work
// (target at most 1.2) and the helper's peak resident memory.
//
// Run: build/<dir>/bench/helper_detect_bench

#include "bench_support.h"
#include "gui/detection_provider.h"
#include "pdf_backend/backend.h"
#include "redactor/engine.h"
#include "redactor/ocr_detection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include <signal.h>

namespace {

constexpr int PAGES = 500;
using Json = nlohmann::ordered_json;

Json settings() {
  Json s = Json::object();
  s["enabled_types"] = Json::array();
  for (const QString& type : redactor::ALL_TYPES()) s["enabled_types"].push_back(type.toStdString());
  return s;
}

// The work of one detect_text job, in process; the number of matches.
int detect_in_process(const pdf_backend::Page& page, const Json& request) {
  const QString text = page.get_text();
  const bool image_only = redactor::should_use_ocr(page, text);
  QList<redactor::DebugLabelHint> hints;
  redactor::RedactionEngine engine(gui::build_config(request));
  redactor::DetectOptions options;
  options.text = text;
  options.debug_labels = &hints;
  const gui::MatchArrays arrays = gui::extract_rects(gui::filter_blocked(engine.detect_page(page, options), {}));
  return static_cast<int>(arrays.detection_texts.size()) + (image_only ? 1 : 0);
}

class Helper {
 public:
  Helper() {
    process_.start(QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")});
    if (!process_.waitForStarted()) throw std::runtime_error("the helper did not start");
    process_.setReadChannel(QProcess::StandardOutput);
  }
  ~Helper() {
    ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished();
  }

  void send(const Json& request) {
    process_.write(QByteArray::fromStdString(request.dump()) + '\n');
    process_.waitForBytesWritten();
  }

  Json reply() {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(120'000)) throw std::runtime_error("the helper did not answer");
    }
    return Json::parse(process_.readLine().toStdString());
  }

  // The helper's peak resident memory, in MiB.
  double peak_mib() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
  }

 private:
  QProcess process_;
};

Json request(const QString& path, int page, int id) {
  Json r = {{"id", "req_" + std::to_string(id)}, {"cmd", "detect_text"}, {"path", path.toStdString()}, {"page", page}};
  static const Json defaults = settings();
  for (const auto& item : defaults.items()) r[item.key()] = item.value();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("statement.pdf")), PAGES);

  // In process: parse every page, then time the detection work.
  pdf_backend::Document doc = pdf_backend::Document::open(path);
  for (int p = 0; p < PAGES; ++p) doc[p].get_text();
  const Json in_process_request = request(path, 0, 0);
  QElapsedTimer timer;
  timer.start();
  int found = 0;
  for (int p = 0; p < PAGES; ++p) found += detect_in_process(doc[p], in_process_request);
  const double in_process_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;

  // Through the helper: one pass to parse every page there, then the timed passes.
  Helper helper;
  int id = 0;
  for (int p = 0; p < PAGES; ++p) helper.send(request(path, p, ++id));
  for (int p = 0; p < PAGES; ++p) helper.reply();
  // The helper's background text prefetch of the file, started by the first reply, is over
  // by now or soon; let it end so that it does not share the processors with the timing.
  QThread::sleep(3);

  timer.restart();
  int helper_found = 0;
  for (int p = 0; p < PAGES; ++p) {
    helper.send(request(path, p, ++id));
    const Json r = helper.reply();
    helper_found += static_cast<int>(r["detection_texts"].size()) + (r["is_image_only"].get<bool>() ? 1 : 0);
  }
  const double one_at_a_time_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;

  timer.restart();
  for (int p = 0; p < PAGES; ++p) helper.send(request(path, p, ++id));
  for (int p = 0; p < PAGES; ++p) helper.reply();
  const double all_at_once_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;

  std::printf("%d pages, %d detections in process, %d through the helper\n", PAGES, found, helper_found);
  std::printf("in process:               %8.1f ms  (%.3f ms per page)\n", in_process_ms, in_process_ms / PAGES);
  std::printf("helper, one at a time:    %8.1f ms  (%.3f ms per page)\n", one_at_a_time_ms, one_at_a_time_ms / PAGES);
  std::printf("helper, all at once:      %8.1f ms  (%.3f ms per page)\n", all_at_once_ms, all_at_once_ms / PAGES);
  std::printf("round trip / in process:  %.2fx per page (target at most 1.2x)\n", one_at_a_time_ms / in_process_ms);
  std::printf("helper peak memory:       %.0f MiB\n", helper.peak_mib());
  return 0;
}
