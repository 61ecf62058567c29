// The review column with many detected values, on a shown window with the real detection
// helper: a file of hundreds of SSNs and phone numbers scanned beside a letter, its category
// switched off and on again as a person clicks it, and the chips, counts, badges and lists
// that follow.

#include <QLabel>
#include "support/processes.h"
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/detection/background_detection.h"
#include "gui/review/category_row.h"
#include "gui/review/detected_items.h"
#include "gui/files/file_row.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/window/main_window.h"
#include "gui/review/right_tool_panel.h"
#include "main_window_fixture.h"
#include "gui/support/review_test_support.h"
#include "support/pii_pages.h"

namespace {

using gui::MainWindow;
using testsupport_gui::chip_labels;
using testsupport_gui::flow_widgets;

constexpr int PAGES = 40;
constexpr int PER_PAGE = 5;  // SSNs, and as many phone numbers, on every page

class MainWindowReviewTest : public testsupport_gui::MainWindowFixture {
 protected:
  MainWindow& open() {
    window_ = std::make_unique<MainWindow>();
    testsupport_gui::show_window(*window_);
    return *window_;
  }
  QString badge(int index) const {
    QWidget* cell = window_->file_list()->itemWidget(window_->file_list()->topLevelItem(index), 1);
    auto* dot = cell != nullptr ? cell->findChild<gui::StatusDot*>() : nullptr;
    return dot != nullptr ? dot->toolTip() : QString();
  }
  gui::GroupCheckBox* category(const QString& key) const {
    for (const auto& [k, row] : window_->right_tool_panel()->category_rows()) {
      if (k == key) return row->findChild<gui::GroupCheckBox*>();
    }
    return nullptr;
  }
  // The labels of the chips built now, in order.
  QStringList chips_shown() const {
    QStringList out;
    for (const QWidget* chip : flow_widgets(window_->detected_items())) out.append(chip_labels(chip).value(0));
    return out;
  }
  static int count_with(const QStringList& labels, const QString& prefix) {
    return int(std::count_if(labels.begin(), labels.end(), [&](const QString& l) { return l.startsWith(prefix); }));
  }
};

TEST_F(MainWindowReviewTest, ACategoryOfHundredsOfValuesSwitchesOffAndOnAgain) {
  QTemporaryDir dir;
  const QString ids = testsupport::write_id_pages(dir.filePath(QStringLiteral("ids.pdf")), PAGES, PER_PAGE, PER_PAGE);
  const QString letter = testsupport::write_letter(dir.filePath(QStringLiteral("letter.pdf")));
  MainWindow& w = open();
  bool scanned = false;
  QObject::connect(w.bg_detect(), &gui::BackgroundDetectionCoordinator::progress_changed,
                   [&](int done, int total) { scanned = total > 0 && done >= total; });
  w.add_files({ids, letter});
  ASSERT_TRUE(testsupport::wait_until([&] { return scanned; }, std::chrono::milliseconds(300000)));
  constexpr int values = PAGES * PER_PAGE;
  ASSERT_TRUE(testsupport::wait_until([&] { return w.detected_items()->current_matches().size() > 2 * values; }, std::chrono::milliseconds(30000)));
  QTest::qWait(100);
  EXPECT_EQ(badge(0), QStringLiteral("PII detected"));
  EXPECT_EQ(badge(1), QStringLiteral("PII detected"));
  const auto all = w.detected_items()->current_matches();
  const int everything = int(all.size());
  EXPECT_EQ(w.detected_items()->group()->title(), QStringLiteral("Detected PII (%1 in all files)").arg(everything));
  for (const int i : {0, values / 2, values - 1}) {
    EXPECT_EQ(all.count({QStringLiteral("ssn"), QStringLiteral("SSN"), testsupport::id_ssn(i)}), 1);
    EXPECT_EQ(all.count({QStringLiteral("phone"), QStringLiteral("Phone"), testsupport::id_phone(i)}), 1);
  }
  const auto label_of = [](const ocr_helper::DetectedMatch& m) { return m.label + QStringLiteral(": ") + m.text; };
  // Only the chips in view are built, those first in the list.
  QStringList shown = chips_shown();
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_LT(shown.size(), 200);
  EXPECT_EQ(shown.first(), label_of(all.first()));

  // "Personal IDs" off: no SSN is shown or counted in the title, nor merged into the preview's
  // texts; the phone numbers and the letter's values stay.
  gui::GroupCheckBox* personal = category(QStringLiteral("personal"));
  ASSERT_NE(personal, nullptr);
  QTest::mouseClick(personal, Qt::LeftButton, {}, QPoint(8, personal->height() / 2));
  QTest::qWait(100);
  testsupport_gui::delete_later_now();
  const auto rest = w.detected_items()->current_matches();
  EXPECT_EQ(int(rest.size()), everything - values);
  EXPECT_TRUE(std::none_of(rest.begin(), rest.end(), [](const auto& m) { return m.key == QStringLiteral("ssn"); }));
  EXPECT_EQ(w.detected_items()->group()->title(), QStringLiteral("Detected PII (%1 in all files)").arg(everything - values));
  shown = chips_shown();
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(count_with(shown, QStringLiteral("SSN")), 0);
  EXPECT_EQ(shown.first(), label_of(rest.first()));
  EXPECT_FALSE(w.preview_manual_texts().contains(testsupport::id_ssn(0)));
  EXPECT_TRUE(w.preview_manual_texts().contains(testsupport::id_phone(0)));
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  EXPECT_EQ(badge(0), QStringLiteral("PII detected"));

  // The row of the file of SSNs counts its phone numbers alone, as the panel does.
  EXPECT_EQ(w.bg_detect()->pii_count_for(ids), values);
  EXPECT_TRUE(file_row(ids)->submeta_label()->text().endsWith(QStringLiteral(" %1 PII").arg(values)))
      << file_row(ids)->submeta_label()->text().toStdString();

  // The end of the list, scrolled to in the chips' own area.
  QScrollArea* column = w.detected_items()->chips_scroll_area();
  ASSERT_NE(column, nullptr);
  column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
  QTest::qWait(100);
  EXPECT_EQ(chip_labels(flow_widgets(w.detected_items()).last()).value(0), label_of(rest.last()));

  // On again: every value is back, in the order found.
  column->verticalScrollBar()->setValue(0);
  QTest::mouseClick(personal, Qt::LeftButton, {}, QPoint(8, personal->height() / 2));
  QTest::qWait(100);
  testsupport_gui::delete_later_now();
  EXPECT_EQ(w.detected_items()->current_matches(), all);
  EXPECT_EQ(w.detected_items()->group()->title(), QStringLiteral("Detected PII (%1 in all files)").arg(everything));
  shown = chips_shown();
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.first(), label_of(all.first()));
  EXPECT_GT(count_with(shown, QStringLiteral("SSN")), 0);
  EXPECT_TRUE(w.preview_manual_texts().contains(testsupport::id_ssn(0)));
  // The scan had found the SSNs: the row counts them again without a new scan.
  EXPECT_EQ(w.bg_detect()->pii_count_for(ids), 2 * values);
  EXPECT_TRUE(w.bg_detect()->is_idle());

  // However long the list, the lists below the chips stay within reach of the column.
  QWidget* also = w.lists()->custom_group();
  ASSERT_NE(also, nullptr);
  EXPECT_LE(w.detected_items()->chips_scroll_area()->height(), gui::CHIPS_MAX_HEIGHT);
  EXPECT_LT(also->mapTo(w.right_tool_panel(), QPoint(0, 0)).y(), 3 * w.right_tool_panel()->height());
}

}  // namespace
