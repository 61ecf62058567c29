/*
 * Tests how settings are loaded, repaired and saved as a JSON file in the home folder, and then
 * the dialog that edits them. SettingsFile points HOME at a temporary folder, so the settings
 * functions work on a real file there; SettingsDialogTest builds on it with fake choosers and a
 * record of analytics switches. Loading also writes: it lays the file's values over the defaults,
 * adds an identity if needed and stores the result. An unusable file is moved aside and reported
 * in the warnings, while a single unusable value stays in the file and is replaced only by the
 * reader functions.
 */
#include "gui/settings/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "fake_dialogs.h"
#include "redactor/config.h"

namespace {

using gui::Settings;
using Json = nlohmann::ordered_json;

// Every test gets an empty home folder of its own; HOME is restored afterwards.
class SettingsFile : public ::testing::Test {
 protected:
  // HOME has to change before any settings function asks for the path. The last check stops a test
  // before its body runs if the path is not inside the temporary folder, so the tests cannot
  // overwrite the settings of whoever runs them.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    old_home_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    ASSERT_EQ(gui::SETTINGS_PATH(), home_.filePath(".sorvanix_settings.json"));
  }
  void TearDown() override { qputenv("HOME", old_home_); }

  // Replaces the whole content. The file is closed when the function returns, so a load that
  // follows sees all the bytes.
  void write_file(const QByteArray& content) const {
    QFile file(gui::SETTINGS_PATH());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
  // the same here.
  QByteArray read_file(const QString& path = gui::SETTINGS_PATH()) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Json::parse throws on invalid text, so a test using it also fails when the file on disk is not
  // valid JSON.
  Json file_json() const {
    const QByteArray bytes = read_file();
    return Json::parse(bytes.constBegin(), bytes.constEnd());
  }
  // ordered_json keeps the order of insertion, so comparing these lists checks the order of the
  // keys as well as their presence.
  static QStringList keys(const Settings& settings) {
    QStringList out;
    for (const auto& item : settings.items()) out << QString::fromStdString(item.key());
    return out;
  }
  // Throws, and so fails the test, if the identity is missing or is not a string.
  static QString id_of(const Settings& settings) {
    return QString::fromStdString(settings.at("analytics_distinct_id").get<std::string>());
  }

  // The keys in the order in which a load returns and writes them. "debug_ocr_overlay" is not one
  // of them; it appears in the file once the dialog has saved.
  static inline const QStringList DEFAULT_KEYS{
      "enabled_types", "dob_min_age", "strip_metadata", "redact_color", "output_mode", "output_folder",
      "output_suffix", "ocr_language", "ocr_dpi", "redaction_scope", "analytics_enabled", "analytics_distinct_id"};

  // Deletes the folder when the fixture is destroyed, which is after TearDown has restored HOME.
  QTemporaryDir home_;
  QByteArray old_home_;
};

TEST_F(SettingsFile, WithoutAFileGivesTheDefaultsAndWritesThemWithANewIdentity) {
  QStringList warnings;
  const Settings settings = gui::load_settings(&warnings);

  EXPECT_TRUE(warnings.isEmpty());
  EXPECT_EQ(keys(settings), DEFAULT_KEYS);
  // The form of a random UUID: the third group starts with the version digit 4, the fourth with
  // one of 8, 9, a or b.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(id_of(settings))
                  .hasMatch())
      << id_of(settings).toStdString();
  EXPECT_EQ(settings.at("enabled_types").size(), 17U);
  EXPECT_EQ(settings.at("redact_color"), Json::array({0, 0, 0}));

  const QByteArray bytes = read_file();
  // Checks the exact bytes: two spaces for each level, one array element to a line and no line
  // break at the end.
  EXPECT_TRUE(bytes.startsWith("{\n  \"enabled_types\": [\n    \"ssn\",\n")) << bytes.left(60).toStdString();
  EXPECT_TRUE(bytes.endsWith("\n}")) << "no line break after the closing brace";
  EXPECT_TRUE(bytes.contains("\"redact_color\": [\n    0,\n    0,\n    0\n  ],"));
  // The file must hold the same keys as the returned settings, which shows that loading wrote
  // them.
  EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
}

