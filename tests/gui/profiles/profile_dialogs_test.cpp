/*
 * Drives the dialogs that save, manage and load profiles with simulated clicks, and checks what
 * they show, what they return and what is left in the store. The save dialog works on the lists
 * handed to it; the other two read named lists, so their tests save some first and back-date one
 * to fix the order. Deleting opens a modal message box that blocks the click, so an Answer has to
 * be made before the click that needs it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/profiles/list_store.h"
#include "gui/profiles/load_profile_dialog.h"
#include "gui/profiles/manage_profiles_dialog.h"
#include "gui/profiles/profile_dialog.h"
#include "gui/support/temp_home.h"

namespace {

using gui::ProfileSaveDialog;
using gui::ProfileSectionWidget;

// Clicks near the left end of a button: on a check box's indicator. Rows sit 16 px further in.
void click(QAbstractButton* button, int x = 6) {
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(x, button->height() / 2));
}

// Sections come in the order Detected PII, Also Redact, Don't Redact, and an empty list gets none.
// The index therefore shifts: with no detected texts, 0 is Also Redact.
QList<ProfileSectionWidget*> sections(const ProfileSaveDialog& dialog) { return dialog.findChildren<ProfileSectionWidget*>(); }

QStringList texts(const QList<QCheckBox*>& boxes) {
  QStringList out;
  for (const QCheckBox* b : boxes) out.append(b->text());
  return out;
}

TEST(ProfileSaveDialog, HeaderFollowsTheRowsAndRowsFollowTheHeader) {
  ProfileSaveDialog dialog({}, {"a", "b", "c"}, {"only"});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ProfileSectionWidget* three = sections(dialog).at(0);
  ProfileSectionWidget* one = sections(dialog).at(1);
  QCheckBox* header = three->header();
  const auto rows = three->checks();

  struct Step {
    QAbstractButton* target;
    Qt::CheckState header;
    QStringList selected;
  };
  // Each step starts from the state the one before it left. Qt makes a check box tri-state once it
  // is set to PartiallyChecked, and from then on clicks go Unchecked, PartiallyChecked, Checked
  // and round again. That is why the last step ends with a partial header above rows that are all
  // unticked.
  const Step steps[] = {
      {header, Qt::Unchecked, {}},                  // two-state: a click unticks everything
      {header, Qt::Checked, {"a", "b", "c"}},       // and ticks it all again
      {rows[1], Qt::PartiallyChecked, {"a", "c"}},  // one row unticked
      {rows[0], Qt::PartiallyChecked, {"c"}},
      {rows[2], Qt::Unchecked, {}},
      {rows[0], Qt::PartiallyChecked, {"a"}},
      {header, Qt::Checked, {"a", "b", "c"}},  // tri-state now: Partially -> Checked ticks all
      {header, Qt::Unchecked, {}},             // Checked -> Unchecked unticks all
      {header, Qt::PartiallyChecked, {}},      // Unchecked -> Partially leaves them unticked
  };
  int i = 0;
  for (const Step& s : steps) {
    click(s.target, s.target == header ? 6 : 24);
    EXPECT_EQ(header->checkState(), s.header) << "step " << i;
    EXPECT_EQ(dialog.selected_also_redact(), s.selected) << "step " << i;
    ++i;
  }

  // One row: the header moves between Checked and Unchecked only.
  click(one->checks()[0], 24);
  EXPECT_EQ(one->header()->checkState(), Qt::Unchecked);
  click(one->checks()[0], 24);
  EXPECT_EQ(one->header()->checkState(), Qt::Checked);
  EXPECT_EQ(dialog.selected_dont_redact(), QStringList({"only"}));
}

TEST(ProfileSaveDialog, RowsShowReplacementsAndResultsAreTheValuesHandedIn) {
  // Four detected pairs make three rows: the second Jane repeats a text under another label and is
  // dropped, while JANE differs in case and stays. The replacement key jane matches both
  // spellings.
  ProfileSaveDialog dialog({{"Name", "Jane"}, {"Custom", "Jane"}, {"Name", "JANE"}, {"SSN", "AT&T"}}, {"x", "x"},
                           {"Jane"}, {{"jane", "[J]"}, {"x", ""}});
  dialog.name_edit()->setText("  Client A \t");
  const auto all = sections(dialog);
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0]->header()->text(), "Detected PII (3)");
  // Qt reads a single ampersand in a check box's text as a shortcut mark, so it is doubled for
  // display. The arrow and the doubled sign belong to the label; selected_detected must give back
  // the plain AT&T.
  EXPECT_EQ(texts(all[0]->checks()), QStringList({"Jane  \u2192 [J]", "JANE  \u2192 [J]", "AT&&T"}));
  EXPECT_EQ(all[1]->header()->text(), "Also Redact (2)");
  EXPECT_EQ(texts(all[1]->checks()), QStringList({"x", "x"}));  // an empty replacement shows no arrow
  EXPECT_EQ(texts(all[2]->checks()), QStringList({"Jane  \u2192 [J]"}));
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.profile_name(), "Client A");
  EXPECT_EQ(dialog.selected_detected(), QStringList({"Jane", "JANE", "AT&T"}));
  EXPECT_EQ(dialog.selected_also_redact(), QStringList({"x", "x"}));
  EXPECT_EQ(dialog.selected_dont_redact(), QStringList({"Jane"}));
}

TEST(ProfileSaveDialog, NothingToSaveStillAccepts) {
  ProfileSaveDialog dialog({}, {}, {});
  bool shown = false;
  for (const QLabel* l : dialog.findChildren<QLabel*>()) shown |= l->text() == "No items to save.";
  EXPECT_TRUE(shown);
  EXPECT_TRUE(sections(dialog).isEmpty());
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // An empty name gets through the dialog, but save_named_list throws for one, so the caller has
  // to deal with it.
  EXPECT_EQ(dialog.profile_name(), "");
  EXPECT_TRUE(dialog.selected_detected().isEmpty());
}

// Answers the next message box with `button` and hands back its text.
struct Answer {
  explicit Answer(QMessageBox::StandardButton button) {
    // The zero timer fires in the message box's own event loop, since the code that opened the box
    // is blocked until it closes. The timer holds this object's address, so the Answer must live
    // until it has fired.
    QTimer::singleShot(0, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // With no box open, title and text stay empty, and a comparison with the expected wording
      // fails.
      if (box == nullptr) return;
      title = box->windowTitle();
      text = box->text();
      box->button(button)->click();
    });
  }
  QString title, text;
};

class ProfileDialogs : public testsupport_gui::TempHomeTest {
 protected:
  QStringList preview_lines(const gui::ManageProfilesDialog& d) {
    QStringList out;
    // Walks the layout to get the labels in layout order; an item that is no label, such as a
    // spacer, casts to null and is skipped.
    const QLayout* layout = d.preview_container()->layout();
    for (int i = 0; i < layout->count(); ++i) {
      if (const auto* l = qobject_cast<const QLabel*>(layout->itemAt(i)->widget())) out.append(l->text());
    }
    return out;
  }
};

TEST_F(ProfileDialogs, ManageShowsThePreviewAndDeletesAfterConfirmation) {
  const QString quoted = QStringLiteral("a \"b\"");
  gui::save_named_list("older", {}, {"keep"});
  gui::save_named_list(quoted, {"x"}, {"y"}, {"d"}, {{"x", "[X]"}});
  // Puts the other profile first, so it is the one selected when the dialog opens.
  sqlite("UPDATE list_save_meta SET saved_at = '2024-01-01 00:00:00' WHERE name = 'older'");
  gui::ManageProfilesDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.list_widget()->currentItem()->text(), quoted);
  EXPECT_EQ(preview_lines(dialog), QStringList({"Detected PII (1)", "  \u2022 d", "Also Redact (1)", "  \u2022 x",
                                                "Don't Redact (1)", "  \u2022 y"}));

  {
    Answer no(QMessageBox::No);
    click(dialog.delete_button());
    EXPECT_EQ(no.text, QStringLiteral("Delete the profile \"a \"b\"\"?\n\nThis cannot be undone."));
    EXPECT_EQ(no.title, "Delete Profile");
  }
  EXPECT_EQ(gui::get_saved_names().size(), 2);

  Answer yes(QMessageBox::Yes);
  click(dialog.delete_button());
  EXPECT_EQ(gui::get_saved_names(), QStringList({"older"}));
  EXPECT_EQ(sqlite("SELECT count(*) FROM redaction_lists WHERE name = 'a \"b\"'"), "0");
  EXPECT_EQ(dialog.list_widget()->count(), 1);
  // The remaining profile is now selected and previewed, without headings for its empty lists.
  EXPECT_EQ(preview_lines(dialog), QStringList({"Don't Redact (1)", "  \u2022 keep"}));

  Answer last(QMessageBox::Yes);
  click(dialog.delete_button());
  EXPECT_EQ(dialog.list_widget()->count(), 0);
  EXPECT_FALSE(dialog.delete_button()->isEnabled());
  EXPECT_EQ(preview_lines(dialog), QStringList({"Select a profile to preview its contents."}));
}

TEST_F(ProfileDialogs, LoadPicksAProfileOrRejectsWhenTheLastIsDeleted) {
  {
    // With no profiles the dialog builds no layout, so a caller should ask is_empty before showing
    // it.
    gui::LoadProfileDialog empty;
    EXPECT_TRUE(empty.is_empty());
    EXPECT_EQ(empty.layout(), nullptr);
  }
  const QString quoted = QStringLiteral("a \"b\"");
  gui::save_named_list(quoted, {"x"}, {});
  {
    gui::LoadProfileDialog dialog;
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selected_name(), quoted);
  }
  gui::save_named_list("other", {"y"}, {});
  sqlite("UPDATE list_save_meta SET saved_at = '2024-01-01 00:00:00' WHERE name = 'other'");
  {
    gui::LoadProfileDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QListWidget* list = dialog.list_widget();
    // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not to the
    // list. Item 1 is other, which has the older date.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selected_name(), QStringLiteral("other"));
  }
  gui::delete_named_list("other");
  gui::LoadProfileDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  {
    Answer no(QMessageBox::No);
    click(dialog.delete_button());
    EXPECT_EQ(no.text, QStringLiteral("Delete the save \"a \"b\"\"?"));
  }
  EXPECT_EQ(gui::get_saved_names(), QStringList({quoted}));
  Answer yes(QMessageBox::Yes);
  click(dialog.delete_button());
  EXPECT_TRUE(gui::get_saved_names().isEmpty());
  // With the last profile gone there is nothing to load, so the dialog rejects itself and
  // selected_name holds no value, which keeps a caller from loading a deleted profile.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.selected_name(), std::nullopt);
}

}  // namespace
