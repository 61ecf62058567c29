// The main window, built for real on a temporary home: construction, the toolbar and its
// density, the saved lists at start (sound, empty, damaged, locked), the settings and the
// category switches with their undo, the redaction scope, and the detections merged across
// files.

#include <QCheckBox>
#include <QCryptographicHash>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenuBar>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidgetItem>
#include <QProcess>
#include <QPushButton>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QScrollArea>
#include <QHelpEvent>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

#include "gui/about/about_dialog.h"
#include "gui/detection/background_detection.h"
#include "gui/review/category_row.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/preview/preview_label.h"
#include "gui/review/detected_items.h"
#include "gui/files/file_row.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/files/left_sidebar.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "gui/widgets/marquee_progress_bar.h"
#include "gui/detection/ocr_subprocess.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/right_tool_panel.h"
#include "gui/settings/settings_dialog.h"
#include "gui/widgets/shortcut_hint.h"
#include "gui/style/theme.h"
#include "gui/support/review_test_support.h"
#include "support/pdf_builder.h"
#include "gui/support/fake_dialogs.h"
#include "main_window_fixture.h"
#include "settings/settings_file.h"

namespace {

using gui::MainWindow;
using Json = nlohmann::ordered_json;
using Pairs = QList<std::pair<QString, QString>>;

// The SHA-256 of a file's bytes as hex text. A path that cannot be opened gives an empty array,
// which differs from the 64 digits of a file that was read, so a lost file fails a comparison with
// an earlier sum.
QByteArray checksum(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened gives a null value, while text that is not JSON makes parse throw
// and fails the test. The parsed value keeps the keys in the order of the file.
Json read_json(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return Json::parse(f.readAll().toStdString());
}

// The mapping that the window's settings stand for, as a save would write it.
Json mapping_of(const MainWindow& w) { return settings::settings_mapping(w.settings()); }

// The ASSERT needs a function returning void, and when it fails it leaves this helper alone: the
// test that called it goes on with the failure recorded. The bytes reach the disk when `f` closes
// on return.
void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The chip texts of the detected-items widget, in order.
QStringList chip_texts(const gui::DetectedItemsWidget* chips) {
  // Read from the matches the widget holds, not from the chip widgets on screen, so the result
  // does not depend on the window being shown or on how many chips have been built.
  QStringList out;
  for (const ocr_helper::DetectedMatch& match : chips->current_matches()) out.append(match.text);
  return out;
}

// The window lives in `window_`, which the base fixture declares. The helpers below look into it
// without a null check, so open() has to come first in a test, and none of them may be called
// between window_.reset() and the next open().
class MainWindowTest : public testsupport_gui::MainWindowFixture {
 protected:
  // The switches write the file without waiting for the disk: what they saved is read back
  // once it is written.
  QString settings_path() const {
    // Flushing before the path is handed out also protects tests that replace or remove the file:
    // a save still waiting could otherwise land on top of what the test has just put there.
    settings::flush_settings_saves();
    return settings::SETTINGS_PATH();
  }
  // Builds the window without showing it. Assigning to `window_` destroys a window already held,
  // but only after the new one is constructed, so a test that opens several calls window_.reset()
  // first to keep two from sharing the settings and the list store.
  MainWindow& open() {
    window_ = std::make_unique<MainWindow>();
    return *window_;
  }
  // Looks the category up by its key, such as "contact", and returns the box of the row that
  // switches the whole group. An unknown key gives nullptr.
  QCheckBox* group_check(const QString& group_key) const {
    for (const auto& [key, row] : window_->right_tool_panel()->category_rows()) {
      if (key == group_key) return row->findChild<gui::GroupCheckBox*>();
    }
    return nullptr;
  }
  // The box of a single type, such as "email", as opposed to the box of the group it belongs to.
  QCheckBox* type_check(const QString& key) const { return window_->right_tool_panel()->type_check(key); }
  QString pill() const { return window_->right_tool_panel()->marked_pill()->text(); }

};

TEST_F(MainWindowTest, StartsWithItsToolbarStatusBarAndEmptyHistory) {
  MainWindow& w = open();
  EXPECT_EQ(w.windowTitle(), "Sorvanix");
  EXPECT_EQ(w.minimumSize(), QSize(900, 600));
  const QRect available = w.screen()->availableGeometry();
  // Four fifths of the free screen, held between a lower and an upper bound. A free area of 1920 x
  // 1080 gives 1536 x 864, which becomes 1400 x 864; a width of 1000 gives 800, raised to 900. The
  // size is read before the window is shown.
  EXPECT_EQ(w.width(), std::max(900, std::min(1400, static_cast<int>(available.width() * 0.8))));
  EXPECT_EQ(w.height(), std::max(600, std::min(900, static_cast<int>(available.height() * 0.8))));

  QStringList texts;
  // Compared as one ordered list, so a button added, renamed or moved fails here.
  for (const auto& entry : w.toolbar_btns()) texts.append(entry.button->text());
  EXPECT_EQ(texts, QStringList({"Add Files...", "Add Folder", "Draw Redaction", "Undo", "Redo", "Profiles \u25BE",
                                "Save Profile", "Redact All", "View Report", "Settings"}));
  EXPECT_FALSE(w.undo_btn()->isEnabled());
  EXPECT_FALSE(w.redo_btn()->isEnabled());
  EXPECT_TRUE(w.redact_btn()->isEnabled());
  EXPECT_FALSE(w.view_report_action()->isVisible());
  EXPECT_FALSE(w.rect_tool_btn()->isChecked());
  EXPECT_TRUE(w.rect_tool_btn()->isCheckable());
  EXPECT_FALSE(w.rect_mode());
  EXPECT_EQ(w.mode_label()->text(), "Mode: Review");
  // isHidden() asks whether the label itself was hidden. isVisible() would say nothing here, since
  // the children of a window that has not been shown are not visible either way.
  EXPECT_TRUE(w.msg_label()->isHidden());
  EXPECT_TRUE(w.bg_detect_label()->isHidden());
  EXPECT_EQ(w.profiles_btn()->toolTip(), "Save or load redaction profiles");
  EXPECT_EQ(w.menuBar()->actions().size(), 1);
  EXPECT_EQ(w.menuBar()->actions().first()->menu()->actions().first()->text(), "About Sorvanix");
  // No files: the chips invite a file and the pill is hidden.
  EXPECT_FALSE(w.right_tool_panel()->marked_pill()->isVisibleTo(&w));
  // Holds when no store file exists, and also when one exists but the list loaded from it is
  // empty.
  EXPECT_FALSE(QFile::exists(db()) && !w.lists()->manual_texts()->isEmpty());
}

TEST_F(MainWindowTest, HelpAboutRunsTheAboutDialogModally) {
  MainWindow& w = open();
  w.show();
  bool seen = false;
  // Queued before trigger(), which blocks while the dialog runs. The timer fires inside the
  // dialog's own event loop, where the dialog is the active modal widget; without the reject()
  // there, trigger() would not return.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<gui::AboutDialog*>(QApplication::activeModalWidget());
    seen = dialog != nullptr;
    if (dialog != nullptr) dialog->reject();
  });
  w.menuBar()->actions().first()->menu()->actions().first()->trigger();
  // trigger() returned only after the dialog closed.
  EXPECT_TRUE(seen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, ToolbarTurnsCompactBelowTheThreshold) {
  MainWindow& w = open();
  w.show();
  struct Case {
    int width;
    bool compact;
  };
  // The threshold lies between 1179 and 1180: a width of 1180 still has the full toolbar. The last
  // case widens a window that is already compact, so the way back is tested as well.
  for (const Case& c : {Case{1180, false}, Case{1179, true}, Case{1400, false}}) {
    w.resize(c.width, 700);
    QCoreApplication::processEvents();
    // A window manager may refuse or alter a size, and the checks below mean something only at the
    // exact width asked for.
    ASSERT_EQ(w.width(), c.width);
    EXPECT_EQ(w.toolbar_compact(), c.compact) << c.width;
    for (const auto& entry : w.toolbar_btns()) {
      // A button without an icon keeps its text in both states, as it would be blank with the icon
      // alone. The others show icon and text when wide and the icon when compact.
      const Qt::ToolButtonStyle expected = entry.icon_name.isEmpty() ? Qt::ToolButtonTextOnly
                                           : c.compact              ? Qt::ToolButtonIconOnly
                                                                    : Qt::ToolButtonTextUnderIcon;
      EXPECT_EQ(entry.button->toolButtonStyle(), expected) << entry.button->text().toStdString() << " at " << c.width;
    }
  }
  // The Find key reaches the search field in either state.
  w.activateWindow();
  // hasFocus() is true only in the active window, so the Find key is pressed after the activation
  // has arrived.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keySequence(&w, QKeySequence::Find);
  EXPECT_TRUE(w.search_bar()->input()->hasFocus());
  // The tooltips given in the compact state stay; a tooltip of its own is kept.
  EXPECT_EQ(w.toolbar_btns().first().button->toolTip(), "Add Files...");
  // Going compact gave "Add Files..." its own text as a tool tip, as the button had lost its
  // label. The profiles button had a tool tip already and keeps it, and the redact button ends
  // with none.
  EXPECT_EQ(w.profiles_btn()->toolTip(), "Save or load redaction profiles");
  EXPECT_TRUE(w.redact_btn()->toolTip().isEmpty());
}

// Every keyboard shortcut is shown in the tool tip of the control that does the same, and the
// tool tip a person sees holds it; the tool tips the window sets stay as they are.
TEST_F(MainWindowTest, ShortcutsAreShownInTheirControlsToolTips) {
  MainWindow& w = open();
  const gui::PreviewPanel* preview = w.preview_panel();
  // Asked of Qt instead of written out, because the standard Redo key differs between platforms:
  // Ctrl+Y on some, Ctrl+Shift+Z on others.
  const QString redo = gui::shortcut_text(QKeySequence::Redo);
  const std::pair<QWidget*, QString> cases[] = {
      {w.toolbar()->add_files_btn(), "Add Files... (Ctrl+O)"},
      {w.undo_btn(), "Undo (Ctrl+Z)"},
      {w.redo_btn(), "Redo (" + redo + ")"},
      {w.redact_btn(), "Redact All (Ctrl+R)"},
      {preview->prev_button(), "Previous page (Left)"},
      {preview->next_button(), "Next page (Right)"},
      {preview->zoom_in_button(), "Zoom in (Ctrl+=)"},
      {preview->zoom_out_button(), "Zoom out (Ctrl+-)"},
      {w.search_bar()->input(), "Search all files (Ctrl+F)"},
  };
  // shown_tooltip() gives the text with the key added, whether or not the control has a tool tip
  // of its own: toolTip() of the redact button is empty in the test above, yet "Redact All
  // (Ctrl+R)" is shown.
  for (const auto& [widget, expected] : cases) EXPECT_EQ(gui::shown_tooltip(widget), expected);
  // Switching a category makes an undo entry, which changes the button's tool tip. The key must
  // follow the new text, while toolTip() itself stays without it.
  group_check("contact")->click();
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Toggle category");
  EXPECT_EQ(gui::shown_tooltip(w.undo_btn()), "Undo: Toggle category (Ctrl+Z)");

  // The tool tip itself, as hovering shows it.
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QPoint centre = w.undo_btn()->rect().center();
  // Sent straight to the button, so the test needs neither a real pointer nor the delay before a
  // tool tip appears. The event carries the place both in the button and on the screen.
  QHelpEvent hover(QEvent::ToolTip, centre, w.undo_btn()->mapToGlobal(centre));
  QApplication::sendEvent(w.undo_btn(), &hover);
  EXPECT_EQ(QToolTip::text(), "Undo: Toggle category (Ctrl+Z)");
  // The tool tip belongs to the whole application, so it is taken down before the next test.
  QToolTip::hideText();
}

// The Open key opens the file picker at once; "Add Files..." still asks files or folder first,
// with the Open key beside the files' entry.
TEST_F(MainWindowTest, TheOpenKeyOpensTheFilePickerAtOnce) {
  // Stands in for the file pickers and menus from here on and records what was asked, so no dialog
  // blocks the test. It has to exist before the Open key is pressed.
  testsupport_gui::FakeDialogs dialogs;
  MainWindow& w = open();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keySequence(&w, QKeySequence::Open);
  ASSERT_EQ(dialogs.calls.size(), 1);
  EXPECT_TRUE(dialogs.calls[0].startsWith("files|Select PDF Files|")) << dialogs.calls[0].toStdString();
  // The file picker came up without the files-or-folder menu. The click below does the reverse:
  // the menu is recorded, and since nothing is picked from it the number of pickers stays at one.
  EXPECT_TRUE(dialogs.menus.isEmpty());
  w.toolbar()->add_files_btn()->click();
  EXPECT_EQ(dialogs.menus, QStringList({"Select Files\u2026\tCtrl+O|Select Folder\u2026"}));
  EXPECT_EQ(dialogs.calls.size(), 1);
}

// On a laptop's screen (1366 x 768, run with a screen of that size) the window opens on the
// whole free area of the screen, with a wide toolbar, and a page shown at the width of the
// preview: four fifths of the screen would leave it at 65 %.
TEST_F(MainWindowTest, OpensOnASmallScreenFittingItWithThePageAtFitWidth) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The numbers below hold for this one screen size, so on another screen the test is skipped and
  // does not fail.
  if (screen->size() != QSize(1366, 768)) GTEST_SKIP() << "needs a screen of 1366 x 768 pixels";
  QTemporaryDir dir;
  testsupport::PdfBuilder builder;
  builder.add_text(builder.add_page(), 72, 720, QStringLiteral("A page of a letter"), 12);
  const QString pdf = builder.save(dir.filePath(QStringLiteral("letter.pdf")));

