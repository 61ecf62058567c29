// The settings file: loading over the defaults, the analytics identity, damaged and foreign
// files, a write-back that fails, and files as the program has always written them.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "settings_home.h"

namespace {

using settingstest::Json;
using settingstest::SettingsHome;

class SettingsFile : public SettingsHome {
 protected:
  // The mapping a load gives: the file's, over the defaults.
  static Json loaded(QStringList* warnings = nullptr) { return settings::load_settings(warnings).mapping; }
  static QString id_of(const Json& settings) {
    return QString::fromStdString(settings.at("analytics_distinct_id").get<std::string>());
  }
};

TEST_F(SettingsFile, WithoutAFileGivesTheDefaultsAndWritesThemWithANewIdentity) {
  QStringList warnings;
  const Json settings = loaded(&warnings);

  EXPECT_TRUE(warnings.isEmpty());
  EXPECT_EQ(keys(settings), DEFAULT_KEYS);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(id_of(settings))
                  .hasMatch())
      << id_of(settings).toStdString();
  EXPECT_EQ(settings.at("enabled_types").size(), 17U);
  EXPECT_EQ(settings.at("redact_color"), Json::array({0, 0, 0}));

  const QByteArray bytes = read_file();
  EXPECT_TRUE(bytes.startsWith("{\n  \"enabled_types\": [\n    \"ssn\",\n")) << bytes.left(60).toStdString();
  EXPECT_TRUE(bytes.endsWith("\n}")) << "no line break after the closing brace";
  EXPECT_TRUE(bytes.contains("\"redact_color\": [\n    0,\n    0,\n    0\n  ],"));
  EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
}

TEST_F(SettingsFile, FileValuesOverlayTheDefaultsAndUnknownKeysFollowThem) {
  write_file(QByteArrayLiteral(
      "{\"my_note\": \"caf\xc3\xa9\", \"dob_min_age\": 35, \"output_suffix\": \"\", \"ocr_dpi\": \"abc\"}"));
  const settings::Settings values = settings::load_settings();
  const Json& settings = values.mapping;

  QStringList expected = DEFAULT_KEYS;
  expected << "my_note";
  EXPECT_EQ(keys(settings), expected);
  EXPECT_EQ(settings.at("dob_min_age"), 35);
  // Only the dialog turns a blank suffix into the default.
  EXPECT_EQ(settings.at("output_suffix"), "");
  // A hand-edited value stays in the file; readers take the default.
  EXPECT_EQ(settings.at("ocr_dpi"), "abc");
  EXPECT_EQ(*values.ocr_dpi, 300);
  EXPECT_FALSE(id_of(settings).isEmpty());

  const QByteArray bytes = read_file();
  EXPECT_EQ(keys(file_json()), expected);
  EXPECT_TRUE(bytes.contains("\"my_note\": \"caf\\u00e9\"\n}")) << bytes.right(40).toStdString();
  for (const char ch : bytes) ASSERT_GE(static_cast<signed char>(ch), 0) << "the file is pure ASCII";
}

TEST_F(SettingsFile, TheIdentityStaysAcrossLoads) {
  const QString first = id_of(loaded());
  EXPECT_EQ(id_of(loaded()), first);
  // A falsy identity is replaced.
  write_file(QByteArrayLiteral("{\"analytics_distinct_id\": false}"));
  EXPECT_NE(id_of(loaded()), QStringLiteral("false"));
  write_file(QByteArrayLiteral("{\"analytics_distinct_id\": \"kept-id\"}"));
  EXPECT_EQ(id_of(loaded()), QStringLiteral("kept-id"));
  EXPECT_EQ(*settings::load_settings().analytics_distinct_id, QStringLiteral("kept-id"));
}

TEST_F(SettingsFile, ADamagedFileIsKeptAsideAndNamedInAWarning) {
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
    const Json settings = loaded(&warnings);

    EXPECT_EQ(keys(settings), DEFAULT_KEYS);
    EXPECT_EQ(read_file(home_.filePath(kept)), content) << "an earlier copy is never replaced";
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QDir::toNativeSeparators(home_.filePath(kept)))) << warnings[0].toStdString();
    EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
  }
  EXPECT_EQ(read_file(home_.filePath(".sorvanix_settings.json.damaged")), QByteArray("{"));
}

// Files the program never writes: each is set aside unread (a FIFO is not waited on, a device
// is not read from), and the defaults are written in a new regular file.
TEST_F(SettingsFile, AFileThatIsNoSettingsFileIsSetAsideUnread) {
  const QString path = settings::SETTINGS_PATH();
  QByteArray many_keys = "{";
  for (int i = 0; i < 20'000; ++i) many_keys += (i > 0 ? ",\"" : "\"") + QByteArray::number(i) + "\":0";
  many_keys += "}";
  ASSERT_LT(many_keys.size(), 1024 * 1024);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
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
    ASSERT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
    c.make();
    QStringList warnings;
    const Json settings = loaded(&warnings);
    EXPECT_EQ(keys(settings), DEFAULT_KEYS);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QString::fromLatin1(c.reason))) << warnings[0].toStdString();
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
    // Move the kept copy out of the way, so that each case finds the same free name.
    const QString kept = path + QStringLiteral(".damaged");
    EXPECT_TRUE(warnings[0].contains(QDir::toNativeSeparators(kept))) << warnings[0].toStdString();
    ASSERT_TRUE(QFileInfo(kept).isSymLink() || QFileInfo::exists(kept));
    ASSERT_TRUE(QFile::remove(kept));
    ASSERT_TRUE(QFile::remove(path));
  }
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/zero")));
}

