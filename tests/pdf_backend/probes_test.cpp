#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "support/corpus.h"

#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::PageOptions;
using testsupport::PdfBuilder;

namespace {

QByteArray grey_pixels(int w, int h) { return QByteArray(w * h * 3, char(0x80)); }

// An image XObject named /Im<n> in the page's resources, drawn by raw content only.
QPDFObjectHandle add_listed_image(PdfBuilder& builder, int page, const QByteArray& name) {
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&builder.qpdf(), std::string(12, '\x40'));
  image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                            "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
  QPDFObjectHandle resources = builder.page_dict(page).getKey("/Resources");
  if (!resources.hasKey("/XObject")) resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  resources.getKey("/XObject").replaceKey(name.toStdString(), builder.qpdf().makeIndirectObject(image));
  return image;
}

// Form XObjects nested `depth` deep around a full-page image: the page draws /Fm0, which
// draws /Fm1, ..., the innermost of which draws /Im0. Each form lists only its child.
void add_nested_image(PdfBuilder& builder, int page, int depth) {
  QPDF& pdf = builder.qpdf();
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, std::string(12, '\x40'));
  image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                            "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
  QPDFObjectHandle child = pdf.makeIndirectObject(image);
  std::string child_name = "/Im0";
  std::string draw = "q 612 0 0 792 0 0 cm /Im0 Do Q";
  for (int level = depth - 1; level >= 0; --level) {
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, draw);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey(child_name, child);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>");
    dict.replaceKey("/Resources", resources);
    form.replaceDict(dict);
    child = pdf.makeIndirectObject(form);
    child_name = "/Fm" + std::to_string(level);
    draw = child_name + " Do";
  }
  QPDFObjectHandle resources = builder.page_dict(page).getKey("/Resources");
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Fm0", child);
  resources.replaceKey("/XObject", xobjects);
  builder.add_raw_content(page, "/Fm0 Do");
}

}  // namespace

TEST(ImageProbes, ScanLogoAndListedImages) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int scan = builder.add_page();
  builder.add_image(scan, QRectF(0, 0, 612, 792), 8, 8, grey_pixels(8, 8));
  const int logo = builder.add_page();
  builder.add_text(logo, 72, 700, QStringLiteral("Letterhead"));
  builder.add_image(logo, QRectF(450, 700, 100, 60), 8, 8, grey_pixels(8, 8));
  const int listed = builder.add_page();
  add_listed_image(builder, listed, "/Unused");
  const int text = builder.add_page();
  builder.add_text(text, 72, 700, QStringLiteral("Only text"));
  // 100 x 100: one image of exactly 65 % counts; two of 40 % each do not add up.
  const int exact = builder.add_page(PageOptions{.width = 100, .height = 100});
  builder.add_image(exact, QRectF(0, 0, 65, 100), 8, 8, grey_pixels(8, 8));
  const int halves = builder.add_page(PageOptions{.width = 100, .height = 100});
  builder.add_image(halves, QRectF(0, 0, 40, 100), 8, 8, grey_pixels(8, 8));
  builder.add_image(halves, QRectF(50, 0, 40, 100), 8, 8, grey_pixels(8, 8));
  Document doc = open_built(builder, dir);

  EXPECT_TRUE(doc[scan].has_large_image());
  EXPECT_TRUE(doc[scan].has_images());
  EXPECT_FALSE(doc[logo].has_large_image());
  EXPECT_TRUE(doc[logo].has_images());
  EXPECT_TRUE(doc[listed].has_images());
  EXPECT_FALSE(doc[listed].has_large_image());
  EXPECT_FALSE(doc[text].has_images());
  EXPECT_FALSE(doc[text].has_large_image());
  EXPECT_TRUE(doc[exact].has_large_image());
  EXPECT_FALSE(doc[halves].has_large_image());
  EXPECT_TRUE(doc[halves].has_large_image(0.4));

  // The same probe of the pages as the file has them, read from the cache of parsed pages.
  const pdf_backend::OpenedPages opened = doc.opened_pages();
  for (const int page : {scan, logo, listed, text, exact, halves}) {
    EXPECT_EQ(opened.has_large_image(page), doc[page].has_large_image()) << page;
  }
  EXPECT_TRUE(opened.has_large_image(halves, 0.4));
  EXPECT_FALSE(opened.has_large_image(halves + 1));  // no such page
}

