// Page rendering: sizes, turns, boxes, edits and form values, and the derotation matrix.

#include "ocr_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/render.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <functional>

using namespace sablepage;

namespace {

// A page with a black 50 x 50 point square in the top-left corner of its MediaBox.
testsupport::PdfBuilder marked_page(const testsupport::PageOptions& options = {}) {
  testsupport::PdfBuilder builder;
  const int page = builder.add_page(options);
  // User space y grows upwards, so the top edge is origin_y + height. With an origin of 0 and a
  // height of 792 the square spans y 742 to 792, which is rows 0 to 49 of a 72 dpi render.
  const double top = options.origin_y + options.height;
  builder.add_raw_content(page, QStringLiteral("0 g %1 %2 50 50 re f").arg(options.origin_x).arg(top - 50).toLatin1());
  return builder;
}

// Wraps the samples without copying them, then converts to another format, so the returned image
// owns its pixels and may outlive `pixmap`. The stride has to be passed because rows are packed at
// 3 bytes per pixel, while QImage would otherwise assume rows padded to 4 bytes.
QImage gray(const PixmapData& pixmap) {
  QImage image(reinterpret_cast<const uchar*>(pixmap.samples.constData()), pixmap.width, pixmap.height, pixmap.stride,
               QImage::Format_RGB888);
  return image.convertToFormat(QImage::Format_Grayscale8);
}

// One /Rotate value and what it must do to a 612 x 792 page marked by marked_page(). `mark` is the
// centre of the 50-pixel square after the turn, so a shift of a few pixels still hits it.
struct RotationCase {
  std::optional<int> rotate;
  int width, height;                 // of render_pixmap(1, 1)
  std::array<double, 6> derotation;
  QPointF displayed_100_50;          // where the displayed point (100, 50) lies on the page
  QPoint mark;                       // a pixel of the corner square as displayed
};

TEST(PageRendering, DisplayedSizeDerotationAndTurn) {
  // A quarter turn swaps width and height. -90 must behave like 270, and 45, which is no multiple
  // of 90, like no rotation at all.
  const RotationCase cases[] = {
      {std::nullopt, 612, 792, {1, 0, 0, 1, 0, 0}, {100, 50}, {25, 25}},
      {90, 792, 612, {0, -1, 1, 0, 0, 792}, {50, 692}, {792 - 25, 25}},
      {180, 612, 792, {-1, 0, 0, -1, 612, 792}, {512, 742}, {612 - 25, 792 - 25}},
      {270, 792, 612, {0, 1, -1, 0, 612, 0}, {562, 100}, {25, 612 - 25}},
      {-90, 792, 612, {0, 1, -1, 0, 612, 0}, {562, 100}, {25, 612 - 25}},
      {45, 612, 792, {1, 0, 0, 1, 0, 0}, {100, 50}, {25, 25}},
  };
  QTemporaryDir dir;
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.rotate.value_or(0));
    testsupport::PageOptions options;
    options.rotate = c.rotate;
    // The same file name is written again in each round; the Document of the round before is gone
    // by then, since it lives inside the loop body.
    Document doc = Document::open(ocrtest::write_file(dir, "r.pdf", marked_page(options).bytes()));
    const Page page = doc[0];
    const PixmapData pixmap = page.render_pixmap(1.0, 1.0);
    EXPECT_EQ(pixmap.width, c.width);
    EXPECT_EQ(pixmap.height, c.height);
    EXPECT_EQ(pixmap.stride, c.width * 3);
    EXPECT_EQ(pixmap.samples.size(), qsizetype(c.width) * 3 * c.height);
    EXPECT_FALSE(pixmap.alpha);
    EXPECT_LT(qGray(gray(pixmap).pixel(c.mark)), 64);
    // The centre must stay white, otherwise a wholly black render would pass the check of the
    // mark.
    EXPECT_GT(qGray(gray(pixmap).pixel(c.width / 2, c.height / 2)), 192);

