/*
 * Edits pages through the backend and checks what is left by reading them back. Each test builds a
 * PDF, opens it as a Document, queues redaction boxes or draws overlays on a Page, and then
 * inspects the page's words, images or drawings, or saves the document and reads the file with
 * pdftotext. Boxes are given top-down in the page as displayed, while the builder places content
 * in PDF coordinates from the bottom up. A queued box takes effect at apply_redactions.
 */
#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "support/raw_pdf.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::PageOptions;
using testsupport::PdfBuilder;

namespace {

// The first word that equals `text` exactly gives the box; punctuation joined to a word makes it a
// different word. A missing word throws, which fails the calling test instead of handing it an
// empty box.
Rect box_of(const Page& page, const QString& text) {
  for (const Word& w : page.get_text_words()) {
    if (w.text == text) return Rect(w.x0, w.y0, w.x1, w.y1);
  }
  throw std::out_of_range("no such word");
}

}  // namespace

TEST(PageEdits, RedactionsQueuedThroughOneLookupAreAppliedThroughAnother) {
  QTemporaryDir dir;
  PdfBuilder builder;
  for (int i = 0; i < 4; ++i) {
    const int page = builder.add_page();
    builder.add_text(page, 72, 700, QStringLiteral("Keep%1").arg(i));
    builder.add_text(page, 300, 700, QStringLiteral("Secret%1").arg(i));
  }
  Document doc = open_built(builder, dir);
  // With four pages, -1 counts back to index 3. Comparing addresses shows that both give one Page
  // object, not two copies.
  EXPECT_EQ(&doc[-1], &doc[3]);

  const Rect secret = box_of(doc[3], QStringLiteral("Secret3"));
  // Reversed corners reach the library in order.
  doc[3].add_redact_annot(Rect(secret.x1(), secret.y1(), secret.x0(), secret.y0()), {0, 0, 0});
  doc[-1].apply_redactions();
  doc[3].apply_redactions();  // nothing left to apply

  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QString text = backendtest::pdftotext(out);
  EXPECT_FALSE(text.contains(QStringLiteral("Secret3")));
  EXPECT_TRUE(text.contains(QStringLiteral("Keep3")));
  EXPECT_TRUE(text.contains(QStringLiteral("Secret2")));
  Document reread = Document::open(out);
  EXPECT_FALSE(reread[3].get_text().contains(QStringLiteral("Secret3")));
}

TEST(PageEdits, OnlyThePixelModeBurnsImages) {
  const int modes[] = {REDACT_IMAGE_NONE, REDACT_IMAGE_REMOVE, REDACT_IMAGE_PIXELS};
  QTemporaryDir dir;
  PdfBuilder builder;
  for (int i = 0; i < 3; ++i) {
    const int page = builder.add_page();
    builder.add_image(page, QRectF(100, 400, 200, 200), 20, 20, QByteArray(20 * 20 * 3, char(0xC0)));
  }
  Document doc = open_built(builder, dir);
  // The three pages carry the same image, so page 0's copy, taken before any edit, is the
  // reference for all. The null check matters because value(0) gives a null image for an empty
  // list, and two null images would compare equal.
  const QImage original = doc[0].embedded_images().first.value(0);
  ASSERT_FALSE(original.isNull());
  for (int i = 0; i < 3; ++i) {
    // The image covers y 400 to 600 from the bottom of a 792 high page, which is 192 to 392 from
    // the top. The box therefore lies over its top left quarter, and black differs from the grey
    // 0xC0 pixels.
    doc[i].add_redact_annot(Rect(100, 192, 200, 292), {0, 0, 0});
    doc[i].apply_redactions(modes[i], 7);
    const QImage after = doc[i].embedded_images().first.value(0);
    // REDACT_IMAGE_REMOVE is expected to leave the image as it was, just like REDACT_IMAGE_NONE.
    EXPECT_EQ(after == original, modes[i] != REDACT_IMAGE_PIXELS) << "mode " << modes[i];
  }
}

// Images whose pixels cannot be edited are replaced whole under a box, and the document
// counts each such image once: one that cannot be decoded, and the image of a Form whose
// content cannot be read (it is blanked again by a later box over the Form).
TEST(PageEdits, ImagesBlankedWholeAreCountedOncePerImage) {
  using testsupport::raw_stream;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("in.pdf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The three streams are referred to as objects 5, 6 and 7, so their order matters. On the 200
  // high page, /Im spans x 20 to 120 and y 130 to 180 from the top, and /Fm spans x 150 to 250 and
  // y 50 to 100; the boxes below are chosen from these.
  file.write(testsupport::raw_pdf(testsupport::one_page_objects(
      "q 100 0 0 50 20 20 cm /Im Do Q\nq 1 0 0 1 150 100 cm /Fm Do Q", "/XObject << /Im 5 0 R /Fm 6 0 R >>",
      {raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /DCTDecode",
                  "not a jpeg"),
       raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 50] /Filter /FlateDecode /Resources << /XObject << "
                  "/Im 7 0 R >> >>",
                  "not deflated data"),
       raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  QByteArray(64, char(0x80)))})));
  file.close();
  Document doc = Document::open(path);
  Page& page = doc[0];
  EXPECT_EQ(doc.images_blanked(), 0);

  // The page is 300 x 200: boxes are top-down.
  page.add_redact_annot(Rect(250, 0, 290, 20), {0, 0, 0});  // over nothing
  page.apply_redactions();
  EXPECT_EQ(doc.images_blanked(), 0);
  page.add_redact_annot(Rect(40, 140, 60, 160), {0, 0, 0});  // the undecodable image
  page.apply_redactions();
  EXPECT_EQ(doc.images_blanked(), 1);
  for (int i = 0; i < 2; ++i) {
    page.add_redact_annot(Rect(160, 60, 180, 80), {0, 0, 0});  // inside the Form's box
    page.apply_redactions();
    EXPECT_EQ(doc.images_blanked(), 2);
  }
  // Both images are solid now.
  const auto [images, undecodable] = page.embedded_images();
  // The broken JPEG data has been replaced by something that decodes, at the same 8 x 8 size.
  EXPECT_EQ(undecodable, 0);
  for (const QImage& image : images) EXPECT_EQ(image.size(), QSize(8, 8));
}

