#include "gui/review/detected_items.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "gui/widgets/clickable_chip.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/style/pii_palette.h"
#include "gui/support/review_test_support.h"
#include "textutil/text.h"

namespace {

using gui::DetectedItemsWidget;
using testsupport_gui::chip_button;
using testsupport_gui::chip_labels;
using testsupport_gui::flow_widgets;

// The widget shown, as the review column shows it: its chips are built while they are in view
// of their own scroll area.
void show_widget(DetectedItemsWidget& w) {
  w.resize(400, 700);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

QLabel* swatch_of(const QWidget* chip) {
  for (QLabel* l : chip->findChildren<QLabel*>()) {
    if (l->size() == QSize(8, 8) && l->styleSheet().startsWith("background: ")) return l;
  }
  return nullptr;
}

TEST(DetectedItems, TitleSwatchesAndTooltips) {
  DetectedItemsWidget w;
  show_widget(w);
  w.set_items({{"ssn", "SSN", "123-45-6789"}, {"name", "Name", "Jane"}, {"", "Custom", "x"}},
              {{"Jane", {"a.pdf", "b.pdf"}}, {"x", {}}});
  EXPECT_EQ(w.group()->title(), "Detected PII (3)");
  const QList<QWidget*> chips = flow_widgets(&w);
  ASSERT_EQ(chips.size(), 3);
  ASSERT_NE(swatch_of(chips[0]), nullptr);
  EXPECT_TRUE(swatch_of(chips[0])->styleSheet().contains(gui::swatch_hex("ssn")));
  ASSERT_NE(swatch_of(chips[1]), nullptr);
  EXPECT_TRUE(swatch_of(chips[1])->styleSheet().contains(gui::swatch_hex("name")));
  EXPECT_EQ(swatch_of(chips[2]), nullptr);  // a label without a type key has no dot
  EXPECT_EQ(chips[1]->toolTip(), "Name: Jane\nFound in: a.pdf, b.pdf\nClick to scroll to first occurrence");
  EXPECT_EQ(chips[2]->toolTip(), "Custom: x\nClick to scroll to first occurrence");
  EXPECT_EQ(chip_labels(chips[1]), QStringList({"Name: Jane"}));

  // A rebuild from the stored pairs has no file names.
  w.set_replacements({});
  EXPECT_EQ(flow_widgets(&w)[1]->toolTip(), "Name: Jane\nClick to scroll to first occurrence");

  w.set_empty_state(true);
  w.clear();
  EXPECT_EQ(w.group()->title(), "Detected PII");
  EXPECT_TRUE(flow_widgets(&w).isEmpty());
  EXPECT_TRUE(w.current_matches().isEmpty());
  testsupport_gui::delete_later_now();
  EXPECT_TRUE(w.findChildren<gui::ClickableChip*>().isEmpty());
}

TEST(DetectedItems, AGrowingListKeepsItsChipsAndAddsTheNewOnes) {
  DetectedItemsWidget w;
  show_widget(w);
  QList<DetectedItemsWidget::Match> pairs{{"ssn", "SSN", "123-45-6789"}, {"name", "Name", "Jane"}};
  w.set_items(pairs, {{"Jane", {"a.pdf"}}});
  const QList<QWidget*> before = flow_widgets(&w);
  pairs.append(DetectedItemsWidget::Match{"email", "Email", "j@x.org"});
  w.set_items(pairs, {{"Jane", {"a.pdf"}}, {"j@x.org", {"b.pdf"}}});
  QList<QWidget*> after = flow_widgets(&w);
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.mid(0, 2), before) << "the chips shown stay";
  EXPECT_EQ(after[2]->toolTip(), "Email: j@x.org\nFound in: b.pdf\nClick to scroll to first occurrence");
  EXPECT_EQ(w.group()->title(), "Detected PII (3)");

  // New file names for a text already shown, or another order, rebuild every chip.
  w.set_items(pairs, {{"Jane", {"a.pdf", "c.pdf"}}, {"j@x.org", {"b.pdf"}}});
  after = flow_widgets(&w);
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after[1]->toolTip(), "Name: Jane\nFound in: a.pdf, c.pdf\nClick to scroll to first occurrence");
  std::swap(pairs[0], pairs[1]);
  w.set_items(pairs, {});
  EXPECT_EQ(chip_labels(flow_widgets(&w)[0]), QStringList({"Name: Jane"}));
  testsupport_gui::delete_later_now();
}

