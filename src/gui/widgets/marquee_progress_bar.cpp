#include "gui/widgets/marquee_progress_bar.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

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
  if (anim_->state() != QAbstractAnimation::Running) anim_->start();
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
  painter.setClipPath(track);

  const double segment = w * SEGMENT_FRACTION;
  const double x = -segment + pos_ * (w + segment);
  painter.setBrush(color_);
  painter.drawRoundedRect(QRectF(x, 0.0, segment, h), radius, radius);
}

}  // namespace gui
