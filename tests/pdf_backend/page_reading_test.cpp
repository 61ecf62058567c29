#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "sablepage/_core/errors.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/ocr/render.h"
#include "support/corpus.h"
#include "support/drawings.h"

#include <QTemporaryDir>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::PageOptions;
using testsupport::PdfBuilder;

namespace {

// Two lines: three words placed apart on the first, one on the second.
PdfBuilder two_line_page() {
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Alpha"));
  builder.add_text(page, 200, 700, QStringLiteral("Beta"));
  builder.add_text(page, 330, 700, QStringLiteral("Gamma"));
  builder.add_text(page, 72, 650, QStringLiteral("Delta"));
  return builder;
}

}  // namespace

// A browser's print draws "ff", "fi" and "ffl" as ligature glyphs: the page's text, words and
// search give them as their letters, as a viewer's copy does, so whoever reads the page
// through this layer (detection, the search across files, the check of an output) reads
// "duffield".
TEST(PageText, LigatureGlyphsAreReadAsTheirLetters) {
  Document doc = Document::open(QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers/chromium_ligatures.pdf"));
  const Page& page = doc[0];
  const QString text = page.get_text();
  EXPECT_TRUE(text.contains(QStringLiteral("efrain.duffield@example.org"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("77 Waffle Street, Flagstaff, AZ 86001"))) << text.toStdString();
  QStringList words;
  for (const Word& w : page.get_text_words()) words << w.text;
  EXPECT_TRUE(words.contains(QStringLiteral("Scofield"))) << words.join(u' ').toStdString();
  const QList<Rect> hits = page.search_for(QStringLiteral("Duffield"));
  ASSERT_EQ(hits.size(), 2);  // in the e-mail and in the name
  EXPECT_LT(hits[0].y1(), hits[1].y0());
  EXPECT_EQ(page.search_for(QString::fromUtf16(u"Du\uFB03eld")), hits);  // a query pasted with the ligature
}

TEST(PageText, WordsAreNumberedOverTheWholePage) {
  QTemporaryDir dir;
  PdfBuilder builder = two_line_page();
  Document doc = open_built(builder, dir);
  const Page& page = doc[0];

  const QList<Word> words = page.get_text_words();
  QStringList texts;
  QList<int> numbers;
  for (const Word& w : words) {
    texts << w.text;
    numbers << w.word_no;
    EXPECT_LT(w.x0, w.x1);
    EXPECT_LT(w.y0, w.y1);
  }
  EXPECT_EQ(texts, QStringList({"Alpha", "Beta", "Gamma", "Delta"}));
  EXPECT_EQ(numbers, QList<int>({0, 1, 2, 3}));
  // Top-down: the first line is nearer the top, at 792 - 700 below it.
  EXPECT_LT(words[0].y0, words[3].y0);
  EXPECT_NEAR(words[0].y1, 92, 4);
  EXPECT_EQ(page.get_words(), words);

  const QString text = page.get_text();
  EXPECT_TRUE(text.contains(QStringLiteral("Gamma")));
  EXPECT_TRUE(text.contains(QStringLiteral("Delta")));
  EXPECT_FALSE(is_ocr_textpage(nullptr));
}

TEST(PageText, TextboxTakesOnlySpansOverlappingWithArea) {
  QTemporaryDir dir;
  PdfBuilder builder = two_line_page();
  Document doc = open_built(builder, dir);
  const Page& page = doc[0];
  const QList<Word> words = page.get_text_words();
  const Word& beta = words[1];

  EXPECT_EQ(page.get_textbox(Rect(beta.x0 + 1, beta.y0 + 1, beta.x1 - 1, beta.y1 - 1)), QStringLiteral("Beta"));
  // Touching Beta's left edge only, and reaching back over Alpha.
  EXPECT_EQ(page.get_textbox(Rect(0, beta.y0, beta.x0, beta.y1)), QStringLiteral("Alpha"));
  // Reversed corners are put in order on the way to the library.
  EXPECT_EQ(page.get_textbox(Rect(beta.x1 - 1, beta.y1 - 1, beta.x0 + 1, beta.y0 + 1)), QStringLiteral("Beta"));
  EXPECT_EQ(page.get_textbox(Rect(0, 300, 600, 400)), QString());
}

TEST(PageText, SearchKeepsTheFullSpanHeightAndIgnoresCaseAndSpacing) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int p = builder.add_page();
  builder.add_text(p, 72, 700, QStringLiteral("Jane Q Public lives here"));
  Document doc = open_built(builder, dir);
  const Page& page = doc[0];

  const QList<Rect> hits = page.search_for(QStringLiteral("Jane Q Public"));
  ASSERT_EQ(hits.size(), 1);
  const QList<Word> words = page.get_text_words();
  ASSERT_FALSE(words.isEmpty());
  // Not shrunk: the hit is as high as the span it comes from.
  EXPECT_DOUBLE_EQ(hits[0].y0(), words[0].y0);
  EXPECT_DOUBLE_EQ(hits[0].y1(), words[0].y1);
  EXPECT_EQ(page.search_for(QStringLiteral("  jane   q\tPUBLIC ")), hits);
  EXPECT_EQ(page.search_for(QStringLiteral("Jane Q Public"), true), hits);
  EXPECT_TRUE(page.search_for(QStringLiteral("nobody")).isEmpty());
}

// A real file whose pages are turned by /Rotate with their text drawn unturned: the word is
// found on every page, and its boxes lie on the word's ink in a render of the page.
TEST(PageText, TurnedTextOfARealFileIsFoundWhereItIsDrawn) {
  Document doc = Document::open(testsupport::corpus_path(QStringLiteral("015-arabic/habibi-rotated.pdf")));
  ASSERT_GE(doc.size(), 3);
  for (int i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(i);
    const Page& page = doc[i];
    const QList<Rect> hits = page.search_for(QStringLiteral("habibi"));
    ASSERT_EQ(hits.size(), 1);
    constexpr double SCALE = 2;
    const Pixmap pixmap = page.get_pixmap(Matrix(SCALE, SCALE));
    const auto dark = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= pixmap.width || y >= pixmap.height) return false;
      const auto* p = reinterpret_cast<const unsigned char*>(pixmap.samples.constData()) + y * pixmap.stride + x * 3;
      return p[0] + p[1] + p[2] < 3 * 128;
    };
    // Dark pixels inside the box, and the box's ink is not just a corner of a larger word:
    // a band of the box's own size beside it along the text is much lighter.
    const auto ink = [&](const Rect& r) {
      int n = 0;
      for (int y = int(r.y0() * SCALE); y < int(r.y1() * SCALE); ++y)
        for (int x = int(r.x0() * SCALE); x < int(r.x1() * SCALE); ++x) n += dark(x, y);
      return n;
    };
    const Rect box = hits[0];
    const int inside = ink(box);
    const double area = box.width() * box.height() * SCALE * SCALE;
    EXPECT_GT(inside, 0.08 * area) << box.to_string().toStdString();
    const bool runs_across = box.width() > box.height();
    const Rect beside = runs_across ? Rect(box.x0(), box.y1() + 2, box.x1(), 2 * box.y1() - box.y0() + 2)
                                    : Rect(box.x1() + 2, box.y0(), 2 * box.x1() - box.x0() + 2, box.y1());
    EXPECT_LT(ink(beside), inside / 4) << beside.to_string().toStdString();
  }
}

