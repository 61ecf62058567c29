/*
 * Exercises the file sidebar and the helpers around it: size text, status dots, rows, selection,
 * removal, drops and pickers. Most tests share a fixture with a temporary folder, a shown sidebar
 * and a spy on each of four signals. They act through the sidebar's methods or through synthetic
 * mouse, key and drag events, then read the row widgets and the spies. Remove, clear and drop
 * signals are only requests: the tree stays as it was until the test, standing in for the owner,
 * calls remove_item, clear or add_file.
 */
#include "gui/files/left_sidebar.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "gui/support/fake_dialogs.h"
#include "gui/files/file_row.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/text_utils.h"
#include "gui/style/theme.h"
#include "gui/support/theme_mode.h"

namespace {

using gui::FileRow;
using gui::LeftSidebar;
using gui::StatusDot;

TEST(HumanSize, RoundsHalfToEvenAndTestsThresholdsBeforeRounding) {
  // The unit is picked from the exact byte count and only then is the number rounded, so 102399
  // (99.999 KB) still gets a decimal and reads "100.0 KB", while 102400 drops it. In the same way
  // 1048575 stays in KB as "1024 KB". Halves go to the even digit: 1280 is 1.25 KB and gives
  // "1.2", 102912 is 100.5 KB and gives "100". MB is the largest unit shown and keeps its decimal,
  // even at 5120.0.
  const std::vector<std::pair<qint64, QString>> cases{
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},       {1280, "1.2 KB"},
      {1536, "1.5 KB"},     {102348, "99.9 KB"},     {102399, "100.0 KB"},   {102400, "100 KB"},
      {102912, "100 KB"},   {1048575, "1024 KB"},    {1048576, "1.0 MB"},    {5368709120LL, "5120.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(gui::human_size(bytes), text) << bytes;
}

TEST(StatusDotColour, EachKeyHasItsColourAndTooltip) {
  // The last key, "odd", is no known status and falls back to the muted colour that "pending" has.
  const std::vector<std::pair<QString, QString>> keys{
      {"pending", "text_muted"},  {"scanning", "warning"},  {"processing", "warning"}, {"done", "brand_green"},
      {"detected", "brand_red"},  {"redacted", "brand_green"}, {"error", "danger"},    {"odd", "text_muted"},
  };
  StatusDot dot;
  EXPECT_EQ(dot.toolTip(), QStringLiteral("Pending"));
  for (const auto& [key, token] : keys) {
    // With an empty label the tooltip is made from the key, its first letter raised: "done" gives
    // "Done".
    dot.set_status(QString(), key);
    // An error is a ring in its colour, every other status a disc.
    const QString painted = key == QLatin1String("error") ? QStringLiteral("border: 2px solid ") : QStringLiteral("background: ");
    // The closing semicolon pins the whole colour value, so a longer value that merely starts the
    // same way does not match.
    EXPECT_TRUE(dot.styleSheet().contains(painted + gui::c(token) + u';')) << key.toStdString();
    EXPECT_EQ(dot.toolTip(), key.left(1).toUpper() + key.mid(1));
  }
  // A label that is given wins over the text made from the key.
  dot.set_status(QStringLiteral("PII detected"), QStringLiteral("detected"));
  EXPECT_EQ(dot.toolTip(), QStringLiteral("PII detected"));
}

// A sidebar with signal spies, and a folder of real files.
class Sidebar : public testsupport_gui::ThemedTest {
 protected:
  // The sidebar has to be shown, because isVisible() is false for a child of a hidden window and
  // the tests rely on it for the clear button and the warning mark.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    sidebar_.resize(300, 600);
    sidebar_.show();
  }

  // Creates the file and any folders above it, and returns its full path. The size is set by
  // resizing, so the content does not matter, only the length that a row reads.
  QString make_file(const QString& relative, qint64 size = 0) const {
    const QString path = root_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
  }
  // A row is one top-level item with a widget in each of three columns: the FileRow in 0, a cell
  // holding the status dot in 1 and a cell holding the remove button in 2. The lookups below
  // depend on that order.
  FileRow* row(int index) const {
    return qobject_cast<FileRow*>(tree()->itemWidget(tree()->topLevelItem(index), 0));
  }
  StatusDot* dot(int index) const { return tree()->itemWidget(tree()->topLevelItem(index), 1)->findChild<StatusDot*>(); }
  QToolButton* remove_button(int index) const {
    return tree()->itemWidget(tree()->topLevelItem(index), 2)->findChild<QToolButton*>();
  }
  gui::FileTreeWidget* tree() const { return sidebar_.file_tree(); }
  // Scrolls first, since the item's rectangle is only a usable click position while the row is in
  // view. The click goes to the viewport because visualItemRect is in viewport coordinates.
  void click_row(int index) {
    QTreeWidgetItem* item = tree()->topLevelItem(index);
    tree()->scrollToItem(item);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualItemRect(item).center());
  }
  // Page 1 of the stack is the empty state. The clear button must be hidden along with it, so both
  // are checked as one condition.
  bool showing_empty_state() const {
    return sidebar_.findChild<QStackedWidget*>()->currentIndex() == 1 && !sidebar_.clear_button()->isVisible();
  }
  // Sends a drag-enter and tells whether the sidebar took it. The event is ignored beforehand, so
  // a true result can only come from a handler that accepted it.
  bool drag_enter(const QMimeData& data) {
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(&sidebar_, &event);
    return event.isAccepted();
  }
  void drop(const QMimeData& data) {
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&sidebar_, &event);
  }

  // The sidebar is declared before the spies because members are built in order and each spy
  // connects to it in its initializer. They are destroyed in reverse, so the spies go first.
  QTemporaryDir root_;
  LeftSidebar sidebar_;
  QSignalSpy selected_{&sidebar_, &LeftSidebar::file_selected};
  QSignalSpy removes_{&sidebar_, &LeftSidebar::file_remove_requested};
  QSignalSpy clears_{&sidebar_, &LeftSidebar::clear_all_requested};
  QSignalSpy drops_{&sidebar_, &LeftSidebar::files_dropped};
};

