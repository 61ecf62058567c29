// The main window's review edits on a temporary home: list edits as one undo step each,
// exclusions, replacement texts, selection routing and copy, profiles, and closing the window.

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include "support/corpus.h"
#include "gui/support/fake_dialogs.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/batch/completion_dialog.h"
#include "gui/preview/preview_label.h"
#include "gui/batch/worker.h"
#include "support/pdf_builder.h"
#include "support/processes.h"
#include "gui/review/detected_items.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/profiles/profile_dialog.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/replacement_dialog.h"
#include "gui/support/review_test_support.h"
#include "main_window_fixture.h"
#include "settings/settings_file.h"

namespace {

using gui::MainWindow;
using testsupport_gui::AnsweringDialogs;
using testsupport_gui::on_modal;
using testsupport_gui::chip_button;
using testsupport_gui::flow_widgets;
using testsupport_gui::with_chip_menu;



QWidget* chip_of(const QWidget* group, const char* key, const QString& text) {
  for (QWidget* w : flow_widgets(group)) {
    if (w->property(key).toString() == text) return w;
  }
  return nullptr;
}

class MainWindowListsTest : public testsupport_gui::MainWindowFixture {
 protected:
  MainWindow& open() {
    window_ = std::make_unique<MainWindow>();
    return *window_;
  }
  QStringList also() const { return *window_->lists()->manual_texts(); }
  QStringList dont() const { return *window_->lists()->blocklist(); }
  // The stored rows of `name`, "type:value" in type and position order.
  QString rows(const QString& name) const {
    return sqlite(QStringLiteral("SELECT list_type || ':' || replace(value, char(31), '|') FROM redaction_lists "
                                 "WHERE name='") +
                  name + QStringLiteral("' ORDER BY list_type, position, value"));
  }
  // Closes the window as the user would; whether it closed.
  bool close_window() { return window_->close(); }

};

TEST_F(MainWindowListsTest, EachListEditIsOneUndoStepAlsoAChipCloseRightAfterStart) {
  gui::save_lists({"alpha", "beta"}, {"gamma"});
  MainWindow& w = open();
  testsupport_gui::show_window(w);
  // The list manager's own edit, with no edit of the window before it.
  QTest::mouseClick(chip_button(chip_of(w.lists()->custom_group(), "custom_text", "alpha"), QStringLiteral("\u00D7")),
                    Qt::LeftButton);
  testsupport_gui::delete_later_now();
  EXPECT_EQ(also(), QStringList({"beta"}));
  EXPECT_TRUE(w.undo_btn()->isEnabled());
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Edit redaction list");
  EXPECT_EQ(rows("__autosave__"), "also_redact:beta\ndont_redact:gamma");

  w.remove_text_from_lists(QStringLiteral("  delta\t text "));  // in no list: added to "Also Redact"
  w.remove_text_from_lists(QStringLiteral("gamma"));            // taken out of "Don't Redact"
  EXPECT_EQ(also(), QStringList({"beta", "delta text"}));
  EXPECT_TRUE(dont().isEmpty());

  // One Undo reverts exactly one edit, and the autosave slot follows.
  w.undo();
  EXPECT_EQ(also(), QStringList({"beta", "delta text"}));
  EXPECT_EQ(dont(), QStringList({"gamma"}));
  EXPECT_EQ(status(), "Undo: Edit redaction list");
  w.undo();
  EXPECT_EQ(also(), QStringList({"beta"}));
  w.undo();
  EXPECT_EQ(also(), QStringList({"alpha", "beta"}));
  EXPECT_FALSE(w.undo_btn()->isEnabled());
  EXPECT_EQ(rows("__autosave__"), "also_redact:alpha\nalso_redact:beta\ndont_redact:gamma");

  // After an undo the next edit is measured from the lists as they stand.
  w.remove_text_from_lists(QStringLiteral("beta"));
  w.undo();
  EXPECT_EQ(also(), QStringList({"alpha", "beta"}));
  EXPECT_EQ(dont(), QStringList({"gamma"}));
  EXPECT_FALSE(w.redo_btn()->isEnabled() && w.undo_stack().redo_description() != "Edit redaction list");

  // A blank text and an exclusion of a text already excluded change nothing and push nothing.
  const bool could_undo = w.undo_btn()->isEnabled();
  w.remove_text_from_lists(QStringLiteral(" \t "));
  w.blocklist_match_from_preview(QStringLiteral("gamma"));
  EXPECT_EQ(w.undo_btn()->isEnabled(), could_undo);
  EXPECT_EQ(dont(), QStringList({"gamma"}));
}

TEST_F(MainWindowListsTest, ExcludingADetectedItemMovesItToDontRedactAndDropsItsChip) {
  MainWindow& w = open();
  w.accumulate_global_detections({{"", "Person", "Jane Doe"}, {"email", "Email", "jane@example.com"}});
  ASSERT_EQ(w.global_detected_matches().size(), 2);
  w.on_detected_item_excluded(QStringLiteral("  jane DOE "));
  EXPECT_EQ(dont(), QStringList({"jane DOE"}));
  ASSERT_EQ(w.global_detected_matches().size(), 1);
  EXPECT_EQ(w.global_detected_matches().first().second.text, "jane@example.com");
  EXPECT_FALSE(w.global_detected_files().contains("jane doe"));
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Edit redaction list");
  // A text never detected only joins "Don't Redact".
  w.on_detected_item_excluded(QStringLiteral("Nobody"));
  EXPECT_EQ(dont(), QStringList({"jane DOE", "Nobody"}));
  EXPECT_EQ(w.global_detected_matches().size(), 1);
}

TEST_F(MainWindowListsTest, ReplacementTextsAreSetClearedSavedAndShownEverywhere) {
  gui::save_lists({"Jane Doe"}, {});
  MainWindow& w = open();
  testsupport_gui::show_window(w);
  // From a chip's menu through the dialog.
  QWidget* chip = chip_of(w.lists()->custom_group(), "custom_text", "Jane Doe");
  ASSERT_NE(chip, nullptr);
  on_modal<gui::ReplacementDialog>([](gui::ReplacementDialog* dialog) {
    dialog->input()->setText(QStringLiteral("  Client  "));
    dialog->accept();
  });
  with_chip_menu(chip, [](QMenu* menu) {
    for (QAction* action : menu->actions()) {
      if (action->text() == QStringLiteral("Set replacement\u2026")) action->trigger();
    }
  });
  QTest::qWait(50);
  EXPECT_EQ(status(), "Set replacement for \"Jane Doe\".");
  EXPECT_EQ(workspace::replacement_for(w.replacement_texts(), "JANE DOE"), "Client");
  EXPECT_EQ(rows("__autosave__"), "also_redact:Jane Doe\nreplacement:8|jane doeClient");
  testsupport_gui::delete_later_now();
  QWidget* rebuilt = chip_of(w.lists()->custom_group(), "custom_text", "Jane Doe");
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(testsupport_gui::chip_labels(rebuilt).join(u'|').contains("Client"));

  // Status texts: 30 characters whole, 31 cut; other letter case ends as one entry.
  const QString thirty(30, u'a');
  const QString thirty_one(31, u'b');
  w.set_replacement(thirty, QStringLiteral("X"));
  EXPECT_EQ(status(), "Set replacement for \"" + thirty + "\".");
  w.set_replacement(thirty_one, QStringLiteral("Y"));
  EXPECT_EQ(status(), "Set replacement for \"" + QString(27, u'b') + "\u2026\".");
  w.set_replacement(thirty.toUpper(), QStringLiteral("Z"));
  EXPECT_EQ(workspace::replacement_for(w.replacement_texts(), thirty), "Z");
  EXPECT_EQ(w.replacement_texts().size(), 3);

  // Clearing: the message also for a text without one; the chip's clear of a text without
  // one does nothing at all.
  w.set_replacement(QStringLiteral("never set"), QString());
  EXPECT_EQ(status(), "Cleared replacement for \"never set\".");
  w.clear_status();
  w.on_replacement_cleared(QStringLiteral("still never set"));
  EXPECT_TRUE(w.msg_label()->isHidden() || status().isEmpty());
  w.on_replacement_cleared(QStringLiteral("jane doe"));
  EXPECT_EQ(status(), "Cleared replacement for \"jane doe\".");
  EXPECT_FALSE(rows("__autosave__").contains("jane doe"));
  // Replacement edits are no undo steps.
  EXPECT_FALSE(w.undo_btn()->isEnabled());
}

TEST_F(MainWindowListsTest, SelectionsToggleTheListsAndFeedTheCopyKey) {
  MainWindow& w = open();
  // No page shown: the text handed with the call is routed.
  w.on_text_selected(0, QStringLiteral("Hello world"));
  EXPECT_EQ(also(), QStringList({"Hello world"}));
  EXPECT_EQ(w.last_copy_text(), "Hello world");
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Edit redaction list");
  w.on_text_selected(0, QStringLiteral("Hello world"));
  EXPECT_TRUE(also().isEmpty());

  // Full stops only: no list changes and no step, yet the Copy key copies them.
  w.undo();
  w.redo();
  w.on_text_selected(0, QStringLiteral("..."));
  EXPECT_TRUE(also().isEmpty());
  EXPECT_TRUE(dont().isEmpty());
  EXPECT_EQ(w.undo_stack().undo_description(), "Edit redaction list");
  EXPECT_FALSE(w.redo_btn()->isEnabled());
  QGuiApplication::clipboard()->clear();
  w.copy_last_text();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "...");

