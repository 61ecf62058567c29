// The typed settings: reading hand-edited values, the mapping that set and unset settings stand
// for, and what the engine and the detection helper are given.

#include "settings/settings.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

settings::Settings read(const char* text) { return settings::read_settings(Json::parse(text)); }

QStringList keys(const Json& mapping) {
  QStringList out;
  for (const auto& item : mapping.items()) out << QString::fromStdString(item.key());
  return out;
}

TEST(SettingsValues, ReadersGiveTheDefaultForUnusableHandEditedValues) {
  EXPECT_EQ(*read(R"({"ocr_dpi": "abc"})").ocr_dpi, 300);
  EXPECT_EQ(*read(R"({"ocr_dpi": 71})").ocr_dpi, 300);
  EXPECT_EQ(*read(R"({"ocr_dpi": 72.5})").ocr_dpi, 300);
  EXPECT_EQ(*read(R"({"ocr_dpi": 1200})").ocr_dpi, 1200);
  EXPECT_EQ(*read(R"({"ocr_dpi": 18446744073709551615})").ocr_dpi, 300);
  EXPECT_EQ(*read(R"({"ocr_language": "eng+deu"})").ocr_language, QStringLiteral("eng+deu"));
  for (const char* bad : {R"({"ocr_language": "eng; rm -rf"})", R"({"ocr_language": "eng+"})",
                          R"({"ocr_language": "../x"})", R"({"ocr_language": ""})", R"({"ocr_language": 3})"}) {
    EXPECT_EQ(*read(bad).ocr_language, QStringLiteral("eng")) << bad;
  }
  EXPECT_EQ(*read(R"({"redact_color": [255, 0, 128]})").redact_color, (std::array<int, 3>{255, 0, 128}));
  for (const char* bad : {R"({"redact_color": [1, 2]})", R"({"redact_color": [0, 0, 256]})",
                          R"({"redact_color": [0, -1, 0]})", R"({"redact_color": [0.5, 0, 0]})",
                          R"({"redact_color": "red"})"}) {
    EXPECT_EQ(*read(bad).redact_color, (std::array<int, 3>{0, 0, 0})) << bad;
  }
  EXPECT_EQ(*read(R"({"enabled_types": ["email", "bogus", 3, "ssn"]})").enabled_types, (QStringList{"email", "ssn"}));
  EXPECT_EQ(*read(R"({"enabled_types": "ssn"})").enabled_types, redactor::ALL_TYPES());
  EXPECT_EQ(*read(R"({"dob_min_age": "x"})").dob_min_age, 20);
  EXPECT_FALSE(read(R"({"spatial_detection": "yes"})").spatial_detection);
  EXPECT_EQ(*read(R"({"output_suffix": null})").output_suffix, QStringLiteral("_redacted"));
  // A mapping that is no object reads as none at all.
  EXPECT_EQ(settings::read_settings(Json::array({1})), settings::Settings{});
}

// What a save writes: the mapping as read, with the set values over it.
TEST(SettingsValues, OnlySetValuesReplaceWhatTheMappingHeld) {
  settings::Settings s = read(R"({"ocr_dpi": "abc", "note": 1, "dob_min_age": 35, "debug_ocr_overlay": true})");
  EXPECT_EQ(settings::settings_mapping(s), s.mapping);
  EXPECT_FALSE(s.ocr_dpi.is_set());

  // Set to what it already reads as, a value is still written: whoever sets it stores it.
  s.ocr_dpi = 300;
  s.debug_ocr_overlay = false;
  // Keys the mapping lacks follow its own, in the order of the members.
  s.spatial_detection = true;
  s.regex_detection = false;
  const Json written = settings::settings_mapping(s);
  EXPECT_EQ(keys(written), (QStringList{"ocr_dpi", "note", "dob_min_age", "debug_ocr_overlay", "regex_detection",
                                        "spatial_detection"}));
  EXPECT_EQ(written.at("ocr_dpi"), 300);
  EXPECT_EQ(written.at("note"), 1);
  EXPECT_EQ(written.at("dob_min_age"), 35);
  EXPECT_EQ(written.at("debug_ocr_overlay"), false);
  EXPECT_EQ(written.at("regex_detection"), false);
  // Read again, the mapping gives the same values.
  const settings::Settings again = settings::read_settings(written);
  EXPECT_EQ(*again.ocr_dpi, 300);
  EXPECT_TRUE(again.spatial_detection);
  EXPECT_EQ(settings::settings_mapping(again), written);

  // Settings read from no mapping write only what was set.
  settings::Settings fresh;
  fresh.ocr_language = QStringLiteral("zzz");
  EXPECT_EQ(settings::settings_mapping(fresh), (Json{{"ocr_language", "zzz"}}));
}

TEST(SettingsValues, TheAggressiveSwitchSetsTheFourDetectorSwitches) {
  for (const bool aggressive : {true, false}) {
    settings::Settings s = read(R"({"regex_detection": false, "form_field_detection": false})");
    settings::set_aggressive_detection(s, aggressive);
    EXPECT_EQ(settings::settings_mapping(s), (Json{{"regex_detection", true},
                                                   {"form_field_detection", true},
                                                   {"aggressive_detection", aggressive},
                                                   {"spatial_detection", aggressive}}));
  }
}

TEST(SettingsValues, TheEngineAndTheHelperGetTheTypedValues) {
  settings::Settings s = read(R"({"enabled_types": ["email", "bogus", "ssn"], "redact_color": [255, 0, 51],
                                  "dob_min_age": 35, "strip_metadata": "no", "ocr_language": "deu", "ocr_dpi": 150,
                                  "regex_detection": false})");
  s.spatial_detection = true;

  redactor::RedactionConfig expected;
  expected.enabled_types = QStringList{"email", "ssn"};
  expected.redact_color = {1.0, 0.0, 0.2};
  expected.dob_min_age = 35;
  expected.regex_detection = false;
  expected.spatial_detection = true;
  expected.ocr_language = QStringLiteral("deu");
  expected.ocr_dpi = 150;
  EXPECT_EQ(settings::redaction_config(s), expected);

  EXPECT_EQ(settings::detection_fields(s).dump(),
            R"({"enabled_types":["email","ssn"],"dob_min_age":35,"redact_color":[255,0,51],)"
            R"("regex_detection":false,"spatial_detection":true,"form_field_detection":true})");
  EXPECT_EQ(settings::redaction_config(settings::Settings{}), redactor::RedactionConfig{});
}

}  // namespace
