/*
 * Checks where a HelpIcon's tooltip is placed, how long it outlives the pointer and how icon and
 * tooltip follow the theme. Every test first calls show(), which builds the window and icon that
 * the pointer helpers dereference. Simulated mouse moves then drive the real widgets, and the
 * results are read from the tooltip's geometry, visibility and pixels. The timing tests wait in
 * QTest's event-processing loops, so the hide timers can fire.
 */
#include "gui/widgets/help_icon.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "gui/support/theme_mode.h"

namespace {

using gui::HelpIcon;
using gui::HelpTooltip;

const QString SHORT_TEXT = QStringLiteral("Items found on this page.");
const QString LONG_TEXT = QStringLiteral(
    "Every name, number and address found in the file is listed here; click one to show it on its page, or "
    "remove it to keep it in the exported copy. The list follows the categories chosen on the right.");

// An icon in a shown window at a known place on the screen. The pointer is moved with QTest.
class HelpIconTest : public testsupport_gui::ThemedTest {
 protected:
  // The window is the icon's parent, so a second call deletes the previous icon along with its
  // window. Pointers taken from icon_ or its tooltip before that call must not be used afterwards.
  void show(QSize window_size, QPoint icon_at, const QString& text = SHORT_TEXT) {
    window_ = std::make_unique<QWidget>();
    icon_ = new HelpIcon(text, window_.get());
    icon_->move(icon_at);
    window_->setGeometry(QRect(QPoint(200, 150), window_size));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void point_at_icon() const { QTest::mouseMove(icon_, QPoint(8, 8)); }
  void point_away() const { QTest::mouseMove(window_.get(), QPoint(window_->width() - 1, window_->height() - 1)); }
  // A point of the tooltip beside the window: where the two overlap, the offscreen platform
  // gives the pointer to the window.
  void point_at_tooltip() const {
    // A screen position 20 px past the window's right edge, turned into the tooltip's own
    // coordinates by subtracting its x. With the window at x 200 and 160 wide this is 380; a
    // tooltip starting at 200 gets local x 180.
    const QPoint beside = window_->mapToGlobal(QPoint(window_->width() + 20, 0));
    QTest::mouseMove(icon_->tooltip(), QPoint(beside.x() - icon_->tooltip()->x(), 10));
  }
  // Milliseconds from now until the tooltip is hidden, or -1 after two seconds.
  int ms_until_hidden() const {
    QElapsedTimer clock;
    clock.start();
    // The -1 passes the callers' upper bounds, so it is their lower bounds that catch a tooltip
    // that never hides.
    if (!QTest::qWaitFor([this] { return !icon_->tooltip()->isVisible(); }, 2000)) return -1;
    return static_cast<int>(clock.elapsed());
  }

  std::unique_ptr<QWidget> window_;
  HelpIcon* icon_ = nullptr;
};

TEST_F(HelpIconTest, PlacesTheTooltipNearTheIconInsideItsWindow) {
  enum class X { icon_left, window_right, window_left };
  enum class Y { below, above, window_top };
  struct Case {
    const char* name;
    QSize window;
    QPoint icon;
    QString text;
    X x;
    Y y;
  };
  // Placement below starts 20 px under the icon's top: for the icon at y 270 that is 290, leaving
  // 10 px of a 300 px window. In the 90 px window, 30 px remain below and 36 px above, too little
  // for the long text.
  const Case cases[] = {
      {"below the icon", {400, 300}, {20, 20}, SHORT_TEXT, X::icon_left, Y::below},
      {"above, near the bottom", {400, 300}, {20, 270}, SHORT_TEXT, X::icon_left, Y::above},
      {"on the right edge", {400, 300}, {380, 20}, SHORT_TEXT, X::window_right, Y::below},
      {"wider than the window", {120, 300}, {100, 20}, LONG_TEXT, X::window_left, Y::below},
      {"fits neither below nor above", {400, 90}, {20, 40}, LONG_TEXT, X::icon_left, Y::window_top},
  };
  for (const Case& t : cases) {
    show(t.window, t.icon, t.text);
    // Moving away first makes the next move enter the new icon, wherever the previous case left
    // the pointer.
    point_away();
    point_at_icon();
    const HelpTooltip* tip = icon_->tooltip();
    ASSERT_TRUE(tip->isVisible()) << t.name;
    const QRect window = QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    const QRect icon = QRect(icon_->mapToGlobal(QPoint(0, 0)), icon_->size());
    const QRect placed = tip->geometry();
    switch (t.x) {
      case X::icon_left: EXPECT_EQ(placed.left(), icon.left()) << t.name; break;
      // left + width is used because QRect::right() is one less: a 400 px window at x 200 ends at
      // 600, while right() gives 599.
      case X::window_right: EXPECT_EQ(placed.left() + placed.width(), window.left() + window.width()) << t.name; break;
      case X::window_left: EXPECT_EQ(placed.left(), window.left()) << t.name; break;
    }
    switch (t.y) {
      // With the window at y 150 and the icon at y 20, the icon's top is 170 and the tooltip's is
      // 190.
      case Y::below: EXPECT_EQ(placed.top(), icon.top() + 16 + 4) << t.name; break;
      case Y::above: EXPECT_EQ(placed.top() + placed.height(), icon.top() - 4) << t.name; break;
      case Y::window_top: EXPECT_EQ(placed.top(), window.top()) << t.name; break;
    }
    if (t.text == LONG_TEXT) {
      EXPECT_LE(tip->findChild<QLabel*>()->width(), 240) << t.name;
    }
  }
}

TEST_F(HelpIconTest, HidesAbout300MsAfterThePointerLeavesTheIcon) {
  show({400, 300}, {20, 20});
  point_away();
  point_at_icon();
  ASSERT_TRUE(icon_->tooltip()->isVisible());
  point_away();
  const int waited = ms_until_hidden();
  // The clock also starts just after the pointer has left, which shortens the reading slightly.
  EXPECT_GE(waited, 280);  // the timer may fire a few per cent early
  EXPECT_LT(waited, 1500);
}

TEST_F(HelpIconTest, StaysWhileThePointerComesBackOrRestsOnTheTooltip) {
  show({160, 300}, {20, 20}, LONG_TEXT);  // the tooltip reaches past the window's right edge
  point_away();
  point_at_icon();
  point_away();
  QTest::qWait(100);
  point_at_icon();  // back within 300 ms
  // 100 ms plus 450 ms is well past 300 ms, so the tooltip survives only if the return cancelled
  // the pending hide.
  QTest::qWait(450);
  EXPECT_TRUE(icon_->tooltip()->isVisible());

  point_away();
  point_at_tooltip();  // across the gap in time
  EXPECT_TRUE(icon_->tooltip()->is_hovered());
  QTest::qWait(450);
  EXPECT_TRUE(icon_->tooltip()->isVisible());

  point_away();  // off the tooltip: gone 200 ms later
  EXPECT_FALSE(icon_->tooltip()->is_hovered());
  const int waited = ms_until_hidden();
  EXPECT_GE(waited, 180);
  EXPECT_LT(waited, 1500);
}

TEST_F(HelpIconTest, RefreshStylesRecoloursIconAndTooltip) {
  show({400, 300}, {20, 20});
  point_at_icon();
  HelpTooltip* tip = icon_->tooltip();
  // Both modes run on the same widgets, so colours kept from construction would fail in one of
  // them.
  for (const bool dark : {false, true}) {
    testsupport_gui::use_dark_mode(dark);
    icon_->refresh_styles();
    // Drawn eight times larger, the ring's left edge (x 0.8 to 2.2 at the middle row) is solid.
    QImage drawing(128, 128, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(Qt::transparent);
    QPainter painter(&drawing);
    painter.scale(8, 8);
    icon_->render(&painter);
    painter.end();
    // Pixel (12, 64) divided by 8 is (1.5, 8) in the icon, inside the ring's stroke.
    // QColor::name() gives lower-case hex, hence toLower().
    EXPECT_EQ(drawing.pixelColor(12, 64).name(), gui::c(QStringLiteral("text_secondary")).toLower()) << dark;
    const QImage tooltip_image = tip->grab().toImage();
    EXPECT_EQ(tooltip_image.pixelColor(3, tooltip_image.height() / 2).name(),
              gui::c(QStringLiteral("tooltip_bg")).toLower())
        << dark;
    EXPECT_TRUE(tip->findChild<QLabel*>()->styleSheet().contains(gui::c(QStringLiteral("text_primary")))) << dark;
  }
  EXPECT_EQ(tip->findChild<QLabel*>()->text(), SHORT_TEXT);
}

}  // namespace