TEST(PageEdits, OverlaysComeBackAsTheDrawingsTheyAre) {
  QTemporaryDir dir;
  PdfBuilder builder;
  // An origin away from (0, 0) makes a missing offset show up as boxes shifted by 30 or 40.
  builder.add_page(PageOptions{.width = 612, .height = 792, .origin_x = 30, .origin_y = 40});
  Document doc = open_built(builder, dir);
  Page& page = doc[0];

  page.draw_rects_overlay({}, {1, 0, 0});
  page.draw_replacement_text(Rect(10, 10, 200, 10), QStringLiteral("[NAME]"), {0, 0, 0});
  EXPECT_TRUE(page.get_drawings().isEmpty());

  const QList<Rect> boxes{Rect(10, 10, 60, 30), Rect(100, 200, 150, 220), Rect(300, 700, 400, 780)};
  page.draw_rects_overlay(boxes, {1, 1, 1});
  QList<Drawing> expected;
  for (const Rect& r : boxes) expected.append(Drawing{QStringLiteral("f"), {1, 1, 1}, r});
  const QList<Drawing> drawn = page.get_drawings();
  ASSERT_EQ(drawn.size(), expected.size());
  for (int i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(drawn[i].fill, expected[i].fill);
    EXPECT_NEAR(drawn[i].rect.x0(), boxes[i].x0(), 1e-6);
    EXPECT_NEAR(drawn[i].rect.y0(), boxes[i].y0(), 1e-6);
    EXPECT_NEAR(drawn[i].rect.x1(), boxes[i].x1(), 1e-6);
    EXPECT_NEAR(drawn[i].rect.y1(), boxes[i].y1(), 1e-6);
  }

  page.draw_replacement_text(Rect(100, 200, 150, 220), QStringLiteral("[NAME]"), {0, 0, 0});
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  EXPECT_TRUE(backendtest::pdftotext(out).contains(QStringLiteral("[NAME]")));
}

// Widgets, annotations, drawings and words of one spot of a turned page come up in one
// frame, the page as displayed, and a box queued in that frame removes the text there, for
// every way of writing /Rotate.
TEST(PageEdits, EveryRectangleIsInThePageAsDisplayed) {
  QTemporaryDir dir;
  PdfBuilder builder;
  // "90.0" and "-270" are other spellings of a quarter turn, and 45 is no multiple of 90. No
  // particular angle is expected: the rectangles only have to agree with each other.
  const char* rotations[] = {"0", "90", "180", "270", "90.0", "-270", "45"};
  for (const char* rotate : rotations) {
    const int page = builder.add_page();
    builder.page_dict(page).replaceKey("/Rotate", QPDFObjectHandle::parse(rotate));
    // The fill, the field and the note share one rectangle so that their reported boxes can be
    // compared for equality.
    builder.add_raw_content(page, "0.9 g 100 500 120 20 re f\n");
    builder.add_text(page, 104, 505, QStringLiteral("Secret"));
    builder.add_text(page, 300, 300, QStringLiteral("Kept"));
    builder.add_field(page, testsupport::FieldOptions{.name = QStringLiteral("f%1").arg(page),
                                                      .rect = QRectF(100, 500, 120, 20)});
    builder.add_annotation(page, QStringLiteral("/Text"), QRectF(100, 500, 120, 20), QStringLiteral("note"));
  }
  Document doc = open_built(builder, dir);

  for (int i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(rotations[i]);
    Page& page = doc[i];
    ASSERT_EQ(page.widgets().size(), 1);
    ASSERT_EQ(page.text_annotations().size(), 1);
    ASSERT_EQ(page.get_drawings().size(), 1);
    const Rect spot = page.widgets()[0].rect;
    EXPECT_EQ(page.text_annotations()[0].rect, spot);
    EXPECT_EQ(page.get_drawings()[0].rect, spot);
    const Rect word = box_of(page, QStringLiteral("Secret"));
    EXPECT_TRUE(spot.intersects(word)) << spot.to_string().toStdString() << " " << word.to_string().toStdString();
    EXPECT_EQ(page.search_for(QStringLiteral("Secret")), QList<Rect>{word});
    page.add_redact_annot(spot, {0, 0, 0});
    page.apply_redactions();
  }
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QString text = backendtest::pdftotext(out);
  EXPECT_FALSE(text.contains(QStringLiteral("Secret")));
  // One "Kept" per page shows that the text outside the boxes survived at each rotation.
  EXPECT_EQ(text.count(QStringLiteral("Kept")), doc.size());
}