TEST_F(Sidebar, ThreeHundredFilesReplaceTheEmptyStateUntilCleared) {
  EXPECT_TRUE(showing_empty_state());
  QStringList paths;
  // Padded to three digits, f000.pdf to f299.pdf. None of these files exists on disk, which is why
  // the last row's size reads "0 B".
  for (int i = 0; i < 300; ++i) paths << root_.filePath(QStringLiteral("f%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
  for (const QString& path : paths) sidebar_.add_file(path);
  EXPECT_FALSE(showing_empty_state());
  EXPECT_EQ(tree()->topLevelItemCount(), 300);
  EXPECT_EQ(tree()->visualItemRect(tree()->topLevelItem(1)).height(), FileRow::ROW_HEIGHT);
  EXPECT_EQ(LeftSidebar::path_of(tree()->topLevelItem(299)), paths[299]);
  EXPECT_EQ(row(299)->submeta_label()->text(), QStringLiteral("0 B"));

  // No row is current: select_first reports the first; afterwards it does nothing.
  sidebar_.select_first();
  sidebar_.select_first();
  ASSERT_EQ(selected_.size(), 1);
  EXPECT_EQ(selected_[0][0].value<QTreeWidgetItem*>(), tree()->topLevelItem(0));
  EXPECT_EQ(selected_[0][1].value<QTreeWidgetItem*>(), nullptr);

  // An unknown path is ignored: together the two calls take away one row. The second removes the
  // row that select_first reported, so the remembered selection must become null and not point at
  // a deleted item.
  sidebar_.remove_item(QStringLiteral("/not/there.pdf"));
  sidebar_.remove_item(paths[0]);
  EXPECT_EQ(tree()->topLevelItemCount(), 299);
  EXPECT_EQ(sidebar_.last_selected_item(), nullptr);
  QTest::mouseClick(sidebar_.clear_button(), Qt::LeftButton);
  EXPECT_EQ(clears_.size(), 1);
  EXPECT_EQ(tree()->topLevelItemCount(), 299) << "the owner clears, not the button";
  sidebar_.clear();
  EXPECT_TRUE(showing_empty_state());
  // Removing the last row one by one leads back to the empty state just as clear() does.
  sidebar_.add_file(paths[1]);
  sidebar_.remove_item(paths[1]);
  EXPECT_TRUE(showing_empty_state());
}

TEST_F(Sidebar, RowsShowCountsAndSizeWithPiiInBrandRed) {
  // 1258291 / 1048576 is just under 1.2, so the size reads "1.2 MB".
  const QString path = make_file(QStringLiteral("report.pdf"), 1258291);
  sidebar_.add_file(path);
  FileRow* file_row = row(0);
  EXPECT_EQ(file_row->name_label()->text(), QStringLiteral("report.pdf"));
  EXPECT_EQ(file_row->name_label()->toolTip(), path);
  EXPECT_EQ(file_row->submeta_label()->text(), QStringLiteral("1.2 MB"));
  // The second argument is the PII count and the third the page count. A value left out or given
  // as nullopt keeps what the row already shows, so the 12 pages survive the next call, which sets
  // only the PII count.
  sidebar_.update_file_stats(path, std::nullopt, 12);
  EXPECT_EQ(file_row->submeta_label()->text(), QStringLiteral("12p \u00B7 1.2 MB"));
  sidebar_.update_file_stats(path, 13);
  EXPECT_EQ(file_row->submeta_label()->text(), QStringLiteral("12p \u00B7 1.2 MB \u00B7 13 PII"));
  EXPECT_TRUE(file_row->submeta_label()->styleSheet().contains(gui::c(QStringLiteral("brand_red"))));
  // A PII count of zero removes both the segment and the red style, whereas a page count of zero,
  // set below, is still shown as "0p".
  sidebar_.update_file_stats(path, 0);
  EXPECT_EQ(file_row->submeta_label()->text(), QStringLiteral("12p \u00B7 1.2 MB"));
  EXPECT_EQ(file_row->submeta_label()->styleSheet(), gui::file_row_submeta_style());
  sidebar_.update_file_stats(path, std::nullopt, 0);
  EXPECT_EQ(file_row->submeta_label()->text(), QStringLiteral("0p \u00B7 1.2 MB"));

  // A theme change reaches the rows through the sidebar; the dots keep their colour.
  sidebar_.update_file_stats(path, 4);
  sidebar_.set_item_badge(tree()->topLevelItem(0), QStringLiteral("Scanning"), QStringLiteral("processing"));
  // Taken before the theme switch, to compare with afterwards. The other expected styles are built
  // after the switch and so carry the dark theme's colours.
  const QString dot_style = dot(0)->styleSheet();
  EXPECT_EQ(dot(0)->toolTip(), QStringLiteral("Scanning"));
  testsupport_gui::use_dark_mode(true);
  sidebar_.refresh_styles();
  EXPECT_EQ(file_row->submeta_label()->styleSheet(), gui::file_row_submeta_highlight_style());
  EXPECT_EQ(file_row->name_label()->styleSheet(), gui::file_row_name_style());
  EXPECT_EQ(sidebar_.file_tree()->styleSheet(), gui::sidebar_tree_style());
  EXPECT_EQ(dot(0)->styleSheet(), dot_style);
}

// A file that failed must not look like a file with PII found: the two reds are close, so
// the error mark is a ring whose middle shows the row behind it.
TEST(StatusDotColour, AnErrorLooksUnlikeFoundPii) {
  // Draws a dot on a white host and returns the pixel at (10, 10), which is 5 pixels into the dot
  // placed at (5, 5). A disc gives its own colour there, a ring the white behind it. The host owns
  // the dot and deletes it on return.
  const auto centre = [](const QString& status) {
    QWidget host;
    host.setStyleSheet(QStringLiteral("QWidget { background: white; }"));
    host.resize(20, 20);
    auto* dot = new StatusDot(status, QString(), &host);
    dot->move(5, 5);
    host.show();
    return host.grab().toImage().pixelColor(10, 10);
  };
  const QColor detected = centre(QStringLiteral("detected"));
  const QColor error = centre(QStringLiteral("error"));
  EXPECT_EQ(detected, QColor(gui::c(QStringLiteral("brand_red"))));
  EXPECT_EQ(error, QColor(Qt::white));
}

TEST_F(Sidebar, AFileWithWarningsCarriesAMarkThatSaysThem) {
  const QString path = make_file(QStringLiteral("w9.pdf"), 10);
  sidebar_.add_file(path);
  FileRow* file_row = row(0);
  EXPECT_FALSE(file_row->warning_label()->isVisible());
  // Each warning becomes one line of the tooltip. The second holds "<b>" to show that the text is
  // made plain and not read as markup.
  sidebar_.set_file_warnings(path, {QStringLiteral("The document holds JavaScript."),
                                    QStringLiteral("Embedded file 'a<b>.txt' was carried over unredacted.")});
  EXPECT_TRUE(file_row->warning_label()->isVisible());
  EXPECT_EQ(file_row->warning_label()->toolTip(),
            gui::plain_tooltip(QStringLiteral("The document holds JavaScript.\n"
                                              "Embedded file 'a<b>.txt' was carried over unredacted.")));
  // Each call replaces the earlier warnings, so an empty list hides the mark again.
  sidebar_.set_file_warnings(path, {});
  EXPECT_FALSE(file_row->warning_label()->isVisible());
}

TEST_F(Sidebar, NamesThatLookLikeMarkupShowLiterally) {
  const QString path = make_file(QStringLiteral("<b>x.pdf"));
  sidebar_.add_file(path);
  QLabel* name = row(0)->name_label();
  EXPECT_EQ(name->text(), QStringLiteral("<b>x.pdf"));
  // A label can be told to show plain text, but a tooltip has no such setting and Qt guesses
  // whether it is rich text. So the tooltip is escaped instead, and the same holds for the dot's
  // label below.
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_TRUE(name->toolTip().contains(QStringLiteral("&lt;b&gt;x.pdf"))) << name->toolTip().toStdString();
  sidebar_.set_item_badge(tree()->topLevelItem(0), QStringLiteral("<i>bad</i>"), QStringLiteral("error"));
  EXPECT_TRUE(dot(0)->toolTip().contains(QStringLiteral("&lt;i&gt;")));
}

TEST_F(Sidebar, ANameCutByTheColumnShowsWholeInItsTooltip) {
  const QString path =
      make_file(QStringLiteral("2023 Form 1040 - joint return with all schedules and worksheets (final, signed).pdf"));
  sidebar_.add_file(path);
  QLabel* name = row(0)->name_label();
  // The size hint is the width the full name needs; a label narrower than that shows it cut. If
  // the sidebar were wide enough for the name, the rest would prove nothing.
  ASSERT_LT(name->width(), name->sizeHint().width()) << "the name must be cut for this test";
  // Tooltips come up in the active window.
  sidebar_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sidebar_));
  // The pointer rests on the part of the name that shows.
  QTest::mouseMove(tree()->viewport(), name->mapTo(tree()->viewport(), QPoint(20, name->height() / 2)));
  // Qt shows a tooltip only after the pointer has rested for a moment, so this waits up to five
  // seconds with events running.
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
  EXPECT_TRUE(QToolTip::text().contains(QFileInfo(path).fileName())) << QToolTip::text().toStdString();
  // The tooltip is shared by the whole application; one left up would already satisfy isVisible()
  // in a later test.
  QToolTip::hideText();
}