TEST(ImageProbes, InlineImagesCountLikeImageXObjects) {
  // A scan drawn as an inline image, on the page or in a Form; a small inline logo; and
  // text that only spells "BI ID EI".
  const QByteArray scan_image = "q 612 0 0 792 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x40\x40\x40\x40 EI Q";
  QTemporaryDir dir;
  PdfBuilder builder;
  const int scan = builder.add_page();
  builder.add_raw_content(scan, scan_image);
  builder.add_text(scan, 72, 700, QStringLiteral("Received"));
  const int in_form = builder.add_page();
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&builder.qpdf(), scan_image.toStdString());
  form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
  builder.page_dict(in_form).getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  builder.page_dict(in_form).getKey("/Resources").getKey("/XObject").replaceKey("/Fm", form);
  builder.add_raw_content(in_form, "/Fm Do");
  const int logo = builder.add_page();
  builder.add_raw_content(logo, "q 100 0 0 60 450 700 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x40 EI Q");
  const int spelled = builder.add_page();
  builder.add_text(spelled, 72, 700, QStringLiteral("BI ID EI"));
  // Pages with a second content stream under a filter that content cannot carry, which the
  // probe passes over: beside the scan's stream, and beside text.
  const auto add_undecodable_stream = [&](int page) {
    QPDFObjectHandle undecodable = QPDFObjectHandle::newStream(&builder.qpdf(), std::string("BI ID EI"));
    undecodable.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    QPDFObjectHandle dict = builder.page_dict(page);
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    contents.appendItem(undecodable);
    contents.appendItem(dict.getKey("/Contents"));
    dict.replaceKey("/Contents", contents);
  };
  const int scan_beside = builder.add_page();
  builder.add_raw_content(scan_beside, scan_image);
  add_undecodable_stream(scan_beside);
  const int text_beside = builder.add_page();
  builder.add_text(text_beside, 72, 700, QStringLiteral("Received"));
  add_undecodable_stream(text_beside);
  Document doc = open_built(builder, dir);

  EXPECT_TRUE(doc[scan].has_images());
  EXPECT_TRUE(doc[scan].has_large_image());
  EXPECT_TRUE(doc[in_form].has_images());
  EXPECT_TRUE(doc[in_form].has_large_image());
  EXPECT_TRUE(doc[logo].has_images());
  EXPECT_FALSE(doc[logo].has_large_image());
  EXPECT_FALSE(doc[spelled].has_images());
  EXPECT_TRUE(doc[scan_beside].has_images());
  EXPECT_FALSE(doc[text_beside].has_images());

  // The same probe of the pages as the file has them, read from the cache of parsed pages.
  const pdf_backend::OpenedPages opened = doc.opened_pages();
  for (const int page : {scan, in_form, logo, spelled, scan_beside, text_beside}) {
    EXPECT_EQ(opened.has_images(page), doc[page].has_images()) << page;
  }
  EXPECT_FALSE(opened.has_images(text_beside + 1));  // no such page
}

TEST(ImageProbes, FormsAreFollowedEightDeep) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int eight = builder.add_page();
  add_nested_image(builder, eight, 8);
  const int nine = builder.add_page();
  add_nested_image(builder, nine, 9);
  Document doc = open_built(builder, dir);
  EXPECT_TRUE(doc[eight].has_images());
  EXPECT_TRUE(doc[eight].has_large_image());
  EXPECT_FALSE(doc[nine].has_images());
  EXPECT_FALSE(doc[nine].has_large_image());
}

TEST(ImageProbes, ResourcesInheritedFromThePageTreeCount) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int scan = builder.add_page();
  builder.add_image(scan, QRectF(0, 0, 612, 792), 8, 8, grey_pixels(8, 8));
  // Move the page's resources up to the page-tree root, as some producers write them.
  QPDFObjectHandle page = builder.page_dict(scan);
  page.getKey("/Parent").replaceKey("/Resources", page.getKey("/Resources"));
  page.removeKey("/Resources");
  Document doc = open_built(builder, dir);
  EXPECT_TRUE(doc[0].has_images());
  EXPECT_TRUE(doc[0].has_large_image());
}

TEST(ImageProbes, AnInspectionFailureAnswersTrue) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int bad_resources = builder.add_page();
  builder.page_dict(bad_resources).getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newInteger(3));
  builder.add_raw_content(bad_resources, "/Im0 Do");
  Document doc = open_built(builder, dir);
  EXPECT_TRUE(doc[0].has_images());
  EXPECT_TRUE(doc[0].has_large_image());
}