  MainWindow& w = open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QRect available = screen->availableGeometry();
  // frameGeometry() counts the title bar and borders of the window manager, geometry() leaves them
  // out. Together the two checks say that the content fills the free area and that no frame
  // reaches beyond it.
  EXPECT_TRUE(available.contains(w.frameGeometry())) << w.frameGeometry().width() << "x" << w.frameGeometry().height();
  EXPECT_EQ(w.geometry(), available);
  EXPECT_FALSE(w.toolbar_compact());

  w.add_files({pdf});
  gui::PreviewPanel* preview = w.preview_panel();
  const gui::PreviewLabel* label = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Asked anew on each poll, as the page container and its label appear some time after
        // add_files() returns. A label of width 0 has not been laid out yet and does not count.
        label = preview->page_container() ? preview->page_container()->label_for_page(0) : nullptr;
        return label != nullptr && label->width() > 0;
      },
      60000));
  QCoreApplication::processEvents();
  EXPECT_EQ(preview->fit_mode(), "width");
  const int viewport = preview->scroll_area()->viewport()->width();
  // The page takes the width of the viewport less the fixed margin; the 2 pixels allow for
  // rounding in the zoom.
  EXPECT_NEAR(label->width(), viewport - gui::PreviewPanel::FIT_MARGIN, 2);
  EXPECT_GE(preview->zoom(), 1.0);
}