TEST_F(SettingsFile, FileValuesOverlayTheDefaultsAndUnknownKeysFollowThem) {
  write_file(QByteArrayLiteral(
      "{\"my_note\": \"caf\xc3\xa9\", \"dob_min_age\": 35, \"output_suffix\": \"\", \"ocr_dpi\": \"abc\"}"));
  const Settings settings = gui::load_settings();

  // "my_note" comes first in the file but last in the result, because the known keys take their
  // place from the defaults.
  QStringList expected = DEFAULT_KEYS;
  expected << "my_note";
  EXPECT_EQ(keys(settings), expected);
  EXPECT_EQ(settings.at("dob_min_age"), 35);
  // Only the dialog turns a blank suffix into the default.
  EXPECT_EQ(settings.at("output_suffix"), "");
  // A hand-edited value stays in the file; readers take the default.
  EXPECT_EQ(settings.at("ocr_dpi"), "abc");
  EXPECT_EQ(gui::setting_ocr_dpi(settings), 300);
  EXPECT_FALSE(id_of(settings).isEmpty());

  const QByteArray bytes = read_file();
  EXPECT_EQ(keys(file_json()), expected);
  EXPECT_TRUE(bytes.contains("\"my_note\": \"caf\\u00e9\"\n}")) << bytes.right(40).toStdString();
  // A byte of 0x80 or more is negative as a signed char, so the test for 0 or more holds only for
  // ASCII. The cast makes it independent of whether plain char is signed.
  for (const char ch : bytes) ASSERT_GE(static_cast<signed char>(ch), 0) << "the file is pure ASCII";
}

TEST_F(SettingsFile, TheIdentityStaysAcrossLoads) {
  // The first load creates the identity and writes it; the second has to read that one back rather
  // than make another.
  const QString first = id_of(gui::load_settings());
  EXPECT_EQ(id_of(gui::load_settings()), first);
  // A falsy identity is replaced.
  write_file(QByteArrayLiteral("{\"analytics_distinct_id\": false}"));
  // id_of() needs a string, so the load must have put a real identity in place of the boolean for
  // this to pass at all.
  EXPECT_NE(id_of(gui::load_settings()), QStringLiteral("false"));
  write_file(QByteArrayLiteral("{\"analytics_distinct_id\": \"kept-id\"}"));
  EXPECT_EQ(id_of(gui::load_settings()), QStringLiteral("kept-id"));
}

TEST_F(SettingsFile, ADamagedFileIsKeptAsideAndNamedInAWarning) {
  // The rows share one home folder and depend on their order: each finds the names before it taken
  // and gets the next number. The contents are broken syntax, a number, an array, and an object
  // with a byte that is not valid UTF-8. The number and the array are valid JSON, but settings
  // must be an object.
  const std::vector<std::pair<QByteArray, QString>> cases{
      {"{", ".sorvanix_settings.json.damaged"},
      {"42", ".sorvanix_settings.json.damaged-2"},
      {"[\"x\"]", ".sorvanix_settings.json.damaged-3"},
      {"{\"a\": \"\xff\"}", ".sorvanix_settings.json.damaged-4"},
  };
  for (const auto& [content, kept] : cases) {
    SCOPED_TRACE(content.toStdString());
    write_file(content);
    QStringList warnings;
    const Settings settings = gui::load_settings(&warnings);

    EXPECT_EQ(keys(settings), DEFAULT_KEYS);
    EXPECT_EQ(read_file(home_.filePath(kept)), content) << "an earlier copy is never replaced";
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QDir::toNativeSeparators(home_.filePath(kept)))) << warnings[0].toStdString();
    // After the damaged file is moved aside, the defaults take its place, so the next load starts
    // from a good file.
    EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
  }
  // Looks at the first copy again after three more were made, to show that none of them overwrote
  // it.
  EXPECT_EQ(read_file(home_.filePath(".sorvanix_settings.json.damaged")), QByteArray("{"));
}

