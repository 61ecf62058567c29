#pragma once

#include <QWidget>

class QMouseEvent;

namespace gui {

// A container for one listed value (its label, and usually edit and remove buttons) that
// reports a left click on its body as clicked(). Press and release must both be left-button
// and the release must land inside the chip, so dragging off the chip cancels the click.
// Child buttons handle their own clicks and never make the chip emit; presses on children
// that ignore the mouse, such as the value's label, count as presses on the body.
class ClickableChip : public QWidget {
  Q_OBJECT

 public:
  explicit ClickableChip(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace gui