    const std::array<double, 6> m = page.derotation_matrix();
    EXPECT_EQ(m, c.derotation);
    // The matrix [a b c d e f] maps (x, y) to (ax + cy + e, bx + dy + f). For /Rotate 90 the point
    // (100, 50) gives x = 1 * 50 + 0 = 50 and y = -1 * 100 + 792 = 692.
    EXPECT_EQ(QPointF(m[0] * 100 + m[2] * 50 + m[4], m[1] * 100 + m[3] * 50 + m[5]), c.displayed_100_50);
  }
}

TEST(PageRendering, PixmapScales) {
  struct Case {
    double sx, sy;
    int width, height;
  };
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "s.pdf", marked_page().bytes()));
  // Fractions of a pixel are cut off, not rounded: 792 * 1.337 = 1058.9 gives 1058. A scale of 0
  // still yields one pixel each way, and -1 yields the same size as 1.
  for (const Case c : {Case{2, 1, 1224, 792}, Case{0.5, 0.5, 306, 396}, Case{-1, -1, 612, 792}, Case{0, 0, 1, 1},
                       Case{1.337, 1.337, 818, 1058}}) {
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.sx).arg(c.sy).toStdString());
    const PixmapData pixmap = doc[0].render_pixmap(c.sx, c.sy);
    EXPECT_EQ(pixmap.width, c.width);
    EXPECT_EQ(pixmap.height, c.height);
    EXPECT_EQ(pixmap.stride, pixmap.width * 3);
  }
}

TEST(PageRendering, RenderTurnsTheImageFurtherClockwise) {
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "t.pdf", marked_page().bytes()));
  const QImage turned = doc[0].render(72, 90).convertToFormat(QImage::Format_Grayscale8);
  // Stops here on a wrong size, because the pixel read below would otherwise fall outside the
  // image.
  ASSERT_EQ(turned.size(), QSize(792, 612));
  // The page has no /Rotate of its own, so the turn comes from the argument alone: the square
  // moves from the top-left to the top-right corner.
  EXPECT_LT(qGray(turned.pixel(792 - 25, 25)), 64);
  EXPECT_EQ(doc[0].render(144).size(), QSize(1224, 1584));
}

TEST(PageRendering, TheWholeMediaBoxIsDrawnWhateverTheCropBoxAndOrigin) {
  struct Case {
    const char* name;
    testsupport::PageOptions options;
  };
  // The crop covers 100 to 400 both ways, so the square at x 0 to 50, y 742 to 792 lies wholly
  // outside it.
  testsupport::PageOptions cropped;
  cropped.crop_box = QRectF(100, 100, 300, 300);
  // The MediaBox now runs from (100, -50) to (712, 742). The square moves with it, so it must
  // still land on pixel (25, 25).
  testsupport::PageOptions moved;
  moved.origin_x = 100;
  moved.origin_y = -50;
  // The crop ends at y = 700, below the square, and the MediaBox has to be found on the parent
  // node of the page tree.
  testsupport::PageOptions inherited;
  inherited.media_box_on_parent = true;
  inherited.crop_box = QRectF(0, 0, 600, 700);
  QTemporaryDir dir;
  for (const Case& c : {Case{"cropped", cropped}, Case{"moved", moved}, Case{"inherited", inherited}}) {
    SCOPED_TRACE(c.name);
    Document doc = Document::open(ocrtest::write_file(dir, "c.pdf", marked_page(c.options).bytes()));
    const Page page = doc[0];
    std::vector<QImage> renders{render_page_to_image(page, 72)};
    // Both renderers have to agree on the frame. An empty result from the tool only leaves out the
    // second check.
    if (std::optional<QImage> tool = render_with_pdftoppm(page, 72)) renders.push_back(*tool);
    for (const QImage& image : renders) {
      ASSERT_EQ(image.size(), QSize(612, 792));
      const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
      EXPECT_LT(qGray(g.pixel(25, 25)), 64);  // the corner square, outside any crop
      // Just past the 50-pixel square: white here shows that the page was not enlarged to fill the
      // image with the cropped part.
      EXPECT_GT(qGray(g.pixel(75, 75)), 192);
    }
  }
}

