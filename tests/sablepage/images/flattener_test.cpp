// Form appearance flattening: widget appearances drawn into the page's own content.

#include "image_fixtures.h"

#include "sablepage/forms/internal/flattener.h"
#include "sablepage/content/instructions.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using namespace sablepage;
using testsupport::FieldOptions;
using testsupport::PdfBuilder;

// Reads the page's content as one string; a page number past the end throws std::out_of_range from
// at().
std::string page_content(QPDF& pdf, int page) {
  return content_bytes(QPDFObjectHandle(pdf.getAllPages().at(static_cast<std::size_t>(page))));
}

// Only a non-empty /Fields asks for flattening. /NeedAppearances false does not prevent it, and
// /XFA alone does not cause it. An /AcroForm or a /Fields of the wrong type throws and is not
// taken as "no form".
TEST(FormFlattening, NeedsFlatteningWhenTheFormListsFields) {
  struct Case {
    const char* acroform;  // empty: no /AcroForm
    bool expected;
    bool throws;
  };
  const Case cases[] = {{"", false, false},
                        {"<< /Fields [] >>", false, false},
                        {"<< /Fields [<< /T (a) >>] /NeedAppearances false >>", true, false},
                        {"<< /XFA (x) >>", false, false},
                        {"7", false, true},
                        {"<< /Fields 3 >>", false, true}};
  for (const Case& c : cases) {
    QPDF pdf;
    pdf.emptyPDF();
    if (*c.acroform) pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse(c.acroform));
    if (c.throws) {
      EXPECT_THROW(pdf_needs_form_flatten(pdf), std::runtime_error) << c.acroform;
    } else {
      EXPECT_EQ(pdf_needs_form_flatten(pdf), c.expected) << c.acroform;
    }
  }
}

// The result is a matrix of scale and offset. For the second case the scale is (150 - 100) / (110
// - 10) = 0.5 and (210 - 200) / (25 - 5) = 0.5, and the offsets are 100 - 10 * 0.5 = 95 and 200 -
// 5 * 0.5 = 197.5. A /Rect with swapped corners is not sorted and gives negative scales. A box
// without width would mean dividing by zero, so it has no matrix, like arrays that are too short
// or hold something other than numbers.
TEST(FormFlattening, AppearanceBoxMapsOntoTheWidgetRectangle) {
  struct Case {
    const char *bbox, *rect;
    std::optional<std::array<double, 6>> expected;
  };
  const Case cases[] = {
      {"[0 0 100 20]", "[50 700 150 720]", std::array<double, 6>{1, 0, 0, 1, 50, 700}},
      {"[10 5 110 25]", "[100 200 150 210]", std::array<double, 6>{0.5, 0, 0, 0.5, 95, 197.5}},
      {"[0 0 100 20]", "[150 720 50 700]", std::array<double, 6>{-1, 0, 0, -1, 150, 720}},
      {"[0 0 0 20]", "[50 700 150 720]", std::nullopt},
      {"[0 0 100 20]", "[50 700 150]", std::nullopt},
      {"[0 0 100 /X]", "[50 700 150 720]", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bbox_to_rect_transform(QPDFObjectHandle::parse(c.bbox), QPDFObjectHandle::parse(c.rect)), c.expected)
        << c.bbox << " " << c.rect;
  }
}

