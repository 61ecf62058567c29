#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "redactor/config.h"
#include "redactor/ordered_table.h"

// The user's settings as one typed value. Each setting's key in the settings file, its default
// and how a stored value is read are declared once, in the key table of settings.cpp; the
// settings file (settings_file.h) stores the value, the store (store.h) holds the program's
// live one, and the engine's configuration and the detection helper's request fields are made
// from it here.
namespace settings {

// The settings file's mapping: keys in file order, values as JSON.
using Json = nlohmann::ordered_json;

// One setting: its value, and whether it was set since the settings were read. Until it is set,
// the key keeps in the mapping what it held there: a hand-edited value that reads as the default
// stays as the file has it, and a key the file lacks stays missing. Once set, the value itself is
// written.
template <typename T>
class Setting {
 public:
  Setting() = default;
  explicit Setting(T value) : value_(std::move(value)) {}

  Setting& operator=(T value) {
    value_ = std::move(value);
    set_ = true;
    return *this;
  }

  operator const T&() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }
  bool is_set() const { return set_; }

  friend bool operator==(const Setting&, const Setting&) = default;

 private:
  T value_{};
  bool set_ = false;
};

// The values of redaction_scope: the lists and the detected PII apply to every file, or each
// file keeps its own.
inline constexpr QLatin1String GLOBAL_SCOPE("global");
inline constexpr QLatin1String PER_DOCUMENT_SCOPE("per_document");
// The values of output_mode: outputs beside their inputs, or in output_folder.
inline constexpr QLatin1String SAME_FOLDER_OUTPUT("same_folder");
inline constexpr QLatin1String CUSTOM_OUTPUT("custom");

// The settings that decide what detection finds, as the detection helper's requests carry
// them: each member is a request field named by its key, in the order declared here, and the
// helper reads it back into this struct (ocr_helper::build_config). A new detection setting is
// a member here and its row in the key table.
struct DetectionSettings {
  Setting<QStringList> enabled_types{redactor::ALL_TYPES()};  // the PII types detected and redacted
  Setting<int> dob_min_age{redactor::DEFAULT_DOB_MIN_AGE};
  Setting<std::array<int, 3>> redact_color{{0, 0, 0}};  // red, green, blue, each 0 to 255
  // The detector switches: keys that the window adds (a file holds them once a mapping that
  // set them is saved).
  Setting<bool> regex_detection{true};
  Setting<bool> spatial_detection{false};
  Setting<bool> form_field_detection{true};

  friend bool operator==(const DetectionSettings&, const DetectionSettings&) = default;
};

// Every setting of the program: the detection settings and the rest. A default-built value
// holds the defaults and was read from no mapping. Values are copied freely; the window's
// thread alone reads and writes the file.
struct Settings : DetectionSettings {
  Setting<bool> strip_metadata{true};
  Setting<QString> output_mode{SAME_FOLDER_OUTPUT};
  Setting<QString> output_folder;  // for CUSTOM_OUTPUT
  Setting<QString> output_suffix{QStringLiteral("_redacted")};
  Setting<QString> ocr_language{QString(redactor::DEFAULT_OCR_LANGUAGE)};
  Setting<int> ocr_dpi{300};
  Setting<QString> redaction_scope{GLOBAL_SCOPE};
  Setting<bool> analytics_enabled{true};
  Setting<QString> analytics_distinct_id;

  // Keys that the window and the dialog add: a file holds them once a mapping that set them is
  // saved. The Aggressive Detection switch; a mapping without it reads the spatial switch's
  // value.
  Setting<bool> aggressive_detection{false};
  Setting<bool> debug_ocr_overlay{false};  // draw the OCR word boxes in the preview

  // The mapping the settings were read from, as it was: its keys in order, keys that no member
  // reads, and values that no member could use.
  Json mapping = Json::object();

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The key of a member in the key table ("dob_min_age" for &Settings::dob_min_age).
const char* key_name(Setting<QStringList> Settings::*member);
const char* key_name(Setting<int> Settings::*member);
const char* key_name(Setting<bool> Settings::*member);
const char* key_name(Setting<QString> Settings::*member);
const char* key_name(Setting<std::array<int, 3>> Settings::*member);

// The keys whose values differ between `before` and `after`, in file order.
QStringList changed_keys(const Settings& before, const Settings& after);

// One detection setting: its key and its member.
using DetectionMember =
    std::variant<Setting<QStringList> DetectionSettings::*, Setting<int> DetectionSettings::*,
                 Setting<std::array<int, 3>> DetectionSettings::*, Setting<bool> DetectionSettings::*>;
struct DetectionKey {
  const char* name;
  DetectionMember member;
};
// The detection settings' keys, in the order DetectionSettings declares its members.
const std::vector<DetectionKey>& DETECTION_KEYS();

// The settings of a mapping, read over the defaults. A value of the wrong type or out of range
// reads as the default of its key, with a logged warning, and stays in the mapping:
//  - the texts take any string; "ocr_language" one or more names of letters, digits and "_",
//    joined by "+";
//  - "dob_min_age" an integer, "ocr_dpi" an integer from 72 to 1200;
//  - "redact_color" three integers from 0 to 255;
//  - "enabled_types" an array, of which the known type keys are read, in its order (other
//    entries are dropped).
Settings read_settings(const Json& mapping);

// The mapping that `settings` stand for: the mapping they were read from with each set value
// written over its key; a key it lacked comes after its keys, in the order of the members.
Json settings_mapping(const Settings& settings);

// The twelve keys of the defaults, in file order: enabled_types (every type key), dob_min_age 20,
// strip_metadata true, redact_color [0, 0, 0], output_mode "same_folder", output_folder "",
// output_suffix "_redacted", ocr_language "eng", ocr_dpi 300, redaction_scope "global",
// analytics_enabled true, analytics_distinct_id "".
const Json& DEFAULT_SETTINGS();

// Type key to the label of its category switch ("masked_ssn" -> "Masked SSN"), in the order of
// redactor::PII_TYPES().
const redactor::OrderedTable<QString>& TYPE_LABELS();

// Sets the Aggressive Detection switch: the spatial detector follows it, and the regex and
// form-field detectors are on either way.
void set_aggressive_detection(Settings& settings, bool aggressive);

// The configuration that the detection settings make: the enabled types, the colour (each
// component divided by 255), the date-of-birth and detector switches; the rest as
// RedactionConfig has it.
redactor::RedactionConfig detection_config(const DetectionSettings& settings);

// The configuration of a redaction run with these settings: the detection settings'
// (detection_config), the metadata switch, and the OCR language and resolution.
redactor::RedactionConfig redaction_config(const Settings& settings);

// The detection settings as the detection helper's requests carry them: one field per member
// of DetectionSettings, named by its key, in the members' order ("enabled_types",
// "dob_min_age", "redact_color", "regex_detection", "spatial_detection",
// "form_field_detection").
Json detection_fields(const DetectionSettings& settings);

}  // namespace settings
