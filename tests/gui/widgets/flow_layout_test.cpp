#include "gui/widgets/flow_layout.h"

#include <QCoreApplication>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>

#include "gui/widgets/clickable_chip.h"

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

// Entries named `prefix` + index, each building a SizedChip of its size.
QList<gui::FlowEntry> entries_of(const std::vector<QSize>& sizes, const QString& prefix = QStringLiteral("e")) {
  QList<gui::FlowEntry> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const QString name = prefix + QString::number(i);
    const QSize size = sizes[i];
    out.append({name, name, size, [size](QWidget* parent) { return new SizedChip(size, parent); }});
  }
  return out;
}

// The widgets that the layout's items hold now, in item order (null for an entry without one).
QList<QWidget*> held(const FlowLayout& layout) {
  QList<QWidget*> out;
  for (int i = 0; i < layout.count(); ++i) out.append(layout.itemAt(i)->widget());
  return out;
}

int built(const FlowLayout& layout) {
  const QList<QWidget*> widgets = held(layout);
  return int(std::count_if(widgets.begin(), widgets.end(), [](const QWidget* w) { return w != nullptr; }));
}

void delete_later_now() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(FlowLayout, WrapsChipsIntoRows) {
  struct Case {
    const char* name;
    std::vector<QSize> sizes;
    int width;
    std::vector<QRect> expected;
    int height;
  };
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

    // Entries stand where widgets of their sizes stand, and their widgets are put there.
    Chips entries({});
    entries.layout->set_entries(entries_of(t.sizes));
    entries.layout->setGeometry(QRect(0, 0, t.width, 500));
    std::vector<QRect> placed;
    for (int i = 0; i < entries.layout->count(); ++i) {
      const QLayoutItem* item = entries.layout->itemAt(i);
      placed.push_back(item->geometry());
      ASSERT_NE(item->widget(), nullptr) << t.name << ": outside a scroll area every entry has its widget";
      EXPECT_EQ(item->widget()->geometry(), item->geometry()) << t.name;
    }
    EXPECT_EQ(placed, t.expected) << t.name;
    EXPECT_EQ(entries.layout->heightForWidth(t.width), t.height) << t.name;
  }
}

TEST(FlowLayout, FollowsTheContainersWidth) {
  Chips chips({{50, 20}, {50, 20}, {50, 20}});
  chips.container->resize(200, 100);
  chips.container->show();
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
  std::unique_ptr<QLayoutItem> taken(layout.takeAt(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->widget(), chips.chips[0]);
  EXPECT_EQ(layout.count(), 1);
  EXPECT_EQ(layout.itemAt(0)->widget(), chips.chips[1]);
  EXPECT_EQ(layout.expandingDirections(), Qt::Orientations());
  EXPECT_TRUE(layout.hasHeightForWidth());
}

// 2,000 entries of 50 x 20 px, one per row, in a scroll area 200 px high.
struct ScrolledEntries {
  ScrolledEntries() {
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    container = new QWidget;
    layout = new FlowLayout(container, 0, 4);
    column->addWidget(container);
    column->addStretch();
    area.setWidget(content);
    area.resize(90, 200);
    std::vector<QSize> sizes(2000, QSize(50, 20));
    layout->set_entries(entries_of(sizes));
    area.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
  }
  // Lets the layout build what it builds in later turns, and the let-go widgets be deleted.
  void settle() {
    QTest::qWait(50);
    delete_later_now();
  }

  QScrollArea area;
  QWidget* container;
  FlowLayout* layout;
};

TEST(FlowLayout, InAScrollAreaOnlyEntriesNearTheViewHaveWidgets) {
  ScrolledEntries s;
  // The rows in view have their widgets as soon as the layout is placed.
  s.layout->update_view();
  for (int i = 0; i < 8; ++i) ASSERT_NE(s.layout->itemAt(i)->widget(), nullptr) << "entry " << i;
  s.settle();
  // Those within a viewport of the view follow; nothing far away is built.
  EXPECT_NE(s.layout->itemAt(15)->widget(), nullptr);
  EXPECT_EQ(s.layout->itemAt(100)->widget(), nullptr);
  EXPECT_LT(built(*s.layout), 40);
  EXPECT_EQ(s.container->height(), 2000 * 24 - 4);

  // At the bottom the last entries are built and the first ones let go.
  QScrollBar* bar = s.area.verticalScrollBar();
  bar->setValue(bar->maximum());
  s.settle();
  EXPECT_NE(s.layout->itemAt(1999)->widget(), nullptr);
  EXPECT_EQ(s.layout->itemAt(0)->widget(), nullptr);
  EXPECT_LT(built(*s.layout), 40);
  EXPECT_EQ(s.container->findChildren<SizedChip*>().size(), built(*s.layout)) << "let-go widgets are deleted";

  // A hidden container builds nothing; shown again, it builds what is in view.
  bar->setValue(0);
  s.container->hide();
  s.layout->set_entries(entries_of(std::vector<QSize>(2000, QSize(50, 20)), QStringLiteral("f")));
  s.layout->update_view();
  s.settle();
  EXPECT_EQ(built(*s.layout), 0);
  s.container->show();
  s.settle();
  EXPECT_NE(s.layout->itemAt(0)->widget(), nullptr);
}

TEST(FlowLayout, NewEntriesTakeOverTheWidgetsOfTheirKey) {
  Chips chips({});
  chips.container->show();
  FlowLayout& layout = *chips.layout;
  layout.set_entries(entries_of({{10, 10}, {20, 10}, {30, 10}}));  // e0, e1, e2
  layout.update_view();
  const QList<QWidget*> before = held(layout);
  ASSERT_EQ(built(layout), 3);
  for (const QWidget* w : before) EXPECT_TRUE(w->isVisible());

  QList<gui::FlowEntry> next = entries_of({{30, 10}, {10, 10}, {40, 10}});
  next[0].text = next[0].key = QStringLiteral("e2");  // the same widget as before
  next[1].text = next[1].key = QStringLiteral("e0");
  next[2].text = next[2].key = QStringLiteral("new");
  layout.set_entries(next);
  layout.update_view();
  QList<QWidget*> after = held(layout);
  EXPECT_EQ(after[0], before[2]);
  EXPECT_EQ(after[1], before[0]);
  ASSERT_NE(after[2], nullptr);
  EXPECT_FALSE(before.contains(after[2]));
  EXPECT_TRUE(before[1]->isHidden()) << "a widget no entry takes over is hidden at once";
  EXPECT_EQ(layout.entry_at(0)->text, QStringLiteral("e2"));

  // Replacing an entry keeps its widget only under the same key; removing lets it go.
  QList<gui::FlowEntry> one = entries_of({{10, 10}});
  layout.replace_entry(1, one[0]);  // "e0" again
  EXPECT_EQ(held(layout)[1], before[0]);
  one[0].text = one[0].key = QStringLiteral("other");
  layout.replace_entry(1, one[0]);
  layout.update_view();
  EXPECT_NE(held(layout)[1], nullptr);
  EXPECT_NE(held(layout)[1], before[0]);
  EXPECT_TRUE(before[0]->isHidden());
  EXPECT_EQ(layout.index_of_widget(after[0]), 0);
  layout.remove_at(0);
  EXPECT_EQ(layout.count(), 2);
  EXPECT_TRUE(after[0]->isHidden());
  delete_later_now();
  EXPECT_EQ(chips.container->findChildren<SizedChip*>().size(), 2);
}

}  // namespace