TEST(PageRendering, EditsOfTheOpenDocumentAreDrawn) {
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "e.pdf", marked_page().bytes()));
  // This first render matters: a drawing remembered from before the edit would still be white at
  // this pixel in the second one.
  EXPECT_GT(qGray(gray(doc[0].render_pixmap()).pixel(300, 400)), 192);  // drawn once before the edit
  doc[0].draw_rect_overlay(Rect(250, 350, 350, 450), {0.0, 0.0, 0.0});
  // The pixel lies inside the rectangle whether y is counted from the top (rows 350 to 450) or
  // from the bottom (rows 342 to 442).
  EXPECT_LT(qGray(gray(doc[0].render_pixmap()).pixel(300, 400)), 64);
}

// Adds a filled text field at (100, 600) of 300 x 40 points to page 0 of `builder`.
void add_surname_field(testsupport::PdfBuilder& builder) {
  // Page 0 must already exist in the builder. The field covers y 600 to 640, which is rows 152 to
  // 191 of a 72 dpi render.
  testsupport::FieldOptions field;
  field.name = "surname";
  field.value = "WWWWWWWW";
  field.rect = QRectF(100, 600, 300, 40);
  builder.add_field(0, field);
}

TEST(PageRendering, FormFieldValuesAreDrawnWithoutChangingTheDocument) {
  testsupport::PdfBuilder builder;
  builder.add_page();
  add_surname_field(builder);
  QTemporaryDir dir;
  const QString path = ocrtest::write_file(dir, "f.pdf", builder.bytes());
  Document doc = Document::open(path);
  // qpdf writes a stream as its object reference and an array as its items, so a content stream
  // added or swapped by flattening the form would change this string.
  const std::string contents_before = doc[0].pikepdf_page().getKey("/Contents").unparseResolved();

  // In process, and by the page-to-image tool, which hides widgets with the other
  // annotations and so shows the value only through the flattened copy.
  std::vector<QImage> renders{gray(doc[0].render_pixmap())};
  if (std::optional<QImage> tool = render_with_pdftoppm(doc[0], 72)) renders.push_back(tool->convertToFormat(QImage::Format_Grayscale8));
  for (const QImage& image : renders) {
    // Image rows count down from the top, so the field's upper edge at y = 640 becomes row 792 -
    // 640 = 152.
    const QImage field_area = image.copy(100, 792 - 640, 300, 40);
    EXPECT_TRUE(ocrtest::ink_bounds(field_area, field_area.rect()).has_value());
  }
  EXPECT_EQ(doc[0].pikepdf_page().getKey("/Contents").unparseResolved(), contents_before);
}

