/*
 * Turns a JSON mapping into typed settings and back, and derives the engine's configuration and
 * the detection request fields from them. Nearly everything runs through one table of rows,
 * visited by for_each_key with a generic lambda, so reading, writing, comparing and listing the
 * defaults share the same keys and order. read_settings keeps the original mapping inside its
 * result, and settings_mapping later lays only the settings marked as set over that copy. Values
 * that could not be used therefore survive a load and save until their setting is assigned.
 */
#include "settings/settings.h"

#include <QLoggingCategory>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "textutil/regex.h"

namespace settings {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "settings.settings")

QString qtext(const std::string& s) { return QString::fromStdString(s); }

Json to_json(bool value) { return value; }
Json to_json(int value) { return value; }
Json to_json(const QString& value) { return value.toStdString(); }
Json to_json(const std::array<int, 3>& value) { return Json::array({value[0], value[1], value[2]}); }
Json to_json(const QStringList& value) {
  Json out = Json::array();
  for (const QString& item : value) out.push_back(item.toStdString());
  return out;
}

void warn_value(const char* key, const Json& value, const Json& fallback) {
  // Escapes non-ASCII text and replaces invalid UTF-8, since a strict dump would throw on a bad
  // string while merely logging it.
  const auto text = [](const Json& json) { return qtext(json.dump(-1, ' ', true, Json::error_handler_t::replace)); };
  qCWarning(lcSettings).noquote() << "Setting" << key << "has an unusable value" << text(value) << "; using"
                                  << text(fallback);
}

bool is_integer(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// Readers of one stored value: the value it reads as, or none when it is unusable.

std::optional<bool> read_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::nullopt;
}

std::optional<QString> read_text(const Json& value) {
  if (value.is_string()) return qtext(value.get<std::string>());
  return std::nullopt;
}

template <long long LOW, long long HIGH>
std::optional<int> read_int(const Json& value) {
  // Floating-point numbers are refused even when whole: 300.0 does not read as 300.
  if (!is_integer(value)) return std::nullopt;
  // An unsigned value too big for long long would wrap when converted: 18446744073709551615 would
  // become -1 and pass as a dob_min_age. Anything above 2^62 is replaced by HIGH + 1 instead,
  // which the range check below refuses. HIGH is at most the int maximum here, so the addition
  // cannot overflow.
  const long long n =
      value.is_number_unsigned() && value.get<unsigned long long>() > 1ULL << 62 ? HIGH + 1 : value.get<long long>();
  if (n < LOW || n > HIGH) return std::nullopt;
  return static_cast<int>(n);
}

std::optional<QString> read_ocr_language(const Json& value) {
  // "eng" and "eng+deu" match; "eng+", "+eng" and an empty string do not, because each "+" needs a
  // name on both sides.
  static const textutil::Regex valid(QStringLiteral("[A-Za-z0-9_]+(?:\\+[A-Za-z0-9_]+)*"));
  if (!value.is_string()) return std::nullopt;
  const QString text = qtext(value.get<std::string>());
  if (!valid.full_match(text)) return std::nullopt;
  return text;
}

std::optional<std::array<int, 3>> read_color(const Json& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<int, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<int> part = read_int<0, 255>(value[i]);
    // One bad component refuses the whole colour: [0, 0, 300] gives none, not a partly read value.
    if (!part) return std::nullopt;
    out[i] = *part;
  }
  return out;
}

// The known type keys of the array, each other entry dropped with a warning of its own.
std::optional<QStringList> read_types(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  QStringList out;
  for (const Json& entry : value) {
    // An entry that is not a string becomes an empty key, so the lookup below handles it like an
    // unknown name. Duplicates are kept. An array whose entries are all dropped still reads as an
    // empty list, not as the default.
    const QString key = entry.is_string() ? qtext(entry.get<std::string>()) : QString();
    if (redactor::ALL_TYPES().contains(key)) {
      out.append(key);
    } else {
      warn_value("enabled_types", entry, Json::array());
    }
  }
  return out;
}

// One row of the key table. `Owner` is DetectionSettings for the detection settings.
template <typename T, typename Owner>
struct Key {
  using owner = Owner;
  const char* name;
  Setting<T> Owner::*member;
  // Decides only whether DEFAULT_SETTINGS() lists the key; reading and saving treat both kinds of
  // row alike.
  bool in_defaults;
  std::optional<T> (*read)(const Json& value);
};