TEST_F(Sidebar, OnlyMouseClicksOnAnotherRowAreReported) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) sidebar_.add_file(root_.filePath(QString::fromLatin1(name)));
  QTreeWidgetItem* a = tree()->topLevelItem(0);
  QTreeWidgetItem* b = tree()->topLevelItem(1);
  // Three clicks give two reports: b with no previous row, then a with b as previous. The second
  // click on a is the same row again and stays silent, as do the two Down keys.
  click_row(1);
  click_row(0);
  click_row(0);
  tree()->setFocus();
  QTest::keyClick(tree(), Qt::Key_Down);
  QTest::keyClick(tree(), Qt::Key_Down);
  ASSERT_EQ(selected_.size(), 2);
  EXPECT_EQ(selected_[0][0].value<QTreeWidgetItem*>(), b);
  EXPECT_EQ(selected_[0][1].value<QTreeWidgetItem*>(), nullptr);
  EXPECT_EQ(selected_[1][0].value<QTreeWidgetItem*>(), a);
  EXPECT_EQ(selected_[1][1].value<QTreeWidgetItem*>(), b);

  // After the remembered row goes, the next click has no previous row.
  sidebar_.remove_item(root_.filePath(QStringLiteral("a.pdf")));
  // The rows are now b and c, so index 1 is c. The previous row is null rather than b, the one
  // reported before a.
  click_row(1);
  ASSERT_EQ(selected_.size(), 3);
  EXPECT_EQ(selected_[2][1].value<QTreeWidgetItem*>(), nullptr);
}