// Files the program never writes: each is set aside unread (a FIFO is not waited on, a device
// is not read from), and the defaults are written in a new regular file.
TEST_F(SettingsFile, AFileThatIsNoSettingsFileIsSetAsideUnread) {
  const QString path = gui::SETTINGS_PATH();
  // Gives 188,891 bytes, well below 1 MB, so the file meets the limit on members and not the one
  // on size.
  QByteArray many_keys = "{";
  for (int i = 0; i < 20'000; ++i) many_keys += (i > 0 ? ",\"" : "\"") + QByteArray::number(i) + "\":0";
  many_keys += "}";
  ASSERT_LT(many_keys.size(), 1024 * 1024);
  struct Case {
    const char* name;
    // Stored as a function because the file must be made inside the loop, after the case before it
    // has cleared the path.
    std::function<void()> make;
    const char* reason;
  };
  // The file over 1 MB is a valid object of 8 bytes followed by 1,048,576 blanks, so it passes the
  // limit by 8 bytes and only its size can be the reason. The 10,000 levels take just 20,000
  // bytes, so there the depth decides.
  const std::vector<Case> cases{
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }, "not a regular file"},
      {"nested 10,000 levels", [&] { write_file(QByteArray(10'000, '[') + QByteArray(10'000, ']')); }, "nested deeper"},
      {"nested in an object", [&] { write_file("{\"a\": " + QByteArray(100, '[') + QByteArray(100, ']') + "}"); },
       "nested deeper"},
      {"20,000 keys", [&] { write_file(many_keys); }, "more than 10000 members"},
      {"over 1 MB", [&] { write_file("{\"a\": 1}" + QByteArray(1024 * 1024, ' ')); }, "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // exists() follows links and is false for one whose target is missing, so links are asked
    // about separately.
    ASSERT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
    // An ASSERT that fails inside the function leaves only that function. The test then stops at
    // the check for one warning, since a missing file gives none.
    c.make();
    QStringList warnings;
    const Settings settings = gui::load_settings(&warnings);
    EXPECT_EQ(keys(settings), DEFAULT_KEYS);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QString::fromLatin1(c.reason))) << warnings[0].toStdString();
    // isFile() follows links, so the second condition is needed to show that the new file replaced
    // the link and was not written through it.
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
    // Move the kept copy out of the way, so that each case finds the same free name.
    const QString kept = path + QStringLiteral(".damaged");
    EXPECT_TRUE(warnings[0].contains(QDir::toNativeSeparators(kept))) << warnings[0].toStdString();
    ASSERT_TRUE(QFileInfo(kept).isSymLink() || QFileInfo::exists(kept));
    // Removes the link itself and not its target; the check after the loop confirms that the
    // device is still there.
    ASSERT_TRUE(QFile::remove(kept));
    ASSERT_TRUE(QFile::remove(path));
  }
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/zero")));
}

TEST_F(SettingsFile, AWriteBackThatFailsIsAWarningNotAFailure) {
  // A folder where the file should be: nothing can be written over it, whoever runs the test.
  ASSERT_TRUE(QDir(home_.path()).mkdir(".sorvanix_settings.json"));
  QStringList warnings;
  const Settings settings = gui::load_settings(&warnings);
  EXPECT_EQ(keys(settings), DEFAULT_KEYS);
  // The same failure is handled in two ways: loading reports it as a warning and still returns
  // usable settings, while a direct save throws.
  EXPECT_FALSE(warnings.isEmpty());
  EXPECT_THROW(gui::save_settings(settings), gui::SettingsError);
}