TEST_F(SettingsFile, AWriteBackThatFailsIsAWarningNotAFailure) {
  // A folder where the file should be: nothing can be written over it, whoever runs the test.
  ASSERT_TRUE(QDir(home_.path()).mkdir(".sorvanix_settings.json"));
  QStringList warnings;
  const settings::Settings settings = settings::load_settings(&warnings);
  EXPECT_EQ(keys(settings.mapping), DEFAULT_KEYS);
  EXPECT_FALSE(warnings.isEmpty());
  EXPECT_THROW(settings::save_settings(settings), settings::SettingsError);
}

// Saves handed to the writer thread: the last one wins, every load and save reads what was
// handed over before it, and a file that cannot be written is told at once where that can be
// told, and by a signal where only the write finds it out (the earlier file stays).
TEST_F(SettingsFile, BackgroundSavesEndWithTheLastStateAndFailuresAreTold) {
  settings::Settings settings = settings::load_settings();
  for (const char* suffix : {"_a", "_b", "_c"}) {
    settings.output_suffix = QString::fromLatin1(suffix);
    settings::save_settings_in_background(settings);
  }
  EXPECT_EQ(*settings::load_settings().output_suffix, QStringLiteral("_c"));
  settings.output_suffix = QStringLiteral("_d");
  settings::save_settings_in_background(settings);
  settings::flush_settings_saves();
  EXPECT_EQ(file_json().at("output_suffix"), "_d");
  const QByteArray written = read_file();
  settings::save_settings(settings);  // the same mapping, the same bytes
  EXPECT_EQ(read_file(), written);

  QStringList failures;
  const QMetaObject::Connection told =
      QObject::connect(settings::settings_save_failures(), &settings::SettingsSaveFailures::failed,
                       settings::settings_save_failures(),
                       [&failures](const QString& message) { failures.append(message); }, Qt::DirectConnection);
  // A link to a file under a plain file: only writing it finds out.
  ASSERT_TRUE(QFile::rename(settings::SETTINGS_PATH(), home_.filePath("kept.json")));
  ASSERT_TRUE(QFile::link(home_.filePath("kept.json/settings.json"), settings::SETTINGS_PATH()));
  settings.output_suffix = QStringLiteral("_e");
  settings::save_settings_in_background(settings);
  settings::flush_settings_saves();
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Cannot write settings file ") + settings::SETTINGS_PATH()))
      << failures[0].toStdString();
  EXPECT_EQ(read_file(home_.filePath("kept.json")), written);
  // A folder in the file's place fails the save itself.
  ASSERT_TRUE(QFile::remove(settings::SETTINGS_PATH()));
  ASSERT_TRUE(QDir(home_.path()).mkdir(".sorvanix_settings.json"));
  EXPECT_THROW(settings::save_settings_in_background(settings), settings::SettingsError);
  settings::flush_settings_saves();
  EXPECT_EQ(failures.size(), 1);
  QObject::disconnect(told);
}

