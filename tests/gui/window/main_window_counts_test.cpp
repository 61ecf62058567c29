// What the window counts, on a shown window with the real detection helper: the file rows'
// counts, the review column's counts and its empty line follow every change of what is
// detected (categories, Aggressive Detection, the "Don't Redact" list, the scope), and say
// what they count.

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/batch/completion_dialog.h"
#include "gui/detection/background_detection.h"
#include "gui/files/file_row.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/category_row.h"
#include "gui/review/detected_items.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/right_tool_panel.h"
#include "gui/window/main_window.h"
#include "main_window_fixture.h"
#include "settings/settings_file.h"
#include "support/pdf_builder.h"

namespace {

using gui::DetectedItemsWidget;
using gui::MainWindow;

class MainWindowCountsTest : public testsupport_gui::MainWindowFixture {
 protected:
  QString write(const QString& name, const QList<std::pair<double, QString>>& lines) const {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    for (const auto& [y, line] : lines) b.add_text(page, 72, y, line, 11);
    return b.save(dir_.filePath(name));
  }
  // Clicks the group box of every category row that is not in state `checked`.
  void set_every_category(bool checked) const {
    for (const auto& [key, row] : window_->right_tool_panel()->category_rows()) {
      auto* box = row->findChild<gui::GroupCheckBox*>();
      if ((box->checkState() == Qt::Checked) == checked) continue;
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      if ((box->checkState() == Qt::Checked) != checked) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      }
    }
  }
  QString row_text(const QString& path) const { return file_row(path)->submeta_label()->text(); }
  QStringList chip_texts() const {
    QStringList out;
    for (const auto& m : window_->detected_items()->current_matches()) out << m.text;
    return out;
  }

  QTemporaryDir dir_;
};

// A form whose values only the reading of labels finds: its row counts them once Aggressive
// Detection is on, as the panel shows them, and drops them again when it is off; a value put on
// "Don't Redact" leaves the row's count, and comes back when it is taken off the list.
TEST_F(MainWindowCountsTest, RowCountsFollowAggressiveDetectionAndTheDontRedactList) {
  const QString form = write(QStringLiteral("form.pdf"), {{700, QStringLiteral("SSN: 123456789")},
                                                          {660, QStringLiteral("Phone: 2175550148")},
                                                          {620, QStringLiteral("Email: ada@example.org")}});
  MainWindow& w = open_shown();
  w.add_files({form});
  ASSERT_TRUE(wait_scanned());
  EXPECT_EQ(w.bg_detect()->pii_count_for(form), 1);  // the e-mail address, by its pattern
  EXPECT_EQ(badge(form), QStringLiteral("PII detected"));

  w.right_tool_panel()->aggressive_toggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bg_detect()->pii_count_for(form) == 3; }, 60000))
      << w.bg_detect()->pii_count_for(form);
  ASSERT_TRUE(wait_scanned());
  EXPECT_TRUE(row_text(form).endsWith(QStringLiteral(" 3 PII"))) << row_text(form).toStdString();
  EXPECT_TRUE(file_row(form)->submeta_label()->toolTip().contains(QStringLiteral("in this file")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return chip_texts().contains(QStringLiteral("123456789")); }, 30000));

  // On "Don't Redact": the row counts two, and three again once the entry is gone.
  w.lists()->handle_blocklist_add(QStringLiteral("123456789"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bg_detect()->pii_count_for(form) == 2; }, 60000));
  EXPECT_EQ(w.lists()->handle_text_selected(QStringLiteral("123456789"), true), QStringLiteral("removed"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bg_detect()->pii_count_for(form) == 3; }, 60000));

  w.right_tool_panel()->aggressive_toggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bg_detect()->pii_count_for(form) == 1; }, 60000))
      << w.bg_detect()->pii_count_for(form);
}