TEST_F(MainWindowTest, SavedListsShowAtStartWithoutAListChange) {
  workspace::Replacements replacements;
  // The replacement is keyed in lower case although the list holds "Jane Roe".
  replacements.set("jane roe", "J. R.");
  gui::save_lists({"Jane Roe"}, {"ACME Corp"}, replacements);
  // Taken after the lists are stored and before the window exists, so the check at the end catches
  // a start that writes the store again.
  const QByteArray before = checksum(db());

  MainWindow& w = open();
  QCoreApplication::processEvents();
  EXPECT_EQ(*w.lists()->manual_texts(), QStringList{"Jane Roe"});
  EXPECT_EQ(*w.lists()->blocklist(), QStringList{"ACME Corp"});
  EXPECT_EQ(w.lists()->replacements(), replacements);
  // The window's record of the last known list already equals what was loaded. The load therefore
  // does not pass for a change by the user, and the Undo button stays off.
  EXPECT_EQ(w.last_known_manual_texts(), QStringList{"Jane Roe"});
  EXPECT_FALSE(w.undo_btn()->isEnabled());
  EXPECT_TRUE(w.msg_label()->text().isEmpty());
  EXPECT_EQ(checksum(db()), before);
}

TEST_F(MainWindowTest, ADamagedOrLockedListStoreStartsWithEmptyLists) {
  // A 0-byte file is a new, empty store.
  write_file(db(), QByteArray());
  {
    MainWindow& w = open();
    EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
    EXPECT_TRUE(w.msg_label()->text().isEmpty());
    // The first window has to be gone before the store is overwritten with the damaged bytes.
    window_.reset();
  }

  // Random bytes: set aside unchanged under a new name.
  QByteArray noise(4096, '\0');
  // The bytes follow a formula, so each run damages the store alike: index 0 gives 13, index 1
  // gives 7932 % 251 = 151. The largest product, 4095 * 7919, still fits an int.
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  write_file(db(), noise);
  const QByteArray sum = checksum(db());
  MainWindow& w = open();
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  EXPECT_TRUE(w.lists()->blocklist()->isEmpty());
  const QString message = w.msg_label()->text();
  EXPECT_TRUE(message.startsWith("Saved lists could not be read; the damaged file was kept as .sorvanix.db.damaged-"))
      << message.toStdString();
  // Fatal because the next step cuts off the last character as the full stop of the sentence.
  ASSERT_TRUE(message.endsWith("."));
  // Takes what follows " kept as " and drops the full stop. The message gives a bare file name,
  // which is looked up in the temporary home.
  const QString kept = QDir(home_.path()).filePath(message.section(" kept as ", 1).chopped(1));
  EXPECT_EQ(checksum(kept), sum);
  // The damaged file was moved, not copied, and the start has put no new store in its place.
  EXPECT_FALSE(QFile::exists(db()));
}

