#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "settings/settings_file.h"

namespace settingstest {

using Json = nlohmann::ordered_json;

// Every test gets an empty home folder of its own, and so a settings file of its own; HOME is
// restored afterwards.
class SettingsHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    old_home_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    ASSERT_EQ(settings::SETTINGS_PATH(), home_.filePath(".sorvanix_settings.json"));
  }
  void TearDown() override { qputenv("HOME", old_home_); }

  void write_file(const QByteArray& content) const {
    QFile file(settings::SETTINGS_PATH());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  QByteArray read_file(const QString& path = settings::SETTINGS_PATH()) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  Json file_json() const {
    const QByteArray bytes = read_file();
    return Json::parse(bytes.constBegin(), bytes.constEnd());
  }
  static QStringList keys(const Json& mapping) {
    QStringList out;
    for (const auto& item : mapping.items()) out << QString::fromStdString(item.key());
    return out;
  }

  // The keys of the defaults, in file order.
  static inline const QStringList DEFAULT_KEYS{
      "enabled_types", "dob_min_age", "strip_metadata", "redact_color", "output_mode", "output_folder",
      "output_suffix", "ocr_language", "ocr_dpi", "redaction_scope", "analytics_enabled", "analytics_distinct_id"};

  QTemporaryDir home_;
  QByteArray old_home_;
};

}  // namespace settingstest
