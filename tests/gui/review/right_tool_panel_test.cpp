/*
 * Checks the detections panel by combining its accessors with real mouse events and signal spies.
 * The panel maps type keys such as "ssn" to check boxes and category keys such as "personal" to
 * rows; counts passed to set_type_counts() reach the rows' pills and the "marked" total. Most
 * tests use the Panel helper, which shows the widget first because visibility and geometry checks
 * need a laid-out window. A last, optional test writes pictures of the panel under a light and a
 * dark palette.
 */
#include "gui/review/right_tool_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPalette>
#include <QStyle>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/review/category_row.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/review/detected_items.h"
#include "gui/widgets/help_icon.h"
#include "gui/widgets/help_tooltip.h"

namespace {

using gui::RightToolPanel;

struct Panel {
  Panel() {
    panel.resize(300, 500);
    panel.show();
    // EXPECT is used here because the ASSERT macros contain a return statement that a constructor
    // cannot hold.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
  }
  // Gives nullptr for an unknown key. pills() uses the result directly, so its key must name one
  // of the category rows.
  gui::CategoryRow* row(const QString& key) {
    for (const auto& [k, r] : panel.category_rows()) {
      if (k == key) return r;
    }
    return nullptr;
  }
  // The numbers the row's count pills show, by type key.
  QStringList pills(const QString& key) {
    QStringList out;
    gui::CategoryRow* r = row(key);
    for (QLabel* label : r->findChildren<QLabel*>()) {
      // The style sheet tells count pills from the row's other labels. Their order follows the
      // child lists that findChildren() walks, not the position on screen.
      if (label->styleSheet() == gui::count_pill_style()) out << label->text();
    }
    return out;
  }
  RightToolPanel panel;
};

TEST(RightToolPanel, BuildsTheColumnInOrder) {
  Panel p;
  QStringList keys;
  QStringList labels;
  for (const auto& [key, box] : p.panel.type_checks()) {
    keys << key;
    labels << box->text();
    EXPECT_FALSE(box->isChecked()) << key.toStdString();
  }
  EXPECT_EQ(keys, (QStringList{"name", "address", "phone", "email", "ssn", "masked_ssn", "dob", "passport", "dln",
                               "credit_card", "account_number", "routing_number", "ein", "itin", "ptin", "a_number",
                               "uscis_receipt"}));
  EXPECT_EQ(labels.first(), "Names");
  EXPECT_EQ(labels.last(), "USCIS Receipt");
  // Index 8 is "dln", counting from "name" at 0, which ties the label list to the key list above.
  EXPECT_EQ(labels.at(8), "Driver License");

  QStringList rows;
  for (const auto& [key, row] : p.panel.category_rows()) rows << key;
  EXPECT_EQ(rows, (QStringList{"contact", "personal", "financial", "tax", "immigration"}));

  EXPECT_EQ(p.panel.marked_pill()->text(), "0 marked");
  EXPECT_TRUE(p.panel.marked_pill()->isVisible());
  EXPECT_EQ(p.panel.minimumWidth(), 240);
  EXPECT_EQ(p.panel.findChild<QWidget*>("detPanelHeader")->findChild<QLabel*>()->text(), "Detections");
  EXPECT_FALSE(p.panel.aggressive_toggle()->isChecked());
  EXPECT_EQ(p.panel.aggressive_toggle()->text(), "Aggressive Detection");

  // The sections in the scrolling column, top to bottom.
  QStringList groups;
  for (auto* group : p.panel.findChildren<gui::CollapsibleGroupBox*>()) groups << group->title();
  EXPECT_TRUE(groups.contains("Redaction Categories"));
  // Positions are mapped to the panel because the compared widgets may have different parents, and
  // their own y() values would not be comparable.
  const auto y_of = [&](QWidget* w) { return w->mapTo(&p.panel, QPoint(0, 0)).y(); };
  auto* categories = p.panel.findChild<gui::CollapsibleGroupBox*>();
  EXPECT_LT(y_of(categories), y_of(p.panel.aggressive_toggle()));
  EXPECT_LT(y_of(p.panel.aggressive_toggle()), y_of(p.panel.detected_items()));
  EXPECT_LT(y_of(p.panel.detected_items()), y_of(p.panel.list_manager()->custom_group()));
  EXPECT_LT(y_of(p.panel.list_manager()->custom_group()), y_of(p.panel.list_manager()->blocklist_group()));

  // A check box obtained through the mapping is the one its row shows.
  p.panel.type_check("dob")->setChecked(true);
  EXPECT_EQ(p.row("personal")->enabled_keys(), QStringList{"dob"});
  // "_custom" can appear among the counts but has no check box, so the lookup must give nullptr
  // rather than create one.
  EXPECT_EQ(p.panel.type_check("_custom"), nullptr);
}

TEST(RightToolPanel, HelpTextOfAggressiveDetection) {
  Panel p;
  auto* icon = p.panel.findChild<gui::HelpIcon*>();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gui::aggressive_help_text(),
            QStringLiteral("Turn this on to catch more sensitive information. Sorvanix will also use nearby labels on "
                           "the page (like \u201CSSN:\u201D or \u201CDate of Birth:\u201D) as hints to find values "
                           "that don\u2019t match a standard format on their own.\n\nThis finds more items, but may "
                           "occasionally flag something you didn\u2019t mean to redact. Leave it off for faster, more "
                           "precise results."));
  bool found = false;
  // The panel may hold several help icons, so all their tooltips are searched. The labels must
  // exist without the mouse ever hovering over an icon.
  for (auto* help : p.panel.findChildren<gui::HelpIcon*>()) {
    for (QLabel* label : help->tooltip()->findChildren<QLabel*>()) found |= label->text() == gui::aggressive_help_text();
  }
  EXPECT_TRUE(found);
}