TEST_F(MainWindowTest, AnOversizedListEntryIsSetAsideAndTheOthersLoad) {
  // The long entry has 3 * 1024 * 1024 = 3145728 characters of one byte each, three times the
  // limit of 1048576 named in the message. It stands after a good entry, and the other list
  // follows it, so both must survive its loss.
  gui::save_lists({"Jane Roe", QString(3 * 1024 * 1024, QLatin1Char('x'))}, {"Acme Corp"});
  MainWindow& w = open();
  EXPECT_EQ(*w.lists()->manual_texts(), QStringList{"Jane Roe"});
  EXPECT_EQ(*w.lists()->blocklist(), QStringList{"Acme Corp"});
  EXPECT_EQ(w.msg_label()->text(), "Saved lists: an \"Also Redact\" entry of 3145728 bytes is larger than 1048576 "
                                   "bytes; it was set aside, the rest was loaded.");
}

TEST_F(MainWindowTest, AnUnreadableSettingsFileIsSetAsideAndTheStatusBarSaysSo) {
  // A FIFO exists at the path but is not a regular file, and a plain blocking open for reading
  // would wait for a writer and hang the start. mkfifo() fails if the path is taken, so this runs
  // before a settings file has been written.
  ASSERT_EQ(::mkfifo(QFile::encodeName(settings_path()).constData(), 0600), 0);
  MainWindow& w = open();
  const QString message = w.msg_label()->text();
  EXPECT_TRUE(message.contains("could not be read (it is not a regular file); default settings are used"))
      << message.toStdString();
  EXPECT_TRUE(message.contains(".sorvanix_settings.json.damaged")) << message.toStdString();
  // The FIFO was moved aside and a regular file now stands at the same path.
  EXPECT_TRUE(QFileInfo(settings_path()).isFile());
  EXPECT_TRUE(type_check("ssn")->isChecked());
}

TEST_F(MainWindowTest, ALockedListStoreIsLeftAlone) {
  gui::save_lists({"Jane Roe"}, {});
  const QByteArray sum = checksum(db());
  QProcess holder;
  holder.start("sqlite3", {db()});
  ASSERT_TRUE(holder.waitForStarted());
  // BEGIN EXCLUSIVE prints nothing, so the SELECT after it serves as the signal: once its output
  // can be read, the other process holds the lock. Opening the window earlier would be a race.
  holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
  ASSERT_TRUE(holder.waitForReadyRead(5000));

  MainWindow& w = open();
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  EXPECT_TRUE(w.msg_label()->text().startsWith("Saved lists could not be read: ")) << w.msg_label()->text().toStdString();
  // The transaction ends without a change, so a different checksum below could come only from the
  // window. Closing the input lets the shell finish; if it does not within 5 seconds it is killed.
  holder.write("ROLLBACK;\n.quit\n");
  holder.closeWriteChannel();
  if (!holder.waitForFinished(5000)) {
    holder.kill();
    holder.waitForFinished();
  }
  EXPECT_EQ(checksum(db()), sum);
}