  // List membership, as the context menu asks.
  w.lists()->clear_all();
  w.lists()->load_lists({"Alpha Beta"}, {"Gamma  Delta", "Alpha Beta"});
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {"gamma delta", "blocklist"},     // other case and spacing
      {"Alpha   Beta", "blocklist"},    // in both lists
      {"alpha", std::nullopt},
      {"  ", std::nullopt},
      {"Gamma Delta.", std::nullopt},  // punctuation is not cleaned here
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(w.list_membership_for_text(text), expected) << text.toStdString();
  w.lists()->clear_all();
  w.lists()->load_lists({"Alpha Beta"}, {});
  EXPECT_EQ(w.list_membership_for_text("Alpha Beta"), "custom");
  EXPECT_EQ(w.list_membership_for_text("alpha beta"), std::nullopt);
}

TEST_F(MainWindowListsTest, CopyPutsTheTextOnTheClipboardWithAShortMessage) {
  MainWindow& w = open();
  w.show();
  w.copy_last_text();  // nothing copied yet: nothing happens
  EXPECT_TRUE(w.msg_label()->isHidden());
  w.on_copy(QString());
  EXPECT_TRUE(w.last_copy_text().isEmpty());

  const QString forty(40, u'x');
  w.on_copy(forty);
  EXPECT_EQ(status(), "Copied \"" + forty + "\" to clipboard");
  const QString forty_one = QString(40, u'y') + u'z';
  w.on_copy(forty_one);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), forty_one);
  EXPECT_EQ(w.last_copy_text(), forty_one);
  EXPECT_EQ(status(), "Copied \"" + QString(39, u'y') + "\u2026\" to clipboard");
  EXPECT_TRUE(w.msg_label()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.msg_label()->isVisible(); }, 4000));
}

