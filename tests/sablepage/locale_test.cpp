// Numbers written into PDF content and printable forms must not follow the process
// locale. A window process creates its application object under the user's locale, which
// sets the C library's LC_NUMERIC too; under German that turns "%.2f" into "1,50". This
// suite runs the way a window does: LC_ALL=de_DE.UTF-8 and a QApplication created first.

#include "pdf_backend/geometry.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/rect.h"
#include "sablepage/forms/internal/flattener.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "textutil/text.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

using testsupport::FieldOptions;
using testsupport::PdfBuilder;
using testsupport::run_tool;

namespace {

// qpdf exits with 3 for warnings alone, so a file it could read only after repair fails here too.
void expect_passes_qpdf_check(const QString& path) {
  int code = 0;
  const QByteArray out = run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &code);
  EXPECT_EQ(code, 0) << out.constData();
}

// Every page content stream of the file at `path`, decoded and joined.
QByteArray page_contents(const QString& path) {
  QPDF qpdf;
  qpdf.processFile(path.toLocal8Bit().constData());
  QByteArray out;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
    for (QPDFObjectHandle stream : page.getPageContents()) {
      // Undoes general filters such as Flate, so that operators and their numbers can be searched
      // as text.
      const auto buffer = stream.getStreamData(qpdf_dl_generalized);
      out.append(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
      // Keeps the last token of one stream apart from the first of the next: "1" followed by "0 0
      // rg" would otherwise read as "10 0 rg".
      out.append('\n');
    }
  }
  return out;
}

// PDF numbers have no comma, so one between two digits betrays a localized number: "1,50" matches,
// "1 50" does not. Text shown on the page is searched as well, so the fixtures here hold no comma
// between digits.
bool has_decimal_comma(const QByteArray& content) {
  static const QRegularExpression comma(QStringLiteral(R"(\d,\d)"));
  return comma.match(QString::fromLatin1(content)).hasMatch();
}

}  // namespace

TEST(LocaleIndependence, TheSuiteRunsUnderADecimalCommaLocale) {
  // Under a locale with a decimal point the other tests could pass without testing anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",")
      << "de_DE.UTF-8 is not installed; scripts/test generates it";
}

TEST(LocaleIndependence, NumberFormatting) {
  EXPECT_EQ(textutil::format_fixed(1.5, 2), QStringLiteral("1.50"));
  EXPECT_EQ(textutil::format_fixed(-0.0, 1), QStringLiteral("-0.0"));
  EXPECT_EQ(textutil::format_general(1234.5), QStringLiteral("1234.5"));
  // The double nearest to 2.675 lies just below it, so this is no tie and goes down.
  EXPECT_EQ(textutil::round_half_even(2.675, 2), 2.67);
  // A real tie: 1250 is as far from 1200 as from 1300, and 12 is the even number of hundreds.
  EXPECT_EQ(textutil::round_half_even(1250.0, -2), 1200.0);
  EXPECT_EQ(sablepage::Rect(1.5, 2, 3.456, 4).to_string(), QStringLiteral("Rect(1.50, 2.00, 3.46, 4.00)"));
  EXPECT_EQ(pdf_backend::Rect(1.5, 2, 3, 4).to_string(), QStringLiteral("Rect(x0=1.5, y0=2.0, x1=3.0, y1=4.0)"));
}

TEST(LocaleIndependence, FlattenedFormAndFittedTextHaveNoDecimalComma) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Name: John Smith"));
  FieldOptions field;
  field.name = QStringLiteral("Name");
  field.value = QStringLiteral("Jane Roe");
  // Fractions, because whole numbers could be written without any separator.
  field.rect = QRectF(100.25, 600.5, 150.75, 20.5);
  builder.add_field(page, field);
  const QString in = builder.save(dir.filePath(QStringLiteral("in.pdf")));

  const QString flattened = dir.filePath(QStringLiteral("flattened.pdf"));
  {
    QPDF qpdf;
    qpdf.processFile(in.toLocal8Bit().constData());
    ASSERT_TRUE(sablepage::flatten_page_forms(qpdf, 0));
    const QByteArray name = flattened.toLocal8Bit();  // the writer keeps the pointer
    QPDFWriter writer(qpdf, name.constData());
    writer.write();
  }
  expect_passes_qpdf_check(flattened);
  EXPECT_FALSE(has_decimal_comma(page_contents(flattened))) << page_contents(flattened).constData();

  const QString fitted = dir.filePath(QStringLiteral("fitted.pdf"));
  {
    sablepage::Document doc = sablepage::Document::open(in);
    sablepage::Page p = doc[0];
    const sablepage::Rect box(71.5, 80.25, 180.75, 95.5);
    p.add_redaction(box);
    p.draw_text_fitted(box, QStringLiteral("ÉÉÉ"), {0.5, 0.25, 0.125});
    doc.save(fitted);
  }
  expect_passes_qpdf_check(fitted);
  const QByteArray content = page_contents(fitted);
  EXPECT_FALSE(has_decimal_comma(content)) << content.constData();
  // The absence of a comma would also hold for an empty page. This shows that the colour was
  // really written, with points.
  EXPECT_TRUE(content.contains("0.5 0.25 0.125 rg")) << content.constData();
}

int main(int argc, char** argv) {
  // Must come before the QApplication, which takes the locale from the environment when it is
  // created.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // Lets the suite run without a display, unless the caller has chosen a platform.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
