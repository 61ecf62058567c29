// The thumbnail card's painting and events, and the rail's render queue: order, priority,
// bounded image sizes and bytes, and pages drawn off the window's thread.

#include "gui/preview/thumbnail_strip.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <tuple>

#include "gui/support/detection_service_fixtures.h"
#include "gui/style/theme.h"
#include "pdf_backend/backend.h"
#include "redactor/tracing.h"
#include "gui/support/theme_mode.h"

namespace {

using gui::ThumbnailButton;
using gui::ThumbnailStrip;
using Rect = pdf_backend::Rect;

// Paints cards into images and compares single pixels with colours worked out here, then runs a
// whole rail against small generated PDFs. The painting tests sample points just inside and just
// outside a shape, so its place and size are checked as well as its colour. The rail tests load a
// file and let the event loop run until the expected cards hold images, since pages are drawn on
// another thread and arrive later. Checks made straight after a call, with no waiting between, see
// the rail before new results come in.
QImage grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Blends a translucent colour over an opaque one, channel by channel, and rounds. White under (60,
// 130, 220, 110) has a = 110/255, so red is 145 + 25.9, and the result is (171, 201, 240).
QColor over(const QColor& bg, const QColor& fg) {
  const double a = fg.alphaF();
  return QColor(int(std::lround(bg.red() * (1 - a) + fg.red() * a)), int(std::lround(bg.green() * (1 - a) + fg.green() * a)),
                int(std::lround(bg.blue() * (1 - a) + fg.blue() * a)));
}

// Compares each channel on its own. The default of 3 absorbs rounding in the painter's blending; a
// tolerance of 0 asks for an exact match.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QPixmap solid(int w, int h, const QColor& colour) {
  QPixmap p(w, h);
  p.fill(colour);
  return p;
}

// Looks the colour up at the time of the call, so call it after the theme mode has been set.
QColor token(const char* name) { return gui::resolve_rgba(gui::c(QLatin1String(name))); }

// Puts the painting tests on the themed fixture. The event tests need a suite name of their own,
// because GoogleTest does not let TEST and TEST_F share one.
class ThumbnailCard : public testsupport_gui::ThemedTest {};

TEST_F(ThumbnailCard, PlaceholderFaceNumberAndActiveFace) {
  for (bool dark : {false, true}) {
    testsupport_gui::use_dark_mode(dark);
    ThumbnailButton card(0);
    EXPECT_EQ(card.size(), QSize(92, 130));
    const QImage img = grab(card);
    // Column 0 lies outside the face, so this is the colour behind the card. It is needed below,
    // where the active face is a translucent glow blended with it.
    const QColor background = img.pixelColor(0, 60);
    const QColor face = img.pixelColor(10, 60);
    EXPECT_TRUE(near(face, token("surface_card"))) << "dark " << dark;
    // Eleven rule lines from y 18 every 8 px; the third, sixth and ninth end 10 px early.
    const auto on_line = [&](int x, int y) {
      // A line may be painted on row y or the row above, so both are looked at. The match is exact
      // because a faint line could fall within the usual tolerance.
      return !near(img.pixelColor(x, y), face, 0) || !near(img.pixelColor(x, y - 1), face, 0);
    };
    // x 75 lies in the last 10 px of a full line, so the short lines miss it, while x 65 is still
    // on them. 98 is the eleventh line: 18 + 10 x 8.
    for (int y : {18, 26, 42, 98}) EXPECT_TRUE(on_line(75, y)) << y;
    for (int y : {34, 58, 82}) EXPECT_FALSE(on_line(75, y)) << y;
    EXPECT_TRUE(on_line(65, 34));
    EXPECT_FALSE(on_line(40, 22));
    EXPECT_FALSE(near(img.pixelColor(81, 11), token("brand_red")));  // no dot

    card.set_active(true);
    const QImage active = grab(card);
    // The glow is blended with the background, not with the card colour: the active face replaces
    // the plain one instead of lying on top of it.
    EXPECT_TRUE(near(active.pixelColor(10, 60), over(background, token("brand_red_glow"))))
        << "dark " << dark << " " << active.pixelColor(10, 60).name().toStdString();
    EXPECT_NE(active.pixelColor(10, 60), face);
  }
}

TEST_F(ThumbnailCard, ImagesAreCentredInTheFaceAndOverlaysScaleWithTheDisplayedPage) {
  ThumbnailButton card(0);
  // A portrait Letter page as the rail renders it: 168 x 217 logical pixels.
  card.set_pixmap(solid(168, 217, Qt::white), 612, 792);
  // The page is shown at about 0.136 px per point from (4, 4), with fractions dropped: x is 4 + 13
  // = 17, y is 4 + 27 = 31, the width 40 and the height 13. The second rectangle would be 0 px
  // wide, so it is raised to 1 px at (10, 10). Manual rectangles alone do not count as PII.
  card.set_overlays({}, {}, {Rect(100, 200, 400, 300), Rect(50, 50, 50.5, 50.5)});
  EXPECT_FALSE(card.has_pii());
  QImage img = grab(card);
  const QColor blue = over(Qt::white, QColor(60, 130, 220, 110));
  // (100, 200, 400, 300) -> 40 x 13 at (17, 31).
  for (QPoint p : {QPoint(17, 31), QPoint(56, 31), QPoint(17, 43), QPoint(56, 43)}) EXPECT_TRUE(near(img.pixelColor(p), blue)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(16, 31), QPoint(57, 31), QPoint(17, 30), QPoint(17, 44)}) EXPECT_TRUE(near(img.pixelColor(p), Qt::white)) << p.x() << "," << p.y();
  EXPECT_TRUE(near(img.pixelColor(10, 10), blue));  // a tiny rectangle still covers a pixel
  EXPECT_TRUE(near(img.pixelColor(11, 11), Qt::white));