TEST(RightToolPanel, SignalsFollowUserClicksNotCode) {
  Panel p;
  QSignalSpy categories(&p.panel, &RightToolPanel::category_toggled);
  QSignalSpy processors(&p.panel, &RightToolPanel::processor_toggled);

  // One click on the personal row's group box switches its five types: one notice.
  auto* group_box = p.row("personal")->findChild<gui::GroupCheckBox*>();
  // The click lands 8 pixels from the left edge, where a check box draws its indicator. The centre
  // of a wide check box may be empty space that does not react.
  QTest::mouseClick(group_box, Qt::LeftButton, {}, QPoint(8, group_box->height() / 2));
  EXPECT_EQ(p.row("personal")->enabled_keys().size(), 5);
  // Five types changed but the count is 1: the signal belongs to the click, not to the single
  // types.
  EXPECT_EQ(categories.count(), 1);

  // Code setting a type's switch says nothing.
  p.panel.type_check("email")->setChecked(true);
  p.panel.type_check("ssn")->setChecked(false);
  EXPECT_EQ(categories.count(), 1);
  EXPECT_EQ(processors.count(), 0);

  // Aggressive Detection reports every change of state, by code as well.
  p.panel.aggressive_toggle()->setChecked(true);
  EXPECT_EQ(processors.count(), 1);
  // Setting the state it already has is no change, so the count stays at 1. The click below
  // switches it off and makes the count 2.
  p.panel.aggressive_toggle()->setChecked(true);
  EXPECT_EQ(processors.count(), 1);
  QTest::mouseClick(p.panel.aggressive_toggle(), Qt::LeftButton, {}, QPoint(8, p.panel.aggressive_toggle()->height() / 2));
  EXPECT_FALSE(p.panel.aggressive_toggle()->isChecked());
  EXPECT_EQ(processors.count(), 2);
  EXPECT_EQ(categories.count(), 1);
}

TEST(RightToolPanel, CountsOnRowsAndPill) {
  Panel p;
  p.panel.type_check("ssn")->setChecked(true);
  p.panel.set_type_counts({{"ssn", 3}, {"email", 2}, {"_custom", 9}});
  // Pills follow the order of the types in the row: "ssn" comes first in personal, "email" fourth
  // in contact. Types without a count show 0.
  EXPECT_EQ(p.pills("personal"), (QStringList{"3", "0", "0", "0", "0"}));
  EXPECT_EQ(p.pills("contact"), (QStringList{"0", "0", "0", "2"}));
  // Only checked types add to the total. "ssn" gives 3; the 2 of "email" is left out because its
  // box is clear, and "_custom" has no box to check.
  EXPECT_EQ(p.panel.marked_pill()->text(), "3 marked");

  // Checking a type does not move the pill until the next counts.
  p.panel.type_check("email")->setChecked(true);
  EXPECT_EQ(p.panel.marked_pill()->text(), "3 marked");

  // Hidden, the pill's text still follows; shown again, it has the latest number.
  p.panel.set_files_loaded(false);
  EXPECT_FALSE(p.panel.marked_pill()->isVisible());
  // "email" is checked by now, so the total is 3 + 2 = 5. The 4 of "a_number" stays out because
  // that type is not checked.
  p.panel.set_type_counts({{"ssn", 3}, {"email", 2}, {"a_number", 4}});
  EXPECT_FALSE(p.panel.marked_pill()->isVisible());
  p.panel.set_files_loaded(true);
  EXPECT_TRUE(p.panel.marked_pill()->isVisible());
  EXPECT_EQ(p.panel.marked_pill()->text(), "5 marked");

  // A type missing from the map counts as zero, so an empty map resets the rows and the total
  // instead of leaving old numbers.
  p.panel.set_type_counts({});
  EXPECT_EQ(p.pills("personal"), (QStringList{"0", "0", "0", "0", "0"}));
  EXPECT_EQ(p.panel.marked_pill()->text(), "0 marked");
}