TEST(DetectedItems, LongTextsAndReplacementsAreCut) {
  const QString emoji = QStringLiteral("\U0001F600");
  const QString text = emoji + QString(30, QLatin1Char('a'));
  const QString repl = emoji + QString(30, QLatin1Char('r'));
  DetectedItemsWidget w;
  show_widget(w);
  w.set_replacements({{textutil::casefold(text), repl}, {"empty", ""}});
  w.set_items({{"name", "Name", text}, {"name", "Name", "EMPTY"}, {"name", "Name", QString(30, QLatin1Char('b'))}});
  const QList<QWidget*> chips = flow_widgets(&w);
  ASSERT_EQ(chips.size(), 3);
  EXPECT_EQ(chip_labels(chips[0]), QStringList({"Name: " + emoji + QString(26, QLatin1Char('a')) + "\u2026",
                                                "\u2192 " + emoji + QString(26, QLatin1Char('r')) + "\u2026"}));
  EXPECT_EQ(chips[0]->findChildren<QLabel*>().at(1)->toolTip(), "Name: " + text);
  EXPECT_NE(chip_button(chips[0], QStringLiteral("\u270E")), nullptr);
  // An empty replacement shows no pill, but the menu can still edit or remove it.
  EXPECT_EQ(chip_labels(chips[1]), QStringList({"Name: EMPTY"}));
  EXPECT_EQ(testsupport_gui::with_chip_menu(chips[1]), QStringList({"Edit replacement\u2026", "Remove replacement"}));
  EXPECT_EQ(chip_labels(chips[2]), QStringList({"Name: " + QString(30, QLatin1Char('b'))}));
  EXPECT_EQ(testsupport_gui::with_chip_menu(chips[2]), QStringList({"Set replacement\u2026"}));
  testsupport_gui::delete_later_now();
}

// The window's answer: a cleared replacement goes and every chip is rebuilt; an excluded item
// leaves the list and every chip is rebuilt again.
TEST(DetectedItems, CloseButtonWhoseHandlersRebuildEveryChip) {
  DetectedItemsWidget w;
  show_widget(w);
  workspace::Replacements replacements{{"jane", "J."}};
  QList<DetectedItemsWidget::Match> items{{"name", "Name", "Jane"}, {"name", "Name", "Bob"}};
  QStringList events;
  QObject::connect(&w, &DetectedItemsWidget::replacement_cleared, [&](const QString& text) {
    events.append("cleared:" + text);
    replacements.remove(textutil::casefold(text));
    w.set_replacements(replacements);
  });
  QObject::connect(&w, &DetectedItemsWidget::item_excluded, [&](const QString& text) {
    events.append("excluded:" + text);
    items.removeAll(DetectedItemsWidget::Match{"name", "Name", text});
    w.set_items(items);
  });
  QObject::connect(&w, &DetectedItemsWidget::item_activated, [&](const QString& text) { events.append("activated:" + text); });
  w.set_replacements(replacements);
  w.set_items(items);

  QTest::mouseClick(chip_button(flow_widgets(&w)[0], QStringLiteral("\u00D7")), Qt::LeftButton);
  EXPECT_EQ(events, QStringList({"cleared:Jane", "excluded:Jane"}));
  EXPECT_EQ(w.group()->title(), "Detected PII (1)");
  QTest::mouseClick(chip_button(flow_widgets(&w)[0], QStringLiteral("\u00D7")), Qt::LeftButton);
  EXPECT_EQ(events, QStringList({"cleared:Jane", "excluded:Jane", "excluded:Bob"}));
  testsupport_gui::delete_later_now();
  EXPECT_TRUE(w.findChildren<gui::ClickableChip*>().isEmpty());
}

