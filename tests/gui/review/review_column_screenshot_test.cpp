/*
 * Builds a sample review column with category rows, detected items and the two redaction lists,
 * and saves a picture of it once in light and once in dark colours. The palette is set for the
 * whole application before the widgets are created, and the light one is put back at the end.
 * Apart from the window being exposed and the file being saved, nothing is asserted about the
 * look.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "gui/review/category_row.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/review/detected_items.h"
#include "gui/review/redaction_lists.h"
#include "gui/style/theme.h"
#include "redactor/config.h"

// Pictures of the review column for checking by eye: runs only when SORVANIX_SCREENSHOT_DIR
// names a folder, under a real display (Xvfb with a window manager), and writes
// review_column_light.png and review_column_dark.png there.
namespace {

// The theme is refreshed after the application palette has changed, and both happen before shoot
// creates its widgets, so a picture does not mix two colour sets.
void use_palette(bool dark) {
  QPalette palette;
  if (dark) {
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    palette.setColor(QPalette::Base, QColor(38, 38, 38));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::Button, QColor(45, 45, 45));
    palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  } else {
    palette = QApplication::style()->standardPalette();
  }
  QApplication::setPalette(palette);
  gui::refresh_theme();
}

// The assertions in here return from this function only, so after a failed light picture the
// caller still tries the dark one and restores the palette.
void shoot(const QString& path) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Review column"));
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);

  auto* categories = new gui::CollapsibleGroupBox(QStringLiteral("Redaction Categories"), &window, true);
  const QHash<QString, QString> labels{{"name", "Names"},         {"address", "Addresses"}, {"dob", "Date of Birth"},
                                       {"passport", "Passport"},  {"dln", "Driver License"}, {"ssn", "SSN"},
                                       {"ein", "EIN"},            {"itin", "ITIN"},         {"ptin", "PTIN"},
                                       {"phone", "Phone"},        {"email", "Email"},       {"credit_card", "Credit Card"},
                                       {"masked_ssn", "Masked SSN"}};
  QList<gui::CategoryRow*> to_expand;
  for (const QString& key : redactor::CATEGORY_ORDER()) {
    // The results of find are dereferenced unchecked, so every key in CATEGORY_ORDER needs an
    // entry in both maps.
    auto* row = new gui::CategoryRow(key, *redactor::CATEGORY_LABELS().find(key), *redactor::CATEGORY_GROUPS().find(key),
                                     labels);
    const QStringList keys = *redactor::CATEGORY_GROUPS().find(key);
    // Groups with more than two keys lose their last one, so the picture includes partly enabled
    // rows: three keys become two, while a group of two stays whole.
    row->set_enabled_keys(keys.mid(0, keys.size() > 2 ? keys.size() - 1 : keys.size()));
    row->set_counts({{"name", 4}, {"address", 2}, {"phone", 3}, {"email", 1}, {"ssn", 2}, {"ein", 12}});
    // Rows are only collected here; they are opened by a real click once the window is on screen.
    if (key == "personal" || key == "tax") to_expand.append(row);
    categories->content_layout()->addWidget(row);
  }
  layout->addWidget(categories);

  auto* detected = new gui::DetectedItemsWidget(&window);
  // Keys are written in lower case, the folded form, while the items below keep their normal
  // spelling.
  detected->set_replacements({{"jane q. public", "[CLIENT]"}, {"123-45-6789", "XXX-XX-XXXX"}});
  detected->set_items({{"name", "Name", "Jane Q. Public"},
                       {"ssn", "SSN", "123-45-6789"},
                       {"email", "Email", "jane.public@example.com"},
                       {"address", "Address", "1200 Pennsylvania Avenue Northwest, Suite 400"},
                       {"", "Custom", "Case 24-0117"}},
                      {{"Jane Q. Public", {"a.pdf", "b.pdf"}}});
  layout->addWidget(detected);

  // Declared after the window, so it goes first and takes its two sections out of the window.
  gui::RedactionListManager lists;
  lists.set_replacements({{"acme holdings", "[EMPLOYER]"}});
  // The first entry matches the replacement above, so the picture shows a chip with a pill beside
  // plain ones, and the last is long enough to be cut.
  lists.load_lists({"Acme Holdings", "Project Bluebird", "Account ending 4411 at First Savings Bank"},
                   {"Internal Revenue Service", "Form 1040"});
  layout->addWidget(lists.custom_group());
  layout->addWidget(lists.blocklist_group());
  layout->addStretch();

  window.resize(320, 1060);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The click goes to the row's first label, so the order of labels inside CategoryRow matters
  // here.
  for (gui::CategoryRow* row : to_expand) QTest::mouseClick(row->findChildren<QLabel*>().first(), Qt::LeftButton);
  // Gives the opened rows time to be laid out and painted before the window is grabbed.
  QTest::qWait(200);
  ASSERT_TRUE(window.grab().save(path));
}

TEST(ReviewColumnScreenshot, LightAndDark) {
  const QString dir = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR is not set";
  for (const bool dark : {false, true}) {
    use_palette(dark);
    shoot(QDir(dir).filePath(dark ? QStringLiteral("review_column_dark.png") : QStringLiteral("review_column_light.png")));
  }
  // The palette belongs to the application, so without this later tests in the same process would
  // run in dark colours.
  use_palette(false);
}

}  // namespace
