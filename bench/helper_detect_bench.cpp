// Text-page detection of a generated 500-page document with PII on every page, through the
// detection helper (the program with --ocr-helper, over its pipes) and in process, with the
// text of every page parsed beforehand on both sides:
//   - in process: the helper's work for one page (the page's text, the scanned-page verdict,
//     a new engine's detection, the match arrays), page after page;
//   - helper, one at a time: one detect_text round trip after the other;
//   - helper, all at once: every request written, then every reply read.
// The passes take turns for several rounds, so that the machine's changing load falls on
// both sides alike. Prints the median time of each, the median per-page ratio of the round
// trip to the in-process work (target at most 1.2) and the helper's peak resident memory.
//
// Run: build/<dir>/bench/helper_detect_bench

#include "bench_support.h"
#include "gui/detection/detection_provider.h"
#include "pdf_backend/backend.h"
#include "redactor/engine.h"
#include "redactor/ocr_detection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int PAGES = 500;
constexpr int ROUNDS = 7;
constexpr int HELPER_NICENESS = 5;  // the helper's own (ocr_helper.cpp)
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
  redactor::RedactionEngine engine(ocr_helper::build_config(request));
  redactor::DetectOptions options;
  options.text = text;
  options.debug_labels = &hints;
  const ocr_helper::MatchArrays arrays = ocr_helper::extract_rects(ocr_helper::filter_blocked(engine.detect_page(page, options), {}));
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

  // Waits (up to a minute) until the helper has no child process left.
  void wait_for_no_children() const {
    const QByteArray parent = QByteArray::number(process_.processId());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60'000) {
      bool child = false;
      for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
        child = child || (fields.size() > 1 && fields[1] == parent && fields[0] != "Z");
      }
      if (!child) return;
      QThread::msleep(100);
    }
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

// The median of `values` (not empty).
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = benchsupport::write_statement_pdf(dir.filePath(QStringLiteral("statement.pdf")), PAGES);

  // In process: every page parsed first; the detection work then runs on a thread at the
  // helper's lower priority, so that both sides meet the machine's other load alike.
  pdf_backend::Document doc = pdf_backend::Document::open(path);
  for (int p = 0; p < PAGES; ++p) doc[p].get_text();
  const Json in_process_request = request(path, 0, 0);
  int found = 0;
  const auto in_process_pass = [&] {
    double ms = 0;
    std::thread([&] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), HELPER_NICENESS);
      found = 0;
      QElapsedTimer clock;
      clock.start();
      for (int p = 0; p < PAGES; ++p) found += detect_in_process(doc[p], in_process_request);
      ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }).join();
    return ms;
  };

  // Through the helper: one pass to parse every page there, then the timed passes.
  Helper helper;
  int id = 0;
  for (int p = 0; p < PAGES; ++p) helper.send(request(path, p, ++id));
  for (int p = 0; p < PAGES; ++p) helper.reply();
  // The helper's background text prefetch of the file, started by the first reply, runs in
  // worker processes; let it end so that it does not share the processors with the timing.
  helper.wait_for_no_children();

  int helper_found = 0;
  QElapsedTimer timer;
  const auto one_at_a_time_pass = [&] {
    helper_found = 0;
    timer.restart();
    for (int p = 0; p < PAGES; ++p) {
      helper.send(request(path, p, ++id));
      const Json r = helper.reply();
      helper_found += static_cast<int>(r["detection_texts"].size()) + (r["is_image_only"].get<bool>() ? 1 : 0);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
  };
  // The protocol's own cost: a request the helper's reading thread answers with no work.
  const auto status_pass = [&] {
    timer.restart();
    for (int p = 0; p < PAGES; ++p) {
      helper.send(Json{{"id", "status"}, {"cmd", "get_status"}});
      helper.reply();
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
  };
  const auto all_at_once_pass = [&] {
    timer.restart();
    for (int p = 0; p < PAGES; ++p) helper.send(request(path, p, ++id));
    for (int p = 0; p < PAGES; ++p) helper.reply();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
  };

  // The machine's other load comes and goes: the passes take turns, round after round, and
  // each figure is the median of its rounds.
  std::vector<double> in_process, one_at_a_time, status, all_at_once, ratios;
  for (int round = 0; round < ROUNDS; ++round) {
    in_process.push_back(in_process_pass());
    one_at_a_time.push_back(one_at_a_time_pass());
    status.push_back(status_pass());
    all_at_once.push_back(all_at_once_pass());
    ratios.push_back(one_at_a_time.back() / in_process.back());
  }
  const double in_process_ms = median(in_process), one_at_a_time_ms = median(one_at_a_time);
  const double status_ms = median(status), all_at_once_ms = median(all_at_once);

  std::printf("%d pages, %d detections in process, %d through the helper; medians of %d rounds\n", PAGES, found,
              helper_found, ROUNDS);
  std::printf("in process:               %8.1f ms  (%.3f ms per page)\n", in_process_ms, in_process_ms / PAGES);
  std::printf("helper, one at a time:    %8.1f ms  (%.3f ms per page)\n", one_at_a_time_ms, one_at_a_time_ms / PAGES);
  std::printf("helper, all at once:      %8.1f ms  (%.3f ms per page)\n", all_at_once_ms, all_at_once_ms / PAGES);
  std::printf("get_status round trips:   %8.1f ms  (%.3f ms each)\n", status_ms, status_ms / PAGES);
  std::printf("round trip / in process:  %.2fx per page, median of the rounds' ratios (target at most 1.2x)\n",
              median(ratios));
  std::printf("helper peak memory:       %.0f MiB\n", helper.peak_mib());
  return 0;
}
