// The search state's stepping and lookups, and the search box's signals and count.

#include "gui/preview/search_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using gui::SearchBar;
using gui::SearchState;
using Rect = pdf_backend::Rect;

// Builds search states by hand and drives a real search box with synthetic keys, checking both
// through their public calls. The state tests step an immutable-style value: each step returns a
// new state, and lookups depend on which hit is current. The box test is one running sequence on a
// single widget, so its signal counts add up from step to step.
const QString A = QStringLiteral("/docs/a.pdf");
const QString B = QStringLiteral("/docs/b.pdf");

// Three hits on page 0 of a (the second twice over), one on page 2 of b.
SearchState three_files_state(int flat_index) {
  // r2 is listed twice in both the flat list and the page table, so two flat indices share one
  // rectangle.
  const Rect r1(1, 1, 2, 2), r2(3, 3, 4, 4), r3(5, 5, 6, 6);
  QList<SearchState::Match> matches{{A, 0, r1}, {A, 0, r2}, {A, 0, r2}, {B, 2, r3}};
  SearchState::FilePageRects rects;
  rects[A][0] = {r1, r2, r2};
  rects[B][2] = {r3};
  return SearchState(QStringLiteral("x"), matches, rects, flat_index, int(matches.size()));
}

TEST(SearchState, EmptyStateHasNoCurrentHitAndStepsToItself) {
  const SearchState empty;
  EXPECT_EQ(empty.next_match(), empty);
  EXPECT_FALSE(empty.current_location());
  EXPECT_TRUE(empty.rects_for_file_page(A, 0).isEmpty());
  EXPECT_FALSE(empty.current_rect_index_on_page(A, 0));
}

TEST(SearchState, StepsWrapAndShareTheHitTables) {
  SearchState s = three_files_state(0);
  QList<int> seen;
  // Five steps over four hits: the fifth reading is 0 again, which shows the wrap.
  for (int i = 0; i < 5; ++i) {
    seen.append(s.flat_index());
    s = s.next_match();
  }
  EXPECT_EQ(seen, (QList<int>{0, 1, 2, 3, 0}));
  const SearchState first = three_files_state(0);
  // Comparing addresses rather than contents shows that a step does not copy the tables.
  EXPECT_EQ(&first.next_match().file_page_rects(), &first.file_page_rects());
}

TEST(SearchState, CurrentRectIndexFindsTheFirstEqualRectangleOnTheCurrentPageOnly) {
  struct Case {
    int flat_index;
    QString file;
    int page;
    std::optional<int> expected;
  };
  // Flat index 2 is the second copy of r2. The lookup goes by equality, so it finds the copy at
  // place 1 and never reports 2.
  const QList<Case> cases{
      {0, A, 0, 0},             // the first hit of the page
      {1, A, 0, 1},             // the second
      {2, A, 0, 1},             // a rectangle listed twice reports its first place
      {3, B, 2, 0},             // another file's page
      {0, B, 2, std::nullopt},  // not the current hit's file
      {0, A, 1, std::nullopt},  // not the current hit's page
  };
  for (const Case& c : cases) {
    EXPECT_EQ(three_files_state(c.flat_index).current_rect_index_on_page(c.file, c.page), c.expected)
        << c.flat_index << " " << c.file.toStdString() << " " << c.page;
  }
  EXPECT_EQ(three_files_state(0).rects_for_file_page(A, 0).size(), 3);
  EXPECT_TRUE(three_files_state(0).rects_for_file_page(B, 0).isEmpty());
}

TEST(SearchBar, ProgrammaticChangesEmitNothingAndEditsEmitTheWholeText) {
  SearchBar bar;
  QSignalSpy changed(&bar, &SearchBar::text_changed);
  QSignalSpy entered(&bar, &SearchBar::enter_pressed);
  EXPECT_EQ(bar.input()->placeholderText(), QStringLiteral("Search..."));
  EXPECT_EQ(bar.input()->width(), 180);

  // The count is set before the query, so the label check below also shows that setting a query
  // leaves the count alone.
  bar.set_count(3, 12);
  bar.set_query(QStringLiteral("Smit"));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(bar.count_label()->text(), QStringLiteral("3 of 12"));
  QTest::keyClick(bar.input(), Qt::Key_H);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("Smith"));

  QTest::keyClick(bar.input(), Qt::Key_Return);
  QTest::keyClick(bar.input(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(entered.count(), 2);
  EXPECT_EQ(entered.at(1).at(0).toString(), QStringLiteral("Smith"));

  // Clearing is silent too: the change count stays at the 1 left by the typed letter. Return on
  // the empty box still emits, as the third entry.
  bar.clear_search();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(bar.input()->text().isEmpty());
  EXPECT_TRUE(bar.count_label()->text().isEmpty());
  QTest::keyClick(bar.input(), Qt::Key_Return);
  EXPECT_EQ(entered.at(2).at(0).toString(), QString());

  // The pair (5, 0) shows that a zero total blanks the label whatever the current number is.
  for (auto [current, total] : {std::pair{0, 0}, std::pair{5, 0}}) {
    bar.set_count(current, total);
    EXPECT_TRUE(bar.count_label()->text().isEmpty());
  }
}

}  // namespace