TEST_F(SettingsFile, ReadersGiveTheDefaultForUnusableHandEditedValues) {
  // Builds settings with a single key, without loading or defaults, so the readers have only the
  // given value to judge.
  const auto parse = [](const char* text) { return Json::parse(text); };
  EXPECT_EQ(gui::setting_ocr_dpi(parse(R"({"ocr_dpi": "abc"})")), 300);
  // 71 is too low and 72.5 is not a whole number; both give 300, not the nearest usable value.
  EXPECT_EQ(gui::setting_ocr_dpi(parse(R"({"ocr_dpi": 71})")), 300);
  EXPECT_EQ(gui::setting_ocr_dpi(parse(R"({"ocr_dpi": 72.5})")), 300);
  EXPECT_EQ(gui::setting_ocr_dpi(parse(R"({"ocr_dpi": 1200})")), 1200);
  // The largest unsigned 64-bit number. Cut down to a 32-bit int it would turn into -1, so the
  // range has to be checked before any narrowing.
  EXPECT_EQ(gui::setting_ocr_dpi(parse(R"({"ocr_dpi": 18446744073709551615})")), 300);
  EXPECT_EQ(gui::setting_ocr_language(parse(R"({"ocr_language": "eng+deu"})")), QStringLiteral("eng+deu"));
  // Refused are characters outside a language name, a plus sign with nothing after it, a path, an
  // empty text and a number.
  for (const char* bad : {R"({"ocr_language": "eng; rm -rf"})", R"({"ocr_language": "eng+"})",
                          R"({"ocr_language": "../x"})", R"({"ocr_language": ""})", R"({"ocr_language": 3})"}) {
    EXPECT_EQ(gui::setting_ocr_language(parse(bad)), QStringLiteral("eng")) << bad;
  }
  EXPECT_EQ(gui::setting_redact_color(parse(R"({"redact_color": [255, 0, 128]})")), (std::array<int, 3>{255, 0, 128}));
  // A wrong length, a channel above 255 or below 0, a fraction or a text makes the whole colour
  // black; good channels are not kept.
  for (const char* bad : {R"({"redact_color": [1, 2]})", R"({"redact_color": [0, 0, 256]})",
                          R"({"redact_color": [0, -1, 0]})", R"({"redact_color": [0.5, 0, 0]})",
                          R"({"redact_color": "red"})"}) {
    EXPECT_EQ(gui::setting_redact_color(parse(bad)), (std::array<int, 3>{0, 0, 0})) << bad;
  }
  // Unusable entries are dropped one by one and the rest keep their order. A value that is not a
  // list at all, as below, gives all types instead.
  EXPECT_EQ(gui::setting_enabled_types(parse(R"({"enabled_types": ["email", "bogus", 3, "ssn"]})")),
            (QStringList{"email", "ssn"}));
  EXPECT_EQ(gui::setting_enabled_types(parse(R"({"enabled_types": "ssn"})")), redactor::ALL_TYPES());
  EXPECT_EQ(gui::setting_dob_min_age(parse(R"({"dob_min_age": "x"})")), 20);
  // The text "yes" is not read as true; only a JSON boolean counts, so the given default is
  // returned.
  EXPECT_FALSE(gui::setting_bool(parse(R"({"strip_metadata": "yes"})"), "strip_metadata", false));
  EXPECT_EQ(gui::setting_text(parse(R"({"output_suffix": null})"), "output_suffix", "_redacted"),
            QStringLiteral("_redacted"));
}

// The dialog, driven by Qt Test events, over the real settings file.
class SettingsDialogTest : public SettingsFile {
 protected:
  // Holds the two arguments of one analytics callback, so tests can check how often it ran and
  // with what.
  struct Switch {
    bool enabled;
    QString id;
  };

  // Builds the dialog on the current settings file, so a test must write its file before calling
  // it. The callback refers to the fixture's list, which therefore has to outlive the dialog.
  std::unique_ptr<gui::SettingsDialog> open() {
    auto dialog = std::make_unique<gui::SettingsDialog>(
        nullptr, [this](bool enabled, const QString& id) { switches_.push_back({enabled, id}); });
    dialog->show();
    return dialog;
  }
  // Typing key by key sends the text through the field's own input handling, which setText() would
  // skip. The old content is selected and deleted first.
  static void type_into(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  // Takes the place of the modal choosers and message boxes, which would otherwise wait for a
  // user.
  testsupport_gui::FakeDialogs dialogs_;
  std::vector<Switch> switches_;
};

TEST_F(SettingsDialogTest, ABlankSuffixSavesTheDefaultAndOneWithASeparatorIsRefused) {
  auto dialog = open();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Advanced Settings"));
  type_into(dialog->suffix_edit(), QStringLiteral("  a/b "));
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1);
  // The message has to name the offending character in quotes, so the user knows what to remove
  // from "a/b".
  EXPECT_TRUE(dialogs_.messages[0].contains(QStringLiteral("\"/\""))) << dialogs_.messages[0].toStdString();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(file_json().at("output_suffix"), "_redacted");

