/*
 * Arranges child items in wrapping rows, with one routine, do_layout, serving both measuring and
 * placing. heightForWidth runs it as a dry run from the origin and setGeometry runs it with the
 * real rectangle, so the height promised for a width matches the rows later drawn. Both read the
 * same item list, which the add and take calls change.
 */
#include "gui/flow_layout.h"

#include <QPoint>
#include <QSizePolicy>
#include <QWidget>
#include <algorithm>

namespace gui {

FlowLayout::FlowLayout(QWidget* parent, int margin, int spacing) : QLayout(parent) {
  if (parent != nullptr) setContentsMargins(margin, margin, margin, margin);
  setSpacing(spacing);
}

// Each item leaves the list before it is deleted, so the list never holds a dangling pointer.
FlowLayout::~FlowLayout() {
  while (!items_.isEmpty()) delete items_.takeFirst();
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return do_layout(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  do_layout(rect, true);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(QSize(0, item->minimumSize().height()));
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::do_layout(const QRect& rect, bool apply) const {
  const QMargins margins = contentsMargins();
  const QRect effective = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
  int x = effective.x();
  int y = effective.y();
  int line_height = 0;
  const int gap = spacing();
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    // With no usable width the hint is kept, because the minimum would otherwise give a zero or
    // negative item width.
    const int w = effective.width() > 0 ? std::min(hint.width(), effective.width()) : hint.width();
    int next_x = x + w + gap;
    // x + w is one past the item's last column while right() is the row's last column, so an
    // item that would exactly fill the rest of the row wraps as well.
    if (next_x - gap > effective.right() && line_height > 0) {
      x = effective.x();
      y = y + line_height + gap;
      next_x = x + w + gap;
      line_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(w, hint.height())));
    x = next_x;
    line_height = std::max(line_height, hint.height());
  }
  // The offset of `rect` is subtracted, so the result is a height and not a position. For example,
  // three 40x20 items at width 100, gap 6 and no margins: the third would end at 132, so it wraps
  // to y = 26 and the result is 46.
  return y + line_height - rect.y() + margins.bottom();
}

ChipContainer chip_container(int spacing) {
  auto* container = new QWidget();
  container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* layout = new FlowLayout(container, 0, spacing);
  return {container, layout};
}

}  // namespace gui