// Files as the program writes them, and as people edit them. Each is loaded, which writes it
// back, and then saved with one setting changed: what the program did with each stays.
TEST_F(SettingsFile, StoredFilesLoadAndAreWrittenBackAsTheyWere) {
  // Every key the window and the dialog write, after a category switch, the aggressive switch
  // and a saved dialog.
  const QByteArray window_file =
      "{\n"
      "  \"enabled_types\": [\n    \"ssn\",\n    \"email\"\n  ],\n"
      "  \"dob_min_age\": 35,\n"
      "  \"strip_metadata\": false,\n"
      "  \"redact_color\": [\n    255,\n    0,\n    128\n  ],\n"
      "  \"output_mode\": \"custom\",\n"
      "  \"output_folder\": \"/out/caf\\u00e9\",\n"
      "  \"output_suffix\": \"_clean\",\n"
      "  \"ocr_language\": \"eng+deu\",\n"
      "  \"ocr_dpi\": 150,\n"
      "  \"redaction_scope\": \"per_document\",\n"
      "  \"analytics_enabled\": false,\n"
      "  \"analytics_distinct_id\": \"id-1\",\n"
      "  \"regex_detection\": true,\n"
      "  \"form_field_detection\": true,\n"
      "  \"aggressive_detection\": true,\n"
      "  \"spatial_detection\": true,\n"
      "  \"debug_ocr_overlay\": false\n"
      "}";
  struct Case {
    const char* name;
    QByteArray file;
    // What the settings read from it.
    std::function<void(const settings::Settings&)> check;
    // The file after a save that changed only the output suffix to "_x", as JSON.
    const char* after_save;
  };
  const std::vector<Case> cases{
      {"as the window writes it", window_file,
       [](const settings::Settings& s) {
         EXPECT_EQ(*s.enabled_types, (QStringList{"ssn", "email"}));
         EXPECT_EQ(*s.dob_min_age, 35);
         EXPECT_FALSE(s.strip_metadata);
         EXPECT_EQ(*s.redact_color, (std::array<int, 3>{255, 0, 128}));
         EXPECT_EQ(*s.output_mode, "custom");
         EXPECT_EQ(*s.output_folder, QStringLiteral("/out/caf\u00e9"));
         EXPECT_EQ(*s.ocr_language, "eng+deu");
         EXPECT_EQ(*s.ocr_dpi, 150);
         EXPECT_EQ(*s.redaction_scope, "per_document");
         EXPECT_FALSE(s.analytics_enabled);
         EXPECT_EQ(*s.analytics_distinct_id, "id-1");
         EXPECT_TRUE(s.aggressive_detection);
         EXPECT_TRUE(s.spatial_detection);
         EXPECT_FALSE(s.debug_ocr_overlay);
       },
       nullptr},
      {"missing keys", R"({"dob_min_age": 40, "spatial_detection": true, "analytics_distinct_id": "id-2"})",
       [](const settings::Settings& s) {
         EXPECT_EQ(*s.dob_min_age, 40);
         EXPECT_EQ(*s.enabled_types, redactor::ALL_TYPES());
         EXPECT_EQ(*s.output_suffix, "_redacted");
         // Before the aggressive switch, the spatial one said it.
         EXPECT_TRUE(s.aggressive_detection);
         EXPECT_TRUE(s.regex_detection);
         EXPECT_FALSE(s.debug_ocr_overlay);
       },
       R"({"enabled_types": ["ssn", "masked_ssn", "ein", "phone", "email", "dob", "credit_card", "routing_number",
           "passport", "name", "address", "itin", "a_number", "uscis_receipt", "account_number", "dln", "ptin"],
           "dob_min_age": 40, "strip_metadata": true, "redact_color": [0, 0, 0], "output_mode": "same_folder",
           "output_folder": "", "output_suffix": "_x", "ocr_language": "eng", "ocr_dpi": 300,
           "redaction_scope": "global", "analytics_enabled": true, "analytics_distinct_id": "id-2",
           "spatial_detection": true})"},
      {"unknown keys", R"({"zeta": [1, {"b": null}], "analytics_distinct_id": "id-3", "alpha": "x"})",
       [](const settings::Settings& s) { EXPECT_EQ(*s.analytics_distinct_id, "id-3"); },
       nullptr},
      {"wrong types and ranges",
       R"({"enabled_types": ["email", "bogus", 3], "dob_min_age": "x", "strip_metadata": "yes",
           "redact_color": [0, 0, 256], "ocr_language": "../x", "ocr_dpi": 71, "redaction_scope": 5,
           "analytics_distinct_id": "id-4", "aggressive_detection": "on", "spatial_detection": true,
           "output_suffix": null})",
       [](const settings::Settings& s) {
         EXPECT_EQ(*s.enabled_types, QStringList{"email"});
         EXPECT_EQ(*s.dob_min_age, 20);
         EXPECT_TRUE(s.strip_metadata);
         EXPECT_EQ(*s.redact_color, (std::array<int, 3>{0, 0, 0}));
         EXPECT_EQ(*s.ocr_language, "eng");
         EXPECT_EQ(*s.ocr_dpi, 300);
         EXPECT_EQ(*s.redaction_scope, "global");
         EXPECT_EQ(*s.output_suffix, "_redacted");
         // The aggressive switch is there, if unusable: the spatial one does not stand in.
         EXPECT_FALSE(s.aggressive_detection);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.file);
    const Json stored = Json::parse(c.file.toStdString());
    settings::Settings s = settings::load_settings();
    c.check(s);

    // The write-back holds the defaults' keys first, then the file's own, each value as stored.
    Json expected = settings::DEFAULT_SETTINGS();
    for (const auto& [key, value] : stored.items()) expected[key] = value;
    EXPECT_EQ(file_json(), expected);
    EXPECT_EQ(keys(file_json()), keys(expected));
    if (c.file == window_file) {
      EXPECT_EQ(read_file(), window_file) << "written back byte for byte";
    }

    s.output_suffix = QStringLiteral("_x");
    settings::save_settings(s);
    if (c.after_save != nullptr) expected = Json::parse(c.after_save);
    expected["output_suffix"] = "_x";
    EXPECT_EQ(file_json(), expected);
    EXPECT_EQ(keys(file_json()), keys(expected));
    EXPECT_EQ(settings::load_settings(), settings::read_settings(file_json()));
  }

  // A corrupt file: set aside, and the defaults take its place.
  write_file("{\"dob_min_age\": 35,");
  const settings::Settings s = settings::load_settings();
  EXPECT_EQ(*s.dob_min_age, 20);
  EXPECT_EQ(keys(file_json()), DEFAULT_KEYS);
  EXPECT_EQ(read_file(home_.filePath(".sorvanix_settings.json.damaged")), QByteArray("{\"dob_min_age\": 35,"));
}

}  // namespace