TEST_F(MainWindowTest, AggressiveDetectionFollowsTheStoredSwitches) {
  struct Case {
    const char* name;
    const char* file;
    bool aggressive;
    bool regex_in_file;
  };
  // Each case gives the stored file, the state of the aggressive switch, and "regex_detection" as
  // the file has it after the start. "spatial_detection" decides only when "aggressive_detection"
  // is absent: in the third case the stored false wins over spatial's true, and spatial follows it
  // down.
  const Case cases[] = {
      {"spatial alone", R"({"spatial_detection": true, "regex_detection": false})", true, true},
      {"spatial off", R"({"spatial_detection": false, "regex_detection": false})", false, false},
      {"aggressive wins", R"({"aggressive_detection": false, "spatial_detection": true})", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before open(), as the window reads its settings while it is built.
    write_file(settings_path(), c.file);
    MainWindow& w = open();
    EXPECT_EQ(w.right_tool_panel()->aggressive_toggle()->isChecked(), c.aggressive);
    for (const char* key : {"aggressive_detection", "spatial_detection"}) EXPECT_EQ(mapping_of(w)[key], c.aggressive);
    // The window itself holds regex and form field detection as on in all three cases, even in the
    // second, where the file says false.
    EXPECT_EQ(mapping_of(w)["regex_detection"], true);
    EXPECT_EQ(mapping_of(w)["form_field_detection"], true);
    const Json file = read_json(settings_path());
    // In the second case the file still says false, so the start did not write the window's true
    // back. In the third the key is not in the file's text, and the default of true stands in for
    // it.
    EXPECT_EQ(file.value("regex_detection", true), c.regex_in_file);
    if (c.aggressive) {
      for (const char* key : {"aggressive_detection", "spatial_detection", "regex_detection", "form_field_detection"}) {
        // The default here is false, so a key missing from the file fails. "spatial alone" stored
        // two of these keys; the start turned that into all four, each true.
        EXPECT_EQ(file.value(key, false), true) << key;
      }
    }
    EXPECT_FALSE(w.undo_btn()->isEnabled());
    window_.reset();
  }
}

TEST_F(MainWindowTest, StoredEnabledTypesSetTheSwitches) {
  write_file(settings_path(), R"({"enabled_types": ["name", "ssn"], "redaction_scope": "Per_Document"})");
  MainWindow& w = open();
  // Goes through the whole list of switches, so a type not named in the file must be off, not
  // merely the two named ones on.
  for (const auto& [key, check] : w.type_check_list()) EXPECT_EQ(check->isChecked(), key == "name" || key == "ssn") << key.toStdString();
  // Only the exact lower-case value is the per-document scope.
  EXPECT_FALSE(w.is_per_document_scope());
}

TEST_F(MainWindowTest, CategoryToggleIsSavedUndoneAndRedone) {
  MainWindow& w = open();
  w.accumulate_global_detections({{"name", "Name", "Jane Roe"},
                                  {"address", "Address", "1 Main St"},
                                  {"phone", "Phone", "555-123-4567"},
                                  {"email", "Email", "jr@example.com"}, {"ssn", "SSN", "123-45-6789"}},
                                 QString("/a/x.pdf"));
  const QStringList all_chips = chip_texts(w.detected_items());
  ASSERT_EQ(all_chips.size(), 5);
  // The pill is read after the panel has been told that files are loaded; with no files it is
  // hidden.
  w.right_tool_panel()->set_files_loaded(true);
  const QString pill_before = pill();
  EXPECT_EQ(pill_before, "5 marked");

  QCheckBox* contact = group_check("contact");
  ASSERT_NE(contact, nullptr);
  // The contact group holds name, address, phone and email, so four of the five matches go and the
  // pill falls from 5 to 1. The SSN belongs to another group and stays.
  contact->click();
  const Json file = read_json(settings_path());
  QStringList stored;
  for (const auto& v : file["enabled_types"]) stored.append(QString::fromStdString(v.get<std::string>()));
  for (const char* key : {"name", "address", "phone", "email"}) EXPECT_FALSE(stored.contains(key)) << key;
  EXPECT_TRUE(stored.contains("ssn"));
  EXPECT_EQ(chip_texts(w.detected_items()), QStringList{"123-45-6789"});
  EXPECT_EQ(pill(), "1 marked");
  EXPECT_EQ(w.undo_btn()->toolTip(), "Undo: Toggle category");
  EXPECT_TRUE(w.undo_btn()->isEnabled());

  // The standard Undo key reaches the history through the window's shortcut.
  QShortcut* undo_key = nullptr;
  // The shortcut is found by its key and its signal emitted directly, which tests the connection
  // to the history without the window having to be active.
  for (QShortcut* sc : w.findChildren<QShortcut*>()) {
    if (sc->key() == QKeySequence(QKeySequence::Undo)) undo_key = sc;
  }
  ASSERT_NE(undo_key, nullptr);
  emit undo_key->activated();
  EXPECT_EQ(chip_texts(w.detected_items()), all_chips);
  EXPECT_EQ(pill(), pill_before);
  EXPECT_EQ(w.msg_label()->text(), "Undo: Toggle category");
  // The toggle was the single entry, so after the undo the history is empty on this side and has
  // one entry on the redo side.
  EXPECT_FALSE(w.undo_btn()->isEnabled());
  EXPECT_EQ(w.undo_btn()->toolTip(), "Nothing to undo");
  EXPECT_EQ(w.redo_btn()->toolTip(), "Redo: Toggle category");
  // An undo must also write the file: the types read back from it are compared with those the
  // window holds now.
  EXPECT_EQ(*settings::read_settings(read_json(settings_path())).enabled_types, *w.settings().enabled_types);
  EXPECT_TRUE(type_check("email")->isChecked());

  w.redo();
  EXPECT_EQ(chip_texts(w.detected_items()), QStringList{"123-45-6789"});
  EXPECT_EQ(w.msg_label()->text(), "Redo: Toggle category");
  EXPECT_FALSE(w.redo_btn()->isEnabled());
  EXPECT_FALSE(type_check("email")->isChecked());
}

// The last switches before the window closes reach the file, as they were made.
TEST_F(MainWindowTest, SwitchesJustBeforeClosingAreSaved) {
  MainWindow& w = open();
  group_check("contact")->click();
  type_check("ssn")->click();
  // Copied while the window exists, as it is destroyed before the file is read.
  const QStringList expected = *w.settings().enabled_types;
  ASSERT_FALSE(expected.contains("ssn"));
  w.close();
  window_.reset();
  // Takes the bare path and not settings_path(), whose flush would itself write a waiting save and
  // hide that closing the window had not done so.
  const Json file = read_json(settings::SETTINGS_PATH());
  QStringList stored;
  for (const auto& v : file["enabled_types"]) stored.append(QString::fromStdString(v.get<std::string>()));
  EXPECT_EQ(stored, expected);
}

TEST_F(MainWindowTest, AnUnwritableSettingsFileStopsTheClickWithAMessage) {
  MainWindow& w = open();
  ASSERT_TRUE(QFile::remove(settings_path()));
  // A directory at the path makes the save fail whatever the user's rights, where a
  // write-protected file could still be written by root.
  ASSERT_TRUE(QDir().mkdir(settings_path()));
  group_check("contact")->click();
  EXPECT_FALSE(w.msg_label()->text().isEmpty());
  EXPECT_TRUE(w.msg_label()->isVisibleTo(&w));
  // The handler stopped before its undo entry; the window still answers.
  EXPECT_FALSE(w.undo_btn()->isEnabled());
  // Called directly to show that the window goes on updating its status bar after the failed save.
  w.on_bg_progress(1, 2);
  EXPECT_EQ(w.bg_detect_label()->text(), "Scanning PII \u2014 1/2 files done");
}

TEST_F(MainWindowTest, AFailingUndoEndsWithAMessage) {
  MainWindow& w = open();
  group_check("contact")->click();
  ASSERT_TRUE(w.undo_btn()->isEnabled());
  // The first click had to save normally to make its undo entry, so the file is replaced by a
  // directory only now. The undo then fails when it writes the settings.
  ASSERT_TRUE(QFile::remove(settings_path()));
  ASSERT_TRUE(QDir().mkdir(settings_path()));
  w.undo_btn()->click();
  EXPECT_TRUE(w.msg_label()->text().contains(".sorvanix_settings.json")) << w.msg_label()->text().toStdString();
  // The entry that failed is dropped: it is neither kept for another undo nor moved to the redo
  // side.
  EXPECT_FALSE(w.undo_stack().can_undo());
  EXPECT_FALSE(w.undo_stack().can_redo());
}

// Runs the settings dialog that the window opens, switches its scope box and saves.
void save_settings_dialog_with_scope(MainWindow& w, bool global) {
  // Queued before open_settings(), which returns only when the dialog has closed; the timer runs
  // inside the dialog's event loop and finds it among the top-level windows. `global` is true for
  // one set of lists for all files, false for lists per document.
  QTimer::singleShot(0, [global] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<gui::SettingsDialog*>(top)) {
        dialog->global_scope_cb()->setChecked(global);
        dialog->save_btn()->click();
      }
    }
  });
  w.open_settings();
}