TEST_F(MainWindowListsTest, ProfilesAreSavedListedAndLoaded) {
  AnsweringDialogs dialogs;
  MainWindow& w = open();
  // No profile yet: the two commands, a separator and the disabled placeholder.
  auto entries = [&w] {
    QMenu* menu = w.build_profiles_menu();
    QStringList out;
    for (const QAction* a : menu->actions()) {
      out.append(a->isSeparator() ? QStringLiteral("--") : a->text() + (a->isEnabled() ? "" : " (off)"));
    }
    delete menu;
    return out;
  };
  EXPECT_EQ(entries(), QStringList({"Save as new profile\u2026", "Manage Profiles\u2026", "--",
                                    "No saved profiles (off)"}));
  w.save_lists_to_db();
  EXPECT_EQ(status(), "Nothing to save \u2014 no detected or custom items.");

  w.lists()->load_lists({"Readability counts", "Beta"}, {"Keep"});
  w.accumulate_global_detections({{"", "Person", "Jane Doe"}});
  w.set_replacement(QStringLiteral("beta"), QStringLiteral("[B]"));
  w.set_replacement(QStringLiteral("unrelated"), QStringLiteral("[U]"));
  on_modal<gui::ProfileSaveDialog>([](gui::ProfileSaveDialog* dialog) {
    dialog->name_edit()->setText(QStringLiteral("  Client A  "));
    dialog->accept();
  });
  w.save_lists_to_db();
  EXPECT_EQ(status(), "Saved profile \"Client A\" (4 items: 1 detected, 2 also-redact, 1 don't-redact).");
  EXPECT_EQ(rows("Client A"), "also_redact:Readability counts\nalso_redact:Beta\ndetected_pii:Jane Doe\n"
                              "dont_redact:Keep\nreplacement:4|beta[B]");
  EXPECT_TRUE(dialogs.messages.isEmpty());

  // A second profile, then the first again: newest first; the taken name is asked about.
  gui::save_named_list(QStringLiteral("Other"), {"o"}, {});
  // Save times count in seconds: older ones are set so that the order does not rest on a tie.
  sqlite("UPDATE list_save_meta SET saved_at='2020-01-01 00:00:00' WHERE name='Client A'");
  sqlite("UPDATE list_save_meta SET saved_at='2020-01-02 00:00:00' WHERE name='Other'");
  dialogs.answers = {QMessageBox::No, QMessageBox::Yes};
  auto save_as = [&w](const QString& name) {
    on_modal<gui::ProfileSaveDialog>([name](gui::ProfileSaveDialog* dialog) {
      dialog->name_edit()->setText(name);
      dialog->accept();
    });
    w.save_lists_to_db();
  };
  w.clear_status();
  save_as(QStringLiteral("Client A"));
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages[0], "Overwrite?|A profile named \"Client A\" already exists.\nOverwrite it?");
  EXPECT_EQ(entries().mid(3), QStringList({"Other", "Client A"}));
  save_as(QStringLiteral("Client A"));
  EXPECT_EQ(entries().mid(3), QStringList({"Client A", "Other"}));

  // Loading: detected texts join "Also Redact", replacements merge, no autosave row is written.
  gui::save_named_list(QStringLiteral("Mixed"), {"x", "Jane"}, {"d"}, {"Jane", "New One"}, {{"x", "[X]"}});
  const QString autosave = rows("__autosave__");
  w.load_profile_by_name(QStringLiteral("Mixed"));
  EXPECT_EQ(also(), QStringList({"x", "Jane", "New One"}));
  EXPECT_EQ(dont(), QStringList({"d"}));
  EXPECT_EQ(status(), "Loaded \"Mixed\" \u2014 2 detected PII merged into also-redact, 3 also-redact, 1 don't-redact.");
  EXPECT_EQ(workspace::replacement_for(w.replacement_texts(), "unrelated"), "[U]");
  EXPECT_EQ(workspace::replacement_for(w.replacement_texts(), "x"), "[X]");
  EXPECT_EQ(rows("__autosave__"), autosave);
  EXPECT_EQ(w.active_snapshot(), "Mixed");
  EXPECT_FALSE(w.snapshot_dirty());
  // Loading is one step of the history, named after the profile.
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Load profile 'Mixed'");

  w.load_profile_by_name(QStringLiteral("Other"));
  EXPECT_EQ(status(), "Loaded \"Other\" \u2014 1 also-redact, 0 don't-redact.");
  // An edit marks it changed; saving under its name marks it clean again.
  w.remove_text_from_lists(QStringLiteral("o"));
  EXPECT_TRUE(w.snapshot_dirty());
  w.lists()->load_lists({"kept"}, {});
  dialogs.answers = {QMessageBox::Yes};
  save_as(QStringLiteral("Other"));
  EXPECT_FALSE(w.snapshot_dirty());
}

