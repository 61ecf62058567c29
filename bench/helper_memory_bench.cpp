// The detection helper's memory over a background scan of many large files: 20 generated
// files of about 50 MB each (10 pages, each a large image with a line of text holding its own
// SSN), scanned one after the other by the background detection with the real helper, as the
// window scans the files a person adds. The helper's resident memory is sampled every 50 ms.
//
// Prints the helper's peak resident memory beside its budget for open documents and recognised
// pages, the whole scan's time, and whether every SSN was found. Target: the peak stays under
// 1 GiB, and every SSN is found.
//
// Run: build/<dir>/bench/helper_memory_bench [files] [pages per file]

#include "gui/detection/background_detection.h"
#include "gui/detection/detection_provider.h"
#include "gui/detection/ocr_subprocess.h"
#include "redactor/patterns.h"
#include "support/pdf_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int IMAGE_WIDTH = 2400;
constexpr int IMAGE_HEIGHT = 3600;

QString ssn_of(int file, int page) { return QStringLiteral("5%1-%2-%3").arg(file, 2, 10, QLatin1Char('0')).arg(10 + page).arg(1000 + file * 100 + page); }

// A grey page image that Flate cannot shrink much (four bits of noise a pixel) but that holds
// nothing to read: a dark and a light half, each evenly noisy, which any threshold splits
// cleanly, so that the OCR of placed images finds no text and ends quickly.
QByteArray page_image(QRandomGenerator& random) {
  QByteArray pixels(IMAGE_WIDTH * IMAGE_HEIGHT, Qt::Uninitialized);
  for (int y = 0; y < IMAGE_HEIGHT; ++y) {
    char* row = pixels.data() + static_cast<qsizetype>(y) * IMAGE_WIDTH;
    const int base = y < IMAGE_HEIGHT / 2 ? 30 : 210;
    for (int x = 0; x < IMAGE_WIDTH; x += 8) {
      quint32 bits = random.generate();
      for (int i = 0; i < 8; ++i, bits >>= 4) row[x + i] = static_cast<char>(base + (bits & 15));
    }
  }
  return pixels;
}

QString write_file(const QString& path, int file, int pages) {
  QRandomGenerator random(20260101 + file);
  testsupport::PdfBuilder builder;
  for (int p = 0; p < pages; ++p) {
    const int page = builder.add_page();
    builder.add_gray_image(page, QRectF(36, 160, 540, 600), IMAGE_WIDTH, IMAGE_HEIGHT, page_image(random));
    builder.add_text(page, 36, 120,
                     QStringLiteral("The statement of this account lists the social security number %1 of its holder.")
                         .arg(ssn_of(file, p)));
  }
  return builder.save(path);
}

qint64 resident_kb(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (pid <= 0 || !status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  const int pages = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
  gui::OCRSubprocess::set_helper_program(
      gui::HelperProgram{QStringLiteral(SORVANIX_PROGRAM), {QStringLiteral("--ocr-helper")}});

  QTemporaryDir dir;
  QStringList paths;
  for (int f = 0; f < files; ++f) paths.append(dir.filePath(QStringLiteral("statement-%1.pdf").arg(f)));
  QElapsedTimer clock;
  clock.start();
  {
    // Four writers at a time.
    std::vector<std::thread> writers;
    std::atomic<int> next{0};
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        for (int f; (f = next++) < files;) write_file(paths[f], f, pages);
      });
    }
    for (std::thread& t : writers) t.join();
  }
  qint64 total_bytes = 0;
  for (const QString& path : paths) total_bytes += QFileInfo(path).size();
  std::printf("%d files of %d pages, %.1f MB each on average, written in %.1f s\n", files, pages,
              total_bytes / 1e6 / files, clock.elapsed() / 1000.0);

  gui::DetectionProvider provider;
  settings::Settings settings;
  settings.enabled_types = QStringList{QStringLiteral("ssn")};
  gui::BackgroundDetectionCoordinator coordinator(&provider, [&] { return settings; }, [](const QString&) { return QStringList(); });
  QSet<QString> found;
  QObject::connect(&coordinator, &gui::BackgroundDetectionCoordinator::matches_found,
                   [&](const QString&, const ocr_helper::DetectedMatches& matches) {
                     for (const ocr_helper::DetectedMatch& match : matches) found.insert(match.text);
                   });
  int done = 0;
  QObject::connect(&coordinator, &gui::BackgroundDetectionCoordinator::progress_changed,
                   [&](int finished, int) { done = finished; });

  qint64 peak_kb = 0;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout,
                   [&] { peak_kb = std::max(peak_kb, resident_kb(provider.client().helper_pid())); });
  sampler.start(50);
  clock.restart();
  coordinator.enqueue_files(paths);
  while (done < files && clock.elapsed() < 1'800'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double scan_s = clock.elapsed() / 1000.0;
  sampler.stop();
  provider.shutdown();

  int missing = 0;
  for (int f = 0; f < files; ++f) {
    for (int p = 0; p < pages; ++p) missing += found.contains(ssn_of(f, p)) ? 0 : 1;
  }
  std::printf("scan of every file: %.1f s (%s)\n", scan_s, done >= files ? "finished" : "NOT finished");
  std::printf("helper's peak resident memory: %.0f MB (target under 1024 MB)\n", peak_kb / 1024.0);
  std::printf("SSNs found: %d of %d\n", files * pages - missing, files * pages);
  return done >= files && missing == 0 ? 0 : 1;
}