  // Uses the same dialog again, which shows that a refused save leaves it working. Blanks alone
  // count as no suffix and are saved as the default.
  type_into(dialog->suffix_edit(), QStringLiteral("   "));
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(file_json().at("output_suffix"), "_redacted");
  EXPECT_EQ(dialog->get_settings().at("output_suffix"), "_redacted");

  auto again = open();
  type_into(again->suffix_edit(), QStringLiteral(" _clean "));
  QTest::mouseClick(again->save_btn(), Qt::LeftButton);
  EXPECT_EQ(file_json().at("output_suffix"), "_clean");
}

TEST_F(SettingsDialogTest, ThePickedColourShowsOnTheButtonAndIsSaved) {
  auto dialog = open();
  EXPECT_EQ(dialog->color_btn()->text(), QStringLiteral("rgb(0,0,0)"));
  dialogs_.chosen_color = QColor(128, 128, 128);
  // The answer is set before the click because the chooser is asked during it.
  QTest::mouseClick(dialog->color_btn(), Qt::LeftButton);
  EXPECT_EQ(dialogs_.calls, QStringList{"color|Pick redaction color|#000000"});
  EXPECT_EQ(dialog->color_btn()->text(), QStringLiteral("rgb(128,128,128)"));
  EXPECT_EQ(dialog->color_btn()->styleSheet(), QStringLiteral("background-color: rgb(128,128,128); color: white;"));
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  EXPECT_EQ(file_json().at("redact_color"), Json::array({128, 128, 128}));

  // Covers both sides of the switch between white and black text. Yellow and green get black, red
  // and blue white, so green counts most towards brightness.
  const std::vector<std::pair<std::array<int, 3>, QString>> text_colors{
      {{0, 0, 0}, "white"},       {{255, 0, 0}, "white"},   {{0, 0, 255}, "white"}, {{128, 128, 128}, "white"},
      {{255, 255, 255}, "black"}, {{255, 255, 0}, "black"}, {{0, 255, 0}, "black"},
  };
  for (const auto& [rgb, expected] : text_colors) EXPECT_EQ(gui::color_button_text_color(rgb), expected);
}

TEST_F(SettingsDialogTest, StoredValuesAreShownClampedAndTheHiddenFolderIsStillSaved) {
  write_file(R"({"dob_min_age": 150, "output_mode": "custom", "output_folder": "/out/here", "redaction_scope": "per_document", "redact_color": "red"})");
  auto dialog = open();
  EXPECT_EQ(dialog->dob_spin()->value(), 100);
  EXPECT_EQ(dialog->color_btn()->text(), QStringLiteral("rgb(0,0,0)"));
  EXPECT_FALSE(dialog->global_scope_cb()->isChecked());
  EXPECT_EQ(dialog->output_mode_combo()->currentIndex(), 1);
  EXPECT_TRUE(dialog->output_folder_edit()->isVisible());

  dialog->output_mode_combo()->setFocus();
  QTest::keyClick(dialog->output_mode_combo(), Qt::Key_Up);
  EXPECT_EQ(dialog->output_mode_combo()->currentIndex(), 0);
  EXPECT_FALSE(dialog->output_folder_edit()->isVisible());
  EXPECT_FALSE(dialog->output_browse_btn()->isVisible());
  QTest::mouseClick(dialog->global_scope_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);

  const Json saved = file_json();
  // The limit of the spin box reaches the file: 150 was stored, 100 is shown and 100 is saved.
  EXPECT_EQ(saved.at("dob_min_age"), 100);
  EXPECT_EQ(saved.at("output_mode"), "same_folder");
  EXPECT_EQ(saved.at("output_folder"), "/out/here");
  EXPECT_EQ(saved.at("redaction_scope"), "global");
  // The file had no such key; saving adds it with the value false.
  EXPECT_EQ(saved.at("debug_ocr_overlay"), false);
}