TEST_F(MainWindowListsTest, AProfileNameIsShownInTheMenuAsItIsAndLoadsByThatName) {
  for (const char* name : {"AT&T", "R&&D", "&Co"}) gui::save_named_list(QString::fromUtf8(name), {name}, {});
  MainWindow& w = open();
  QMenu* menu = w.build_profiles_menu();
  QStringList shown;
  QAction* att = nullptr;
  for (QAction* action : menu->actions().mid(3)) {
    // What a menu shows of an item: its text with the keyboard accelerators taken out.
    shown.append(action->iconText());
    if (action->iconText() == QStringLiteral("AT&T")) att = action;
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, QStringList({"&Co", "AT&T", "R&&D"}));
  ASSERT_NE(att, nullptr);
  att->trigger();
  delete menu;
  EXPECT_EQ(status(), "Loaded \"AT&T\" \u2014 1 also-redact, 0 don't-redact.");
  EXPECT_EQ(w.active_snapshot(), "AT&T");
}

TEST_F(MainWindowListsTest, ClosingAsksAboutAChangedProfileAndEmptiesTheAutosaveSlot) {
  AnsweringDialogs dialogs;
  gui::save_named_list(QStringLiteral("Client A"), {"Jane"}, {}, {"Detected"}, {{"jane", "[J]"}});
  MainWindow& w = open();
  w.show();
  w.load_profile_by_name(QStringLiteral("Client A"));
  w.set_replacement(QStringLiteral("Readability counts"), QStringLiteral("[R]"));
  w.set_replacement(QStringLiteral("elsewhere"), QStringLiteral("[E]"));
  // A replacement alone does not count as a change: no question.
  EXPECT_FALSE(w.snapshot_dirty());
  w.on_text_selected(0, QStringLiteral("Readability counts"));
  ASSERT_TRUE(w.snapshot_dirty());
  const QString profile = rows("Client A");
  const QString autosave = rows("__autosave__");

  // Cancel: the window and the store stay as they were.
  dialogs.answers = {QMessageBox::Cancel};
  EXPECT_FALSE(close_window());
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages[0],
            "Unsaved Changes|You loaded the list \"Client A\" and made changes.\n\n"
            "Update \"Client A\" with the current lists before closing?");
  EXPECT_EQ(rows("Client A"), profile);
  EXPECT_EQ(rows("__autosave__"), autosave);

  // Yes with the store held locked by another process: an error box, the window stays.
  QProcess locker;
  locker.start(QStringLiteral("sqlite3"), {db()});
  ASSERT_TRUE(locker.waitForStarted());
  locker.write("PRAGMA busy_timeout=0; BEGIN EXCLUSIVE; SELECT 'locked';\n");
  ASSERT_TRUE(locker.waitForReadyRead(5000));
  dialogs.answers = {QMessageBox::Yes};
  EXPECT_FALSE(close_window());
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(dialogs.messages.size(), 3);
  EXPECT_TRUE(dialogs.messages[2].startsWith("Profile Not Saved|The profile \"Client A\" could not be updated: "))
      << dialogs.messages[2].toStdString();
  locker.write("ROLLBACK;\n.quit\n");
  locker.closeWriteChannel();
  ASSERT_TRUE(locker.waitForFinished(5000));
  EXPECT_EQ(rows("Client A"), profile);
  EXPECT_TRUE(w.snapshot_dirty());

  // Yes: the two lists with their replacement rows, no detected texts; the slot emptied.
  dialogs.answers = {QMessageBox::Yes};
  EXPECT_TRUE(close_window());
  EXPECT_EQ(rows("Client A"), "also_redact:Jane\nalso_redact:Detected\nalso_redact:Readability counts\n"
                              "replacement:18|readability counts[R]\nreplacement:4|jane[J]");
  EXPECT_EQ(rows("__autosave__"), "");
}