TEST(PageRendering, AFailedRenderIsAWhitePageAndAWarning) {
  // A page dictionary of no document: there is nothing to hand a renderer.
  const Page page(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"), 0);
  // Must be in place before the render, since it counts only the warnings logged while it lives.
  ocrtest::WarningCounter warnings("sablepage._core.page", "Could not render page 0");
  // Unlike render(), which throws OCRError, render_pixmap() must return a usable pixmap here: the
  // blank page at the size it would have had.
  const PixmapData pixmap = page.render_pixmap();
  EXPECT_EQ(warnings.count(), 1);
  ASSERT_EQ(QSize(pixmap.width, pixmap.height), QSize(612, 792));
  EXPECT_EQ(pixmap.samples, QByteArray(612 * 792 * 3, char(255)));
}

TEST(PageRendering, PagesWithoutAnEditOrACropRenderWithoutAPageCopy) {
  testsupport::PdfBuilder with_form = marked_page();
  add_surname_field(with_form);
  testsupport::PageOptions cropped;
  cropped.crop_box = QRectF(0, 0, 300, 300);
  struct Case {
    const char* name;
    QByteArray pdf;
    bool edited;
    int copies;  // per render
  };
  const Case cases[] = {
      {"plain", marked_page().bytes(), false, 0},
      {"form fields", with_form.bytes(), false, 0},
      {"cropped", marked_page(cropped).bytes(), false, 1},
      {"edited", marked_page().bytes(), true, 1},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::open(ocrtest::write_file(dir, "p.pdf", c.pdf));
    // The edit comes before the counter is read, so only copies made by the renders themselves are
    // counted.
    if (c.edited) doc[0].draw_rect_overlay(Rect(250, 350, 350, 450), {0.0, 0.0, 0.0});
    const quint64 before = render_copies_made();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(doc[0].render_pixmap(0.5, 0.5).width, 306);  // a new Page each time
    // The counter is a running total, hence the difference. A cropped or edited page is copied
    // again for each of the three renders, which makes 3 copies.
    EXPECT_EQ(render_copies_made() - before, quint64(3 * c.copies));
  }
}

TEST(PageRendering, RefusedResolutionsAndSizes) {
  testsupport::PageOptions huge;
  // 14400 points are 200 inches, so 300 dpi would need 60000 x 60000 pixels, or 3.6 billion.
  huge.width = huge.height = 14400;
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "h.pdf", marked_page(huge).bytes()));
  EXPECT_THROW(doc[0].render(0), OCRError);
  try {
    doc[0].render(300);
    FAIL() << "rendered " << MAX_RENDER_PIXELS << "+ pixels";
  } catch (const OCRError& e) {
    EXPECT_TRUE(QString(e.what()).contains("too large")) << e.what();
  }
}

TEST(PageRendering, APageWithoutImagesHasNoImageOfItsOwn) {
  QTemporaryDir dir;
  // The square is painted with a fill operator, so the page has content but no image to extract.
  Document doc = Document::open(ocrtest::write_file(dir, "n.pdf", marked_page().bytes()));
  try {
    extract_page_image(doc[0].pikepdf_page(), 72);
    FAIL() << "no error";
  } catch (const OCRError& e) {
    EXPECT_STREQ(e.what(), "Could not extract image from page for OCR");
  }
}

// A made-up scan of a Letter page at 150 dpi: grey or colour shades and dark strokes.
QImage scan_pixels(bool colour) {
  // 8.5 x 11 inches at 150 dpi, so a render of a Letter page at that resolution has one pixel for
  // each sample.
  QImage image(1275, 1650, QImage::Format_RGB888);
  for (int y = 0; y < image.height(); ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      // Stays within 40 to 239, so the background is never as dark as the strokes. At x = 600, y =
      // 900 the sum is 100 + 100 = 200, which wraps to 0 and gives 40.
      const uchar shade = uchar(40 + (x / 6 + y / 9) % 200);
      row[3 * x] = shade;
      row[3 * x + 1] = colour ? uchar(30 + (x + 2 * y) / 20 % 200) : shade;
      // In colour, blue equals red only if the shade were 127.5, so no background pixel is grey.
      // The allGray() check on the colour scan relies on this.
      row[3 * x + 2] = colour ? uchar(255 - shade) : shade;
    }
  }
  QPainter painter(&image);
  painter.setPen(QPen(Qt::black, 6));
  for (int i = 0; i < 20; ++i) painter.drawLine(100, 80 + 70 * i, 1100, 80 + 70 * i + 13 * (i % 3));
  // Painting has to end before the image is handed to the caller.
  painter.end();
  return image;
}

QByteArray gray_samples(const QImage& image) {
  const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
  QByteArray out;
  // QImage pads rows to 4 bytes: a 1275-pixel grey row takes 1276. Appending only width() bytes of
  // each row leaves the padding out, as the PDF image data needs.
  for (int y = 0; y < g.height(); ++y) out.append(reinterpret_cast<const char*>(g.constScanLine(y)), g.width());
  return out;
}

