#pragma once

#include <QTreeWidget>

namespace gui {

// The flat, three-column list that the file sidebar fills: the owner puts a file-row widget
// in column 0, a status dot in column 1 (fixed at 20 pixels) and a remove button in column 2
// (fixed at 24 pixels); column 0 takes the rest of the width. No header, no expand arrows,
// one selected row at most, and rows as tall as their own size hint, so a two-line file row
// fits. The sidebar style sheet is applied once here; an owner that restyles on a theme
// change sets file_tree_style() again itself.
class FileTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  explicit FileTreeWidget(QWidget* parent = nullptr);
};

}  // namespace gui
