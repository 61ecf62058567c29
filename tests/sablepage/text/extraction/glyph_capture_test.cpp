// Glyph capture: stream identities, per-invocation indexes, the scrub set and the frame
// of the boxes; plus the interpreter's bounds (self-drawing and deeply nested forms) and
// its decisions where the reference engine fails on a page.

#include "sablepage/text/extraction/glyph_capture.h"

#include "sablepage/text/miner/interp_fixtures.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/text/extraction/miner_session.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace miner_fixtures;
using sablepage::capture_page_glyphs;
using sablepage::CapturedGlyph;
using sablepage::CapturedPage;
using testsupport::PdfBuilder;
using QOH = QPDFObjectHandle;
using Key = std::pair<std::optional<int>, int>;

constexpr std::nullopt_t PAGE = std::nullopt;

std::vector<Key> keys(const CapturedPage& page) {
  std::vector<Key> out;
  for (const CapturedGlyph& g : page.glyphs) out.emplace_back(g.stream_objid, g.local_index);
  return out;
}

// A builder with one Letter page and Helvetica as /F1.
struct Fixture {
  PdfBuilder b;
  int page = b.add_page();
  QByteArray f = b.font_resource(page, "Helvetica");

  QOH form(const QByteArray& content, std::optional<std::array<double, 6>> matrix = std::nullopt) {
    return b.new_form(content, font_resources(b, page), matrix);
  }
  QByteArray text(const QByteArray& s, int y = 700) {
    return "BT " + f + " 12 Tf 72 " + QByteArray::number(y) + " Td (" + s + ") Tj ET\n";
  }
  CapturedPage capture(int number = 0) { return capture_page_glyphs(b.bytes(), number); }
};

TEST(GlyphCapture, StreamKeysFollowTheStreamThatShowsEachGlyph) {
  // Page: (AB), form N (XY), (D); form N drawn again; N draws M between its own glyphs.
  Fixture fx;
  QOH m = fx.form(fx.text("M1M2"));
  QOH n = fx.form(fx.text("XY") + "/M Do\n" + fx.text("Z"));
  testsupport::put_xobject(n.getDict().getKey("/Resources"), "M", m);
  testsupport::put_xobject(fx.b.page_resources(fx.page), "N", n);
  fx.b.add_raw_content(fx.page, fx.text("AB") + "/N Do\n" + fx.text("D") + "q 1 0 0 1 0 -100 cm /N Do Q\n");

  const int N = n.getObjectID(), M = m.getObjectID();
  const CapturedPage page = fx.capture();
  const std::vector<Key> expected{{PAGE, 0}, {PAGE, 1},                         // AB
                                  {N, 0},    {N, 1},    {M, 0}, {M, 1}, {M, 2}, {M, 3}, {N, 2},  // XY M1M2 Z
                                  {PAGE, 2},                                    // D
                                  {N, 0},    {N, 1},    {M, 0}, {M, 1}, {M, 2}, {M, 3}, {N, 2}};
  EXPECT_EQ(keys(page), expected);
  EXPECT_TRUE(page.scrub_objids.empty());
  // The second drawing of N repeats its keys at another place.
  EXPECT_NE(page.glyphs[2].bbox, page.glyphs[10].bbox);
  EXPECT_NEAR(page.glyphs[10].bbox.y0() - page.glyphs[2].bbox.y0(), 100, 1e-9);
}