// The empty line of the review column tells why it is empty: every category off, a redacted
// page on show, or nothing found.
TEST_F(MainWindowCountsTest, TheEmptyLineTellsWhyNothingIsShown) {
  testsupport_gui::FakeDialogs dialogs;
  const QString clean = write(QStringLiteral("clean.pdf"), {{700, QStringLiteral("The weather was mild all week.")}});
  MainWindow& w = open_shown();
  QLabel* line = w.detected_items()->placeholder();
  EXPECT_EQ(line->text(), QStringLiteral("Add a PDF to begin"));
  w.add_files({clean});
  ASSERT_TRUE(wait_scanned());
  EXPECT_TRUE(line->isVisibleTo(w.detected_items()));
  EXPECT_EQ(line->text(), QStringLiteral("No PII detected on this page"));

  set_every_category(false);
  EXPECT_TRUE(w.workspace()->enabled_types().isEmpty());
  EXPECT_EQ(line->text(), DetectedItemsWidget::empty_text(DetectedItemsWidget::EmptyReason::CategoriesOff));
  EXPECT_EQ(line->text(), QStringLiteral("All redaction categories are off: nothing is detected"));
  set_every_category(true);
  EXPECT_EQ(line->text(), QStringLiteral("No PII detected on this page"));

  // A letter with a value, redacted: its output on show says it is redacted.
  const QString letter = write(QStringLiteral("letter.pdf"), {{700, QStringLiteral("Reach me at ada@example.org")}});
  w.add_files({letter});
  ASSERT_TRUE(wait_scanned());
  w.remove_file(clean);
  QTemporaryDir out;
  bool closed = false;
  testsupport_gui::on_modal<gui::RedactionCompleteDialog>([&](gui::RedactionCompleteDialog* dialog) {
    closed = true;
    dialog->reject();
  });
  redact_into(out.path());
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 30000));
  w.navigate_to_file(letter);  // its output is what the file shows now
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.preview_panel()->viewing_redacted(); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.detected_items()->current_matches().isEmpty(); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return line->text() == QStringLiteral("This page is redacted: nothing is left to detect"); }, 30000))
      << line->text().toStdString();
}

// In the per-document scope the review column counts the file on show, and says so; in the
// global scope every file.
TEST_F(MainWindowCountsTest, ThePanelCountsTheFileOnShowInThePerDocumentScope) {
  settings::Settings settings = settings::load_settings();
  settings.redaction_scope = QStringLiteral("per_document");
  settings::save_settings(settings);
  const QString first = write(QStringLiteral("first.pdf"), {{700, QStringLiteral("Write to ada@example.org")},
                                                            {680, QStringLiteral("or to bo@example.org")}});
  const QString second = write(QStringLiteral("second.pdf"), {{700, QStringLiteral("Write to cy@example.org")}});
  MainWindow& w = open_shown();
  w.add_files({first, second});
  ASSERT_TRUE(wait_scanned());
  w.navigate_to_file(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chip_texts().size() == 2; }, 30000)) << chip_texts().join(u'|').toStdString();
  EXPECT_EQ(w.detected_items()->group()->title(), QStringLiteral("Detected PII (2 in this file)"));
  EXPECT_EQ(w.right_tool_panel()->marked_pill()->text(), QStringLiteral("2 marked"));
  EXPECT_TRUE(w.right_tool_panel()->marked_pill()->toolTip().endsWith(QStringLiteral("in this file")));
  w.navigate_to_file(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chip_texts() == QStringList{QStringLiteral("cy@example.org")}; }, 30000))
      << chip_texts().join(u'|').toStdString();
  EXPECT_EQ(w.detected_items()->group()->title(), QStringLiteral("Detected PII (1 in this file)"));
  EXPECT_EQ(w.right_tool_panel()->marked_pill()->text(), QStringLiteral("1 marked"));
  EXPECT_EQ(w.bg_detect()->pii_count_for(first), 2);
  EXPECT_EQ(w.bg_detect()->pii_count_for(second), 1);
}

}  // namespace
