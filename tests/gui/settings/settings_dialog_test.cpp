// The "Advanced Settings" dialog, driven by Qt Test events, over the real settings file.

#include "gui/settings/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

#include "settings/settings_home.h"
#include "gui/support/fake_dialogs.h"

namespace {

using Json = nlohmann::ordered_json;

// The dialog, driven by Qt Test events, over the real settings file.
class SettingsDialogTest : public settingstest::SettingsHome {
 protected:
  // One record for each call of the callback that open() hands to the dialog.
  struct Switch {
    bool enabled;
    QString id;
  };

  // The callback captures the fixture, so a dialog must be destroyed before it; the returned
  // unique_ptr ties the dialog to the test body. show() is used because exec() would block until
  // the dialog closes.
  std::unique_ptr<gui::SettingsDialog> open() {
    auto dialog = std::make_unique<gui::SettingsDialog>(
        nullptr, [this](bool enabled, const QString& id) { switches_.push_back({enabled, id}); });
    dialog->show();
    return dialog;
  }
  // Goes through key events, as a user would. Select all and Delete empty the field first, so the
  // text replaces the old content instead of being added to it.
  static void type_into(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  // Answers for the message boxes and choosers. messages and calls record what the dialog asked
  // for; folder and chosen_color are the answers to give, and must be set before the click that
  // needs them.
  testsupport_gui::FakeDialogs dialogs_;
  std::vector<Switch> switches_;
};

TEST_F(SettingsDialogTest, ABlankSuffixSavesTheDefaultAndOneWithASeparatorIsRefused) {
  auto dialog = open();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Advanced Settings"));
  type_into(dialog->suffix_edit(), QStringLiteral("  a/b "));
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1);
  EXPECT_TRUE(dialogs_.messages[0].contains(QStringLiteral("\"/\""))) << dialogs_.messages[0].toStdString();
  EXPECT_TRUE(dialog->isVisible());
  // Rejected is 0, which is also the result of a dialog that has not finished. The visibility
  // check above is what shows that it stayed open.
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // The file already exists although nothing was saved, because opening the dialog writes the
  // defaults.
  EXPECT_EQ(file_json().at("output_suffix"), "_redacted");

  type_into(dialog->suffix_edit(), QStringLiteral("   "));
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(file_json().at("output_suffix"), "_redacted");
  EXPECT_EQ(*dialog->get_settings().output_suffix, "_redacted");