TEST(RightToolPanel, ColumnScrollsUnderAFixedHeader) {
  Panel p;
  for (const auto& [key, row] : p.panel.category_rows()) QTest::mouseClick(row->findChildren<QLabel*>().first(), Qt::LeftButton);
  p.panel.resize(260, 300);
  // Lets the event loop run so that pending layout work is done before the scroll range is read.
  QTest::qWait(50);
  auto* scroll = p.panel.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  QWidget* header = p.panel.findChild<QWidget*>("detPanelHeader");
  // The header must lie outside the scrolled content; otherwise scrolling to the end below would
  // move it away from y 0.
  EXPECT_FALSE(scroll->widget()->isAncestorOf(header));
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  EXPECT_EQ(header->mapTo(&p.panel, QPoint(0, 0)).y(), 0);
}

TEST(RightToolPanel, CallbacksReachTheListManager) {
  // Declared before the panel because the callbacks hold a reference to it: locals are destroyed
  // in reverse order, so the list outlives the panel.
  QStringList calls;
  gui::RedactionListCallbacks callbacks;
  callbacks.on_lists_changed = [&] { calls << "changed"; };
  callbacks.status_message = [&](const QString& text) { calls << "status:" + text; };
  RightToolPanel panel(callbacks);
  EXPECT_EQ(panel.list_manager()->handle_text_selected("Jane Roe", false), "added_custom");
  ASSERT_FALSE(calls.isEmpty());
  // The order matters here: the change notice has to arrive before the status message.
  EXPECT_EQ(calls.first(), "changed");
  EXPECT_TRUE(calls.last().startsWith("status:"));
  EXPECT_EQ(*panel.list_manager()->manual_texts(), QStringList{"Jane Roe"});
}

// Sets the palette of the whole application, so it lasts beyond the caller's widgets. Both modes
// start from the style's standard palette, so a light call after a dark one leaves no dark colours
// behind. The theme is refreshed last, once the new palette is in place.
void use_palette(bool dark) {
  QPalette palette = QApplication::style()->standardPalette();
  if (dark) {
    // The first entry names std::pair so that the list has a type to deduce; the braced entries
    // after it take the same one.
    for (const auto& [role, grey] : {std::pair{QPalette::Window, 30}, {QPalette::Base, 38}, {QPalette::Button, 45}}) {
      palette.setColor(role, QColor(grey, grey, grey));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(role, QColor(230, 230, 230));
    }
  }
  QApplication::setPalette(palette);
  gui::refresh_theme();
}

// Pictures of the panel for checking by eye: runs only when SORVANIX_SCREENSHOT_DIR names a
// folder, under a real display (Xvfb with a window manager), and writes right_panel_light.png
// and right_panel_dark.png there.
TEST(RightToolPanelScreenshot, LightAndDark) {
  const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR is not set";
  for (const bool dark : {false, true}) {
    // Set before the panel is built, so that the panel is created under the palette it is pictured
    // in.
    use_palette(dark);
    RightToolPanel panel;
    panel.setWindowTitle(QStringLiteral("Detections"));
    for (const char* key : {"name", "address", "email", "ssn", "dob", "credit_card", "ein", "a_number"}) {
      panel.type_check(QString::fromLatin1(key))->setChecked(true);
    }
    // "phone" has a count but is not checked, so the picture shows its 3 on the row but not in the
    // total: 4 + 2 + 1 + 2 + 1 + 1 + 12 + 1 = 24.
    panel.set_type_counts({{"name", 4}, {"address", 2}, {"phone", 3}, {"email", 1}, {"ssn", 2}, {"dob", 1},
                           {"credit_card", 1}, {"ein", 12}, {"a_number", 1}});
    panel.detected_items()->set_items({{"name", "Name", "Jane Q. Public"},
                                       {"ssn", "SSN", "123-45-6789"},
                                       {"email", "Email", "jane@example.com"}});
    panel.list_manager()->load_lists({"Acme Holdings"}, {"Internal Revenue Service"});
    panel.refresh_styles();
    panel.resize(320, 1150);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    for (const auto& [key, row] : panel.category_rows()) QTest::mouseClick(row->findChildren<QLabel*>().first(), Qt::LeftButton);
    // Gives layout and painting time to settle before the panel is grabbed.
    QTest::qWait(200);
    ASSERT_TRUE(panel.grab().save(QDir(dir).filePath(dark ? "right_panel_dark.png" : "right_panel_light.png")));
  }
  // Puts the light palette back, because later tests in the same process would otherwise inherit
  // the dark one.
  use_palette(false);
}

}  // namespace
