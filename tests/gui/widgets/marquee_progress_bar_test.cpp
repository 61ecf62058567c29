/*
 * Checks that the bar is visible and animated just between start() and stop(), that a repeated
 * start does not restart the sweep, and that the colours reach the right parts. The fixture looks
 * up the bar's animation as a child object for state and timing, and grabs the bar's pixels for
 * colours. Waiting through QTest keeps the event loop running, without which the animation would
 * not advance.
 */
#include "gui/widgets/marquee_progress_bar.h"

#include <QColor>
#include <QImage>
#include <QTest>
#include <QVariantAnimation>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using gui::MarqueeProgressBar;

// A bar in a shown window, sized as the status bar sizes it.
class Marquee : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(200, 40);
    bar_->setFixedSize(110, 10);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  QVariantAnimation* anim() const { return bar_->findChild<QVariantAnimation*>(); }
  // Whether any pixel of the bar's middle row has `color`.
  bool shows(const QColor& color) const {
    // grab() renders a hidden widget too, so colours can be read before start().
    const QImage image = bar_->grab().toImage();
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, image.height() / 2) == color) return true;
    }
    return false;
  }

  QWidget window_;
  // Declared after window_, which must exist first to be its parent; the window also deletes it.
  MarqueeProgressBar* bar_ = new MarqueeProgressBar(&window_);
};

TEST_F(Marquee, VisibleAndRunningOnlyBetweenStartAndStop) {
  EXPECT_FALSE(bar_->isVisible());
  EXPECT_NE(anim()->state(), QAbstractAnimation::Running);
  bar_->start();
  EXPECT_TRUE(bar_->isVisible());
  EXPECT_EQ(anim()->state(), QAbstractAnimation::Running);
  bar_->stop();
  EXPECT_FALSE(bar_->isVisible());
  EXPECT_NE(anim()->state(), QAbstractAnimation::Running);
  bar_->stop();
  EXPECT_FALSE(bar_->isVisible());
}

TEST_F(Marquee, SecondStartKeepsTheSweepAndStartAfterStopRewinds) {
  bar_->start();
  QTest::qWait(150);
  const int before = anim()->currentTime();
  ASSERT_GT(before, 0);
  bar_->start();
  // A restart would drop the time from about 150 ms to near 0; after stop() and start() that drop
  // is expected.
  EXPECT_GE(anim()->currentTime(), before);
  bar_->stop();
  bar_->start();
  EXPECT_LT(anim()->currentTime(), before);
  EXPECT_EQ(anim()->loopCount(), -1);
  EXPECT_EQ(anim()->duration(), 1100);
}

TEST_F(Marquee, DefaultColoursPaintTheSegmentOnTheTrack) {
  const QColor segment(QStringLiteral("#0A84FF"));
  const QColor track(QStringLiteral("#D1D1D6"));
  // Before the first step the segment lies wholly outside the left end.
  EXPECT_TRUE(shows(track));
  EXPECT_FALSE(shows(segment));
  bar_->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows(segment); }, 2000));
  EXPECT_TRUE(shows(track));

  MarqueeProgressBar custom(nullptr, QStringLiteral("#FF0000"), QStringLiteral("#00FF00"));
  custom.resize(110, 10);
  const QImage image = custom.grab().toImage();
  // This bar is never started, so its segment is still outside and the middle pixel shows the
  // track, the third constructor argument.
  EXPECT_EQ(image.pixelColor(55, 5), QColor(0, 255, 0));
}

}  // namespace