  // Typed and untyped engine rectangles, and the dot at (78, 8).
  card.set_overlays({Rect(100, 500, 200, 600), Rect(300, 500, 400, 600)}, {QStringLiteral("ssn")}, {});
  // Two rectangles came with only one type. The first takes the colour of its type, and the
  // second, having none, falls back to the brand red at alpha 110.
  EXPECT_TRUE(card.has_pii());
  img = grab(card);
  EXPECT_TRUE(near(img.pixelColor(25, 75), over(Qt::white, gui::overlay_for_type("ssn", gui::OverlayKind::fill).to_color())));
  QColor red = token("brand_red");
  red.setAlpha(110);
  EXPECT_TRUE(near(img.pixelColor(52, 75), over(Qt::white, red)));
  EXPECT_TRUE(near(img.pixelColor(81, 11), token("brand_red")));

  // A landscape page: 84 x 64 at (4, 26), the face showing above and below.
  ThumbnailButton landscape(1);
  // 84 px wide gives 84 x 612 / 792 = 64 rows, from 26 to 89. The samples take the first and last
  // of those rows, then the face two rows beyond each.
  landscape.set_pixmap(solid(168, 129, Qt::black), 792, 612);
  img = grab(landscape);
  const QColor face = token("surface_card");
  EXPECT_TRUE(near(img.pixelColor(44, 26), Qt::black));
  EXPECT_TRUE(near(img.pixelColor(44, 89), Qt::black));
  EXPECT_TRUE(near(img.pixelColor(44, 24), face));
  EXPECT_TRUE(near(img.pixelColor(44, 91), face));
  EXPECT_TRUE(near(img.pixelColor(5, 50), Qt::black));
}

TEST(ThumbnailCardEvents, LeftPressAndActivationKeysEmitThePage) {
  ThumbnailButton card(7);
  QSignalSpy clicked(&card, &ThumbnailButton::clicked);
  // The right press and the Down key must add nothing: one left press and three activation keys
  // make the four signals. No release is sent, so the press itself is what emits.
  QTest::mousePress(&card, Qt::RightButton);
  QTest::mousePress(&card, Qt::LeftButton);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Down}) QTest::keyClick(&card, key);
  ASSERT_EQ(clicked.count(), 4);
  EXPECT_EQ(clicked.at(0).at(0).toInt(), 7);
}