TEST(GlyphCapture, EveryShownCodeIsOneRecordAndNothingElseIs) {
  Fixture fx;
  add_identity_font(fx.b, fx.page, "CH", "/Identity-H");
  testsupport::put_xobject(fx.b.page_resources(fx.page), "Im", new_image(fx.b));
  testsupport::FieldOptions field;
  field.name = "name";
  field.value = "Field text";
  field.rect = QRectF(72, 100, 200, 20);
  fx.b.add_field(fx.page, field);  // its appearance is not part of the page's content
  fx.b.add_raw_content(fx.page,
                       "(no font yet) Tj\n"                                               // skipped
                       "BT " + fx.f + " 12 Tf 72 700 Td (a b) Tj [(A) -250 (B)] TJ ET\n"  // space counts, numbers don't
                       "/Im Do /Missing Do\n"                                             // no records, count goes on
                       "BT /CH 12 Tf <0001> Tj ET\n");                                    // two bytes, one code
  // A second content stream continues the page's own sequence.
  QOH second = fx.b.qpdf().newStream(fx.text("C").toStdString());
  fx.b.page_dict(fx.page).replaceKey("/Contents", QOH::newArray({fx.b.page_dict(fx.page).getKey("/Contents"), second}));

  const CapturedPage page = fx.capture();
  std::vector<Key> expected;
  for (int i = 0; i < 7; ++i) expected.emplace_back(PAGE, i);  // a, space, b, A, B, <0001>, C
  EXPECT_EQ(keys(page), expected);
  EXPECT_DOUBLE_EQ(page.glyphs[0].width_1k, 556);  // Helvetica a
  EXPECT_DOUBLE_EQ(page.glyphs[1].width_1k, 278);  // space
  EXPECT_DOUBLE_EQ(page.glyphs[5].width_1k, 500);  // /W of CID 1
  // The kerning moved B right of A's advance by 250/1000 of 12 pt.
  EXPECT_NEAR(page.glyphs[4].bbox.x0() - page.glyphs[3].bbox.x1(), 3.0, 1e-9);
}