// The mean difference of the samples of two images of the same size, in RGB.
double mean_difference(const QImage& a, const QImage& b) {
  // The loops follow the size of `a`, so `b` must be no smaller. Both are brought to RGB first,
  // which lets a grey image be compared with a colour one.
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    // The bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap. Stopping at 3 * width keeps row padding out of the sum.
    for (int i = 0; i < 3 * x.width(); ++i) sum += std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]);
  }
  return sum / (3.0 * x.width() * x.height());
}

TEST(PageRendering, APlainScanIsItsOwnRasterOnTheGridARendererDraws) {
  QTemporaryDir dir;
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    const QImage pixels = scan_pixels(colour);
    testsupport::PdfBuilder builder;
    const int page = builder.add_page();
    if (colour) {
      builder.add_image(page, QRectF(0, 0, 612, 792), pixels.width(), pixels.height(), ocrtest::rgb_bytes(pixels));
    } else {
      builder.add_gray_image(page, QRectF(0, 0, 612, 792), pixels.width(), pixels.height(), gray_samples(pixels));
    }
    Document doc = Document::open(ocrtest::write_file(dir, colour ? "c.pdf" : "g.pdf", builder.bytes()));
    // At 150 dpi the 612 x 792 page is 1275 x 1650 pixels, exactly the size of the embedded image,
    // so its samples can be used without scaling.
    const std::optional<QImage> own = whole_page_image(doc[0], 150);
    const std::optional<QImage> drawn = render_with_poppler(doc[0], 150);
    ASSERT_TRUE(own.has_value());
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(own->size(), drawn->size());
    // Poppler smooths an image it draws; the samples are otherwise the same.
    EXPECT_LT(mean_difference(*own, *drawn), 3.0);
    // The grey scan must stay free of colour, and the colour scan must not be reduced to grey.
    EXPECT_EQ(own->allGray(), !colour);
  }
}

TEST(PageRendering, AnythingButAPlainScanAtItsOwnResolutionIsDrawn) {
  const QImage pixels = scan_pixels(false);
  struct Case {
    const char* name;
    int dpi;
    std::function<void(testsupport::PdfBuilder&, int page)> change;
    testsupport::PageOptions options{};
  };
  // Each case departs in one respect from the grey scan that the test above accepts, so a failure
  // names the condition that was missed.
  const Case cases[] = {
      {"another resolution", 300, [](testsupport::PdfBuilder&, int) {}},
      {"more content", 150, [](testsupport::PdfBuilder& b, int p) { b.add_raw_content(p, "0 g 10 10 50 50 re f"); }},
      {"an annotation", 150,
       [](testsupport::PdfBuilder& b, int p) { b.add_annotation(p, QStringLiteral("/Square"), QRectF(10, 10, 50, 50), QString()); }},
      {"a turned page", 150, [](testsupport::PdfBuilder&, int) {}, testsupport::PageOptions{.rotate = 90}},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::PdfBuilder builder;
    const int page = builder.add_page(c.options);
    builder.add_gray_image(page, QRectF(0, 0, 612, 792), pixels.width(), pixels.height(), gray_samples(pixels));
    // Applied after the image is placed, so added content comes later in the page and is painted
    // over the scan.
    c.change(builder, page);
    Document doc = Document::open(ocrtest::write_file(dir, "p.pdf", builder.bytes()));
    EXPECT_FALSE(whole_page_image(doc[0], c.dpi).has_value());
  }
}

}  // namespace