TEST(ThumbnailColours, ResolveRgbaAndFontFamilies) {
  struct Case {
    const char* text;
    QColor expected;
  };
  // Alpha is scaled to 255 with ties going to the even number: 0.10 gives 25.5 and then 26, 0.30
  // gives 76.5 and then 76. Alphas out of range are clamped, a missing one means opaque, and a
  // fractional channel is cut, 12.9 to 12.
  const QList<Case> cases{
      {"rgba(230,57,70,0.10)", QColor(230, 57, 70, 26)},
      {"rgba(255,107,117,0.30)", QColor(255, 107, 117, 76)},
      {"  rgba(1, 2, 3, 1.5) ", QColor(1, 2, 3, 255)},
      {"rgba(1,2,3,-0.2)", QColor(1, 2, 3, 0)},
      {"rgba(4,5,6)", QColor(4, 5, 6)},
      {"rgb(12.9, 0, 255)", QColor(12, 0, 255)},
      {"#e63946", QColor(0xe6, 0x39, 0x46)},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::resolve_rgba(QLatin1String(c.text)), c.expected) << c.text;
  // Bad input fails in two ways: a wrong number of components gives an invalid colour, while text
  // without the brackets throws.
  EXPECT_FALSE(gui::resolve_rgba(QStringLiteral("rgba(1,2,3,4,5)")).isValid());
  EXPECT_THROW(gui::resolve_rgba(QStringLiteral("rgb 1 2 3")), std::invalid_argument);
  EXPECT_EQ(gui::font_families(gui::FONT_FAMILY_MONO),
            (QStringList{"IBM Plex Mono", "SF Mono", "Menlo", "Consolas", "monospace"}));
  // The blank entry between commas is dropped, but the quoted empty one stays, so blanks are
  // judged before the quotes come off.
  EXPECT_EQ(gui::font_families(QStringLiteral(" a, ,'' ,\"b\"")), (QStringList{"a", "", "b"}));
}