// The widget's own /V picks the entry of /N, whether written as a name or as a string, and wins
// over /AS. Without /V, or with a value that /N lacks, nothing is chosen, and /AS does not fill
// in.
TEST(FormFlattening, StateAppearancesAreChosenByTheWidgetsOwnValue) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle on = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "on"));
  QPDFObjectHandle off = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "off"));
  QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
  states.replaceKey("/Yes", on);
  states.replaceKey("/Off", off);
  QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
  ap.replaceKey("/N", states);
  struct Case {
    const char* widget;
    std::optional<QPDFObjGen> expected;
  };
  const Case cases[] = {{"<< /V /Yes >>", on.getObjGen()},
                        {"<< /V (Yes) >>", on.getObjGen()},
                        {"<< /V /Yes /AS /Off >>", on.getObjGen()},
                        {"<< /AS /Yes >>", std::nullopt},  // a kid whose value its parent holds
                        {"<< /V /Maybe >>", std::nullopt}};
  for (const Case& c : cases) {
    const std::optional<QPDFObjectHandle> got = resolve_ap_stream(QPDFObjectHandle::parse(c.widget), ap);
    // Object numbers are compared, so the very stream stored under that state must come back and
    // not merely one with equal content.
    EXPECT_EQ(got ? std::optional<QPDFObjGen>(got->getObjGen()) : std::nullopt, c.expected) << c.widget;
  }
  QPDFObjectHandle single = QPDFObjectHandle::newDictionary();
  // Here /N is a stream itself and not a dictionary of states, so it is taken whatever the
  // widget's value is, even with no /V at all.
  single.replaceKey("/N", on);
  EXPECT_EQ(resolve_ap_stream(QPDFObjectHandle::parse("<< >>"), single)->getObjGen(), on.getObjGen());
}

// Flattens two text fields and checks the result twice, in the content operators and in the text
// that a separate tool extracts.
TEST(FormFlattening, WidgetAppearancesJoinThePageContentAndShowTheValues) {
  PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 760, "Application form");
  FieldOptions name;
  name.name = "name";
  name.value = "Walter Hartmann";
  name.rect = QRectF(50, 700, 150, 20);
  b.add_field(page, name);
  FieldOptions city = name;
  city.name = "city";
  city.value = "Lindenberg";
  city.rect = QRectF(50, 650, 150, 20);
  b.add_field(page, city);
  QTemporaryDir dir;
  const QString before = b.save(dir.filePath("form.pdf"));

  QPDF pdf;
  pdf.processFile(before.toStdString().c_str());
  ASSERT_TRUE(flatten_page_forms(pdf, 0));
  const std::string content = page_content(pdf, 0);
  // The appearances are expected at scale 1, so the matrix only moves each one to the lower left
  // corner of its widget.
  const std::size_t first = content.find("q\n1 0 0 1 50 700 cm\n");
  const std::size_t second = content.find("q\n1 0 0 1 50 650 cm\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // Widgets are drawn after the page's own content, and so on top of it, in the order in which
  // they were added to the page.
  EXPECT_LT(content.find("Application form"), first);
  EXPECT_LT(first, second);

  // Without its annotations the page still shows the values.
  QPDFObjectHandle(pdf.getAllPages()[0]).removeKey("/Annots");
  // With /Annots and /AcroForm gone, pdftotext can find the values only in the page content.
  pdf.getRoot().removeKey("/AcroForm");
  const std::string flat_name = dir.filePath("flat.pdf").toStdString();  // the writer keeps the pointer
  QPDFWriter writer(pdf, flat_name.c_str());
  writer.write();
  const QString text = QString::fromUtf8(testsupport::run_tool("pdftotext", {dir.filePath("flat.pdf"), "-"}));
  EXPECT_TRUE(text.contains("Walter Hartmann"));
  EXPECT_TRUE(text.contains("Lindenberg"));
}