TEST_F(MainWindowListsTest, ClosingWithoutAChangedProfileAsksNothing) {
  AnsweringDialogs dialogs;
  gui::save_named_list(QStringLiteral("Client A"), {"Jane"}, {});
  {
    MainWindow& w = open();
    w.show();
    w.on_text_selected(0, QStringLiteral("Some text"));  // no profile loaded
    EXPECT_TRUE(close_window());
  }
  window_.reset();
  {
    MainWindow& w = open();
    w.show();
    EXPECT_TRUE(also().isEmpty());  // the slot was emptied
    w.load_profile_by_name(QStringLiteral("Client A"));  // loaded, unchanged
    EXPECT_TRUE(close_window());
  }
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_EQ(rows("__autosave__"), "");
}

}  // namespace

namespace {

// A shown window on a page built in code: a plain line, a detected line, a line of full stops.
class MainWindowSelectionTest : public MainWindowListsTest {
 protected:
  QString page_pdf() {
    testsupport::PdfBuilder b;
    const int page = b.add_page();
    b.add_text(page, 72, 720, QStringLiteral("Plain wording stays here"), 14);
    b.add_text(page, 72, 690, QStringLiteral("SSN 123-45-6789 and mail jane.doe@example.com"), 14);
    b.add_text(page, 72, 660, QStringLiteral(". . . ."), 14);
    return b.save(dir_.filePath(QStringLiteral("page.pdf")));
  }
  gui::PreviewLabel* shown_page(MainWindow& w) {
    w.resize(1400, 900);
    w.show();
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    w.add_files({page_pdf()});
    gui::PreviewLabel* label = nullptr;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
          label = w.preview_panel()->page_container()->label_for_page(0);
          return label != nullptr && !label->words().isEmpty() && !label->engine_detections().isEmpty();
        }, std::chrono::milliseconds(60000)));
    return label;
  }
  QPoint centre_of(const gui::PreviewLabel* label, const QString& word) {
    for (const auto& w : label->words()) {
      if (w.text == word) {
        return QPoint(int((w.x0 + w.x1) / 2 * label->zoom()), int((w.y0 + w.y1) / 2 * label->zoom()));
      }
    }
    ADD_FAILURE() << "no word " << word.toStdString();
    return {};
  }
  void drag(gui::PreviewLabel* label, const QString& from, const QString& to) {
    const QPoint a = centre_of(label, from), b = centre_of(label, to);
    QTest::mousePress(label, Qt::LeftButton, {}, a);
    QTest::mouseMove(label, (a + b) / 2);
    QTest::mouseMove(label, b);
    QTest::mouseRelease(label, Qt::LeftButton, {}, b);
  }
  QTemporaryDir dir_;
};

TEST_F(MainWindowSelectionTest, MouseSelectionsEditTheListsAndRepaintAtOnce) {
  MainWindow& w = open();
  gui::PreviewLabel* label = shown_page(w);
  ASSERT_NE(label, nullptr);

  // A plain word: "Also Redact", painted at once as a manual detection.
  const qsizetype manual = label->manual_detections().size();
  drag(label, QStringLiteral("wording"), QStringLiteral("wording"));
  EXPECT_EQ(also(), QStringList({"wording"}));
  EXPECT_EQ(label->manual_detections().size(), manual + 1);
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Edit redaction list");

  // A detected number: "Don't Redact", its boxes gone before any new detection arrives.
  const qsizetype boxes = label->engine_detections().size();
  drag(label, QStringLiteral("123-45-6789"), QStringLiteral("123-45-6789"));
  EXPECT_EQ(dont(), QStringList({"123-45-6789"}));
  EXPECT_LT(label->engine_detections().size(), boxes);
  EXPECT_FALSE(label->engine_rect_texts().contains("123-45-6789"));
  EXPECT_TRUE(label->selected_text().isEmpty());

  // The same again takes it out.
  drag(label, QStringLiteral("123-45-6789"), QStringLiteral("123-45-6789"));
  EXPECT_TRUE(dont().isEmpty());

  // Full stops only: no list changes, no step, but the Copy key copies them.
  w.undo();
  w.redo();
  drag(label, QStringLiteral("."), QStringLiteral("."));
  EXPECT_EQ(also(), QStringList({"wording"}));
  EXPECT_TRUE(dont().isEmpty());
  EXPECT_FALSE(w.redo_btn()->isEnabled());
  QGuiApplication::clipboard()->clear();
  QTest::keySequence(&w, QKeySequence::Copy);
  EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
  EXPECT_TRUE(QGuiApplication::clipboard()->text().remove(u' ').remove(u'.').isEmpty())
      << QGuiApplication::clipboard()->text().toStdString();

  // One Undo reverts only the last edit.
  w.undo();
  EXPECT_EQ(dont(), QStringList({"123-45-6789"}));
  EXPECT_EQ(also(), QStringList({"wording"}));
  EXPECT_EQ(status(), "Undo: Edit redaction list");
}