TEST(DetectedItems, RemoveReplacementInTheMenuOnlyClearsIt) {
  DetectedItemsWidget w;
  show_widget(w);
  workspace::Replacements replacements{{"jane", "J."}};
  QStringList events;
  QObject::connect(&w, &DetectedItemsWidget::replacement_cleared, [&](const QString& text) {
    events.append("cleared:" + text);
    replacements.remove(textutil::casefold(text));
    w.set_replacements(replacements);
  });
  QObject::connect(&w, &DetectedItemsWidget::item_excluded, [&](const QString& text) { events.append("excluded:" + text); });
  w.set_replacements(replacements);
  w.set_items({{"name", "Name", "JANE"}});
  testsupport_gui::with_chip_menu(flow_widgets(&w)[0], [](QMenu* menu) {
    testsupport_gui::trigger_entry(menu, QStringLiteral("Remove replacement"));
  });
  EXPECT_EQ(events, QStringList({"cleared:JANE"}));
  EXPECT_EQ(chip_labels(flow_widgets(&w)[0]), QStringList({"Name: JANE"}));
  testsupport_gui::delete_later_now();
}

// Each chip is placed at the size it asks for when built, so the sizes worked out without
// building it are right (text cut or whole, with dot or not, with a pill, a line break).
TEST(DetectedItems, ChipsAreLaidOutAtTheSizeTheyAskFor) {
  DetectedItemsWidget w;
  show_widget(w);
  w.resize(2000, 400);
  w.set_replacements({{"jane", "Client"}, {textutil::casefold(QString(40, u'r')), QString(40, u'R')}});
  w.set_items({{"ssn", "SSN", "123-45-6789"},
               {"name", "Name", "Jane"},
               {"", "Custom", "x y"},
               {"name", "Name", QString(31, u'n')},
               {"name", "Name", QString(40, u'r')},
               {"address", "Address", QStringLiteral("12 Main St\nSpringfield")},
               {"email", "Email", QStringLiteral("\U0001F600@example.org")}});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QList<QWidget*> chips = flow_widgets(&w);
  ASSERT_EQ(chips.size(), 7);
  for (const QWidget* chip : chips) {
    EXPECT_EQ(chip->geometry().size(), chip->sizeHint()) << chip->toolTip().toStdString();
  }
}

