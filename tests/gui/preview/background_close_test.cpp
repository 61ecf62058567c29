// Documents let go of off the window's thread: the thread that closes them ends with
// finish_background_closes, as it does when the application object is destroyed.

#include "gui/preview/background_close.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "pdf_backend/backend.h"
#include "support/pdf_builder.h"

namespace {

// Threads of this process that a thread pool runs.
int pooled_threads() {
  int n = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)")) ++n;
  }
  return n;
}

TEST(BackgroundClose, DocumentsHandedOverAreClosedOnAThreadThatFinishingEnds) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  for (int i = 0; i < 20; ++i) b.add_text(b.add_page(), 72, 700, QStringLiteral("Page %1").arg(i));
  const QString path = b.save(dir.filePath("twenty.pdf"));

  gui::finish_background_closes();
  const int before = pooled_threads();
  gui::close_in_background(nullptr);
  for (int i = 0; i < 5; ++i) {
    auto doc = std::make_unique<pdf_backend::Document>(pdf_backend::Document::open(path));
    (*doc)[i].get_text();
    gui::close_in_background(std::move(doc));
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return pooled_threads() == before + 1; }, 5000));
  // The thread has finished when this returns; the system lets go of it a moment later.
  const auto ended = [&] { return QTest::qWaitFor([&] { return pooled_threads() == before; }, 5000); };
  gui::finish_background_closes();
  EXPECT_TRUE(ended());

  // Handing over again starts a thread again.
  gui::close_in_background(std::make_unique<pdf_backend::Document>(pdf_backend::Document::open(path)));
  gui::finish_background_closes();
  EXPECT_TRUE(ended());
}

}  // namespace