TEST_F(MainWindowSelectionTest, PerDocumentEditsStayWithTheDocumentAndWriteNoStore) {
  {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }
  MainWindow& w = open();
  ASSERT_NE(shown_page(w), nullptr);
  const QString path = w.file_paths().first();
  w.remove_text_from_lists(QStringLiteral("wording"));
  EXPECT_EQ(w.per_doc_lists().value(path).first, QStringList({"wording"}));
  EXPECT_EQ(rows("__autosave__"), "");
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Edit redaction list");
}

TEST_F(MainWindowSelectionTest, ClosingDuringABatchStopsItWithinSecondsAndLeavesNothing) {
  AnsweringDialogs dialogs;
  dialogs.answers = {QMessageBox::Close};  // "Stop and Close"
  {
    settings::Settings settings = settings::load_settings();
    settings.redaction_scope = QStringLiteral("per_document");
    settings::save_settings(settings);
  }
  MainWindow& w = open();
  w.resize(1400, 900);
  w.show();
  w.add_files({testsupport::corpus_path(QStringLiteral("009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"))});
  QTemporaryDir out;
  on_modal<gui::ExportPreviewDialog>([&out](gui::ExportPreviewDialog* dialog) {
    dialog->dir_edit()->setText(out.path());
    dialog->export_button()->click();
  });
  w.redact_btn()->click();
  ASSERT_TRUE(testsupport::wait_until([&] { return status().startsWith(QStringLiteral("Redacting ")); }, std::chrono::milliseconds(60000)))
      << status().toStdString();
  ASSERT_TRUE(w.redaction_active());
  QList<qint64> helpers;
  for (const auto* helper : w.findChildren<gui::OCRSubprocess*>()) {
    if (helper->helper_pid() > 0) helpers.append(helper->helper_pid());
  }
  EXPECT_FALSE(helpers.isEmpty());
  // A batch that does not stop at once ends by itself after the window has closed.
  QPointer<gui::RedactionWorker> worker = w.worker();
  const double slowdown = testsupport::machine_slowdown();
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(close_window());
  EXPECT_LT(clock.elapsed(), 10000 * slowdown);
  EXPECT_TRUE(testsupport::wait_until([&] { return !worker || !worker->isRunning(); }, std::chrono::milliseconds(10000)));
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
  for (const qint64 pid : helpers) {
    EXPECT_TRUE(QTest::qWaitFor([pid] { return !testsupport::is_alive(int(pid)); }, 5000)) << pid;
  }
}

}  // namespace

namespace {

// What the preview marks is what Redact All removes. "Also Redact" and "Don't Redact" texts
// that differ only in case, in blanks around them or in inner runs of white space are one
// text to both, in either scope. Each case is a line of one page, looked at by its first word.
TEST_F(MainWindowListsTest, ThePreviewMarksWhatRedactAllRemoves) {
  testsupport_gui::FakeDialogs dialogs;  // a failed batch's message box answers itself
  struct Case {
    QString line;
    QStringList also, dont;
    bool redacted;
  };
  const QList<Case> cases = {
      {"Ravenna harbour", {" Ravenna\t"}, {}, true},
      {"Marlowe street", {"MARLOWE", "marlowe "}, {}, true},
      {"Quentin Aldous wrote", {"Quentin \t Aldous"}, {}, true},
      {"Beatrix Holm came", {"Beatrix Holm"}, {" beatrix   HOLM "}, false},
      {"Tobias Lind left", {"Tobias"}, {"TOBIAS\t"}, false},
      {"Grossmann office", {"GROSSMANN"}, {"Gro\u00DFmann"}, false},  // full case folding
      {"Fennimore Cole", {"Fennimore"}, {"Fennimore Cole"}, true},    // only an equal entry excludes
      {"Ottoline Vance", {"ottoline  vance"}, {"OTTOLINE VANCE "}, false},
  };
  QTemporaryDir work;
  testsupport::PdfBuilder b;
  const int page = b.add_page();
  QStringList also, dont;
  for (qsizetype i = 0; i < cases.size(); ++i) {
    b.add_text(page, 72, 720 - 30 * int(i), cases[i].line, 14);
    also += cases[i].also;
    dont += cases[i].dont;
  }
  b.add_text(page, 72, 720 - 30 * int(cases.size()), QStringLiteral("Plain wording stays"), 14);
  const QString pdf = b.save(work.filePath(QStringLiteral("page.pdf")));

  for (const char* scope : {"global", "per_document"}) {
    SCOPED_TRACE(scope);
    {
      settings::Settings settings = settings::load_settings();
      settings.redaction_scope = QString::fromLatin1(scope);
      settings.enabled_types = QStringList();  // the lists alone decide
      settings::save_settings(settings);
    }
    MainWindow& w = open();
    w.resize(1400, 900);
    w.show();
    w.add_files({pdf});
    w.lists()->load_lists(also, dont);
    w.sync_preview_context();
    w.preview_panel()->refresh_detection();

    // The preview: the first words under a manual box.
    const auto marked = [&] {
      QList<bool> out;
      const gui::PreviewLabel* label = w.preview_panel()->page_container()->label_for_page(0);
      for (const Case& c : cases) {
        const QString first = c.line.section(u' ', 0, 0);
        bool hit = false;
        for (const auto& word : label != nullptr ? label->words() : QList<pdf_backend::Word>()) {
          if (word.text != first) continue;
          const QPointF centre((word.x0 + word.x1) / 2, (word.y0 + word.y1) / 2);
          for (const auto& r : label->manual_detections()) {
            hit = hit || (centre.x() >= r.x0() && centre.x() <= r.x1() && centre.y() >= r.y0() && centre.y() <= r.y1());
          }
        }
        out.append(hit);
      }
      return out;
    };
    QList<bool> expected;
    for (const Case& c : cases) expected.append(c.redacted);
    // Waited for, not asserted: the checks below name the cases that differ.
    static_cast<void>(testsupport::wait_until([&] { return marked() == expected; }, std::chrono::milliseconds(30000)));
    const QList<bool> in_preview = marked();

    // Redact All, and the output read from outside.
    QTemporaryDir out;
    on_modal<gui::ExportPreviewDialog>([&out](gui::ExportPreviewDialog* dialog) {
      dialog->dir_edit()->setText(out.path());
      dialog->suffix_edit()->setText(QStringLiteral("_r"));
      dialog->export_button()->click();
    });
    on_modal<gui::RedactionCompleteDialog>([](gui::RedactionCompleteDialog* dialog) { dialog->reject(); });
    w.redact_btn()->click();
    ASSERT_TRUE(w.redaction_active());
    ASSERT_TRUE(testsupport::wait_until([&] { return !w.redaction_active(); }, std::chrono::milliseconds(120000)));
    const QString text = QString::fromUtf8(
        testsupport::run_tool(QStringLiteral("pdftotext"), {out.filePath(QStringLiteral("page_r.pdf")), QStringLiteral("-")}));
    ASSERT_TRUE(text.contains(QStringLiteral("Plain wording stays"))) << text.toStdString();

    for (qsizetype i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.line.toStdString());
      const bool removed = !text.contains(c.line.section(u' ', 0, 0));
      EXPECT_EQ(in_preview.value(i), c.redacted);
      EXPECT_EQ(removed, c.redacted);
    }
    window_.reset();
  }
}

}  // namespace