// A long list in the chips' own scroll area: every pair counts and is laid out, only the chips
// in view are built, the area stays within its bound so that what stands below it stays in
// reach, and the chips at the end are there once the area is scrolled.
TEST(DetectedItems, ThousandsOfPairsBuildOnlyTheChipsInView) {
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  auto* w = new DetectedItemsWidget;
  layout->addWidget(w);
  auto* below = new QLabel(QStringLiteral("Also Redact"));
  layout->addWidget(below);
  layout->addStretch();
  column.resize(300, 900);
  column.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
  QScrollArea& area = *w->chips_scroll_area();
  QList<DetectedItemsWidget::Match> pairs;
  QHash<QString, QStringList> files;
  for (int i = 0; i < 3000; ++i) {
    const QString text = QStringLiteral("100-%1-%2").arg(10 + i / 1000).arg(1000 + i);
    pairs.append({"ssn", "SSN", text});
    files.insert(text, {"ids.pdf"});
  }
  QSignalSpy activated(w, &DetectedItemsWidget::item_activated);
  w->set_items(pairs, files);
  QTest::qWait(50);
  // The count is whole at once; the chips' places follow over a few turns of the event loop.
  EXPECT_EQ(w->group()->title(), "Detected PII (3000)");
  EXPECT_EQ(w->current_matches().size(), 3000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChild<gui::FlowLayout*>()->count() == 3000; }, 20000));
  QTest::qWait(50);
  EXPECT_GT(area.widget()->height(), 3000 * 10);
  EXPECT_LE(area.height(), gui::CHIPS_MAX_HEIGHT);
  EXPECT_GT(area.height(), gui::CHIPS_MAX_HEIGHT / 2);
  EXPECT_LT(below->mapTo(&column, QPoint(0, 0)).y(), gui::CHIPS_MAX_HEIGHT + 200);
  const auto built = [w] { return w->findChildren<gui::ClickableChip*>().size(); };
  EXPECT_GT(built(), 5);
  EXPECT_LT(built(), 150);
  ASSERT_FALSE(flow_widgets(w).isEmpty());
  EXPECT_EQ(chip_labels(flow_widgets(w).first()), QStringList({"SSN: 100-10-1000"}));

  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  QTest::qWait(50);
  testsupport_gui::delete_later_now();
  EXPECT_LT(built(), 150);
  QWidget* last = flow_widgets(w).last();
  EXPECT_EQ(chip_labels(last), QStringList({"SSN: 100-12-3999"}));
  EXPECT_EQ(last->toolTip(), "SSN: 100-12-3999\nFound in: ids.pdf\nClick to scroll to first occurrence");
  QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(4, last->height() / 2));
  EXPECT_EQ(activated.takeFirst().value(0).toString(), "100-12-3999");

  // Added pairs and new file names reach the chips as a whole new list would.
  w->add_items({{"phone", "Phone", "(201) 555-0100"}}, {{"(201) 555-0100", {"b.pdf"}}});
  w->set_files("100-12-3999", {"a.pdf", "ids.pdf"});
  QTest::qWait(50);
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  QTest::qWait(50);
  EXPECT_EQ(w->group()->title(), "Detected PII (3001)");
  EXPECT_EQ(w->current_matches().size(), 3001);
  const QList<QWidget*> shown = flow_widgets(w);
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown.last()->toolTip(), "Phone: (201) 555-0100\nFound in: b.pdf\nClick to scroll to first occurrence");
  EXPECT_EQ(shown[shown.size() - 2]->toolTip(),
            "SSN: 100-12-3999\nFound in: a.pdf, ids.pdf\nClick to scroll to first occurrence")
      << shown[shown.size() - 2]->toolTip().toStdString();

  // A shorter list keeps only its own chips.
  w->set_items(pairs.mid(0, 10), files);
  QTest::qWait(50);
  testsupport_gui::delete_later_now();
  EXPECT_EQ(w->findChildren<gui::ClickableChip*>().size(), 10);
  // A short list takes only the height it needs.
  EXPECT_LT(area.height(), gui::CHIPS_MAX_HEIGHT);
}

// Document text in a chip's tooltips is shown as it is, never as markup (which could show
// images from the disk in a tooltip); so is a replacement text.
TEST(DetectedItems, MarkupInTextsIsShownLiterallyInTooltips) {
  for (const QString& text : testsupport_gui::markup_texts()) {
    DetectedItemsWidget w;
    show_widget(w);
    w.set_replacements({{textutil::casefold(text), text}});
    w.set_items({{"name", "Name", text}}, {{text, {"a.pdf"}}});
    const QList<QWidget*> chips = flow_widgets(&w);
    ASSERT_EQ(chips.size(), 1);
    const QList<QLabel*> labels = chips[0]->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);  // dot, text, pill
    EXPECT_EQ(testsupport_gui::shown_tooltip(chips[0]->toolTip()),
              "Name: " + text + "\nFound in: a.pdf\nClick to scroll to first occurrence");
    EXPECT_EQ(testsupport_gui::shown_tooltip(labels[1]->toolTip()), "Name: " + text);
    EXPECT_EQ(testsupport_gui::shown_tooltip(labels[2]->toolTip()), "Replacement: " + text);
    testsupport_gui::delete_later_now();
  }
}

}  // namespace
