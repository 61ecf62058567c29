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

// What no page shows is still in the file: the check reads every object of the output, those
// that nothing references any more included. Each case writes a clean page (whose content
// sets a graphics state with /CA and a colour with SC) and objects beside it.
TEST(OutputVerifier, FindsAValueInAnyObjectOfTheFileAndNoWordOfPdfsOwn) {
  struct Case {
    const char* name;
    QList<QByteArray> objects;  // objects 6 on; nothing references them
    QStringList targets;
    QStringList failures;
    QString error{};
  };
  const QByteArray xmp = testsupport::raw_stream(
      "/Type /Metadata /Subtype /XML",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>Marisol Quintero</dc:creator></x:xmpmeta>");
  const QByteArray form = testsupport::raw_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
      "BT /F1 9 Tf (SSN 457-) Tj (55-5462) Tj ET /Span << /ActualText <FEFF0051005A002D0034003400370031> >> BDC EMC");
  const QByteArray binary = testsupport::raw_stream("/N 3", QByteArrayLiteral("\x01 CA \x02 ri SC Marisol"));
  const QByteArray thumbnail = testsupport::raw_stream(
      "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", "no JPEG: 457-55-5462");
  const QList<Case> cases{
      {"an annotation no page lists",
       {"<< /Type /Annot /Subtype /Link /A << /S /URI /URI (mailto:marisol.quintero@example.net) >> >>"},
       {"marisol.quintero@example.net", "Absent"},
       {"marisol.quintero@example.net"}},
      {"metadata and a name made of a value",
       {xmp, "<< /Dests << /ssn-457-55-5462 [3 0 R /Fit] >> >>"},
       {"marisol quintero", "457-55-5462"},
       {"marisol quintero", "457-55-5462"}},
      {"the strings of a form's content, in pieces and in hex",
       {form},
       {"457-55-5462", "QZ-4471"},
       {"457-55-5462", "QZ-4471"}},
      {"whole words only, PDF's own words are no value, and pixels no text",
       {"<< /Note (QZ-44712 in CALIFORNIA) /Type /Catalog >>", binary, thumbnail,
        "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",
        testsupport::raw_stream("", "/CIDSystemInfo << /Registry (Adobe) >> def begincmap <1234> <0041> endcmap")},
       {"4471", "CA", "SC", "RI", "Page", "Font", "457-55-5462", "Adobe", "1234"},
       {}},
      {"binary data of a stream no dictionary explains: a long value only",
       {testsupport::raw_stream("", QByteArray("\x01\x02\xfe\xff 1234 \x03\x04\xfd SSN 457-55-5462 \x05\x06\xfc", 33))},
       {"1234", "457-55-5462"},
       {"457-55-5462"}},
      {"a stream that cannot be decoded is said to be unchecked",
       {testsupport::raw_stream("/Filter /NoSuchDecode", "457-55-5462")},
       {"457-55-5462"},
       {},
       QStringLiteral("1 stream(s) of the output file could not be decoded; what they hold was not verified")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QList<QByteArray> more{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /CA 1 /ca 1 >>"};
    more += c.objects;
    file.write(testsupport::raw_pdf(testsupport::one_page_objects(
        "/GS0 gs 0 0 0 SC BT /F1 12 Tf 20 100 Td (Renewal notice) Tj ET\n",
        "/Font << /F1 5 0 R >> /ExtGState << /GS0 6 0 R >>", more)));
    file.close();
    const redactor::Verification v = OutputVerifier(RedactionConfig{}).verify(path, c.targets);
    EXPECT_EQ(v.failures, c.failures);
    EXPECT_EQ(v.errors, c.error.isEmpty() ? QStringList() : QStringList{c.error});
  }
}

}  // namespace