TEST(PageGeometry, BoxRotationAndDerotation) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page(PageOptions{.width = 612, .height = 792, .origin_x = 10, .origin_y = 20});
  const int reversed = builder.add_page();
  builder.page_dict(reversed).replaceKey("/MediaBox", QPDFObjectHandle::parse("[612 792 0 0]"));
  builder.add_page(PageOptions{.rotate = 90});
  builder.add_page(PageOptions{.rotate = -90});
  builder.add_page(PageOptions{.rotate = 450});
  Document doc = open_built(builder, dir);

  EXPECT_EQ(doc[0].rect(), Rect(10, 20, 622, 812));
  EXPECT_EQ(doc[1].rect(), Rect(0, 0, 612, 792));
  EXPECT_EQ(doc[0].rotation(), 0);
  EXPECT_EQ(doc[3].rotation(), 270);
  EXPECT_EQ(doc[4].rotation(), 90);

  EXPECT_EQ(doc[0].derotation_matrix(), Matrix(1, 1));
  const Matrix turned = doc[2].derotation_matrix();
  EXPECT_EQ(turned, Matrix::from_values(0, -1, 1, 0, 0, 792));
  // The displayed point (792, 0) is the page's top left corner, and back.
  EXPECT_EQ(Rect(792, 0, 792, 0) * turned, Rect(0, 0, 0, 0));
  EXPECT_EQ(Rect(0, 0, 0, 0) * ~turned, Rect(792, 0, 792, 0));
}

// /Rotate written as a real or as a negative multiple of 90 turns the render as it turns the
// text: a block in the MediaBox's lower-left corner shows in the displayed top-left corner.
TEST(PageRendering, EveryWayOfWritingAQuarterTurnTurnsTheRender) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const char* rotations[] = {"90", "90.0", "-270"};
  for (const char* rotate : rotations) {
    const int page = builder.add_page();
    builder.page_dict(page).replaceKey("/Rotate", QPDFObjectHandle::parse(rotate));
    builder.add_raw_content(page, "0 g 0 0 100 50 re f\n");
  }
  Document doc = open_built(builder, dir);
  for (int i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(rotations[i]);
    EXPECT_EQ(doc[i].rotation(), 90);
    const Pixmap pixmap = doc[i].get_pixmap();
    ASSERT_EQ(pixmap.width, 792);
    ASSERT_EQ(pixmap.height, 612);
    const auto grey = [&](int x, int y) {
      return static_cast<unsigned char>(pixmap.samples[y * pixmap.stride + x * 3]);
    };
    EXPECT_LT(grey(25, 50), 64);    // inside the block: 50 wide, 100 tall as displayed
    EXPECT_GT(grey(25, 200), 192);  // below it
    EXPECT_GT(grey(75, 50), 192);   // right of it
  }
}

