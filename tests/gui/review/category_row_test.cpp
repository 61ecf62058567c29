/*
 * Checks one category's row: a group check box that sums up its child boxes, a count of enabled
 * types out of the total, and an arrow that shows whether the children are open. A user's click
 * must change the boxes and the count and then send toggled once; changes made by the program do
 * the same work without the signal. The Row helper shows a real widget and finds its labels by
 * their text.
 */
#include "gui/review/category_row.h"

#include <QKeySequence>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using gui::CategoryRow;

// The order fixes the indexes used with child(): 2 is dob, 4 is dln. Row gives labels to name and
// dob, so the others show their keys.
const QStringList PERSONAL = {"name", "address", "dob", "passport", "dln"};

struct Row {
  explicit Row(const QStringList& keys = PERSONAL, const QString& title = QStringLiteral("Personal"))
      : row(QStringLiteral("personal"), title, keys, {{"name", "Names"}, {"dob", "Date of Birth"}}) {
    // Shown at once because isVisible is false for a child of a hidden window.
    row.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&row));
  }
  gui::GroupCheckBox* box() { return row.findChild<gui::GroupCheckBox*>(); }
  // Matches the start of a label's present text, so the arrow can no longer be found by its
  // collapsed glyph once the row is expanded.
  QLabel* label_with(const QString& prefix) {
    for (QLabel* l : row.findChildren<QLabel*>()) {
      if (l->text().startsWith(prefix)) return l;
    }
    return nullptr;
  }
  QString count() { return label_with("(")->text(); }
  QCheckBox* child(int i) { return row.child_checks().at(i).second; }
  CategoryRow row;
};

TEST(CategoryRow, StartsCollapsedAndEmpty) {
  Row r;
  EXPECT_FALSE(r.row.is_expanded());
  EXPECT_NE(r.label_with(QStringLiteral("\u25B6")), nullptr);
  EXPECT_EQ(r.box()->checkState(), Qt::Unchecked);
  EXPECT_EQ(r.count(), "(0/5)");
  EXPECT_EQ(r.child(0)->text(), "Names");
  EXPECT_EQ(r.child(1)->text(), "address");  // a key without a label shows itself
  // Counts the labels that read exactly 0, one per child; the header's (0/5) does not match.
  int zeros = 0;
  for (QLabel* l : r.row.findChildren<QLabel*>()) zeros += l->text() == "0" ? 1 : 0;
  EXPECT_EQ(zeros, 5);
}

TEST(CategoryRow, TriStateClicks) {
  struct Case {
    const char* name;
    QStringList keys;
    QStringList checked;  // before
    int click;            // -1: the group box, else a child box
    Qt::CheckState after;
    QString count;
    int toggled;
  };
  // Each case gets a new row. A partial group, 2 of 5 here, goes to 5 of 5 on a click, and a group
  // without types stays unchecked yet still sends toggled.
  const Case cases[] = {
      {"partial, group click checks all", PERSONAL, {"name", "dob"}, -1, Qt::Checked, "(5/5)", 1},
      {"checked, group click unchecks all", PERSONAL, PERSONAL, -1, Qt::Unchecked, "(0/5)", 1},
      {"unchecked, group click checks all", PERSONAL, {}, -1, Qt::Checked, "(5/5)", 1},
      {"no types: stays unchecked", {}, {}, -1, Qt::Unchecked, "(0/0)", 1},
      {"one child of none", PERSONAL, {}, 2, Qt::PartiallyChecked, "(1/5)", 1},
      {"the only child", {"ssn"}, {}, 0, Qt::Checked, "(1/1)", 1},
      {"the last unchecked child", PERSONAL, {"name", "address", "dob", "passport"}, 4, Qt::Checked, "(5/5)", 1},
  };
  for (const Case& t : cases) {
    Row r(t.keys);
    r.row.set_enabled_keys(t.checked);
    QSignalSpy toggled(&r.row, &CategoryRow::toggled);
    // Holds the count shown at the moment the signal fires, so a row that sent toggled before
    // updating its header would fail.
    QString count_at_signal;
    QObject::connect(&r.row, &CategoryRow::toggled, [&] { count_at_signal = r.count(); });
    QAbstractButton* target = t.click < 0 ? static_cast<QAbstractButton*>(r.box()) : r.child(t.click);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(8, target->height() / 2));
    EXPECT_EQ(r.box()->checkState(), t.after) << t.name;
    EXPECT_EQ(r.count(), t.count) << t.name;
    EXPECT_EQ(toggled.count(), t.toggled) << t.name;
    EXPECT_EQ(count_at_signal, t.count) << t.name << ": the header changes before toggled";
  }
}

TEST(CategoryRow, ProgrammaticChangesAreSilent) {
  Row r;
  QSignalSpy toggled(&r.row, &CategoryRow::toggled);
  // ssn is not a key of this row and is ignored; the answer comes in the row's order, not in that
  // of the call.
  r.row.set_enabled_keys({"dln", "ssn", "name"});
  EXPECT_EQ(r.row.enabled_keys(), QStringList({"name", "dln"}));
  EXPECT_EQ(r.box()->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(r.count(), "(2/5)");
  r.child(2)->setChecked(true);  // the window sets a box directly
  EXPECT_EQ(r.count(), "(3/5)");
  r.row.set_counts({{"name", 12345}, {"ssn", 3}});
  EXPECT_EQ(r.child(0)->parentWidget()->findChildren<QLabel*>().last()->text(), "12345");
  EXPECT_EQ(r.child(1)->parentWidget()->findChildren<QLabel*>().last()->text(), "0");
  EXPECT_EQ(toggled.count(), 0);
}

TEST(CategoryRow, HeaderPressesExpandAndCollapse) {
  Row r;
  QLabel* arrow = r.label_with(QStringLiteral("\u25B6"));
  QLabel* count = r.label_with(QStringLiteral("("));
  QTest::mouseClick(arrow, Qt::LeftButton);
  EXPECT_TRUE(r.row.is_expanded());
  EXPECT_EQ(arrow->text(), QStringLiteral("\u25BC"));
  EXPECT_TRUE(r.child(0)->isVisible());
  QTest::mouseClick(count, Qt::LeftButton);
  EXPECT_FALSE(r.row.is_expanded());
  EXPECT_FALSE(r.child(0)->isVisible());

  // The group box takes its own presses: it changes, the row stays collapsed.
  QTest::mouseClick(r.box(), Qt::LeftButton, Qt::NoModifier, QPoint(8, r.box()->height() / 2));
  EXPECT_FALSE(r.row.is_expanded());
  EXPECT_EQ(r.box()->checkState(), Qt::Checked);
}

TEST(CategoryRow, AmpersandInTheTitleShowsAndMakesNoMnemonic) {
  Row r(PERSONAL, QStringLiteral("Tax & Business IDs"));
  // Qt draws the doubled sign as one ampersand; a single one would mark a shortcut key.
  EXPECT_EQ(r.box()->text(), "Tax && Business IDs");
  EXPECT_TRUE(QKeySequence::mnemonic(r.box()->text()).isEmpty());
}

}  // namespace