TEST(ThumbnailRail, RenderScaleIsBoundedForVeryTallPages) {
  EXPECT_DOUBLE_EQ(ThumbnailStrip::render_scale(612, 792, 1.0), 168.0 / 612);
  EXPECT_DOUBLE_EQ(ThumbnailStrip::render_scale(612, 792, 2.0), 336.0 / 612);
  // Width alone would give 168 / 3 = 56, an image 806,400 px high. The height bound of 864 wins
  // instead, at 864 / 14,400 = 0.06. The small allowance is for floating-point rounding.
  const double tall = ThumbnailStrip::render_scale(3, 14'400, 1.0);
  EXPECT_LE(3 * tall, 168.0);
  EXPECT_LE(14'400 * tall, 864.0 + 1e-9);
}

// The rail is declared after the directory and so is destroyed first, while the PDF it may still
// be reading exists. At 300 px high the rail shows only a few of the 130 px cards, which the
// budget test relies on.
struct RailFixture : ::testing::Test {
  QTemporaryDir dir;
  ThumbnailStrip rail;
  void SetUp() override {
    rail.resize(gui::THUMBNAIL_RAIL_WIDTH, 300);
    rail.show();
  }
  // Counts the cards holding an image now, so a page that was drawn and later dropped is not
  // included.
  int rendered() const {
    int n = 0;
    for (int i = 0; i < rail.card_count(); ++i) n += rail.card(i)->has_pixmap();
    return n;
  }
};

TEST_F(RailFixture, RendersInOrderAndTheActivePageGoesNext) {
  const QString path = servicetest::text_pdf(dir.filePath("100.pdf"), 100);
  QSignalSpy requested(&rail, &ThumbnailStrip::page_requested);
  rail.load(100, path);
  ASSERT_EQ(rail.card_count(), 100);
  EXPECT_TRUE(rail.card(0)->active());
  ASSERT_TRUE(servicetest::wait_for([&] { return rail.card(3)->has_pixmap(); }, 30'000));
  const int done = rendered();
  // With as many images as there are cards in this leading run, no page further on can have been
  // drawn early.
  for (int i = 0; i < done; ++i) EXPECT_TRUE(rail.card(i)->has_pixmap()) << i;  // 0, 1, 2, ... in order
  rail.set_active_page(37);
  EXPECT_FALSE(rail.card(0)->active());
  EXPECT_TRUE(rail.card(37)->active());
  ASSERT_FALSE(rail.pending_pages().isEmpty());
  EXPECT_EQ(rail.pending_pages().front(), 37);
  EXPECT_GE(rail.pending_pages().at(1), rendered());  // then on in order (one page may be in hand)
  // The page being drawn when 37 was asked for comes first, then 37.
  // Results are taken one pass of the event loop at a time: a longer wait lets pages drawn after 37
  // arrive too.
  const int before = rendered();
  QDeadlineTimer deadline(30'000);
  // The loop also ends at the deadline, so the assertion after it tells success from a timeout.
  while (!rail.card(37)->has_pixmap() && !deadline.hasExpired()) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  ASSERT_TRUE(rail.card(37)->has_pixmap());
  // Besides 37, the pages drawn are still the first ones in order, at most two past those drawn before.
  int drawn = 0;
  while (drawn < 37 && rail.card(drawn)->has_pixmap()) ++drawn;
  // drawn is the unbroken run from page 0, and the one added is page 37, so no other page jumped
  // the queue. If 4 were drawn before and 2 more arrived ahead of 37, drawn is 6 and the total 7.
  EXPECT_EQ(rendered(), drawn + 1);
  EXPECT_LE(drawn, before + 2);
  // A portrait Letter page at the screen's ratio: twice the face wide.
  const QPixmap& pixmap = *rail.card(0)->pixmap();
  EXPECT_NEAR(pixmap.width() / pixmap.devicePixelRatio(), 168, 1);

  QTest::mouseClick(rail.card(5), Qt::LeftButton);
  ASSERT_EQ(requested.count(), 1);
  EXPECT_EQ(requested.at(0).at(0).toInt(), 5);
  EXPECT_TRUE(rail.card(37)->active());  // the panel moves the highlight, not the click

  // A page past the end is accepted and leaves no card highlighted; a later valid page works as
  // usual.
  rail.set_active_page(500);
  EXPECT_FALSE(rail.card(37)->active());
  rail.set_active_page(0);
  EXPECT_TRUE(rail.card(0)->active());
  rail.clear();
  EXPECT_EQ(rail.card_count(), 0);
  EXPECT_FALSE(rail.rendering());
}

TEST_F(RailFixture, CardImagesStayWithinTheBudgetAndComeBackInView) {
  const QString path = servicetest::text_pdf(dir.filePath("12.pdf"), 12);
  // Room for five Letter images at a screen ratio of 1: 168 x 218 pixels of 4 bytes each, 732,480
  // bytes in all. Twelve pages cannot fit, so some must go without an image.
  rail.set_budget_bytes(qint64(5) * 168 * 218 * 4);
  rail.load(12, path);
  ASSERT_TRUE(servicetest::wait_for([&] { return rail.pending_pages().isEmpty() && !rail.rendering(); }, 30'000));
  EXPECT_LE(rail.thumbnail_bytes(), qint64(5) * 168 * 218 * 4);
  EXPECT_LE(rendered(), 5);
  EXPECT_TRUE(rail.card(0)->has_pixmap());  // in view: kept
  QScrollBar* bar = rail.scroll_area()->verticalScrollBar();
  // Scrolling to the end must start drawing again although the queue had run empty. The cards now
  // in view get images, and page 0, now far out of view, gives its image up.
  bar->setValue(bar->maximum());
  ASSERT_TRUE(servicetest::wait_for([&] { return rail.card(11)->has_pixmap() && !rail.rendering(); }, 30'000));
  EXPECT_TRUE(rail.card(10)->has_pixmap());
  EXPECT_FALSE(rail.card(0)->has_pixmap());
  EXPECT_LE(rail.thumbnail_bytes(), qint64(5) * 168 * 218 * 4);
}

// The cards of one file are blanked and reused for the next: nothing of the first file shows
// on the second, whichever of the two is longer.
TEST_F(RailFixture, ANewFileShowsNothingOfThePreviousOne) {
  const QString six = servicetest::text_pdf(dir.filePath("6.pdf"), 6);
  const QString four = servicetest::text_pdf(dir.filePath("4.pdf"), 4);
  const QList<Rect> marks{Rect{10, 10, 50, 20}};
  // Going from six to four leaves cards over, and going from four to six needs more than there
  // were; both run on the same rail, so reuse builds up across the passes.
  for (const auto& [first, first_count, second, second_count] :
       {std::tuple{six, 6, four, 4}, std::tuple{four, 4, six, 6}}) {
    rail.load(first_count, first);
    ASSERT_TRUE(servicetest::wait_for([&] { return rendered() == first_count; }, 30'000));
    // Marks page 1 and moves the highlight to page 2, both of which exist in either file, so
    // anything left behind would show on a reused card.
    rail.set_page_detections(1, marks, {QStringLiteral("ssn")}, marks);
    rail.set_active_page(2);
    rail.load(second_count, second);
    ASSERT_EQ(rail.card_count(), second_count);
    // No events are processed between the load and these checks, so an image found here could only
    // be a leftover.
    for (int i = 0; i < second_count; ++i) {
      EXPECT_EQ(rail.card(i)->page_num(), i);
      EXPECT_EQ(rail.card(i)->active(), i == 0) << i;
      EXPECT_FALSE(rail.card(i)->has_pixmap()) << i;
      EXPECT_FALSE(rail.card(i)->has_pii()) << i;
      EXPECT_TRUE(rail.card(i)->engine_rects().isEmpty() && rail.card(i)->manual_rects().isEmpty()) << i;
    }
    EXPECT_EQ(rail.thumbnail_bytes(), 0);
    ASSERT_TRUE(servicetest::wait_for([&] { return rendered() == second_count && !rail.rendering(); }, 30'000));
    // The spy is made anew in each pass, so its count starts at zero. A card connected again on
    // reuse would emit more than once for the click.
    QSignalSpy requested(&rail, &ThumbnailStrip::page_requested);
    QTest::mouseClick(rail.card(second_count - 1), Qt::LeftButton);
    ASSERT_EQ(requested.count(), 1) << "one click, one request, however often a card was reused";
    EXPECT_EQ(requested.at(0).at(0).toInt(), second_count - 1);
  }
}

// The window's thread hands pages out and makes pixmaps; the drawing happens elsewhere, so
// that a page slow to draw never holds the window up.
TEST_F(RailFixture, PagesAreDrawnOffTheWindowsThread) {
  const QString path = servicetest::text_pdf(dir.filePath("3.pdf"), 3);
  redactor::Tracer& tracer = redactor::tracer();
  tracer.reset();
  tracer.enable();
  // Records an event from this thread, whose thread id is the one the drawing events are compared
  // with.
  tracer.instant(u"window", u"test");
  rail.load(3, path);
  // The result is kept and asserted only after the tracer is disabled and reset, since a failed
  // ASSERT returns at once and would leave tracing on for later tests.
  const bool drawn = servicetest::wait_for([&] { return rendered() == 3 && !rail.rendering(); }, 30'000);
  tracer.disable();
  const QList<redactor::TraceEvent> events = tracer.events();
  tracer.reset();
  ASSERT_TRUE(drawn);
  quint64 window_tid = 0;
  QList<quint64> drawing_tids;
  for (const redactor::TraceEvent& e : events) {
    if (e.name == "window") window_tid = e.tid;
    // Only begin events are taken, so each drawing counts once and three pages give three ids.
    if (e.name == "get_pixmap" && e.ph == "B") drawing_tids.append(e.tid);
  }
  ASSERT_EQ(drawing_tids.size(), 3);
  for (quint64 tid : drawing_tids) EXPECT_NE(tid, window_tid);
}

}  // namespace