  auto again = open();
  type_into(again->suffix_edit(), QStringLiteral(" _clean "));
  QTest::mouseClick(again->save_btn(), Qt::LeftButton);
  EXPECT_EQ(file_json().at("output_suffix"), "_clean");
}

TEST_F(SettingsDialogTest, ThePickedColourShowsOnTheButtonAndIsSaved) {
  auto dialog = open();
  EXPECT_EQ(dialog->color_btn()->text(), QStringLiteral("rgb(0,0,0)"));
  dialogs_.chosen_color = QColor(128, 128, 128);
  QTest::mouseClick(dialog->color_btn(), Qt::LeftButton);
  // The last part is the colour handed to the chooser as its start: the stored black, written as
  // hex.
  EXPECT_EQ(dialogs_.calls, QStringList{"color|Pick redaction color|#000000"});
  EXPECT_EQ(dialog->color_btn()->text(), QStringLiteral("rgb(128,128,128)"));
  EXPECT_EQ(dialog->color_btn()->styleSheet(), QStringLiteral("background-color: rgb(128,128,128); color: white;"));
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  EXPECT_EQ(file_json().at("redact_color"), Json::array({128, 128, 128}));

  // The channels do not weigh the same. Pure red and pure green both add up to 255, yet red gets
  // white text and green black. Grey 128 adds up to 384 and still gets white.
  const std::vector<std::pair<std::array<int, 3>, QString>> text_colors{
      {{0, 0, 0}, "white"},       {{255, 0, 0}, "white"},   {{0, 0, 255}, "white"}, {{128, 128, 128}, "white"},
      {{255, 255, 255}, "black"}, {{255, 255, 0}, "black"}, {{0, 255, 0}, "black"},
  };
  for (const auto& [rgb, expected] : text_colors) EXPECT_EQ(gui::color_button_text_color(rgb), expected);
}

TEST_F(SettingsDialogTest, StoredValuesAreShownClampedAndTheHiddenFolderIsStillSaved) {
  // Mixes values that are out of range, valid and unusable. The age 150 is cut to the spin box's
  // maximum of 100, and "red" is no list of three numbers, so black is shown.
  write_file(R"({"dob_min_age": 150, "output_mode": "custom", "output_folder": "/out/here", "redaction_scope": "per_document", "redact_color": "red"})");
  auto dialog = open();
  EXPECT_EQ(dialog->dob_spin()->value(), 100);
  EXPECT_EQ(dialog->color_btn()->text(), QStringLiteral("rgb(0,0,0)"));
  EXPECT_FALSE(dialog->global_scope_cb()->isChecked());
  EXPECT_EQ(dialog->output_mode_combo()->currentIndex(), 1);
  EXPECT_TRUE(dialog->output_folder_edit()->isVisible());

  dialog->output_mode_combo()->setFocus();
  // Up moves a closed combo box from index 1 to 0, which also hides the folder field and its
  // button.
  QTest::keyClick(dialog->output_mode_combo(), Qt::Key_Up);
  EXPECT_EQ(dialog->output_mode_combo()->currentIndex(), 0);
  EXPECT_FALSE(dialog->output_folder_edit()->isVisible());
  EXPECT_FALSE(dialog->output_browse_btn()->isVisible());
  QTest::mouseClick(dialog->global_scope_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);

  const Json saved = file_json();
  // Saving stores what the dialog shows, so the 150 in the file becomes 100.
  EXPECT_EQ(saved.at("dob_min_age"), 100);
  EXPECT_EQ(saved.at("output_mode"), "same_folder");
  // Hiding the field does not clear it: the folder is still there if the custom mode is chosen
  // again.
  EXPECT_EQ(saved.at("output_folder"), "/out/here");
  EXPECT_EQ(saved.at("redaction_scope"), "global");
  EXPECT_EQ(saved.at("debug_ocr_overlay"), false);
}

TEST_F(SettingsDialogTest, BrowseFillsTheFolderAndCancelLeavesTheFileAsOpeningWroteIt) {
  write_file(R"({"output_mode": "custom", "analytics_enabled": true})");
  auto dialog = open();
  // Taken after opening, because opening fills in missing keys and writes the file. The text
  // written above would not match.
  const QByteArray written = read_file();
  dialogs_.folder = QStringLiteral("/chosen");
  QTest::mouseClick(dialog->output_browse_btn(), Qt::LeftButton);
  EXPECT_EQ(dialog->output_folder_edit()->text(), QStringLiteral("/chosen"));
  dialogs_.chosen_color = QColor(255, 0, 0);
  QTest::mouseClick(dialog->color_btn(), Qt::LeftButton);
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::keyClick(dialog.get(), Qt::Key_Escape);

  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(read_file(), written);
  // The analytics box was clicked, but the callback waits for a save, so Escape must leave no
  // record.
  EXPECT_TRUE(switches_.empty());
}

TEST_F(SettingsDialogTest, SwitchingAnalyticsStartsOrStopsItAtOnce) {
  write_file(R"({"analytics_distinct_id": "id-1"})");
  auto dialog = open();
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  EXPECT_TRUE(switches_.empty()) << "unchanged: neither started nor stopped";

  // The new dialog is built before the old one is destroyed by the assignment, and it reads the
  // file the old one saved.
  dialog = open();
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(switches_.size(), 1U);
  EXPECT_FALSE(switches_[0].enabled);
  EXPECT_EQ(file_json().at("analytics_enabled"), false);

  dialog = open();
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(switches_.size(), 2U);
  EXPECT_TRUE(switches_[1].enabled);
  // The callback receives the identity from the file, so switching off and on again keeps the same
  // one.
  EXPECT_EQ(switches_[1].id, QStringLiteral("id-1"));
}

TEST_F(SettingsDialogTest, ASaveThatCannotWriteSaysWhyAndKeepsTheDialogOpen) {
  auto dialog = open();
  // Done after opening, so that loading succeeds and only the save meets the folder that now has
  // the file's name.
  ASSERT_TRUE(QFile::remove(settings::SETTINGS_PATH()));
  ASSERT_TRUE(QDir(home_.path()).mkdir(".sorvanix_settings.json"));
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1);
  EXPECT_TRUE(dialogs_.messages[0].contains(QStringLiteral("could not be saved")));
  EXPECT_TRUE(dialog->isVisible());
  // A failed save must have no side effects: analytics is not switched, and get_settings() keeps
  // the old value although the box was clicked.
  EXPECT_TRUE(switches_.empty());
  EXPECT_EQ(*dialog->get_settings().analytics_enabled, true);
}

TEST_F(SettingsDialogTest, ShowsTheWarningOfADamagedFile) {
  write_file("{");
  auto dialog = open();
  auto* warning = dialog->findChild<QLabel*>(QStringLiteral("settingsWarning"));
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->text().contains(QStringLiteral(".damaged")));
  // Plain text keeps Qt from reading markup into the warning, which contains a file name.
  EXPECT_EQ(warning->textFormat(), Qt::PlainText);
}

TEST_F(SettingsDialogTest, TheDebugRowFollowsTheEnvironmentAndKeepsItsStoredValue) {
  write_file(R"({"debug_ocr_overlay": true})");
  // Kept to restore the caller's environment. A null array means the variable was not set, which
  // differs from one set to an empty value, hence the isNull() test at the end.
  const QByteArray old = qgetenv("SORVANIX_DEBUG");
  qunsetenv("SORVANIX_DEBUG");
  auto hidden = open();
  EXPECT_FALSE(hidden->debug_rows_enabled());
  EXPECT_FALSE(hidden->debug_ocr_overlay_cb()->isVisible());
  QTest::mouseClick(hidden->save_btn(), Qt::LeftButton);
  // Saving with the row hidden must not reset the stored value to false.
  EXPECT_EQ(file_json().at("debug_ocr_overlay"), true);

  qputenv("SORVANIX_DEBUG", "1");
  // A new dialog is needed to see the changed variable; it also loads the true that the hidden one
  // saved.
  auto shown = open();
  EXPECT_TRUE(shown->debug_rows_enabled());
  EXPECT_TRUE(shown->debug_ocr_overlay_cb()->isVisible());
  EXPECT_TRUE(shown->debug_ocr_overlay_cb()->isChecked());
  if (old.isNull()) {
    qunsetenv("SORVANIX_DEBUG");
  } else {
    qputenv("SORVANIX_DEBUG", old);
  }
}

}  // namespace
