// Resource, property and annotation names that hold escapes ("#23" for '#', "#20" for a
// blank, bytes above 126), as producers write fonts (/Arial#20Bold) and spot colours
// (/PANTONE#20185#20C), come out of a redaction as the same names: the copy reads, copies
// and draws as the input did wherever no box was put, with nothing to redact as well.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/corpus.h"
#include "support/raw_pdf.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::ProcessOptions;
using redactor::RedactionEngine;

namespace {

const QByteArray SSN = "123-45-6789";

// A page whose fonts, optional-content group, marked-content properties, spot colour and
// stamp annotation are all named with escapes; the second line holds the SSN when asked.
QByteArray named_file(bool with_value) {
  const QByteArray second = with_value ? "(Account " + SSN + " here)" : QByteArray("(Account number withheld)");
  const QByteArray content =
      "/OC /#23Accepted BDC\nBT /F#231 18 Tf 20 250 Td (Hello from the first font) Tj ET\nEMC\n"
      "BT /Arial#20Bold 14 Tf 20 200 Td " + second + " Tj ET\n"
      "q /PANTONE#20185#20C cs 1 scn 20 120 100 20 re f Q\n"
      "/Span /M#c3#a4rk BDC BT /Caf#e9 14 Tf 20 80 Td (Third line stays) Tj ET EMC\n";
  return testsupport::raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [8 0 R] /D << /ON [8 0 R] /Order [8 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /Annots [9 0 R] /Resources << "
      "/Font << /F#231 5 0 R /Arial#20Bold 6 0 R /Caf#e9 7 0 R >> /Properties << /#23Accepted 8 0 R "
      "/M#c3#a4rk << /Lang (en) >> >> /ColorSpace << /PANTONE#20185#20C [/Separation /PANTONE#20185#20C /DeviceRGB "
      "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.3 0.9] /N 1 >>] >> >> >>",
      testsupport::raw_stream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Name /Arial#20Bold /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
      "<< /Type /OCG /Name (Accepted) >>",
      "<< /Type /Annot /Subtype /Stamp /Name /#23Accepted /Rect [250 20 380 60] /F 4 /AS /On#20Top "
      "/AP << /N << /On#20Top 10 0 R >> >> >>",
      testsupport::raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 130 40] /Resources << /Font << /F#231 5 0 R >> >>",
                              "0 0 1 rg 0 0 130 40 re f 1 1 1 rg BT /F#231 12 Tf 10 15 Td (STAMPED) Tj ET"),
  });
}

QString squeezed_lines(const QString& text) {
  return text.simplified();
}

// Pixels of `a` and `b` that differ by more than anti-aliasing does, outside `box` (in
// pixels); the two images have the same size.
int differing_pixels(const QImage& a, const QImage& b, const QRect& box) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (box.contains(x, y)) continue;
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 || std::abs(qBlue(p) - qBlue(q)) > 40) {
        ++count;
      }
    }
  }
  return count;
}

class WrittenNames : public enginetest::EngineFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(WrittenNames, TheCopyReadsAndDrawsAsTheInputOutsideTheBoxes) {
  const bool with_value = GetParam();
  const QString input = write(QStringLiteral("named.pdf"), named_file(with_value));
  const QString output = dir_.filePath(QStringLiteral("named_redacted.pdf"));
  const AuditResult result = engine_.process_pdf(input, ProcessOptions{.output_path = output});
  EXPECT_EQ(result.total_redactions > 0, with_value);

  // Text, as pdftotext reads it: every line but the redacted value.
  QString expected = enginetest::pdftotext(input);
  expected.remove(QString::fromLatin1(SSN));
  EXPECT_EQ(squeezed_lines(enginetest::pdftotext(output)), squeezed_lines(expected));
  if (with_value) EXPECT_FALSE(enginetest::pdftotext(output).contains(QString::fromLatin1(SSN)));

  // The render: the same pixels wherever no box was put (the stamp's appearance included).
  QRect box;
  if (with_value) {
    const std::optional<QRectF> at = testsupport::pdftotext_word_box(input, QString::fromLatin1(SSN));
    ASSERT_TRUE(at.has_value());
    box = QRectF(at->x() - 3, at->y() - 3, at->width() + 6, at->height() + 6).toAlignedRect();
  }
  const QImage before = enginetest::render(input, 72);
  const QImage after = enginetest::render(output, 72);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(differing_pixels(before, after, box), 0);
  // The lines drawn in the escaped fonts are really there in the render (dark pixels).
  int dark = 0;
  for (int x = 20; x < 200; ++x) dark += qGray(after.pixel(x, 300 - 255)) < 128 ? 1 : 0;
  EXPECT_GT(dark, 5);

  // The file itself: every name written with its escapes, none of them undone.
  QFile file(output);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray raw = testsupport::inflated_file(file.readAll());
  for (const char* name : {"/F#231", "/#23Accepted", "/Arial#20Bold", "/PANTONE#20185#20C", "/On#20Top"}) {
    EXPECT_TRUE(raw.contains(name)) << name;
  }
  EXPECT_TRUE(raw.contains("/Caf#e9") || raw.contains("/Caf#E9"));
  EXPECT_TRUE(raw.contains("/M#c3#a4rk") || raw.contains("/M#C3#A4rk"));
  EXPECT_FALSE(raw.contains("/#Accepted"));
  EXPECT_FALSE(QRegularExpression(QStringLiteral("/F#1[\\s/]")).match(QString::fromLatin1(raw)).hasMatch());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAValue, WrittenNames, ::testing::Bool());

}  // namespace
