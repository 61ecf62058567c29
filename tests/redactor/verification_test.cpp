// The check of a written output, run on its own: no batch, no window, only a configuration
// and a cancel question.

#include "redactor/verification.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <QFile>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using redactor::OutputVerifier;
using redactor::RedactionConfig;
using testsupport::PdfBuilder;

// Four text pages; the target stands on the first and the last.
QString four_pages(const QTemporaryDir& dir) {
  PdfBuilder b;
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Account QZ-4471 opened"));
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Nothing of note"));
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Still nothing"));
  b.add_text(b.add_page(), 72, 700, QStringLiteral("Closed QZ-9902 as well"));
  return b.save(dir.filePath(QStringLiteral("four.pdf")));
}

TEST(OutputVerifier, FindsTheSurvivorsOfAFileWithoutAnyWorker) {
  QTemporaryDir dir;
  const redactor::Verification v =
      OutputVerifier(RedactionConfig{}).verify(four_pages(dir), {"QZ-9902", "QZ-4471", "Absent"});
  EXPECT_EQ(v.failures, (QStringList{"QZ-4471", "QZ-9902"}));
  EXPECT_TRUE(v.errors.isEmpty()) << v.errors.join(u'\n').toStdString();
}

// The cancel question is asked between pages: answered yes after two pages were read, the
// check ends there, lists what it found so far and says which pages it did not read, so that
// a cancelled check never passes for a clean one.
TEST(OutputVerifier, ACancelBetweenPagesEndsTheCheckAndSaysSo) {
  QTemporaryDir dir;
  const QString output = four_pages(dir);
  int asked = 0;
  const OutputVerifier verifier(RedactionConfig{}, [&] { return ++asked > 2; });
  const redactor::Verification v = verifier.verify(output, {"QZ-4471", "QZ-9902"});
  EXPECT_EQ(v.failures, QStringList{"QZ-4471"});
  ASSERT_EQ(v.errors.size(), 1);
  EXPECT_TRUE(v.errors[0].startsWith(QStringLiteral("verification stopped at page 3 of 4"))) << v.errors[0].toStdString();
}

// A scan with an invisible text layer goes to OCR, which reads nothing in the blank picture:
// the layer's own text is still read, so a value left in it is never passed as gone.
TEST(OutputVerifier, ReadsTheOwnTextOfAPageItRecognises) {
  QTemporaryDir dir;
  const QByteArray image = testsupport::raw_stream(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
      QByteArray(64, char(0xf0)));
  const QString path = dir.filePath(QStringLiteral("scan.pdf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(testsupport::raw_pdf(testsupport::one_page_objects(
      "q 300 0 0 200 0 0 cm /Im0 Do Q\nBT 3 Tr /F1 12 Tf 20 100 Td (SSN 123-45-6789) Tj ET\n",
      "/Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >>",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", image})));
  file.close();
  const redactor::Verification v = OutputVerifier(RedactionConfig{}).verify(path, {"123-45-6789", "Absent"});
  EXPECT_EQ(v.failures, QStringList{"123-45-6789"});
  EXPECT_TRUE(v.errors.isEmpty()) << v.errors.join(u'\n').toStdString();
}

}  // namespace
