/*
 * Checks the fixed look of the file tree, mainly that its first column takes up whatever width the
 * two narrow ones leave, and the size of the PDF icon.
 */
#include "gui/widgets/file_tree_widget.h"

#include <QHeaderView>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/widgets/widgets.h"

namespace {

TEST(FileTreeWidget, FixedStatusAndRemoveColumnsWhateverTheWidth) {
  gui::FileTreeWidget tree;
  tree.addTopLevelItem(new QTreeWidgetItem({QStringLiteral("a.pdf")}));
  tree.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  EXPECT_FALSE(tree.header()->isVisible());
  EXPECT_EQ(tree.columnCount(), 3);
  EXPECT_EQ(tree.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(tree.rootIsDecorated());
  EXPECT_FALSE(tree.uniformRowHeights());
  for (const int width : {200, 480}) {
    tree.resize(width, 300);
    // Handles pending events so that the columns are laid out for the new width before they are
    // measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(tree.columnWidth(1), 20) << width;
    EXPECT_EQ(tree.columnWidth(2), 24) << width;
    // 44 is the sum of the fixed columns, 20 + 24.
    EXPECT_EQ(tree.columnWidth(0), tree.viewport()->width() - 44) << width;
  }
}

TEST(PdfIcon, Is32PixelsSquare) {
  const QIcon icon = gui::get_pdf_icon();
  ASSERT_FALSE(icon.isNull());
  // value(0) gives an invalid size for an empty list, so a missing pixmap fails the comparison
  // without a crash.
  EXPECT_EQ(icon.availableSizes().value(0), QSize(32, 32));
}

}  // namespace
