/*
 * Drives a busy bar from two pieces of state: pos_, which a looping animation moves through
 * set_pos(), and fraction_, which takes precedence when set. start() and stop() control
 * visibility, set_fraction() switches between sweep and fill, and paintEvent() draws whichever
 * applies.
 */
#include "gui/widgets/marquee_progress_bar.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace gui {

MarqueeProgressBar::MarqueeProgressBar(QWidget* parent, const QString& color, const QString& track)
    : QWidget(parent), color_(QColor::fromString(color)), track_(QColor::fromString(track)) {
  anim_ = new QVariantAnimation(this);
  anim_->setStartValue(0.0);
  anim_->setEndValue(1.0);
  anim_->setDuration(CYCLE_MS);
  anim_->setEasingCurve(QEasingCurve::InOutSine);
  anim_->setLoopCount(-1);
  connect(anim_, &QVariantAnimation::valueChanged, this, &MarqueeProgressBar::set_pos);
  hide();
}

void MarqueeProgressBar::start() {
  if (!isVisible()) setVisible(true);
  // With a fraction set the bar is shown but stands still; set_fraction() starts the sweep once
  // the fraction is cleared.
  if (!fraction_ && anim_->state() != QAbstractAnimation::Running) anim_->start();
}

void MarqueeProgressBar::set_fraction(std::optional<double> fraction) {
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  // Clamping comes first, so 1.2 after 1.0 counts as unchanged and causes no repaint.
  if (fraction == fraction_) return;
  fraction_ = fraction;
  if (fraction_) {
    anim_->stop();
  } else if (isVisible()) {
    anim_->start();
  }
  update();
}

void MarqueeProgressBar::stop() {
  anim_->stop();
  hide();
}

void MarqueeProgressBar::set_pos(const QVariant& value) {
  pos_ = value.toDouble();
  update();
}

void MarqueeProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  const double radius = h / 2.0;

  QPainterPath track;
  track.addRoundedRect(QRectF(0.0, 0.0, w, h), radius, radius);
  painter.setPen(Qt::NoPen);
  painter.fillPath(track, track_);
  // The clip gives the square-cornered fill and the sweeping segment the track's rounded ends.
  painter.setClipPath(track);

  painter.setBrush(color_);
  if (fraction_) {
    painter.drawRect(QRectF(0.0, 0.0, w * *fraction_, h));
    return;
  }
  const double segment = w * SEGMENT_FRACTION;
  // At width 110 the segment is 38.5 wide and x runs from -38.5 to 110, so it starts and ends just
  // out of sight.
  const double x = -segment + pos_ * (w + segment);
  painter.drawRoundedRect(QRectF(x, 0.0, segment, h), radius, radius);
}

}  // namespace gui