TEST(GlyphCapture, FormsWithSingularMatrixAreListedForScrubbing) {
  struct Case {
    const char* what;
    std::optional<std::array<double, 6>> matrix;
    QByteArray before_do;
    bool singular;
  };
  const Case cases[] = {
      {"zero /Matrix", std::array<double, 6>{0, 0, 0, 0, 0, 0}, "", true},
      {"zero cm before Do", std::nullopt, "0 0 0 0 0 0 cm ", true},
      {"determinant just below 1e-12", std::array<double, 6>{0.99e-12, 0, 0, 1, 0, 0}, "", true},
      {"determinant exactly 1e-12", std::array<double, 6>{1e-12, 0, 0, 1, 0, 0}, "", false},
      {"scaled but regular", std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    QOH inner = fx.form(fx.text("I"));
    QOH outer = fx.form(fx.text("O") + "/Inner Do\n", c.matrix);
    testsupport::put_xobject(outer.getDict().getKey("/Resources"), "Inner", inner);
    testsupport::put_xobject(fx.b.page_resources(fx.page), "Outer", outer);
    fx.b.add_raw_content(fx.page, "q " + c.before_do + "/Outer Do Q\n");

    const CapturedPage page = fx.capture();
    // The glyphs are recorded either way, with the form's identity.
    EXPECT_EQ(keys(page), (std::vector<Key>{{outer.getObjectID(), 0}, {inner.getObjectID(), 0}}));
    const std::set<int> expected =
        c.singular ? std::set<int>{outer.getObjectID(), inner.getObjectID()} : std::set<int>{};
    EXPECT_EQ(page.scrub_objids, expected);
  }
}

TEST(GlyphCapture, BoxesAreTopDownInTheTurnedMediaBox) {
  struct Case {
    const char* what;
    testsupport::PageOptions options;
    bool drop_media_box;
    double frame_width, frame_height;
  };
  const Case cases[] = {
      {"plain Letter", {}, false, 612, 792},
      {"rotate 90", {.rotate = 90}, false, 792, 612},
      {"rotate 270", {.rotate = 270}, false, 792, 612},
      {"MediaBox at 100 200", {.origin_x = 100, .origin_y = 200}, false, 612, 792},
      {"no MediaBox: US Letter", {.width = 300, .height = 300}, true, 612, 792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfBuilder b;
    const int p = b.add_page(c.options);
    // Helvetica's descent is 207/1000: at 12 pt the box's top lies 9.516 above the baseline.
    b.add_text(p, c.options.origin_x + 72, c.options.origin_y + 770.484, "Top");
    if (c.drop_media_box) b.page_dict(p).removeKey("/MediaBox");
    const CapturedPage page = capture_page_glyphs(b.bytes(), 0);
    ASSERT_EQ(page.glyphs.size(), 3);
    for (const CapturedGlyph& g : page.glyphs) {
      EXPECT_GE(g.bbox.x0(), 0);
      EXPECT_LE(g.bbox.x1(), c.frame_width);
      EXPECT_GE(g.bbox.y0(), 0);
      EXPECT_LE(g.bbox.y1(), c.frame_height);
    }
    const sablepage::Rect& t = page.glyphs[0].bbox;
    if (c.options.rotate == 90) {
      // User (x, y) lies at (y, 612 - x) in the turned frame: the glyph's top is measured from 612.
      EXPECT_NEAR(t.x1(), 770.484 + 9.516, 1e-9);
      EXPECT_NEAR(t.y0(), 72, 1e-9);
    } else if (c.options.rotate == 270) {
      EXPECT_NEAR(t.x0(), 792 - 780, 1e-9);
    } else {
      EXPECT_NEAR(t.y0(), 12, 1e-9);  // top 780 (980 above a MediaBox at y 200) is 12 below the top edge
      EXPECT_NEAR(t.x0(), 72, 1e-9);
    }
  }
}

TEST(GlyphCapture, PageNumbersOutsideTheDocumentGiveAnEmptyCapture) {
  Fixture fx;
  fx.b.add_text(fx.page, 72, 700, "one");
  const QByteArray bytes = fx.b.bytes();
  EXPECT_EQ(capture_page_glyphs(bytes, 0).glyphs.size(), 3);
  for (int number : {-1, 1, 1000}) EXPECT_EQ(capture_page_glyphs(bytes, number), CapturedPage{});
}

// A sequence with /ActualText that its stream leaves open is listed once, with the Form
// whose content holds it; closed ones, and open ones without a text, are not. The glyphs'
// keys do not change.
TEST(GlyphCapture, SequencesWithATextLeftOpenAreListed) {
  Fixture fx;
  QOH open = fx.form("/Span << /ActualText (Note) >> BDC " + fx.text("XY", 600));
  testsupport::put_xobject(fx.b.page_resources(fx.page), "Fm", open);
  fx.b.add_raw_content(fx.page, "/P << /ActualText (A) >> BDC " + fx.text("A") + "EMC /Fm Do /Fm Do /Artifact BMC " +
                                    "/Span << /ActualText (B) >> BDC " + fx.text("B", 500));
  const CapturedPage page = fx.capture();
  const std::vector<sablepage::OpenMarkedContent> expected{{"/Span", "/Fm"}, {"/Span", ""}};
  EXPECT_EQ(std::vector(page.open_marked.begin(), page.open_marked.end()), expected);
  const int F = open.getObjectID();
  EXPECT_EQ(keys(page), (std::vector<Key>{{PAGE, 0}, {F, 0}, {F, 1}, {F, 0}, {F, 1}, {PAGE, 1}}));
}

// Every reading that marked content gives of its glyphs is in the page's text, after the
// lines a copy gives: the glyphs as drawn where the /ActualText laid over them reads
// otherwise, the texts of sequences nested inside one with a text (in a Form it draws
// too), and each /Alt and /E. A sequence a Form leaves open covers nothing the page draws
// after the Form.
TEST(GlyphCapture, MarkedContentReadingsFollowThePageText) {
  struct Case {
    const char* name;
    QByteArray form;
    QByteArray page;
    QStringList lines;
  };
  const Case cases[] = {
      {"a Form left open", "/Span << /ActualText (Note) >> BDC BT /F1 12 Tf 72 600 Td (inside) Tj ET",
       "/Fm Do BT /F1 12 Tf 72 500 Td (after) Tj ET", {"after\n", "Note", "inside"}},
      {"nested across a Form", "/Span << /ActualText (Account) >> BDC BT /F1 12 Tf 72 600 Td (1234) Tj ET EMC",
       "/P << /ActualText (Total) >> BDC /Fm Do EMC", {"Total", "1234", "Account"}},
      {"alternate and expansion", "",
       "/Span << /Alt (Social security number) /E (SSN) >> BDC BT /F1 12 Tf 72 500 Td (No.) Tj ET EMC",
       {"No.\n", "Social security number", "SSN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    testsupport::put_xobject(fx.b.page_resources(fx.page), "Fm", fx.form(c.form));
    fx.b.add_raw_content(fx.page, c.page);
    sablepage::MinerSession session(fx.b.bytes());
    QStringList lines;
    for (const sablepage::TextLine& line : session.page_result(0)->text_box.lines) lines << line.text();
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(GlyphCapture, UnknownFontRecordsGlyphsWithZeroWidth) {
  Fixture fx;
  fx.b.add_raw_content(fx.page, "BT /NoSuchFont 12 Tf 72 700 Td (xy) Tj ET\n");
  const CapturedPage page = fx.capture();
  ASSERT_EQ(page.glyphs.size(), 2);
  EXPECT_EQ(page.glyphs[0].width_1k, 0.0);
  EXPECT_EQ(page.glyphs[1].bbox.x0(), page.glyphs[0].bbox.x0());  // no advance either
}

TEST(GlyphCapture, FormRecursionIsBounded) {
  // A form that draws itself, and one that draws itself through another, are drawn once.
  {
    Fixture fx;
    QOH self = fx.form(fx.text("S") + "/Self Do\n");
    testsupport::put_xobject(self.getDict().getKey("/Resources"), "Self", self);
    QOH a = fx.form(fx.text("A") + "/B Do\n");
    QOH b = fx.form(fx.text("B") + "/A Do\n");
    testsupport::put_xobject(a.getDict().getKey("/Resources"), "B", b);
    testsupport::put_xobject(b.getDict().getKey("/Resources"), "A", a);
    testsupport::put_xobject(fx.b.page_resources(fx.page), "Self", self);
    testsupport::put_xobject(fx.b.page_resources(fx.page), "A", a);
    fx.b.add_raw_content(fx.page, "/Self Do /A Do\n" + fx.text("P"));
    EXPECT_EQ(keys(fx.capture()), (std::vector<Key>{
                                      {self.getObjectID(), 0}, {a.getObjectID(), 0}, {b.getObjectID(), 0}, {PAGE, 0}}));
  }
  // A chain of 20 nested forms is drawn 16 levels deep.
  {
    Fixture fx;
    QOH next = fx.form(fx.text("L"));
    for (int level = 1; level < 20; ++level) {
      QOH form = fx.form(fx.text("L") + "/Next Do\n");
      testsupport::put_xobject(form.getDict().getKey("/Resources"), "Next", next);
      next = form;
    }
    testsupport::put_xobject(fx.b.page_resources(fx.page), "Chain", next);
    fx.b.add_raw_content(fx.page, "/Chain Do\n");
    EXPECT_EQ(fx.capture().glyphs.size(), 16);
  }
}

TEST(GlyphCapture, LastOperatorCountsWithoutTrailingWhiteSpace) {
  Fixture fx;
  fx.b.add_raw_content(fx.page, "BT " + fx.f + " 12 Tf 72 700 Td (end) Tj");
  EXPECT_EQ(fx.capture().glyphs.size(), 3);
}

TEST(GlyphCapture, DeviceAndInterpreterServeSeveralPagesInOnePass) {
  // The cache of parsed pages drives the same classes page after page over one resource
  // manager; every page's results replace the previous ones.
  PdfBuilder b;
  for (int i = 0; i < 3; ++i) b.add_text(b.add_page(), 72, 700, QString(i + 1, 'x'));
  const sablepage::PdfPtr pdf = sablepage::open_pdf_memory(b.bytes());
  sablepage::miner::ResourceManager rsrcmgr;
  sablepage::GlyphCaptureDevice device;
  sablepage::StreamTrackingInterpreter interpreter(rsrcmgr, device);
  int number = 0;
  for (const QOH& page : pdf->qpdf().getAllPages()) {
    interpreter.process_page(sablepage::miner::PageSetup::read(page));
    ++number;
    EXPECT_EQ(device.captured().size(), number);
    EXPECT_EQ(device.page().chars().size(), static_cast<std::size_t>(number));
    EXPECT_EQ(device.captured_page(), capture_page_glyphs(b.bytes(), number - 1));
  }
}

}  // namespace