TEST_F(MainWindowTest, PerDocumentScopeWithNoFileShownEmptiesTheListsOnScreenOnly) {
  gui::save_lists({"Jane Roe"}, {"ACME Corp"});
  MainWindow& w = open();
  // Taken with the window already open, so the later checks measure the change of scope alone and
  // not the start.
  const QByteArray store = checksum(db());
  save_settings_dialog_with_scope(w, false);
  EXPECT_TRUE(w.is_per_document_scope());
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  EXPECT_TRUE(w.lists()->blocklist()->isEmpty());
  EXPECT_TRUE(w.per_doc_lists().isEmpty());
  // With no file shown there is no path to keep lists under, so the per-document lists stay empty
  // and no path is active.
  EXPECT_FALSE(w.per_doc_active_path().has_value());
  EXPECT_FALSE(w.undo_btn()->isEnabled());
  EXPECT_EQ(checksum(db()), store);

  // Back to global: the lists on screen are kept as the global ones.
  w.lists()->load_lists({"Shown"}, {});
  save_settings_dialog_with_scope(w, true);
  EXPECT_FALSE(w.is_per_document_scope());
  // The list is still "Shown" and not "Jane Roe" read again from the store, which the checksum
  // below finds unchanged.
  EXPECT_EQ(*w.lists()->manual_texts(), QStringList{"Shown"});
  EXPECT_TRUE(w.per_doc_lists().isEmpty());
  EXPECT_EQ(checksum(db()), store);
}

TEST_F(MainWindowTest, SettingsDialogResultIsTakenOverKeyByKey) {
  MainWindow& w = open();
  // Changes a switch in the window before the dialog opens, so that saving the dialog can be seen
  // to leave it off.
  type_check("email")->click();
  QTimer::singleShot(0, [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<gui::SettingsDialog*>(top)) {
        dialog->suffix_edit()->setText("_clean");
        dialog->save_btn()->click();
      }
    }
  });
  w.open_settings();
  EXPECT_EQ(mapping_of(w)["output_suffix"], "_clean");
  EXPECT_FALSE(w.is_per_document_scope());
  // The window's own switches stay as the window holds them.
  EXPECT_FALSE(w.settings().enabled_types->contains("email"));
  EXPECT_EQ(mapping_of(w)["regex_detection"], true);
  // Cancelling changes nothing.
  QTimer::singleShot(0, [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<gui::SettingsDialog*>(top)) dialog->reject();
    }
  });
  // A copy, not a reference, so it keeps the state from before the dialog. The timer above has not
  // fired yet; it waits for an event loop to run.
  const settings::Settings before = w.settings();
  w.open_settings();
  EXPECT_EQ(w.settings(), before);
}

TEST_F(MainWindowTest, PerDocumentListsAreStashedAndLoadedByPath) {
  MainWindow& w = open();
  save_settings_dialog_with_scope(w, false);
  // The lists are kept by the text of the path, so the files themselves need not exist.
  w.load_per_doc_lists(QString("/a.pdf"));
  w.lists()->load_lists({"A text"}, {"A block"});
  // Must run while /a.pdf is still the active path: it files what is on screen under that path.
  // /b.pdf then starts empty, and going back to /a.pdf brings its two lists up again.
  w.stash_active_per_doc_lists();
  w.load_per_doc_lists(QString("/b.pdf"));
  EXPECT_TRUE(w.lists()->manual_texts()->isEmpty());
  w.load_per_doc_lists(QString("/a.pdf"));
  EXPECT_EQ(*w.lists()->manual_texts(), QStringList{"A text"});
  EXPECT_EQ(*w.lists()->blocklist(), QStringList{"A block"});
  // In the per-document scope the preview gets the list alone, nothing merged.
  w.accumulate_global_detections({{"name", "Name", "Jane Roe"}}, QString("/a.pdf"));
  EXPECT_EQ(w.preview_manual_texts(), QStringList{"A text"});
}

