/*
 * Sends simulated mouse events to a chip and its children and compares how often the chip and its
 * remove button signalled a click. The cases sit in a table, and a new chip with new spies is
 * built for each one, so no count carries over to the next case.
 */
#include "gui/widgets/clickable_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <functional>

#include "gui/widgets/elided_label.h"

namespace {

using gui::ClickableChip;

// A chip as the review lists build one: the value's label and a remove button.
struct Chip {
  Chip() {
    auto* row = new QHBoxLayout(&chip);
    row->addWidget(label);
    row->addWidget(remove);
    chip.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&chip));
  }
  ClickableChip chip;
  // Member initialisers run before the constructor body, so both children exist when the row takes
  // them. Adding them to the chip's layout makes the chip their parent, and it deletes them.
  gui::ElidedLabel* label = new gui::ElidedLabel(QStringLiteral("Jane Doe"));
  QToolButton* remove = new QToolButton;
};

TEST(ClickableChip, EmitsOnlyForALeftClickOnItsBody) {
  struct Case {
    const char* name;
    std::function<void(Chip&)> act;
    int clicks;
  };
  const Case cases[] = {
      {"left click on the body", [](Chip& c) { QTest::mouseClick(&c.chip, Qt::LeftButton); }, 1},
      {"left click on the value label", [](Chip& c) { QTest::mouseClick(c.label, Qt::LeftButton); }, 1},
      {"released outside the chip",
       [](Chip& c) {
         QTest::mousePress(&c.chip, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
         QTest::mouseRelease(&c.chip, Qt::LeftButton, Qt::NoModifier, QPoint(c.chip.width() + 5, 2));
       },
       0},
      {"right click", [](Chip& c) { QTest::mouseClick(&c.chip, Qt::RightButton); }, 0},
      {"click on the remove button", [](Chip& c) { QTest::mouseClick(c.remove, Qt::LeftButton); }, 0},
  };
  for (const Case& t : cases) {
    Chip c;
    QSignalSpy clicked(&c.chip, &ClickableChip::clicked);
    QSignalSpy removed(c.remove, &QToolButton::clicked);
    t.act(c);
    EXPECT_EQ(clicked.count(), t.clicks) << t.name;
    // Comparing through std::string compares characters; two char pointers would compare
    // addresses.
    EXPECT_EQ(removed.count(), t.name == std::string("click on the remove button") ? 1 : 0) << t.name;
  }
}

}  // namespace