TEST_F(SettingsDialogTest, BrowseFillsTheFolderAndCancelLeavesTheFileAsOpeningWroteIt) {
  write_file(R"({"output_mode": "custom", "analytics_enabled": true})");
  auto dialog = open();
  // The load has already added missing keys and an identity, so these bytes, and not the text
  // written above, are what cancelling must preserve.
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
  EXPECT_TRUE(switches_.empty());
}

TEST_F(SettingsDialogTest, SwitchingAnalyticsStartsOrStopsItAtOnce) {
  write_file(R"({"analytics_distinct_id": "id-1"})");
  auto dialog = open();
  // A save without a click on the box must not call back, even though analytics is on.
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  EXPECT_TRUE(switches_.empty()) << "unchanged: neither started nor stopped";

  dialog = open();
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  // The file does not mention whether analytics is on, and the first click switches it off, so the
  // default is on.
  ASSERT_EQ(switches_.size(), 1U);
  EXPECT_FALSE(switches_[0].enabled);
  EXPECT_EQ(file_json().at("analytics_enabled"), false);

  dialog = open();
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(switches_.size(), 2U);
  EXPECT_TRUE(switches_[1].enabled);
  EXPECT_EQ(switches_[1].id, QStringLiteral("id-1"));
}

TEST_F(SettingsDialogTest, ASaveThatCannotWriteSaysWhyAndKeepsTheDialogOpen) {
  auto dialog = open();
  ASSERT_TRUE(QFile::remove(gui::SETTINGS_PATH()));
  // A folder under the file's name makes the write fail whatever rights the test runs with.
  ASSERT_TRUE(QDir(home_.path()).mkdir(".sorvanix_settings.json"));
  QTest::mouseClick(dialog->analytics_cb(), Qt::LeftButton);
  QTest::mouseClick(dialog->save_btn(), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1);
  EXPECT_TRUE(dialogs_.messages[0].contains(QStringLiteral("could not be saved")));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(switches_.empty());
  // The settings held by the dialog change only when the write succeeds, so they still match what
  // was last stored.
  EXPECT_EQ(dialog->get_settings().at("analytics_enabled"), true);
}

TEST_F(SettingsDialogTest, ShowsTheWarningOfADamagedFile) {
  // A lone brace is broken JSON, so the load moves the file aside and the dialog shows the warning
  // with the name of the copy.
  write_file("{");
  auto dialog = open();
  auto* warning = dialog->findChild<QLabel*>(QStringLiteral("settingsWarning"));
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->text().contains(QStringLiteral(".damaged")));
  EXPECT_EQ(warning->textFormat(), Qt::PlainText);
}

TEST_F(SettingsDialogTest, TheDebugRowFollowsTheEnvironmentAndKeepsItsStoredValue) {
  write_file(R"({"debug_ocr_overlay": true})");
  const QByteArray old = qgetenv("SORVANIX_DEBUG");
  qunsetenv("SORVANIX_DEBUG");
  auto hidden = open();
  EXPECT_FALSE(hidden->debug_rows_enabled());
  EXPECT_FALSE(hidden->debug_ocr_overlay_cb()->isVisible());
  QTest::mouseClick(hidden->save_btn(), Qt::LeftButton);
  // The box could not be seen, yet its stored true must come through the save unchanged.
  EXPECT_EQ(file_json().at("debug_ocr_overlay"), true);

  qputenv("SORVANIX_DEBUG", "1");
  auto shown = open();
  EXPECT_TRUE(shown->debug_rows_enabled());
  EXPECT_TRUE(shown->debug_ocr_overlay_cb()->isVisible());
  EXPECT_TRUE(shown->debug_ocr_overlay_cb()->isChecked());
  // Tells a variable that was not set from one that was set but empty, and puts back exactly that
  // state for later tests.
  if (old.isNull()) {
    qunsetenv("SORVANIX_DEBUG");
  } else {
    qputenv("SORVANIX_DEBUG", old);
  }
}

}  // namespace