namespace {

// A profile of 5,045 entries (45 texts and 5,000 detected ones) saved in the store.
void save_desk_profile() {
  QStringList also, detected;
  for (int i = 0; i < 45; ++i) also.append(QStringLiteral("Client text %1").arg(i));
  for (int i = 0; i < 5000; ++i) detected.append(QStringLiteral("Detected %1").arg(i));
  gui::save_named_list(QStringLiteral("desk-test"), also, {"Keep this"}, detected, {{"client text 1", "[C1]"}});
}

// A person removes a chip, loads a large profile, and presses Ctrl+Z twice and the Redo key
// twice, in either scope: each Undo takes its own step alone and says which, and each Redo
// gives back exactly what its Undo took.
TEST_F(MainWindowSelectionTest, ALargeProfileIsOneUndoStepInEitherScope) {
  save_desk_profile();
  for (const char* scope : {"global", "per_document"}) {
    SCOPED_TRACE(scope);
    {
      settings::Settings settings = settings::load_settings();
      settings.redaction_scope = QString::fromLatin1(scope);
      settings::save_settings(settings);
    }
    gui::save_lists({}, {});  // as a closed window leaves it
    MainWindow& w = open();
    ASSERT_NE(shown_page(w), nullptr);
    const QString path = w.file_paths().first();
    w.remove_text_from_lists(QStringLiteral("Jane Roe"));
    w.remove_text_from_lists(QStringLiteral("Acme"));
    QTest::mouseClick(
        chip_button(chip_of(w.lists()->custom_group(), "custom_text", "Jane Roe"), QStringLiteral("\u00D7")),
        Qt::LeftButton);
    testsupport_gui::delete_later_now();
    ASSERT_EQ(also(), QStringList({"Acme"}));

    w.load_profile_by_name(QStringLiteral("desk-test"));
    ASSERT_EQ(also().size(), 5045);
    EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Load profile 'desk-test'");

    QTest::keySequence(&w, QKeySequence::Undo);
    EXPECT_EQ(status(), "Undo: Load profile 'desk-test'");
    EXPECT_EQ(also(), QStringList({"Acme"}));
    EXPECT_TRUE(dont().isEmpty());
    EXPECT_FALSE(w.replacement_texts().contains("client text 1"));
    QTest::keySequence(&w, QKeySequence::Undo);
    EXPECT_EQ(status(), "Undo: Edit redaction list");
    EXPECT_EQ(also(), QStringList({"Jane Roe", "Acme"}));

    QTest::keySequence(&w, QKeySequence::Redo);
    EXPECT_EQ(also(), QStringList({"Acme"}));
    QTest::keySequence(&w, QKeySequence::Redo);
    EXPECT_EQ(status(), "Redo: Load profile 'desk-test'");
    ASSERT_EQ(also().size(), 5045);
    EXPECT_EQ(also().first(), "Client text 0");
    EXPECT_EQ(also().last(), "Detected 4999");
    EXPECT_EQ(dont(), QStringList({"Keep this"}));
    EXPECT_EQ(workspace::replacement_for(w.replacement_texts(), "Client text 1"), "[C1]");
    EXPECT_FALSE(w.redo_btn()->isEnabled());
    if (QString::fromLatin1(scope) == "per_document") {
      w.stash_active_per_doc_lists();
      EXPECT_EQ(w.per_doc_lists().value(path).first.size(), 5045);
      EXPECT_EQ(rows("__autosave__"), "") << "the document's lists stay out of the store";
    } else {
      // The autosave slot follows the lists that undo and redo put back.
      EXPECT_EQ(sqlite("SELECT count(*) FROM redaction_lists WHERE name='__autosave__' AND list_type='also_redact'"),
                "5045");
    }

    // Removing the last file empties the lists as one step, which gives them back.
    w.remove_file(path);
    EXPECT_TRUE(also().isEmpty());
    if (QString::fromLatin1(scope) == "global") {
      w.undo();
      EXPECT_EQ(status(), "Undo: Clear redaction lists");
      EXPECT_EQ(also().size(), 5045);
    }
    window_.reset();
  }
}

}  // namespace

