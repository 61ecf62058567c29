/*
 * Checks how FlowLayout breaks widgets into rows, mostly by setting its geometry directly without
 * showing a window. A small helper builds a container, fills it with chips of given sizes and
 * returns the rectangles they get at a width. The table test compares these with the height
 * reported for the same width, as the two must agree. Further tests resize a shown container,
 * check margins and minimum sizes, and take items out.
 */
#include "gui/flow_layout.h"

#include <QRect>
#include <QSize>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "gui/clickable_chip.h"

namespace {

using gui::FlowLayout;

// A chip that asks for a given size but can be squeezed, as a chip with an elided label can.
class SizedChip : public gui::ClickableChip {
 public:
  SizedChip(QSize hint, QWidget* parent) : gui::ClickableChip(parent), hint_(hint) {}
  QSize sizeHint() const override { return hint_; }

 private:
  QSize hint_;
};

// Chips in a chip container; the layout is driven through setGeometry as a parent layout
// would drive it.
struct Chips {
  // The container owns the layout and the chips, so the raw pointers here are valid only as long
  // as it lives.
  explicit Chips(const std::vector<QSize>& sizes, int spacing = 6) {
    auto [widget, flow] = gui::chip_container(spacing);
    container.reset(widget);
    layout = flow;
    for (const QSize& size : sizes) {
      auto* chip = new SizedChip(size, container.get());
      layout->addWidget(chip);
      chips.push_back(chip);
    }
  }
  // Only the width decides where rows break; the height of 500 is just room enough.
  std::vector<QRect> place(int width) {
    layout->setGeometry(QRect(0, 0, width, 500));
    std::vector<QRect> out;
    for (const QWidget* chip : chips) out.push_back(chip->geometry());
    return out;
  }

  std::unique_ptr<QWidget> container;
  FlowLayout* layout;
  std::vector<QWidget*> chips;
};

TEST(FlowLayout, WrapsChipsIntoRows) {
  struct Case {
    const char* name;
    std::vector<QSize> sizes;
    int width;
    std::vector<QRect> expected;
    int height;
  };
  // With spacing 6 a second 50-wide chip starts at 56 and ends at 106. It stays only if that end
  // is less than the row's width, so it wraps at 106 and fits at 107. A new row starts below the
  // tallest chip plus the spacing, 20 + 6 = 26. A row whose chips all have height 0 never breaks,
  // even past its width.
  const Case cases[] = {
      {"three 50x20 chips at 120", {{50, 20}, {50, 20}, {50, 20}}, 120,
       {{0, 0, 50, 20}, {56, 0, 50, 20}, {0, 26, 50, 20}}, 46},
      {"rows are as tall as their tallest chip, chips top-aligned", {{50, 30}, {50, 10}, {50, 20}}, 120,
       {{0, 0, 50, 30}, {56, 0, 50, 10}, {0, 36, 50, 20}}, 56},
      {"a chip wider than the row is clamped and the next wraps", {{300, 20}, {10, 20}}, 120,
       {{0, 0, 120, 20}, {0, 26, 10, 20}}, 46},
      {"a chip that would exactly fill the row wraps", {{50, 20}, {50, 20}}, 106,
       {{0, 0, 50, 20}, {0, 26, 50, 20}}, 46},
      {"one column short of filling it stays", {{50, 20}, {50, 20}}, 107, {{0, 0, 50, 20}, {56, 0, 50, 20}}, 20},
      {"no wrap while the row has no height", {{80, 0}, {80, 0}, {80, 20}}, 100,
       {{0, 0, 80, 0}, {86, 0, 80, 0}, {172, 0, 80, 20}}, 20},
  };
  for (const Case& t : cases) {
    Chips chips(t.sizes);
    EXPECT_EQ(chips.place(t.width), t.expected) << t.name;
    EXPECT_EQ(chips.layout->heightForWidth(t.width), t.height) << t.name;
  }
}

TEST(FlowLayout, FollowsTheContainersWidth) {
  Chips chips({{50, 20}, {50, 20}, {50, 20}});
  chips.container->resize(200, 100);
  chips.container->show();
  // Applies the pending layout at once, without waiting for the event loop. At 200 the third chip
  // ends at 162 and fits; at 120 it moves to the second row.
  chips.layout->activate();
  EXPECT_EQ(chips.chips[2]->geometry(), QRect(112, 0, 50, 20));
  chips.container->resize(120, 100);
  chips.layout->activate();
  EXPECT_EQ(chips.chips[2]->geometry(), QRect(0, 26, 50, 20));
}

TEST(FlowLayout, MarginsAndSpacingComeFromTheBase) {
  QWidget parent;
  auto* layout = new FlowLayout(&parent, 8, 4);
  EXPECT_EQ(parent.layout(), layout);
  EXPECT_EQ(layout->contentsMargins(), QMargins(8, 8, 8, 8));
  EXPECT_EQ(layout->spacing(), 4);
  EXPECT_EQ(layout->heightForWidth(100), 16);  // empty: the margins alone
  // One less than the 16 of the margins each way; with items present the width is the full 16.
  EXPECT_EQ(layout->minimumSize(), QSize(15, 15));

  auto* chip = new QWidget(&parent);
  chip->setFixedSize(50, 20);
  layout->addWidget(chip);
  auto* second = new QWidget(&parent);
  second->setFixedSize(30, 12);
  layout->addWidget(second);
  // Only the tallest minimum height counts; no child's width.
  EXPECT_EQ(layout->minimumSize(), QSize(16, 36));
  EXPECT_EQ(layout->sizeHint(), layout->minimumSize());
  layout->setGeometry(QRect(0, 0, 100, 100));
  EXPECT_EQ(chip->geometry(), QRect(8, 8, 50, 20));
  EXPECT_EQ(second->geometry(), QRect(8, 32, 30, 12));  // 8 + 50 + 4 + 30 > 91
  // No wider than the margins: widths are not clamped and every item gets a row.
  EXPECT_EQ(layout->heightForWidth(16), 8 + 20 + 4 + 12 + 8);

  // Without a parent the margin argument has no effect.
  const FlowLayout loose(nullptr, 8);
  const QMargins base = loose.contentsMargins();
  EXPECT_NE(base, QMargins(8, 8, 8, 8));
  EXPECT_EQ(loose.minimumSize(), QSize(base.left() + base.right() - 1, base.top() + base.bottom() - 1));
}

TEST(FlowLayout, IndexesOutsideTheListGiveNothing) {
  Chips chips({{10, 10}, {20, 10}});
  FlowLayout& layout = *chips.layout;
  EXPECT_EQ(layout.itemAt(-1), nullptr);
  EXPECT_EQ(layout.itemAt(2), nullptr);
  EXPECT_EQ(layout.takeAt(2), nullptr);
  EXPECT_EQ(layout.takeAt(-1), nullptr);
  EXPECT_EQ(layout.count(), 2);
  // takeAt hands the item over to the caller, who must delete it. The chip itself still belongs to
  // the container.
  std::unique_ptr<QLayoutItem> taken(layout.takeAt(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->widget(), chips.chips[0]);
  EXPECT_EQ(layout.count(), 1);
  EXPECT_EQ(layout.itemAt(0)->widget(), chips.chips[1]);
  EXPECT_EQ(layout.expandingDirections(), Qt::Orientations());
  EXPECT_TRUE(layout.hasHeightForWidth());
}

}  // namespace
