// The text prefetch of a long document with text pages, scans and placed images, in worker
// processes of the program itself: what it leaves in the document reads exactly as a
// serial reading, also when a worker is killed in the middle of its work.

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "sablepage/workers/worker_fixtures.h"
#include "pdf_backend/spg_backend.h"
#include "sablepage/workers/pool.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

using pdf_backend::Document;
using pdf_backend::Page;

namespace {

constexpr int PAGES = 200;
const QString FALLBACK = QStringLiteral("Parallel page prefetch failed; falling back to serial extraction");

// Text pages, with two scans and two pages bearing a small photo of a number among the
// first: workers take the front of the document first, so these are read inside their
// tasks.
QString mixed_document(const QTemporaryDir& dir) {
  testsupport::PdfBuilder builder;
  for (int p = 0; p < PAGES; ++p) {
    const int page = builder.add_page();
    if (p < 2) {
      const QImage scan = ocrtest::pdftoppm_gray(
          ocrtest::text_pdf(QStringLiteral("Statement %1 of Jane Example").arg(p + 1), 72, 600, 24), 72);
      builder.add_image(page, QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
      continue;
    }
    for (int line = 0; line < 12; ++line) {
      builder.add_text(page, 72, 720 - 16 * line, QStringLiteral("Page %1 line %2: Jane Example, 12 Main Street").arg(p).arg(line));
    }
    if (p < 4) {
      const QImage photo =
          ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("ID 12345678%1").arg(p), 10, 18, 20, 200, 50), 150);
      builder.add_image(page, QRectF(150, 300, 300, 75), photo.width(), photo.height(), ocrtest::rgb_bytes(photo));
    }
  }
  return builder.save(dir.filePath(QStringLiteral("mixed.pdf")));
}

struct Reading {
  QList<pdf_backend::Word> words;
  QList<pdf_backend::PlacedImageText> placed;
  bool operator==(const Reading&) const = default;
};

std::vector<Reading> read_all(Document& doc) {
  std::vector<Reading> out;
  for (Page& page : doc) out.push_back(Reading{page.get_words(), page.ocr_placed_images()});
  return out;
}

// Kills the first worker seen running the OCR program, so in the middle of a task.
class WorkerKiller {
 public:
  WorkerKiller() : thread_([this] { run(); }) {}
  ~WorkerKiller() { stop(); }
  // The process id of the worker killed, or 0.
  int stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return killed_;
  }

 private:
  static QString comm(int pid) {
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
  }
  static bool runs_ocr(int pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile children(tasks.filePath(task + QStringLiteral("/children")));
      if (!children.open(QIODevice::ReadOnly)) continue;
      for (const QString& child : QString::fromLatin1(children.readAll()).split(u' ', Qt::SkipEmptyParts)) {
        if (comm(child.toInt()) == QLatin1String("tesseract")) return true;
      }
    }
    return false;
  }
  void run() {
    while (!done_) {
      for (int pid : workertest::child_pids()) {
        if (runs_ocr(pid) && ::kill(pid, SIGKILL) == 0) {
          killed_ = pid;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<int> killed_{0};
  std::thread thread_;
};

TEST(DocumentPrefetch, ALongMixedDocumentReadsAsSeriallyAlsoWhenAWorkerIsKilled) {
  QTemporaryDir dir;
  const QString path = mixed_document(dir);
  workertest::DefaultProgram program(workertest::sorvanix_worker());
  workertest::WarningLog log("sablepage.text.parallel");
  sablepage::workers::end_idle_workers();

  Document prefetched = Document::open(path);
  EXPECT_EQ(prefetched.prefetch_text(8), PAGES);  // every page was pending
  const std::vector<Reading> first = read_all(prefetched);
  prefetched.close();
  EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();

  // Read once the prefetched document is closed, so that nothing of its parse is shared.
  Document serial = Document::open(path);
  const std::vector<Reading> expected = read_all(serial);
  serial.close();
  ASSERT_EQ(first.size(), size_t(PAGES));
  for (int p = 0; p < PAGES; ++p) EXPECT_EQ(first[p], expected[p]) << "page " << p;
  // The fixture shows what it should.
  EXPECT_TRUE(expected[1].placed.value(0).text.contains(QStringLiteral("Statement 2 of Jane Example")));
  EXPECT_EQ(expected[3].placed.value(0).text, QStringLiteral("ID 123456783"));
  EXPECT_TRUE(expected[5].placed.isEmpty());
  EXPECT_FALSE(expected[5].words.isEmpty());

  // Fresh workers, which recognise the images again, and one of them killed meanwhile.
  sablepage::workers::end_idle_workers();
  Document interrupted = Document::open(path);
  WorkerKiller killer;
  const int done = interrupted.prefetch_text(8);
  const int killed = killer.stop();
  ASSERT_NE(killed, 0) << "no worker was seen recognising an image";
  // A worker killed over a scan costs the pages of its chunk not sent yet; one killed over
  // the small photos, which a task of its own reads, costs their OCR and no text. Either
  // way the document reads the rest itself.
  const int image_failures = log.count(QStringLiteral("Parallel image OCR failed"));
  EXPECT_EQ(log.count(FALLBACK) + image_failures, 1);
  if (image_failures == 1) {
    EXPECT_EQ(done, PAGES);
  } else {
    EXPECT_LT(done, PAGES);
  }
  const std::vector<Reading> second = read_all(interrupted);
  interrupted.close();
  for (int p = 0; p < PAGES; ++p) EXPECT_EQ(second[p], expected[p]) << "page " << p;

  // The workers still waiting for a prefetch end when asked, as at the program's end; the
  // killed one has been reaped.
  EXPECT_FALSE(workertest::child_pids().contains(killed));
  sablepage::workers::end_idle_workers();
  EXPECT_TRUE(workertest::child_pids().isEmpty());
}

}  // namespace
