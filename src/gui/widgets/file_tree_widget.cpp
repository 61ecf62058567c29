#include "gui/widgets/file_tree_widget.h"

#include <QHeaderView>

#include "gui/style/constants.h"

namespace gui {

FileTreeWidget::FileTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setHeaderLabels({QStringLiteral("File"), QStringLiteral("Status"), QString()});
  setColumnCount(3);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setAlternatingRowColors(false);
  setUniformRowHeights(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(18, 18));
  setStyleSheet(file_tree_style());
  QHeaderView* columns = header();
  columns->setStretchLastSection(false);
  // The header would otherwise widen every section to a character of its font plus margins,
  // overriding the two fixed widths below.
  columns->setMinimumSectionSize(0);
  columns->setSectionResizeMode(0, QHeaderView::Stretch);
  columns->setSectionResizeMode(1, QHeaderView::Fixed);
  columns->resizeSection(1, 20);
  columns->setSectionResizeMode(2, QHeaderView::Fixed);
  columns->resizeSection(2, 24);
}

}  // namespace gui