TEST_F(MainWindowTest, DetectionsMergeAcrossFilesByCaseFold) {
  MainWindow& w = open();
  // The chips are looked at as widgets below, and those are built for a window on screen.
  testsupport_gui::show_window(w);
  // As the background scan and the preview deliver them (the preview shows no file: no name).
  w.accumulate_global_detections(
      {{"name", "Name", "  Jane Roe "}, {"name", "Name", "J"}, {"ssn", "SSN", "123-45-6789"}}, QString("/a/x.pdf"));
  w.accumulate_global_detections({{"name", "Name", "JANE ROE"}}, QString("/b/x.pdf"));
  w.accumulate_global_detections({{"name", "Name", "Jane roe"}, {"phone", "Phone", "5"}});
  w.accumulate_global_detections({{"name", "Name", "Mary Major"}}, QString("/b/y.pdf"));
  const auto& matches = w.global_detected_matches();
  // Of seven texts three remain. "  Jane Roe " is trimmed, "JANE ROE" and "Jane roe" fold into it,
  // and "J" and "5" are dropped as single characters, which leaves Jane Roe, the SSN and Mary
  // Major.
  ASSERT_EQ(matches.size(), 3);
  EXPECT_EQ(matches[0].second, (ocr_helper::DetectedMatch{"name", "Name", "Jane Roe"}));
  // Keyed by the folded text, with file names and not paths as values: /a/x.pdf and /b/x.pdf give
  // one "x.pdf". The delivery without a path adds no name.
  EXPECT_EQ(w.global_detected_files().value("jane roe"), QSet<QString>{"x.pdf"});
  EXPECT_EQ(chip_texts(w.detected_items()), QStringList({"Jane Roe", "123-45-6789", "Mary Major"}));
  const QWidget* chip = testsupport_gui::flow_widgets(w.detected_items()).value(0);
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->toolTip().contains("Found in: x.pdf")) << chip->toolTip().toStdString();
  EXPECT_EQ(w.preview_manual_texts(), QStringList({"Jane Roe", "123-45-6789", "Mary Major"}));

  // A text held by either list in any case is not merged again; "Don't Redact" is not
  // accumulated at all.
  w.lists()->load_lists({"jane roe"}, {"MARY MAJOR", "Acme Corp"});
  w.sync_preview_context();
  // "jane roe" comes from the list in the list's own spelling, and the detected "Jane Roe" is left
  // out as a repeat. "Mary Major" is held back by "MARY MAJOR" in the other list, so the SSN is
  // the one detection merged in.
  EXPECT_EQ(w.preview_manual_texts(), QStringList({"jane roe", "123-45-6789"}));
  w.accumulate_global_detections({{"name", "Name", "acme corp"}}, QString("/c.pdf"));
  EXPECT_FALSE(w.global_detected_files().contains("acme corp"));

  // With names switched off the Names row still counts them, without chips or merging.
  w.lists()->rebuild_ui({}, {});
  type_check("name")->click();
  EXPECT_EQ(chip_texts(w.detected_items()), QStringList{"123-45-6789"});
  EXPECT_EQ(w.preview_manual_texts(), QStringList{"123-45-6789"});
  // Jane Roe and Mary Major: the count is taken from the stored matches, not from the chips shown.
  EXPECT_EQ(w.type_counts().value("name"), 2);
  // A match without a type key is stored but counts nowhere.
  w.accumulate_global_detections({{"", "Mystery", "abc"}}, QString("/c.pdf"));
  // Three from before and the keyless one; "acme corp" was turned away earlier. The type counts
  // still have two keys, name and ssn.
  EXPECT_EQ(w.global_detected_matches().size(), 4);
  EXPECT_EQ(w.type_counts().size(), 2);
}

// The type key a match carries decides its category, count and chip; its label is only shown.
// A label that spells a type (an engine's or a switch's) gives nothing without the key, and a
// label nobody knows counts under the key it came with.
TEST_F(MainWindowTest, TheTypeKeyOfAMatchNotItsLabelDecidesWhereItCounts) {
  MainWindow& w = open();
  testsupport_gui::show_window(w);
  w.accumulate_global_detections({{"ssn", "Tax number", "123-45-6789"},
                                  {"", "SSN", "987-65-4321"},
                                  {"", "Names", "Jane Roe"},
                                  {"masked_ssn", "SSN (partial)", "***-**-1234"},
                                  {"name", "Client", "Mary Major"}},
                                 QString("/a/x.pdf"));
  // Two of the five matches have no key and are missing here although their labels read "SSN" and
  // "Names". "Tax number" counts under ssn and "Client" under name, as their keys say.
  EXPECT_EQ(w.type_counts(), (QHash<QString, int>{{"ssn", 1}, {"masked_ssn", 1}, {"name", 1}}));
  EXPECT_EQ(chip_texts(w.detected_items()), QStringList({"123-45-6789", "***-**-1234", "Mary Major"}));
  const QList<QWidget*> chips = testsupport_gui::flow_widgets(w.detected_items());
  ASSERT_EQ(chips.size(), 3);
  EXPECT_TRUE(chips[0]->toolTip().startsWith("Tax number: 123-45-6789")) << chips[0]->toolTip().toStdString();
  // What a global Redact All takes from the detections follows the same keys.
  EXPECT_EQ(w.preview_manual_texts(), QStringList({"123-45-6789", "***-**-1234", "Mary Major"}));
  // Switching ssn off takes away the match labelled "Tax number", while "SSN (partial)" stays, as
  // its key is masked_ssn.
  type_check("ssn")->click();
  EXPECT_EQ(chip_texts(w.detected_items()), QStringList({"***-**-1234", "Mary Major"}));
  EXPECT_EQ(w.preview_manual_texts(), QStringList({"***-**-1234", "Mary Major"}));
}