// A row of the table; its owner (DetectionSettings or Settings) is the member's.
template <typename T, typename Owner>
Key<T, Owner> row(const char* name, Setting<T> Owner::*member, bool in_defaults, std::optional<T> (*read)(const Json&)) {
  // Owner is deduced from where the member is declared: &Settings::dob_min_age is a pointer to a
  // member of DetectionSettings, although it is named through Settings. DETECTION_KEYS() relies on
  // this. T is deduced from both the member and the reader, so a reader of the wrong type does not
  // compile.
  return Key<T, Owner>{name, member, in_defaults, read};
}

// The key table: every setting's key, member, place among the defaults and reader, in file
// order. Calls `visit` with each row.
template <typename Visit>
void for_each_key(Visit&& visit) {
  constexpr bool DEFAULT = true;
  constexpr bool ADDED = false;
  constexpr long long INT_LOW = std::numeric_limits<int>::min();
  constexpr long long INT_HIGH = std::numeric_limits<int>::max();
  visit(row("enabled_types", &Settings::enabled_types, DEFAULT, read_types));
  visit(row("dob_min_age", &Settings::dob_min_age, DEFAULT, read_int<INT_LOW, INT_HIGH>));
  visit(row("strip_metadata", &Settings::strip_metadata, DEFAULT, read_bool));
  visit(row("redact_color", &Settings::redact_color, DEFAULT, read_color));
  visit(row("output_mode", &Settings::output_mode, DEFAULT, read_text));
  visit(row("output_folder", &Settings::output_folder, DEFAULT, read_text));
  visit(row("output_suffix", &Settings::output_suffix, DEFAULT, read_text));
  visit(row("ocr_language", &Settings::ocr_language, DEFAULT, read_ocr_language));
  visit(row("ocr_dpi", &Settings::ocr_dpi, DEFAULT, read_int<72, 1200>));
  visit(row("redaction_scope", &Settings::redaction_scope, DEFAULT, read_text));
  visit(row("analytics_enabled", &Settings::analytics_enabled, DEFAULT, read_bool));
  visit(row("analytics_distinct_id", &Settings::analytics_distinct_id, DEFAULT, read_text));
  visit(row("regex_detection", &Settings::regex_detection, ADDED, read_bool));
  visit(row("form_field_detection", &Settings::form_field_detection, ADDED, read_bool));
  visit(row("aggressive_detection", &Settings::aggressive_detection, ADDED, read_bool));
  visit(row("spatial_detection", &Settings::spatial_detection, ADDED, read_bool));
  visit(row("debug_ocr_overlay", &Settings::debug_ocr_overlay, ADDED, read_bool));
}

// The key of a member, from the table.
template <typename T>
const char* key_of(Setting<T> Settings::*member) {
  const char* name = "";
  for_each_key([&](const auto& key) {
    // Rows of another value type must be discarded at compile time, as their member pointers
    // cannot be compared with this one. The cast lifts a DetectionSettings member to a Settings
    // member, so inherited settings are found too.
    if constexpr (std::is_convertible_v<decltype(key.member), Setting<T> Settings::*>) {
      if (static_cast<Setting<T> Settings::*>(key.member) == member) name = key.name;
    }
  });
  return name;
}

}  // namespace

const char* key_name(Setting<QStringList> Settings::*member) { return key_of(member); }
const char* key_name(Setting<int> Settings::*member) { return key_of(member); }
const char* key_name(Setting<bool> Settings::*member) { return key_of(member); }
const char* key_name(Setting<QString> Settings::*member) { return key_of(member); }
const char* key_name(Setting<std::array<int, 3>> Settings::*member) { return key_of(member); }

QStringList changed_keys(const Settings& before, const Settings& after) {
  QStringList out;
  for_each_key([&](const auto& key) {
    // Compares the values alone: a setting assigned the value it already had is not reported,
    // though its set flag may differ.
    if (*(before.*key.member) != *(after.*key.member)) out.append(QLatin1String(key.name));
  });
  return out;
}

const std::vector<DetectionKey>& DETECTION_KEYS() {
  static const std::vector<DetectionKey> keys = [] {
    std::vector<DetectionKey> out;
    for_each_key([&](const auto& key) {
      if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(key)>::owner, DetectionSettings>) {
        out.push_back(DetectionKey{key.name, key.member});
      }
    });
    // Members of one object lie at increasing addresses in the order they are declared.
    const DetectionSettings probe;
    const auto address = [&](const DetectionKey& key) {
      return std::visit([&](auto member) { return static_cast<const void*>(&(probe.*member)); }, key.member);
    };
    // The table's order differs from the declaration order: it visits form_field_detection before
    // spatial_detection, while the struct declares them the other way round. std::less gives a
    // total order over pointers, which a plain < does not promise.
    std::sort(out.begin(), out.end(), [&](const DetectionKey& a, const DetectionKey& b) {
      return std::less<const void*>()(address(a), address(b));
    });
    return out;
  }();
  return keys;
}