namespace {

// The box of `word` on the page, in widget pixels.
QRect word_box(const gui::PreviewLabel* label, const QString& word) {
  for (const auto& w : label->words()) {
    if (w.text == word) {
      const double z = label->zoom();
      return QRect(QPoint(int(w.x0 * z), int(w.y0 * z)), QPoint(int(w.x1 * z), int(w.y1 * z)));
    }
  }
  ADD_FAILURE() << "no word " << word.toStdString();
  return {};
}

// In the global scope a text detected in another file is marked on this page in its type's
// colour, as its chip is and as this page's own detections of that type are; an "Also
// Redact" text keeps the list's colour.
TEST_F(MainWindowSelectionTest, ATextCarriedFromAnotherFileIsMarkedInItsTypesColour) {
  MainWindow& w = open();
  gui::PreviewLabel* label = shown_page(w);
  ASSERT_NE(label, nullptr);
  w.accumulate_global_detections({{"email", "Email", "Plain wording"}}, QStringLiteral("/elsewhere/other.pdf"));
  w.remove_text_from_lists(QStringLiteral("stays"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return label->manual_detections().size() == 2; }, 60000));
  QStringList types;
  for (qsizetype i = 0; i < label->manual_detections().size(); ++i) {
    types.append(label->manual_rect_texts().value(i) + "=" + label->manual_detection_types().value(i));
  }
  types.sort();
  EXPECT_EQ(types, QStringList({"Plain wording=email", "stays="}));

  // What the person sees: the top edge of each box.
  const QImage page = label->grab().toImage();
  const auto edge = [&](const QString& word) {
    const QRect box = word_box(label, word);
    return page.pixelColor(page.devicePixelRatio() * box.center().x(), page.devicePixelRatio() * box.top());
  };
  EXPECT_EQ(edge("Plain"), edge("jane.doe@example.com"));
  EXPECT_NE(edge("Plain"), edge("stays"));
}

// A drag for text that starts just left of a word, in the page's margin, selects from that
// word; one that meets no line of words says so in the status bar; a click beside a word
// selects nothing.
TEST_F(MainWindowSelectionTest, ADragStartedBesideAWordSelectsFromIt) {
  MainWindow& w = open();
  gui::PreviewLabel* label = shown_page(w);
  ASSERT_NE(label, nullptr);
  const QRect plain = word_box(label, QStringLiteral("Plain"));
  const QRect wording = word_box(label, QStringLiteral("wording"));
  const QPoint beside(plain.left() - 12, plain.center().y());

  QTest::mouseClick(label, Qt::LeftButton, {}, beside);
  EXPECT_TRUE(also().isEmpty());

  QTest::mousePress(label, Qt::LeftButton, {}, beside);
  QTest::mouseMove(label, (beside + wording.center()) / 2);
  QTest::mouseMove(label, wording.center());
  QTest::mouseRelease(label, Qt::LeftButton, {}, wording.center());
  EXPECT_EQ(also(), QStringList({"Plain wording"}));

  const QPoint empty(plain.left(), label->height() - 60);
  QTest::mousePress(label, Qt::LeftButton, {}, empty);
  QTest::mouseMove(label, empty + QPoint(40, 10));
  QTest::mouseMove(label, empty + QPoint(80, 20));
  QTest::mouseRelease(label, Qt::LeftButton, {}, empty + QPoint(80, 20));
  EXPECT_EQ(status(), "No text selected \u2014 start the drag on or beside a word.");
  EXPECT_EQ(also(), QStringList({"Plain wording"}));
}

}  // namespace