TEST_F(MainWindowTest, BackgroundProgressLine) {
  MainWindow& w = open();
  struct Case {
    int done, total;
    const char* text;
  };
  // The second case goes back from 3 to 1, so the line shows what it is given and not the highest
  // value so far. A total of 1 reads "file". With nothing to scan, or with all files done, the
  // text is emptied and the label hidden.
  for (const Case& c : {Case{3, 4, "Scanning PII \u2014 3/4 files done"}, Case{1, 4, "Scanning PII \u2014 1/4 files done"},
                        Case{0, 1, "Scanning PII \u2014 0/1 file done"}, Case{0, 0, ""}, Case{4, 4, ""}}) {
    w.on_bg_progress(c.done, c.total);
    EXPECT_EQ(w.bg_detect_label()->text(), QString::fromUtf8(c.text)) << c.done << "/" << c.total;
    EXPECT_EQ(w.bg_detect_label()->isHidden(), QString::fromUtf8(c.text).isEmpty());
  }
}

TEST_F(MainWindowTest, BackgroundFileStatusSetsTheRowsDot) {
  MainWindow& w = open();
  const QString path = home_.filePath("a.pdf");
  // Added to the sidebar directly, so the row exists without a document being opened, and the file
  // need not be there.
  w.left_sidebar()->add_file(path);
  QTreeWidgetItem* item = w.left_sidebar()->item_for_path(path);
  ASSERT_NE(item, nullptr);
  const auto dot_tooltip = [&] {
    QWidget* cell = w.file_list()->itemWidget(item, 1);
    auto* dot = cell != nullptr ? cell->findChild<gui::StatusDot*>() : nullptr;
    return dot != nullptr ? dot->toolTip() : QString();
  };
  struct Case {
    const char* status;
    const char* tooltip;
  };
  // A status outside the table leaves the dot as it was.
  for (const Case& c : {Case{"scanning", "Scanning"}, Case{"done", "No PII found"}, Case{"error", "Error"},
                        Case{"pending", "Error"}, Case{"queued", "Error"}}) {
    // The coordinator's signal is emitted by hand, which tests the window's side of the connection
    // without a scan. The cases run in order on one row: "pending" and "queued" still show "Error"
    // because "error" came before them.
    emit w.bg_detect()->file_status_changed(path, c.status);
    EXPECT_EQ(dot_tooltip(), c.tooltip) << c.status;
  }
  // A path without a row is ignored.
  emit w.bg_detect()->file_status_changed(home_.filePath("other.pdf"), "done");
  emit w.bg_detect()->pii_count_changed(home_.filePath("other.pdf"), 3);
  // The status and the count sent for the other path must not spill over to the row that exists.
  EXPECT_EQ(dot_tooltip(), "Error");
}

TEST_F(MainWindowTest, StatusMessagesClearOnlyWithTheirOwnTimeout) {
  MainWindow& w = open();
  w.show_status("first", 50);
  w.show_status("second");
  // Waits past the 50 ms of "first". Its timer must not clear "second", which was given no timeout
  // of its own.
  QTest::qWait(120);
  EXPECT_EQ(w.msg_label()->text(), "second");
  w.show_status("third", 30);
  QTRY_VERIFY_WITH_TIMEOUT(w.msg_label()->isHidden(), 1000);
  w.show_status("", 30);
  EXPECT_TRUE(w.msg_label()->isHidden());

  // The activity bar runs while the preview reports any work.
  w.on_ocr_active(true);
  w.on_ocr_status("Detecting page 1");
  // An empty status text does not stop the bar; that is left to on_ocr_active(false) below.
  w.on_ocr_status("");
  EXPECT_TRUE(w.ocr_progress()->isVisibleTo(&w));
  w.on_ocr_active(false);
  EXPECT_FALSE(w.ocr_progress()->isVisibleTo(&w));
}

// The whole window wide and compact, light and dark, for a person to look at. Runs only when
// SORVANIX_SCREENSHOT_DIR is set, under a display server with a window manager.
TEST_F(MainWindowTest, Screenshots) {
  if (qEnvironmentVariableIsEmpty("SORVANIX_SCREENSHOT_DIR")) GTEST_SKIP() << "SORVANIX_SCREENSHOT_DIR not set";
  workspace::Replacements replacements;
  replacements.set("jane roe", "J. R.");
  gui::save_lists({"Jane Roe"}, {"ACME Corp"}, replacements);
  for (const bool dark : {false, true}) {
    // Set before the window is built and the theme applied, so both take their colours from this
    // palette.
    QApplication::setPalette(testsupport_gui::screenshot_palette(dark));
    // The first size is above the width at which the toolbar turns compact, the second below it.
    // With two palettes that makes four pictures, each under its own name.
    for (const QSize size : {QSize(1400, 832), QSize(1092, 600)}) {
      MainWindow& w = open();
      gui::apply_theme(qApp, &w);
      w.accumulate_global_detections({{"name", "Name", "Jane Roe"},
                                      {"email", "Email", "jr@example.com"},
                                      {"ssn", "SSN", "123-45-6789"},
                                      {"phone", "Phone", "555-123-4567"}},
                                     QString("/cases/intake.pdf"));
      w.refresh_empty_state();
      w.right_tool_panel()->set_files_loaded(true);
      w.on_bg_progress(1, 3);
      w.show_status("Saved lists could not be read; the damaged file was kept as .sorvanix.db.damaged-20261218T010000Z.");
      w.resize(size);
      w.move(0, 0);
      w.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
      QTest::qWait(400);
      const QRect frame = w.frameGeometry();
      QPixmap picture = w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      // Where the screen cannot be captured, the picture comes back empty or too small, and the
      // window is drawn into a picture instead, then without its frame.
      if (picture.width() < w.width()) picture = w.grab();
      const QString name = QStringLiteral("main-window-%1-%2.png")
                               .arg(w.toolbar_compact() ? "compact" : "wide", dark ? "dark" : "light");
      ASSERT_TRUE(picture.save(QDir(qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR")).filePath(name)));
      window_.reset();
    }
  }
  // Palette and theme belong to the application, so they are put back for the tests that run after
  // this one in the same process.
  QApplication::setPalette(QApplication::style()->standardPalette());
  gui::refresh_theme();
}

}  // namespace