Settings read_settings(const Json& mapping) {
  Settings out;
  // Anything but an object yields the plain defaults with an empty mapping, and no warning.
  if (!mapping.is_object()) return out;
  out.mapping = mapping;
  for_each_key([&](const auto& key) {
    const auto it = mapping.find(key.name);
    if (it == mapping.end()) return;
    auto& setting = out.*key.member;
    if (const auto value = key.read(*it)) {
      // Assigns a whole new Setting, whose flag is unset. Assigning *value directly would go
      // through operator=(T) and mark it as set, so the next save would rewrite every key that was
      // read.
      setting = std::remove_reference_t<decltype(setting)>(*value);
    } else {
      // The setting has not been touched yet, so it still holds the default that the warning
      // names.
      warn_value(key.name, *it, to_json(*setting));
    }
  });
  // A mapping from before the Aggressive Detection switch has the spatial switch alone.
  if (!mapping.contains(key_of(&Settings::aggressive_detection))) {
    // With {"spatial_detection": true} alone, aggressive_detection reads as true. It stays unset,
    // so saving does not add the key. The test is for the key's presence: an unusable
    // aggressive_detection value gives the default false, not the spatial value.
    out.aggressive_detection = Setting<bool>(*out.spatial_detection);
  }
  return out;
}

Json settings_mapping(const Settings& settings) {
  Json out = settings.mapping;
  for_each_key([&](const auto& key) {
    const auto& setting = settings.*key.member;
    // A stored ocr_dpi of 5000 reads as 300 but is saved as 5000 until the setting is assigned. An
    // existing key is overwritten in place; a missing one is appended in table order.
    if (setting.is_set()) out[key.name] = to_json(*setting);
  });
  return out;
}

const Json& DEFAULT_SETTINGS() {
  static const Json defaults = [] {
    // The defaults come from the member initialisers, so changing one there changes this mapping
    // as well.
    const Settings values;
    Json out = Json::object();
    for_each_key([&](const auto& key) {
      if (key.in_defaults) out[key.name] = to_json(*(values.*key.member));
    });
    return out;
  }();
  return defaults;
}

const redactor::OrderedTable<QString>& TYPE_LABELS() {
  static const redactor::OrderedTable<QString> labels =
      redactor::table_of(redactor::PII_TYPES(), &redactor::PiiType::switch_label);
  return labels;
}

void set_aggressive_detection(Settings& settings, bool aggressive) {
  // Each assignment marks its setting as set, so the next settings_mapping() writes all four keys,
  // even those whose value did not change.
  settings.regex_detection = true;
  settings.form_field_detection = true;
  settings.aggressive_detection = aggressive;
  settings.spatial_detection = aggressive;
}

redactor::RedactionConfig detection_config(const DetectionSettings& settings) {
  redactor::RedactionConfig config;
  config.enabled_types = settings.enabled_types;
  // Dividing by 255.0 keeps the fraction: 51 becomes 0.2 and 255 becomes 1.0. Integer division
  // would turn every component below 255 into 0.
  for (std::size_t i = 0; i < 3; ++i) config.redact_color[i] = settings.redact_color->at(i) / 255.0;
  config.dob_min_age = settings.dob_min_age;
  config.regex_detection = settings.regex_detection;
  config.spatial_detection = settings.spatial_detection;
  config.form_field_detection = settings.form_field_detection;
  return config;
}

redactor::RedactionConfig redaction_config(const Settings& settings) {
  redactor::RedactionConfig config = detection_config(settings);
  config.strip_metadata = settings.strip_metadata;
  config.ocr_language = settings.ocr_language;
  config.ocr_dpi = settings.ocr_dpi;
  return config;
}

Json detection_fields(const DetectionSettings& settings) {
  Json out = Json::object();
  for (const DetectionKey& key : DETECTION_KEYS()) {
    // The visit picks the to_json overload for the member's value type. Unlike settings_mapping(),
    // this writes every field, whether set or not.
    std::visit([&](auto member) { out[key.name] = to_json(*(settings.*member)); }, key.member);
  }
  return out;
}

}  // namespace settings