// The page and the appearance both use the name /Helv for different fonts. Merging the
// appearance's resources over the page's would set the heading in the wrong font, so the newcomer
// is added under a free name, /Helv.1.
TEST(FormFlattening, AResourceNameThePageUsesIsNeverOverwritten) {
  PdfBuilder b;
  const int page = b.add_page();
  FieldOptions field;
  field.name = "name";
  field.value = "Value";
  field.rect = QRectF(50, 700, 150, 20);
  b.add_field(page, field);
  QPDF& pdf = b.qpdf();
  // The page's own /Helv is another font than the appearance's.
  QPDFObjectHandle courier = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"));
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/Helv", courier);
  // Set after add_field, so that the page's font dictionary holds just this one /Helv when the
  // flattening starts.
  b.page_dict(page).getKey("/Resources").replaceKey("/Font", fonts);
  b.add_raw_content(page, "BT /Helv 12 Tf 72 760 Td (Heading) Tj ET");

  ASSERT_TRUE(flatten_page_forms(pdf, page));
  QPDFObjectHandle page_fonts = b.page_dict(page).getKey("/Resources").getKey("/Font");
  EXPECT_EQ(page_fonts.getKey("/Helv").getObjGen(), courier.getObjGen());
  ASSERT_TRUE(page_fonts.hasKey("/Helv.1"));
  EXPECT_EQ(page_fonts.getKey("/Helv.1").getKey("/BaseFont").unparse(), "/Helvetica");
  const std::string content = page_content(pdf, page);
  EXPECT_NE(content.find("/Helv 12 Tf"), std::string::npos);     // the page's own text
  // The appearance's own operators must be rewritten to the new name too, or its text would be set
  // in the page's Courier.
  EXPECT_NE(content.find("/Helv.1 10 Tf"), std::string::npos);   // the appearance's
}

// Each annotation has its own reason to draw nothing: a link is no widget, one appearance holds
// only white space, one has a /BBox without width, and one cannot be decoded.
TEST(FormFlattening, PagesWithoutDrawableWidgetsStayUntouched) {
  PdfBuilder b;
  const int no_annots = b.add_page();
  const int undrawable = b.add_page();
  b.add_text(undrawable, 72, 700, "Text");
  QPDF& pdf = b.qpdf();
  QPDFObjectHandle blank = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, " \n\t"));
  blank.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  QPDFObjectHandle flat = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "0 0 10 10 re f"));
  flat.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 0 10]"));
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  annots.appendItem(QPDFObjectHandle::parse("<< /Subtype /Link /Rect [0 0 10 10] >>"));
  for (QPDFObjectHandle appearance : {blank, flat}) {
    QPDFObjectHandle widget = QPDFObjectHandle::parse("<< /Subtype /Widget /Rect [0 0 10 10] >>");
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", appearance);
    widget.replaceKey("/AP", ap);
    annots.appendItem(widget);
  }
  b.page_dict(undrawable).replaceKey("/Annots", annots);
  // Removed so that the test can tell whether flattening adds an empty /Resources to a page on
  // which it draws nothing.
  b.page_dict(undrawable).removeKey("/Resources");
  const std::string before = page_content(pdf, undrawable);

  // An appearance under a filter no reader knows draws nothing either.
  QPDFObjectHandle sealed = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "0 0 10 10 re f"));
  sealed.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  sealed.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/NoSuchDecode"));
  QPDFObjectHandle widget = QPDFObjectHandle::parse("<< /Subtype /Widget /Rect [0 0 10 10] >>");
  widget.replaceKey("/AP", QPDFObjectHandle::newDictionary());
  // getKey gives a handle to the same dictionary, so the change reaches the widget.
  widget.getKey("/AP").replaceKey("/N", sealed);
  // The page already holds `annots`, and handles share the array, so this widget joins the page's
  // /Annots without setting the key again.
  annots.appendItem(widget);

  EXPECT_FALSE(flatten_page_forms(pdf, no_annots));
  // False means that nothing was drawn; content and resources must then be exactly as before.
  EXPECT_FALSE(flatten_page_forms(pdf, undrawable));
  EXPECT_EQ(page_content(pdf, undrawable), before);
  EXPECT_FALSE(b.page_dict(undrawable).hasKey("/Resources"));
  // The document has pages 0 and 1, so 2 is the first number out of range. It throws and does not
  // return false, which would read as a page with nothing to flatten.
  EXPECT_THROW(flatten_page_forms(pdf, 2), std::out_of_range);
}

}  // namespace
