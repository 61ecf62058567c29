// The OCR reading of one page for a preview, on scanned pages built in code.

#include "worker_fixtures.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/pdf_builder.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using gui::OCRPreviewWorker;

const QString SSN = QStringLiteral("123-45-6789");

// Each test gets a PDF whose single page holds nothing but a picture: the text is rendered to a
// grey scan and laid over the full 612 x 792 points. With no text layer, the words a worker
// reports have to come from OCR.
class OcrPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PdfBuilder b;
    const QImage scan = ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("SSN ") + SSN + QStringLiteral(" HARBORVIEW"), 72, 650, 24), 150);
    b.add_image(b.add_page(), QRectF(0, 0, 612, 792), scan.width(), scan.height(), ocrtest::rgb_bytes(scan));
    pdf_ = b.save(dir_.filePath(QStringLiteral("scan.pdf")));
    // The scan was rasterised at 150 dpi too, so the OCR is set to the resolution the picture has.
    config_.ocr_dpi = 150;
  }

  QTemporaryDir dir_;
  QString pdf_;
  redactor::RedactionConfig config_ = workertest::config();
};

TEST_F(OcrPreview, ReportsDetectionsManualHitsAndWordsAndKeepsTheDocument) {
  OCRPreviewWorker worker(pdf_, 0, config_, {QStringLiteral("HARBORVIEW")});
  QSignalSpy done(&worker, &OCRPreviewWorker::done);
  QSignalSpy failed(&worker, &OCRPreviewWorker::error_occurred);
  worker.start();
  worker.wait();  // the spies record on the worker's thread
  EXPECT_EQ(failed.count(), 0);
  ASSERT_EQ(done.count(), 1);
  const QList<QVariant> args = done.takeFirst();
  EXPECT_FALSE(args[0].value<QList<pdf_backend::Rect>>().isEmpty());
  // HARBORVIEW is drawn once, so the manual text gives exactly one rectangle.
  EXPECT_EQ(args[1].value<QList<pdf_backend::Rect>>().size(), 1);
  EXPECT_TRUE(args[2].toStringList().contains(SSN));
  EXPECT_FALSE(args[3].value<QList<pdf_backend::Word>>().isEmpty());
  ASSERT_TRUE(worker.cached_doc.has_value());
  EXPECT_FALSE(worker.cached_doc->is_closed());
  // The cached page is a pointer into the cached document, so the document is closed only after
  // these checks.
  EXPECT_EQ(worker.cached_page, &(*worker.cached_doc)[0]);
  EXPECT_NE(worker.cached_textpage, nullptr);
  worker.cached_doc->close();
}

TEST_F(OcrPreview, TheDontRedactListRemovesDetectionsAndManualTexts) {
  // The manual text is excluded in another case and with spaces around it, so the comparison has
  // to ignore both.
  OCRPreviewWorker worker(pdf_, 0, config_, {QStringLiteral("HARBORVIEW")}, {QStringLiteral(" harborview "), SSN});
  QSignalSpy done(&worker, &OCRPreviewWorker::done);
  worker.start();
  worker.wait();  // the spies record on the worker's thread
  ASSERT_EQ(done.count(), 1);
  const QList<QVariant> args = done.takeFirst();
  EXPECT_FALSE(args[2].toStringList().contains(SSN));
  EXPECT_TRUE(args[1].value<QList<pdf_backend::Rect>>().isEmpty());
  worker.cached_doc->close();
}

TEST_F(OcrPreview, APageOutOfRangeFailsAndACancelledRunStaysSilent) {
  {
    // Pages count from 0 and the scan has one, so index 5 does not exist.
    OCRPreviewWorker worker(pdf_, 5, config_);
    QSignalSpy failed(&worker, &OCRPreviewWorker::error_occurred);
    QSignalSpy done(&worker, &OCRPreviewWorker::done);
    worker.start();
    worker.wait();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(done.count(), 0);
    EXPECT_FALSE(worker.cached_doc.has_value());
  }
  OCRPreviewWorker worker(pdf_, 0, config_);
  QSignalSpy failed(&worker, &OCRPreviewWorker::error_occurred);
  QSignalSpy done(&worker, &OCRPreviewWorker::done);
  // The request comes even before start(), so starting the thread must not reset it.
  worker.cancel();  // before the OCR has finished
  worker.start();
  worker.wait();
  // Runs what is still queued for this thread, so that late work shows up before the counts are
  // read.
  QCoreApplication::processEvents();
  EXPECT_EQ(done.count() + failed.count(), 0);
  EXPECT_FALSE(worker.cached_doc.has_value());
}

}  // namespace
