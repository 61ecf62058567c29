/*
 * Paints the text whole when it fits and elided when it does not. The choice is made on each paint
 * from the current width, so text() keeps the full string throughout.
 */
#include "gui/widgets/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QSizePolicy>
#include <algorithm>

namespace gui {
namespace {

const QString ELLIPSIS = QStringLiteral("\u2026");

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize own = QLabel::minimumSizeHint();
  // With an ellipsis 12 pixels wide the cap is 20; a label whose own minimum is 15 stays at 15.
  return {std::min(own.width(), fontMetrics().horizontalAdvance(ELLIPSIS) + 8), own.height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  const QFontMetrics fm = fontMetrics();
  const QRect area = contentsRect();
  if (fm.horizontalAdvance(text()) <= area.width()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace gui
