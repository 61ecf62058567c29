/*
 * Checks how a page reports its rotation, its rectangle and its printed form. The geometry tests
 * build a small PDF in a temporary folder, open it as a Document and read the values back, so both
 * the stored entries and the reading of them are exercised. The last test instead makes a Page
 * straight from a dictionary, with no Document behind it.
 */
#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

using namespace sablepage;
using testsupport::PageOptions;
using testsupport::PdfBuilder;

TEST(PageGeometry, RotationIsReducedModulo360) {
  struct Case {
    int stored;
    int expected;
  };
  // -90 + 360 gives 270 and 450 - 360 gives 90; 45 stays 45, so values are not snapped to quarter
  // turns.
  const Case cases[] = {{-90, 270}, {360, 0}, {450, 90}, {45, 45}, {-360, 0}, {180, 180}};
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();  // no /Rotate at all
  for (const Case& c : cases) builder.add_page(PageOptions{.rotate = c.stored});
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("r.pdf"))));
  EXPECT_EQ(doc[0].rotation(), 0);
  // Page 0 is the one without /Rotate, so cases[i] sits on page i + 1.
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    EXPECT_EQ(doc[i + 1].rotation(), cases[i].expected) << "stored " << cases[i].stored;
  }
}

TEST(PageGeometry, RotationStoredAsAHugeRealIsReducedWithoutOverflow) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  const QString plain = builder.save(dir.filePath(QStringLiteral("plain.pdf")));
  QPDF pdf;
  pdf.processFile(plain.toLocal8Bit().constData());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  // At this magnitude the 90 is lost to double precision. Converting such a value straight to int
  // would be undefined, so the reduction has to come first.
  page.replaceKey("/Rotate", QPDFObjectHandle::newReal(-1e300 - 90.0, 0, true));
  const QString huge = dir.filePath(QStringLiteral("huge.pdf"));
  const QByteArray huge_name = huge.toLocal8Bit();  // the writer keeps the name until it writes
  QPDFWriter writer(pdf, huge_name.constData());
  writer.write();
  Document doc = Document::open(huge);
  const int rotation = doc[0].rotation();
  // Only the range is checked, not which remainder comes out.
  EXPECT_GE(rotation, 0);
  EXPECT_LT(rotation, 360);
}

TEST(PageGeometry, RotateAndMediaBoxAreInheritedFromThePageTree) {
  QTemporaryDir dir;
  PdfBuilder builder;
  // The origin shifts both corners: 10 + 500 = 510 and 20 + 400 = 420.
  builder.add_page(PageOptions{.width = 500, .height = 400, .origin_x = 10, .origin_y = 20,
                               .media_box_on_parent = true});
  // An explicit 0 must count as present, or this page would take the inherited 90.
  builder.add_page(PageOptions{.rotate = 0});
  builder.set_inherited_rotate(90);
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("i.pdf"))));
  EXPECT_EQ(doc[0].rotation(), 90);
  EXPECT_EQ(doc[0].rect(), Rect(10, 20, 510, 420));
  EXPECT_EQ(doc[1].rotation(), 0);  // the page's own entry wins
}

TEST(PageGeometry, ReversedMediaBoxAndPrintableForm) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  builder.add_page(PageOptions{.width = 595.28, .height = 841.89});
  const int reversed = builder.add_page();
  // Corners given in the opposite order must still read as (0, 0, 612, 792).
  builder.page_dict(reversed).replaceKey("/MediaBox", QPDFObjectHandle::parse("[612 792 0 0]"));
  builder.add_page(PageOptions{.width = 595.28, .height = 841.89});
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("m.pdf"))));
  EXPECT_EQ(doc[0].to_string(), QStringLiteral("Page(0, rect=Rect(0.00, 0.00, 612.00, 792.00))"));
  EXPECT_EQ(doc[2].rect(), Rect(0, 0, 612, 792));
  EXPECT_EQ(doc[3].to_string(), QStringLiteral("Page(3, rect=Rect(0.00, 0.00, 595.28, 841.89))"));
}

TEST(PageGeometry, PageWithoutDocumentHasNoCache) {
  PdfBuilder builder;
  const int index = builder.add_page();
  const Page page(builder.page_dict(index), 42);
  EXPECT_EQ(page.number(), 42);
  EXPECT_EQ(page.pikepdf_pdf(), nullptr);
  try {
    page.miner_session();
    FAIL() << "a page without a document has no cache";
  } catch (const SablepageError&) {
    FAIL() << "expected a plain runtime error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Page has no parent PDF reference");
  }
}
