#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

namespace gui {

// A layout that places its items left to right at their size-hint widths and wraps to a new
// row when the next one would run past the right edge; it exists for lists of chips.
//
// One spacing serves both as the gap between neighbours and between rows; it and the
// contents margins are the base layout's own settings. An item wider than the row is
// clamped to the row's width (an ElidedLabel inside then elides), keeps its hint height, and
// rows are top-aligned. The first item of a row never wraps, and neither does an item while
// the row has no height yet. The layout has a height for every width, and its minimum width
// is only the margins, so the area can be squeezed to any width and grows by whole rows.
// Nothing is cached: every pass walks all items. The layout owns its items.
class FlowLayout : public QLayout {
  Q_OBJECT

 public:
  // With a parent, the layout is installed on it and its margins are `margin` on all four
  // sides; without one, `margin` is ignored and the base's default margins stay. `spacing`
  // is handed to the base unchanged, negative values included.
  explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  // Out-of-range indexes, negative ones included, give nullptr and change nothing.
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  // The height the items need at `width`, margins included.
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  // As wide as the margins; as high as the tallest minimum height among the items plus the
  // margins.
  QSize minimumSize() const override;

 private:
  // Lays out the rows inside `rect`, moving the items only when `apply` is true, and returns
  // the height used.
  int do_layout(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
};

// A parentless container for chips with a FlowLayout installed on it (no margins, `spacing`
// between chips and rows), expanding horizontally and growing vertically as its rows need.
// The caller takes ownership of the container; the layout belongs to the container.
struct ChipContainer {
  QWidget* container;
  FlowLayout* layout;
};
ChipContainer chip_container(int spacing = 6);

}  // namespace gui
