// The settings store: what an apply writes and tells, a change that changes nothing, a write
// that fails, and the file's own values that no change touched.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "settings/store.h"
#include "settings_home.h"

namespace {

using settingstest::Json;

class SettingsStore : public settingstest::SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    QObject::connect(&store_, &settings::Store::changed, [this](const QStringList& keys) { told_.push_back(keys); });
  }

  settings::Store store_;
  std::vector<QStringList> told_;
};

TEST_F(SettingsStore, AnApplyWritesTheFileAndTellsTheChangedKeysOnceAndAnEqualOneNeither) {
  store_.load();
  const Json loaded = file_json();
  settings::Settings next = store_.settings();
  next.redact_color = std::array<int, 3>{255, 0, 0};
  next.dob_min_age = 35;
  next.output_suffix = QStringLiteral("_redacted");  // set, as it was
  store_.apply(next);
  ASSERT_EQ(told_.size(), 1U);
  EXPECT_EQ(told_[0], (QStringList{"dob_min_age", "redact_color"}));
  EXPECT_EQ(file_json().at("dob_min_age"), 35);
  EXPECT_EQ(file_json().at("redact_color"), Json::array({255, 0, 0}));
  EXPECT_EQ(keys(file_json()), keys(loaded));
  EXPECT_EQ(store_.settings(), next);

  // The same values again: nothing is written or told.
  ASSERT_TRUE(QFile::remove(settings::SETTINGS_PATH()));
  store_.apply(next);
  store_.apply_in_background(next);
  settings::flush_settings_saves();
  EXPECT_FALSE(QFileInfo::exists(settings::SETTINGS_PATH()));
  EXPECT_EQ(told_.size(), 1U);

  // Without waiting: told at once, written by the writer.
  next.aggressive_detection = true;
  next.spatial_detection = true;
  store_.apply_in_background(next);
  ASSERT_EQ(told_.size(), 2U);
  EXPECT_EQ(told_[1], (QStringList{"aggressive_detection", "spatial_detection"}));
  settings::flush_settings_saves();
  EXPECT_EQ(file_json().at("spatial_detection"), true);
  EXPECT_EQ(file_json().at("dob_min_age"), 35);
}

TEST_F(SettingsStore, ValuesNoChangeSetKeepTheFilesFormAndPreparedOnesReachTheFileWithTheNextApply) {
  write_file(R"({"dob_min_age": "old", "mine": [1, 2], "strip_metadata": true})");
  store_.load(nullptr, [](settings::Settings& loaded) { loaded.regex_detection = true; });
  EXPECT_EQ(*store_.settings().dob_min_age, redactor::DEFAULT_DOB_MIN_AGE);
  EXPECT_FALSE(file_json().contains("regex_detection"));

  // No value changed, but the prepared one is not in the file yet.
  store_.apply(store_.settings());
  EXPECT_TRUE(told_.empty());
  EXPECT_EQ(file_json().at("regex_detection"), true);

  settings::Settings next = store_.settings();
  next.strip_metadata = false;
  store_.apply(next);
  const Json saved = file_json();
  EXPECT_EQ(saved.at("dob_min_age"), "old");
  EXPECT_EQ(saved.at("mine"), Json::array({1, 2}));
  EXPECT_EQ(saved.at("strip_metadata"), false);
  EXPECT_EQ(told_, (std::vector<QStringList>{{"strip_metadata"}}));
}

TEST_F(SettingsStore, AWriteThatFailsChangesNothingWhenWaitedForAndIsToldAfterTheChangeWithout) {
  store_.load();
  ASSERT_TRUE(QFile::remove(settings::SETTINGS_PATH()));
  ASSERT_TRUE(QDir(home_.path()).mkdir(".sorvanix_settings.json"));
  const settings::Settings before = store_.settings();
  settings::Settings next = before;
  next.dob_min_age = 50;
  try {
    store_.apply(next);
    ADD_FAILURE() << "the write did not fail";
  } catch (const settings::SettingsError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(".sorvanix_settings.json")) << e.what();
  }
  EXPECT_EQ(store_.settings(), before);
  EXPECT_TRUE(told_.empty());

  // The switches' way: the change is live and told, then the write's failure reaches the caller.
  EXPECT_THROW(store_.apply_in_background(next), settings::SettingsError);
  EXPECT_EQ(*store_.settings().dob_min_age, 50);
  EXPECT_EQ(told_, (std::vector<QStringList>{{"dob_min_age"}}));
  // The file is tried again by the next change once it can be written.
  ASSERT_TRUE(QDir(home_.path()).rmdir(".sorvanix_settings.json"));
  next.dob_min_age = 51;
  store_.apply(next);
  EXPECT_EQ(file_json().at("dob_min_age"), 51);
}

}  // namespace
