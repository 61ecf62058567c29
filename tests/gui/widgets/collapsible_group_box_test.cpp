/*
 * Exercises a titled box whose content folds away when its header is pressed. A fixture shows a
 * box with one content row and finds the arrow, title and header by searching its child widgets.
 * The tests then press on those parts or call set_expanded(), and read the outcome from the
 * toggled signal, the arrow's glyph and the content's visibility. The last test needs no fixture
 * and compares two boxes built with different styles.
 */
#include "gui/widgets/collapsible_group_box.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using gui::CollapsibleGroupBox;

// A shown box with one row of content; presses go to the widget under the point, as a
// real click would, and travel up from there.
class GroupBox : public ::testing::Test {
 protected:
  // The box has to be on screen before a test runs, because isVisible() is false for a child whose
  // window is not shown. A failed ASSERT here skips the test body.
  void SetUp() override {
    box_.content_layout()->addWidget(new QLabel(QStringLiteral("row"), box_.content_widget()));
    box_.resize(240, 120);
    box_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box_));
  }

  // Both labels are found by position, so they must stay the first two QLabels in the box's child
  // order. The content row from SetUp and labels added to the header by a test must come after
  // them.
  QLabel* arrow() const { return box_.findChildren<QLabel*>().at(0); }
  QLabel* title_label() const { return box_.findChildren<QLabel*>().at(1); }
  QWidget* header() const { return box_.findChild<QWidget*>(QStringLiteral("collapsibleHeader")); }

  void press_on(QWidget* target, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(target, button, Qt::NoModifier, target->rect().center());
  }

  CollapsibleGroupBox box_{QStringLiteral("Detected PII")};
};

TEST_F(GroupBox, ClickingTheHeaderTogglesTheContent) {
  QSignalSpy toggled(&box_, &CollapsibleGroupBox::toggled);
  EXPECT_TRUE(box_.is_expanded());
  EXPECT_EQ(arrow()->text(), QStringLiteral("\u25BC"));

  press_on(title_label());
  EXPECT_FALSE(box_.is_expanded());
  EXPECT_FALSE(box_.content_widget()->isVisible());
  // The header outlives the collapse, since it is what the user presses to open the box again.
  EXPECT_TRUE(header()->isVisible());
  EXPECT_EQ(arrow()->text(), QStringLiteral("\u25B6"));
  // ASSERT, because the next line reads the first recorded signal and would index an empty list if
  // none had come.
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_EQ(toggled.at(0).at(0).toBool(), false);

  // Any button on any part of the header; the title and arrow stay put.
  press_on(arrow(), Qt::RightButton);
  press_on(header(), Qt::MiddleButton);
  press_on(title_label(), Qt::RightButton);
  EXPECT_TRUE(box_.is_expanded());
  EXPECT_TRUE(box_.content_widget()->isVisible());
  EXPECT_EQ(arrow()->text(), QStringLiteral("\u25BC"));
  // One signal from the first press plus three from these. The box goes from collapsed to
  // expanded, collapsed, expanded, so signals 1 and 3 carry true.
  ASSERT_EQ(toggled.count(), 4);
  EXPECT_EQ(toggled.at(1).at(0).toBool(), true);
  EXPECT_EQ(toggled.at(3).at(0).toBool(), true);
  EXPECT_EQ(box_.title(), QStringLiteral("Detected PII"));
}

TEST_F(GroupBox, PressesOutsideTheHeaderOrTakenByAHeaderChildDoNotToggle) {
  auto* button = new QPushButton(QStringLiteral("x"));
  box_.add_header_widget(button);
  QSignalSpy toggled(&box_, &CollapsibleGroupBox::toggled);
  press_on(box_.content_widget());
  press_on(box_.content_widget()->findChild<QLabel*>());
  // A QPushButton accepts the press itself, so the event does not travel on to the header it sits
  // in.
  press_on(button);
  EXPECT_TRUE(box_.is_expanded());
  EXPECT_EQ(toggled.count(), 0);
}

TEST_F(GroupBox, SetExpandedAlwaysEmits) {
  QSignalSpy toggled(&box_, &CollapsibleGroupBox::toggled);
  // The box starts expanded, so only the third call changes its state, yet four signals are
  // expected, each carrying the value passed in.
  const bool states[] = {true, true, false, false};
  for (const bool state : states) box_.set_expanded(state);
  ASSERT_EQ(toggled.count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(toggled.at(i).at(0).toBool(), states[i]);
  EXPECT_EQ(arrow()->text(), QStringLiteral("\u25B6"));
}

TEST_F(GroupBox, HeaderWidgetsFollowTheTitleInOrder) {
  auto* first = new QLabel(QStringLiteral("1"));
  auto* second = new QLabel(QStringLiteral("2"));
  box_.add_header_widget(first);
  box_.add_header_widget(second);
  auto* row = header()->layout();
  // Five items: the arrow, the title, the two added labels and a closing spacer. Added widgets
  // therefore go in before the spacer, in call order.
  ASSERT_EQ(row->count(), 5);
  EXPECT_EQ(row->itemAt(1)->widget(), title_label());
  EXPECT_EQ(row->itemAt(2)->widget(), first);
  EXPECT_EQ(row->itemAt(3)->widget(), second);
  EXPECT_NE(row->itemAt(4)->spacerItem(), nullptr);

  box_.set_expanded(false);
  // Renaming a collapsed box must leave it collapsed, and markup in the title must show as typed
  // and not turn bold.
  box_.setTitle(QStringLiteral("<b>Jane</b> Doe"));
  EXPECT_EQ(box_.title(), QStringLiteral("<b>Jane</b> Doe"));
  EXPECT_EQ(title_label()->text(), box_.title());
  EXPECT_EQ(title_label()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(box_.is_expanded());
  EXPECT_EQ(arrow()->text(), QStringLiteral("\u25B6"));
}

TEST(GroupBoxStyle, OnlyTheListStyleDrawsAListSurface) {
  CollapsibleGroupBox plain(QStringLiteral("Summary"));
  CollapsibleGroupBox list(QStringLiteral("Also Redact"), nullptr, true);
  EXPECT_EQ(plain.content_layout()->contentsMargins(), QMargins(0, 4, 0, 0));
  EXPECT_EQ(list.content_layout()->contentsMargins(), QMargins(4, 6, 4, 6));
  EXPECT_EQ(plain.content_widget()->objectName(), QString());
  EXPECT_EQ(list.content_widget()->objectName(), QStringLiteral("listSurface"));
  EXPECT_TRUE(list.content_widget()->testAttribute(Qt::WA_StyledBackground));
  EXPECT_TRUE(list.content_widget()->styleSheet().contains(gui::c(QStringLiteral("surface_card"))));
  // Refreshing must not give the plain box a style sheet that it did not have when built.
  plain.refresh_styles();
  EXPECT_EQ(plain.content_widget()->styleSheet(), QString());
}

}  // namespace