TEST_F(Sidebar, RemoveButtonsReportTheirPathAndOneSwitchDisablesThemAll) {
  const QString a = root_.filePath(QStringLiteral("a.pdf"));
  const QString b = root_.filePath(QStringLiteral("b.pdf"));
  sidebar_.add_file(a);
  sidebar_.add_file(b);
  QTest::mouseClick(remove_button(1), Qt::LeftButton);
  ASSERT_EQ(removes_.size(), 1);
  EXPECT_EQ(removes_[0][0].toString(), b);
  EXPECT_EQ(tree()->topLevelItemCount(), 2);
  // A click on the remove button does not count as a click on its row.
  EXPECT_TRUE(selected_.isEmpty());

  // Switched off before c.pdf is added, so the loop also proves that a row added later takes over
  // the disabled state.
  sidebar_.set_removal_enabled(false);
  sidebar_.add_file(root_.filePath(QStringLiteral("c.pdf")));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(remove_button(i)->isEnabled()) << i;
    QTest::mouseClick(remove_button(i), Qt::LeftButton);
  }
  EXPECT_FALSE(sidebar_.clear_button()->isEnabled());
  QTest::mouseClick(sidebar_.clear_button(), Qt::LeftButton);
  EXPECT_EQ(removes_.size(), 1);
  EXPECT_TRUE(clears_.isEmpty());
  sidebar_.set_removal_enabled(true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(remove_button(i)->isEnabled()) << i;
  EXPECT_TRUE(sidebar_.clear_button()->isEnabled());
}