TEST(PageRendering, DeclaredImageSizesAndTheDeadlineStopADrawing) {
  // An image declaring 100000 x 100000 pixels in a file of a few hundred bytes: Poppler
  // would decode it for the better part of a minute.
  testsupport::PdfBuilder builder = marked_page();
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&builder.qpdf());
  image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 "
                                            "/ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
  // The null filter and decode parameters declare the two bytes as unfiltered data, far less than
  // the dictionary promises.
  image.replaceStreamData("\x80\x80", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  builder.page_dict(0).getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  builder.page_dict(0).getKey("/Resources").getKey("/XObject").replaceKey("/Big", image);
  builder.add_raw_content(0, "q 612 0 0 792 0 0 cm /Big Do Q BI /W 20000 /H 20000 /CS /G /BPC 8 ID \x80 EI");
  QTemporaryDir dir;
  Document doc = Document::open(ocrtest::write_file(dir, "big.pdf", builder.bytes()));
  // Both kinds of image count: 100000 * 100000 = 1e10 for /Big and 20000 * 20000 = 4e8 for the
  // inline one, the 10400 megapixels of the message below.
  EXPECT_DOUBLE_EQ(declared_image_pixels(doc[0].pikepdf_page()), 1e10 + 4e8);
  QElapsedTimer timer;
  timer.start();
  try {
    doc[0].render(150);
    FAIL() << "rendered";
  } catch (const OCRError& e) {
    EXPECT_TRUE(QString(e.what()).contains("declare 10400 megapixels")) << e.what();
  }
  // The refusal has to come from the declared sizes alone; decoding the image first would overrun
  // this limit.
  EXPECT_LT(timer.elapsed(), 2000);

  // A page of a million strokes stops at its deadline.
  testsupport::PdfBuilder strokes;
  strokes.add_page();
  QByteArray content;
  for (int i = 0; i < 200000; ++i) content += "0 0 m 612 792 l S\n";
  strokes.add_raw_content(0, content);
  Document slow = Document::open(ocrtest::write_file(dir, "slow.pdf", strokes.bytes()));
  // Restarted only now, so building, writing and opening the file do not count towards the time of
  // the drawing.
  timer.restart();
  // Running out of time is reported as an error, not as a half-drawn image.
  EXPECT_THROW(render_with_poppler(slow[0], 72, 1), OCRError);
  EXPECT_LT(timer.elapsed(), 2000);
}

TEST(PageRendering, InlineImagesDeclareTheirSizeWhateverTheirData) {
  // A CMYK JPEG declaring 100000 x 100000 pixels with no data at all, or with data that no
  // "EI" ends: Poppler draws either for minutes inside one operator, so the count reads
  // every inline image dictionary, on the page and in the Forms it draws.
  const QByteArray place = "q 612 0 0 792 0 0 cm ";
  const QByteArray empty = "BI /W 100000 /H 100000 /CS /CMYK /BPC 8 /F /DCT ID EI Q\n";
  // Uses the full key names and a filter array where `empty` uses the abbreviations, so the count
  // has to understand both spellings.
  const QByteArray endless = "BI /Width 100000 /Height 100000 /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
                             "/Filter [/DCTDecode] ID \xff\xd8\xff";
  struct Case {
    const char* name;
    QByteArray content;
    QByteArray form;  // content of a Form drawn as /Fm, when not empty
  };
  const Case cases[] = {
      {"no data", place + empty, {}},
      {"data without an end", place + endless, {}},
      {"no data, text after it", place + empty + "BT /F1 12 Tf 72 72 Td (after) Tj ET", {}},
      {"in a Form", "/Fm Do", place + empty},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::PdfBuilder builder;
    builder.add_page();
    builder.add_raw_content(0, c.content);
    if (!c.form.isEmpty()) {
      QPDFObjectHandle form = QPDFObjectHandle::newStream(&builder.qpdf(), c.form.toStdString());
      form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
      builder.page_dict(0).getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
      builder.page_dict(0).getKey("/Resources").getKey("/XObject").replaceKey("/Fm", form);
    }
    Document doc = Document::open(ocrtest::write_file(dir, "big.pdf", builder.bytes()));
    EXPECT_DOUBLE_EQ(declared_image_pixels(doc[0].pikepdf_page()), 1e10);
    QElapsedTimer timer;
    timer.start();
    try {
      doc[0].render(150);
      // ADD_FAILURE() records the failure and goes on, where FAIL() would leave the test and skip
      // the remaining cases.
      ADD_FAILURE() << "rendered";
    } catch (const OCRError& e) {
      EXPECT_TRUE(QString(e.what()).contains("declare 10000 megapixels")) << e.what();
    }
    EXPECT_LT(timer.elapsed(), 2000);
  }
}
