/*
 * Checks how a configuration is built from built-in defaults, an optional defaults file and an
 * optional user file, each layer overriding the one before it. The loading tests write small JSON
 * files through a shared fixture and inspect either the resulting RedactionConfig or the
 * ConfigError. A separate test ties the category tables to the full list of types. An empty path
 * means that no file is given, which differs from naming a file that does not exist.
 */
#include "redactor/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using redactor::ConfigError;
using redactor::RedactionConfig;

namespace {

// Each test gets its own temporary directory, removed with the fixture. Writing the same name
// again truncates the earlier file, which lets the case loops reuse one path.
class LoadConfig : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& content) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    // The QFile is destroyed on return, which flushes and closes it before the loader reads the
    // path.
    return path;
  }
  QString missing() const { return dir_.filePath(QStringLiteral("none.json")); }

  QTemporaryDir dir_;
};

// The record itself starts with spatial detection off and the loader turns it on, so a loaded
// configuration never equals a plain RedactionConfig() unless a file switches it off.
RedactionConfig loaded_defaults() {
  RedactionConfig c;
  c.spatial_detection = true;
  return c;
}

}  // namespace

TEST(PiiVocabulary, CategoriesCoverEveryTypeOnceInPanelOrder) {
  QStringList flattened;
  for (const QString& category : redactor::CATEGORY_ORDER()) {
    // find gives a null pointer for an unknown key; the fatal assertion stops the test before the
    // pointer is dereferenced below.
    ASSERT_NE(redactor::CATEGORY_GROUPS().find(category), nullptr);
    ASSERT_NE(redactor::CATEGORY_LABELS().find(category), nullptr);
    flattened << *redactor::CATEGORY_GROUPS().find(category);
  }
  EXPECT_EQ(flattened, QStringList({"name", "address", "phone", "email", "ssn", "masked_ssn", "dob", "passport", "dln",
                                    "credit_card", "account_number", "routing_number", "ein", "itin", "ptin",
                                    "a_number", "uscis_receipt"}));
  // The table's own key order must match the category order too, not only its set of keys.
  EXPECT_EQ(redactor::CATEGORY_GROUPS().keys(), redactor::CATEGORY_ORDER());
  QStringList sorted_types = redactor::ALL_TYPES();
  sorted_types.sort();
  flattened.sort();
  // Both lists are sorted because only membership matters here. Duplicates survive sorting, so a
  // type placed in two categories, or in none, makes the lists differ.
  EXPECT_EQ(flattened, sorted_types);
  EXPECT_EQ(*redactor::CATEGORY_LABELS().find(QStringLiteral("tax")), QStringLiteral("Tax & Business IDs"));
}

TEST_F(LoadConfig, WithoutFilesGivesTheRecordDefaultsWithSpatialDetectionOn) {
  EXPECT_EQ(redactor::load_config_from(QString(), QString()), loaded_defaults());
  EXPECT_EQ(redactor::load_config_from(missing(), QString()), loaded_defaults());
  EXPECT_FALSE(RedactionConfig().spatial_detection);
  EXPECT_EQ(RedactionConfig().enabled_types, redactor::ALL_TYPES());
}

TEST_F(LoadConfig, InstalledDefaultFileHoldsTheDefaults) {
  const QString installed = QStringLiteral(SORVANIX_SOURCE_DIR "/config/default_config.json");
  // The shipped file repeats the built-in defaults, so changing a default in one place without the
  // other fails here.
  EXPECT_EQ(redactor::load_config_from(installed, QString()), loaded_defaults());
}