TEST(Drawings, FilledRectanglesWithTheirFill) {
  struct Case {
    const char* content;
    QList<Drawing> expected;
  };
  const std::array<double, 3> white{1, 1, 1}, black{0, 0, 0};
  const Case cases[] = {
      {"1 1 1 rg 10 10 100 50 re f", {{"f", white, Rect(10, 732, 110, 782)}}},
      {"1 1 1 rg 10 60 100 -50 re f", {{"f", white, Rect(10, 732, 110, 782)}}},
      {"0 0 10 10 re f", {{"f", black, Rect(0, 782, 10, 792)}}},
      {"0.5 g 0 0 10 10 re f", {{"f", {0.5, 0.5, 0.5}, Rect(0, 782, 10, 792)}}},
      {"0 0 0 0 k 0 0 10 10 re f", {{"f", black, Rect(0, 782, 10, 792)}}},
      {"q 1 1 1 rg Q 0 0 10 10 re f", {{"f", black, Rect(0, 782, 10, 792)}}},
      {"Q 1 1 1 rg 0 0 10 10 re f", {{"f", white, Rect(0, 782, 10, 792)}}},
      {"0 0 10 10 re 20 0 10 10 re f", {{"f", black, Rect(0, 782, 10, 792)}, {"f", black, Rect(20, 782, 30, 792)}}},
      {"0 0 10 10 re S", {}},
      {"0 0 10 10 re W n", {}},
      {"10 10 m 20 20 l 0 0 5 5 re f", {{"f", black, Rect(0, 787, 5, 792)}}},
      {"2 0 0 2 0 0 cm 10 10 100 50 re f", {{"f", black, Rect(20, 672, 220, 772)}}},
      {"1 1 1 rg /P0 scn 0 0 10 10 re f", {{"f", white, Rect(0, 782, 10, 792)}}},
      {"1 1 1 rg 0 0 0 1 scn 0 0 10 10 re f", {{"f", white, Rect(0, 782, 10, 792)}}},
      {"1 1 1 rg 0 0 10 10 re B", {{"f", white, Rect(0, 782, 10, 792)}}},
      {"/Bad 1 1 rg 0 0 10 10 re f", {}},  // a non-numeric colour fails the whole read
  };
  QTemporaryDir dir;
  PdfBuilder builder;
  for (const Case& c : cases) builder.add_raw_content(builder.add_page(), c.content);
  Document doc = open_built(builder, dir);
  for (int i = 0; i < int(std::size(cases)); ++i) {
    EXPECT_EQ(doc[i].get_drawings(), cases[i].expected) << cases[i].content;
  }
}

TEST(Drawings, RectanglesInsideFormsAreNotReported) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&builder.qpdf(), std::string("1 1 1 rg 0 0 10 10 re f"));
  form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Fm0", builder.qpdf().makeIndirectObject(form));
  builder.page_dict(page).getKey("/Resources").replaceKey("/XObject", xobjects);
  builder.add_raw_content(page, "/Fm0 Do 1 1 1 rg 50 50 10 10 re f");
  Document doc = open_built(builder, dir);
  EXPECT_EQ(doc[0].get_drawings(), QList<Drawing>({{"f", {1, 1, 1}, Rect(50, 732, 60, 742)}}));
}

// The frame of drawings is the MediaBox's top left corner, like that of text and overlays.
TEST(Drawings, AreMeasuredFromTheMediaBoxCorner) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page(PageOptions{.width = 612, .height = 792, .origin_x = 50, .origin_y = 100});
  builder.add_text(page, 150, 800, QStringLiteral("Name"));
  builder.add_raw_content(page, "1 1 1 rg 150 790 100 30 re f");
  Document doc = open_built(builder, dir);
  const QList<Drawing> drawings = doc[0].get_drawings();
  ASSERT_EQ(drawings.size(), 1);
  EXPECT_EQ(drawings[0].rect, Rect(100, 72, 200, 102));
  const Word name = doc[0].get_text_words().value(0);
  EXPECT_TRUE(drawings[0].rect.intersects(Rect(name.x0, name.y0, name.x1, name.y1)));
}

// A book whose mathematics is set in fonts without a Unicode map, whose programs name the
// glyphs: only the characters that no program names either leave a page unread. Those are
// the pieces of a line-drawing font in one figure (its glyph names are the font's own),
// and the two arrow tips of another figure, as unnamed; they draw nothing (zero width), but
// the page's text holds text of no size too, so they count.
TEST(UnreadText, FontProgramsLeaveTheBookAlmostNothingUnmapped) {
  Document doc = Document::open(testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf")));
  std::map<int, QStringList> unmapped;  // 1-based page -> its phrases
  for (Page& page : doc) {
    for (const QString& phrase : page.unread_content())
      if (phrase.contains(QStringLiteral("whose font maps them to no text"))) unmapped[page.number() + 1] << phrase;
  }
  EXPECT_LE(unmapped.size(), 3u);
  const std::map<int, QStringList> expected = {
      {14, {QStringLiteral("2 character(s) whose font maps them to no text")}},
      {29, {QStringLiteral("5 character(s) whose font maps them to no text")}},
  };
  EXPECT_EQ(unmapped, expected);
}