TEST_F(Sidebar, ADropEmitsPdfsAndTheFolderWalkInDragOrder) {
  const QString a = make_file(QStringLiteral("a.pdf"));
  // c.pdf is made before b.pdf, so the expected order, b then c, comes from sorting and not from
  // creation.
  make_file(QStringLiteral("folder/c.pdf"));
  make_file(QStringLiteral("folder/b.pdf"));
  make_file(QStringLiteral("folder/notes.txt"));
  const QString text = make_file(QStringLiteral("notes.txt"));
  // A folder named like a PDF is a folder: walked, never added as a file.
  make_file(QStringLiteral("scans.pdf/inner/d.pdf"));

  QMimeData only_text;
  // Neither entry counts: one is a local file of another type, the other has a PDF name but is not
  // local. The drag is refused, the panel keeps its normal style and a drop emits nothing.
  only_text.setUrls({QUrl::fromLocalFile(text), QUrl(QStringLiteral("https://example.com/x.pdf"))});
  EXPECT_FALSE(drag_enter(only_text));
  EXPECT_EQ(sidebar_.styleSheet(), gui::sidebar_panel_style());
  drop(only_text);
  EXPECT_TRUE(drops_.isEmpty());

  QMimeData mixed;
  // One usable entry is enough for the drag to be accepted; the text file and the web link are
  // left out of the result.
  mixed.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(root_.filePath(QStringLiteral("folder"))),
                 QUrl::fromLocalFile(text), QUrl(QStringLiteral("https://example.com/y.pdf")),
                 QUrl::fromLocalFile(root_.filePath(QStringLiteral("scans.pdf")))});
  EXPECT_TRUE(drag_enter(mixed));
  EXPECT_EQ(sidebar_.styleSheet(), gui::sidebar_drop_highlight_style());
  // Samples the left edge at half height, where the highlight's border must really be painted and
  // not just be named in the style sheet.
  const QImage lit = sidebar_.grab().toImage();
  EXPECT_EQ(lit.pixelColor(0, lit.height() / 2), QColor(gui::c(QStringLiteral("accent")))) << "the border shows";
  drop(mixed);
  EXPECT_EQ(sidebar_.styleSheet(), gui::sidebar_panel_style());
  ASSERT_EQ(drops_.size(), 1);
  // Entries keep the order of the drag, and each folder is replaced in place by the PDFs found in
  // it at any depth, here sorted by name.
  EXPECT_EQ(drops_[0][0].toStringList(),
            (QStringList{a, QDir::toNativeSeparators(root_.filePath(QStringLiteral("folder/b.pdf"))),
                         QDir::toNativeSeparators(root_.filePath(QStringLiteral("folder/c.pdf"))),
                         QDir::toNativeSeparators(root_.filePath(QStringLiteral("scans.pdf/inner/d.pdf")))}));
  EXPECT_EQ(tree()->topLevelItemCount(), 0) << "the owner adds the rows";

  QMimeData report_upper;
  // This file was never created, so the drag is judged by its name, and the extension matches in
  // capitals too.
  report_upper.setUrls({QUrl::fromLocalFile(root_.filePath(QStringLiteral("Report.PDF")))});
  EXPECT_TRUE(drag_enter(report_upper));
  QDragLeaveEvent leave;
  QApplication::sendEvent(&sidebar_, &leave);
  EXPECT_EQ(sidebar_.styleSheet(), gui::sidebar_panel_style());
}