TEST_F(LoadConfig, UserFileIsMergedKeyByKeyAtTheTopLevel) {
  const QString defaults = write(QStringLiteral("default.json"),
                                 R"({"custom_patterns": {"a": "A\\d+"}, "ocr_dpi": 150, "dob_min_age": 30})");
  struct Case {
    const char* user;
    std::function<void(const RedactionConfig&)> check;
  };
  // Colours are read on two scales: if a component exceeds 1 the values are divided by 255,
  // otherwise they are taken as fractions. Thus [255, 128, 0] gives 1.0, 128/255 and 0, [2, 0, 0]
  // gives 2/255, but [1, 0, 0] stays full red.
  const Case cases[] = {
      {R"({})",
       [](const RedactionConfig& c) {
         EXPECT_EQ(c.ocr_dpi, 150);
         EXPECT_EQ(c.custom_patterns.keys(), QStringList({"a"}));
       }},
      {R"({"redact_color": [255, 128, 0]})",
       [](const RedactionConfig& c) { EXPECT_EQ(c.redact_color, (std::array{1.0, 128 / 255.0, 0.0})); }},
      {R"({"redact_color": [1, 0, 0]})",
       [](const RedactionConfig& c) { EXPECT_EQ(c.redact_color, (std::array{1.0, 0.0, 0.0})); }},
      {R"({"redact_color": [2, 0, 0]})",
       [](const RedactionConfig& c) { EXPECT_EQ(c.redact_color, (std::array{2 / 255.0, 0.0, 0.0})); }},
      {R"({"redact_color": [0.5, 0.2, 0]})",
       [](const RedactionConfig& c) { EXPECT_EQ(c.redact_color, (std::array{0.5, 0.2, 0.0})); }},
      {R"({"nlp": {"enabled": true}})",
       [](const RedactionConfig& c) {
         // A partial nlp object leaves its other settings at their defaults.
         EXPECT_TRUE(c.nlp_enabled);
         EXPECT_EQ(c.nlp_engine, QStringLiteral("presidio"));
         EXPECT_TRUE(c.nlp_entities.isEmpty());
       }},
      {R"({"custom_patterns": {"b": "B\\d+", "c": "(?i)c"}})",
       [](const RedactionConfig& c) {
         // Pattern "a" from the defaults file is gone: a top-level key replaces the whole earlier
         // value, and nested objects such as this one are not combined.
         EXPECT_EQ(c.custom_patterns.keys(), QStringList({"b", "c"}));
         EXPECT_TRUE(c.custom_patterns.find(QStringLiteral("c"))->search(QStringLiteral("C")));
       }},
      {R"({"enabled_types": []})", [](const RedactionConfig& c) { EXPECT_TRUE(c.enabled_types.isEmpty()); }},
      {R"({"enabled_types": ["ssn", "shoe_size"], "whatever": [1, 2], "dob_min_age": 18})",
       [](const RedactionConfig& c) {
         // An unknown type name is kept as written and an unknown key is ignored; neither is an
         // error. The user's 18 beats the file's 30, while the resolution of 150, not mentioned by
         // the user, remains.
         EXPECT_EQ(c.enabled_types, QStringList({"ssn", "shoe_size"}));
         EXPECT_EQ(c.dob_min_age, 18);
         EXPECT_EQ(c.ocr_dpi, 150);
       }},
      {R"({"spatial_detection": false, "strip_metadata": false, "ocr_language": "deu", "ocr_workers": 2})",
       [](const RedactionConfig& c) {
         EXPECT_FALSE(c.spatial_detection);
         EXPECT_FALSE(c.strip_metadata);
         EXPECT_EQ(c.ocr_language, QStringLiteral("deu"));
         EXPECT_EQ(c.ocr_workers, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    c.check(redactor::load_config_from(defaults, write(QStringLiteral("user.json"), c.user)));
  }
  // Without a user file, the value from the defaults file stands.
  EXPECT_EQ(redactor::load_config_from(defaults, QString()).dob_min_age, 30);
}

TEST_F(LoadConfig, RejectsUnusableValuesNamingTheKey) {
  struct Case {
    const char* user;
    const char* message_part;
  };
  // Types are not converted: 1 is no boolean, true is no number, "20" is no integer, and null does
  // not count as an absent key. The limits are probed from just outside, such as 0 and 121 for the
  // age, and 18446744073709551615 is too large for a signed 64-bit integer. With two broken
  // patterns, "bad" is the one named.
  const Case cases[] = {
      {R"({"redact_color": ["255", 0, 0]})", "'redact_color'"},
      {R"({"redact_color": [0, 0]})", "'redact_color'"},
      {R"({"redact_color": [0, 0, 0, 1]})", "'redact_color'"},
      {R"({"redact_color": [256, 0, 0]})", "'redact_color'"},
      {R"({"redact_color": [-1, 0, 0]})", "'redact_color'"},
      {R"({"redact_color": "black"})", "'redact_color'"},
      {R"({"dob_min_age": 0})", "'dob_min_age'"},
      {R"({"dob_min_age": 121})", "'dob_min_age'"},
      {R"({"dob_min_age": "20"})", "'dob_min_age'"},
      {R"({"dob_min_age": 20.5})", "'dob_min_age'"},
      {R"({"regex_detection": "yes"})", "'regex_detection'"},
      {R"({"spatial_detection": 1})", "'spatial_detection'"},
      {R"({"strip_metadata": null})", "'strip_metadata'"},
      {R"({"ocr_dpi": 0})", "'ocr_dpi'"},
      {R"({"ocr_dpi": 50})", "'ocr_dpi'"},
      {R"({"ocr_dpi": 1201})", "'ocr_dpi'"},
      {R"({"ocr_workers": true})", "'ocr_workers'"},
      {R"({"ocr_workers": 18446744073709551615})", "'ocr_workers'"},
      {R"({"ocr_language": ""})", "'ocr_language'"},
      {R"({"enabled_types": ["ssn", 3]})", "'enabled_types'"},
      {R"({"enabled_types": "ssn"})", "'enabled_types'"},
      {R"({"nlp": {"enabled": "no"}})", "'nlp.enabled'"},
      {R"({"custom_patterns": ["x"]})", "'custom_patterns'"},
      {R"({"custom_patterns": {"ok": "a+", "bad": "(ab", "worse": "["}})", "Invalid custom pattern 'bad': "},
      {R"({"custom_patterns": {"num": 5}})", "Invalid custom pattern 'num'"},
      {R"({"ssn": )", "not valid JSON"},
      {R"(["ssn"])", "must hold a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    try {
      (void)redactor::load_config_from(QString(), write(QStringLiteral("user.json"), c.user));
      // Reached only if loading succeeded. The failure is non-fatal, so the remaining cases still
      // run; an exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(LoadConfig, UnreadableFilesAreErrorsButAMissingDefaultFileIsNot) {
  // A user file that was asked for must exist, whereas a missing defaults file falls back to the
  // built-in values.
  EXPECT_THROW((void)redactor::load_config_from(QString(), missing()), ConfigError);
  // A defaults file that does exist is held to the same rules as a user file: valid JSON with an
  // object at the top.
  EXPECT_THROW((void)redactor::load_config_from(write(QStringLiteral("d.json"), "[]"), QString()), ConfigError);
  EXPECT_THROW((void)redactor::load_config_from(write(QStringLiteral("d.json"), "{"), QString()), ConfigError);
}
