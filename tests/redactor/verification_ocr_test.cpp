// The check of an output that reads its scans and images in the program's worker processes,
// side by side: it finds what the check on its own thread finds, says the same of what it
// could not read, and reports every page it reads.

#include "redactor/engine_fixtures.h"
#include "redactor/internal/verification_ocr.h"
#include "redactor/verification.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using redactor::OutputVerifier;
using redactor::RedactionConfig;

// Four pages: a scan that still shows the SSN, a text page, a scan without it, and a text page
// with a photo that shows the name.
QString mixed_output(const QTemporaryDir& dir) {
  const QImage with_ssn = ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("Client SSN 123-45-6789"), 72, 650, 20), 150);
  const QImage without = ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("Nothing to see here"), 72, 650, 20), 150);
  const QImage photo = ocrtest::pdftoppm_gray(ocrtest::text_pdf(QStringLiteral("Jane Zandoval"), 20, 40, 28, 420, 80), 150);
  testsupport::PdfBuilder b;
  b.add_image(b.add_page(), QRectF(0, 0, 612, 792), with_ssn.width(), with_ssn.height(), ocrtest::rgb_bytes(with_ssn));
  b.add_text(b.add_page(), 72, 700, QStringLiteral("A page of plain words"));
  b.add_image(b.add_page(), QRectF(0, 0, 612, 792), without.width(), without.height(), ocrtest::rgb_bytes(without));
  const int last = b.add_page();
  b.add_text(last, 72, 700, QStringLiteral("The photo below"));
  b.add_image(last, QRectF(72, 420, 420, 80), photo.width(), photo.height(), ocrtest::rgb_bytes(photo));
  return b.save(dir.filePath(QStringLiteral("mixed.pdf")));
}

TEST(SideBySideCheck, FindsWhatTheCheckOnItsOwnThreadFinds) {
  QTemporaryDir dir;
  const QString output = mixed_output(dir);
  const QStringList targets{"123-45-6789", "Zandoval", "Absent Words"};
  RedactionConfig alone;
  alone.ocr_workers = 1;  // no worker process: every page read on this thread
  const redactor::Verification expected = OutputVerifier(alone).verify(output, targets);
  ASSERT_EQ(expected.failures, (QStringList{"123-45-6789", "Zandoval"})) << expected.errors.join(u'\n').toStdString();

  enginetest::ProgramWorkers workers;
  RedactionConfig side_by_side;
  side_by_side.ocr_workers = 4;
  QStringList reported;
  const OutputVerifier verifier(side_by_side, {}, [&](int done, int total) {
    reported << QStringLiteral("%1/%2").arg(done).arg(total);
  });
  const redactor::Verification v = verifier.verify(output, targets);
  EXPECT_EQ(v.failures, expected.failures);
  EXPECT_EQ(v.errors, expected.errors);
  EXPECT_EQ(reported, (QStringList{"0/4", "1/4", "2/4", "3/4", "4/4"}));
}

// A worker's reading of a page crosses the process boundary whole.
TEST(SideBySideCheck, APagesReadingCrossesTheProcessBoundaryWhole) {
  QTemporaryDir dir;
  const pdf_backend::Document doc = pdf_backend::Document::open(mixed_output(dir));
  RedactionConfig config;
  for (const int page : {0, 1, 3}) {
    SCOPED_TRACE(page);
    const redactor::PageOcrCheck read = redactor::check_page_ocr(doc, page, config);
    const redactor::PageOcrCheck back = redactor::page_ocr_check_from_cbor(redactor::to_cbor(read));
    ASSERT_EQ(back.scanned != nullptr, read.scanned != nullptr);
    if (read.scanned) {
      EXPECT_TRUE(back.scanned->text_box == read.scanned->text_box);
      EXPECT_EQ(back.scanned->ocr_language, read.scanned->ocr_language);
      EXPECT_EQ(back.scanned->dpi, read.scanned->dpi);
    }
    EXPECT_EQ(back.image_text, read.image_text);
    EXPECT_EQ(back.errors, read.errors);
  }
  EXPECT_THROW(redactor::page_ocr_check_from_cbor(QCborValue(QStringLiteral("no record"))), std::runtime_error);
}

}  // namespace
