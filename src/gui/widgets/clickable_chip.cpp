#include "gui/widgets/clickable_chip.h"

#include <QMouseEvent>

namespace gui {

ClickableChip::ClickableChip(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableChip::mousePressEvent(QMouseEvent* event) {
  // Accepting the press makes the chip the receiver of the matching release.
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ClickableChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace gui