TEST_F(Sidebar, PickersReturnTheChoiceOfTheDialogs) {
  testsupport_gui::FakeDialogs dialogs;
  make_file(QStringLiteral("picked/z.pdf"));
  make_file(QStringLiteral("picked/sub/a.pdf"));
  dialogs.files = {QStringLiteral("/x/one.pdf"), QStringLiteral("/x/two.pdf")};
  dialogs.folder = root_.filePath(QStringLiteral("picked"));
  // The folder is walked with its subfolders, and sub/a.pdf comes before z.pdf.
  const QStringList folder_pdfs{QDir::toNativeSeparators(root_.filePath(QStringLiteral("picked/sub/a.pdf"))),
                                QDir::toNativeSeparators(root_.filePath(QStringLiteral("picked/z.pdf")))};

  EXPECT_EQ(gui::browse_files(&sidebar_), dialogs.files);
  EXPECT_EQ(gui::browse_folder(&sidebar_), folder_pdfs);
  // The dialogs start in DEFAULT_DIR if that folder exists and otherwise get an empty start, so
  // the expectation holds on either kind of machine.
  const QString start = QFileInfo(QString::fromLatin1(gui::DEFAULT_DIR)).isDir() ? gui::DEFAULT_DIR : "";
  EXPECT_EQ(dialogs.calls, (QStringList{QStringLiteral("files|Select PDF Files|") + start + "|PDF Files (*.pdf)",
                                        QStringLiteral("folder|Select Folder Containing PDFs|") + start}));

  // The choice is the index of the menu entry: 0 asks for files, 1 for a folder, and -1 means the
  // menu was dismissed and gives an empty list.
  const std::vector<std::pair<int, QStringList>> menu_cases{{0, dialogs.files}, {1, folder_pdfs}, {-1, {}}};
  for (const auto& [choice, expected] : menu_cases) {
    dialogs.menu_choice = choice;
    EXPECT_EQ(gui::browse_files_and_folders(&sidebar_), expected) << choice;
  }
  // The files' entry shows the Open key, which opens their picker at once.
  EXPECT_EQ(dialogs.menus.last(), QStringLiteral("Select Files\u2026\tCtrl+O|Select Folder\u2026"));

  // Empty answers stand for cancelled dialogs. An empty folder must give an empty list and not be
  // walked, since Qt takes an empty path as the current folder.
  dialogs.files.clear();
  dialogs.folder.clear();
  dialogs.menu_choice = 1;
  EXPECT_TRUE(gui::browse_files(&sidebar_).isEmpty());
  EXPECT_TRUE(gui::browse_files_and_folders(&sidebar_).isEmpty());
}

// The real menu of the seam: Escape dismisses it, Enter takes the highlighted entry.
TEST_F(Sidebar, TheRealMenuAnswersEscapeWithNothing) {
  gui::QtDialogSeam seam;
  // Must be called before menu(), which blocks until the menu closes. The timer fires while the
  // menu is open and sends the keys to the popup.
  const auto press_later = [](Qt::Key key, bool move_down) {
    QTimer::singleShot(50, [key, move_down] {
      QWidget* popup = QApplication::activePopupWidget();
      ASSERT_NE(popup, nullptr);
      if (move_down) QTest::keyClick(popup, Qt::Key_Down);
      QTest::keyClick(popup, key);
    });
  };
  press_later(Qt::Key_Escape, false);
  EXPECT_EQ(seam.menu(&sidebar_, {QStringLiteral("Select Files\u2026"), QStringLiteral("Select Folder\u2026")}), -1);
  // The menu opens with nothing highlighted, so one Down reaches the first entry and Return gives
  // index 0.
  press_later(Qt::Key_Return, true);
  EXPECT_EQ(seam.menu(&sidebar_, {QStringLiteral("Select Files\u2026"), QStringLiteral("Select Folder\u2026")}), 0);
}

}  // namespace