TEST(PageRendering, PixmapSizeFollowsTheMatrixDiagonal) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int p = builder.add_page();
  builder.add_text(p, 72, 700, QStringLiteral("Rendered"));
  builder.add_page(PageOptions{.rotate = 90});
  Document doc = open_built(builder, dir);

  const Pixmap plain = doc[0].get_pixmap();
  EXPECT_EQ(plain.width, 612);
  EXPECT_EQ(plain.height, 792);
  EXPECT_EQ(plain.stride, 1836);
  EXPECT_FALSE(plain.alpha);
  EXPECT_EQ(plain.samples.size(), qsizetype(plain.stride) * plain.height);

  const Pixmap doubled = doc[0].get_pixmap(Matrix(2, 2));
  EXPECT_EQ(doubled.width, 1224);
  EXPECT_EQ(doubled.height, 1584);
  // Only a and d are read: the translation of this matrix changes nothing.
  EXPECT_EQ(doc[0].get_pixmap(Matrix::from_values(2, 0, 0, 2, 50, 50)), doubled);

  const Pixmap turned = doc[1].get_pixmap();
  EXPECT_EQ(turned.width, 792);
  EXPECT_EQ(turned.height, 612);
}

TEST(PageImages, PageWithoutImagesHasNoneToDecodeOrRead) {
  QTemporaryDir dir;
  PdfBuilder builder = two_line_page();
  Document doc = open_built(builder, dir);
  const auto [images, undecodable] = doc[0].embedded_images();
  EXPECT_TRUE(images.isEmpty());
  EXPECT_EQ(undecodable, 0);
  EXPECT_TRUE(doc[0].ocr_placed_images().isEmpty());
}

TEST(PageOcr, OcrTextPageSelectsTheRecognisedText) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int scan = builder.add_page();
  const QImage image = backendtest::scanned_text({QStringLiteral("INVOICE NUMBER"), QStringLiteral("KESTREL")});
  builder.add_image(scan, QRectF(0, 0, 612, 792), image.width(), image.height(), backendtest::rgb_bytes(image));
  Document doc = open_built(builder, dir);
  const Page& page = doc[0];

  EXPECT_TRUE(page.get_text_words().isEmpty());
  const std::shared_ptr<const OCRTextPage> textpage = page.get_textpage_ocr(200);
  ASSERT_TRUE(is_ocr_textpage(textpage.get()));
  EXPECT_TRUE(page.get_text(textpage.get()).contains(QStringLiteral("KESTREL")));
  const QList<Word> words = page.get_text_words(textpage.get());
  ASSERT_FALSE(words.isEmpty());
  EXPECT_EQ(words.first().word_no, 0);
  EXPECT_EQ(page.search_for(QStringLiteral("kestrel"), false, textpage.get()).size(), 1);
  // The text box always reads the text layer, which a scan does not have.
  EXPECT_EQ(page.get_textbox(Rect(0, 0, 612, 792)), QString());
}

TEST(DocumentLock, AFailedReadLeavesTheDocumentFree) {
  QTemporaryDir dir;
  PdfBuilder builder = two_line_page();
  Document doc = open_built(builder, dir);

  const sablepage::TesseractSettings saved = sablepage::tesseract_settings();
  sablepage::configure_tesseract({dir.filePath(QStringLiteral("no-such-ocr-program")), 10'000});
  EXPECT_THROW(doc[0].get_textpage_ocr(), sablepage::OCRError);
  sablepage::configure_tesseract(saved);

  auto read = std::async(std::launch::async, [&] { return doc[0].get_text(); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(read.get().contains(QStringLiteral("Alpha")));
}

// A render given up while it is drawn stops between two operators of the page's content and
// hands back nothing, not even a blank page; one that is not given up is drawn whole.
TEST(PageRendering, AnAbandonedRenderStopsAtOnceAndGivesNothing) {
  QTemporaryDir dir;
  Document doc = Document::open(testsupport::write_drawing_pdf(dir.filePath(QStringLiteral("drawing.pdf")), 1, 20'000));
  int asked = 0;
  EXPECT_THROW(doc[0].get_pixmap(Matrix(2, 2), [&asked] { return ++asked > 3; }), sablepage::RenderAbandonedError);
  EXPECT_LT(asked, 10);  // asked every few operators: the whole page asks thousands of times
  int asked_whole = 0;
  const Pixmap pixmap = doc[0].get_pixmap(Matrix(0.5, 0.5), [&asked_whole] { return ++asked_whole < 0; });
  EXPECT_EQ(pixmap.width, 306);
  EXPECT_GT(asked_whole, 100);
}
