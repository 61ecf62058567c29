/*
 * Holds the shared tables of PII types and categories, and builds a validated RedactionConfig from
 * JSON files. The key lists and category lookups are derived from the two base tables, each built
 * once on first use. Loading merges the user file over the default file into one JSON object, and
 * only then do the read_ helpers check and convert the values. A missing key falls back to a
 * default, while a present but unsuitable value ends the load with a ConfigError, so a caller gets
 * either a complete configuration or an exception.
 */
#include "redactor/config.h"

#include "hooks/bundle_dir.h"
#include "pdf_backend/page.h"
#include "textutil/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace redactor {

namespace {

using Json = nlohmann::ordered_json;

QString qstr(const std::string& s) { return QString::fromStdString(s); }

// Being [[noreturn]], this lets the readers use it as a guard: the code after a call may rely on
// the check having passed.
[[noreturn]] void bad_value(const char* key, const char* expected) {
  throw ConfigError(QStringLiteral("Invalid configuration value for '%1': expected %2")
                        .arg(QLatin1String(key), QLatin1String(expected)));
}

// Reads one JSON file; its top level must be an object.
Json read_json_object(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // Passing both arguments to one arg() call substitutes them in a single pass, so a path that
    // itself contains "%2" is shown unchanged.
    throw ConfigError(QStringLiteral("Cannot read configuration file '%1': %2").arg(path, file.errorString()));
  }
  const QByteArray data = file.readAll();
  Json doc;
  try {
    // Parser errors are rethrown as ConfigError, so that callers have one exception type to handle
    // and the message names the file.
    doc = textutil::parse_json(std::string_view(data.constData(), data.size()));
  } catch (const textutil::JsonError& e) {
    throw ConfigError(QStringLiteral("Configuration file '%1' is not valid JSON: %2").arg(path, QString::fromUtf8(e.what())));
  }
  if (!doc.is_object()) {
    throw ConfigError(QStringLiteral("Configuration file '%1' must hold a JSON object").arg(path));
  }
  return doc;
}

// The fallback applies only when the key is absent; an explicit null, 0 or "true" is refused. For
// a value inside a nested object, shown_key gives the message the full dotted name, such as
// "nlp.enabled", while key is what is looked up.
bool read_bool(const Json& object, const char* key, bool fallback, const char* shown_key = nullptr) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) bad_value(shown_key ? shown_key : key, "true or false");
  return it->get<bool>();
}

// Both bounds are inclusive and must fit in an int, since the result is narrowed at the end. max
// must also not be negative, because the unsigned comparison would turn it into a huge limit. A
// number written with a fraction, such as 300.0, is not an integer to the JSON library and is
// refused.
int read_int(const Json& merged, const char* key, int fallback, long long min, long long max, const char* expected) {
  const auto it = merged.find(key);
  if (it == merged.end()) return fallback;
  if (!it->is_number_integer()) bad_value(key, expected);
  // Large unsigned numbers would wrap in the signed read.
  if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(max)) {
    bad_value(key, expected);
  }
  const long long value = it->get<long long>();
  if (value < min || value > max) bad_value(key, expected);
  return static_cast<int>(value);
}

QString read_string(const Json& object, const char* key, const QString& fallback, const char* shown_key) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // An empty string counts as an error, not as a request for the default; to get the default, the
  // key has to be left out.
  if (!it->is_string() || it->get<std::string>().empty()) bad_value(shown_key, "a non-empty string");
  return qstr(it->get<std::string>());
}

// An empty array is valid and gives an empty list. Items are kept in order, with duplicates and
// unknown names passed on unchanged.
QStringList read_string_list(const Json& value, const char* key) {
  if (!value.is_array()) bad_value(key, "an array of strings");
  QStringList out;
  for (const Json& item : value) {
    if (!item.is_string()) bad_value(key, "an array of strings");
    out.append(qstr(item.get<std::string>()));
  }
  return out;
}

std::array<double, 3> read_color(const Json& merged) {
  const auto it = merged.find("redact_color");
  if (it == merged.end()) return {0.0, 0.0, 0.0};
  constexpr const char* expected = "an array of three numbers from 0 to 255";
  if (!it->is_array() || it->size() != 3) bad_value("redact_color", expected);
  std::array<double, 3> color{};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& c = (*it)[i];
    if (!c.is_number()) bad_value("redact_color", expected);
    color[i] = c.get<double>();
    // Written as a negated range test so that NaN, for which both comparisons are false, would be
    // refused too.
    if (!(color[i] >= 0.0 && color[i] <= 255.0)) bad_value("redact_color", expected);
  }
  // Components up to 1 are fractions already; anything larger is on the 0-255 scale.
  if (*std::max_element(color.begin(), color.end()) > 1.0) {
    // The largest component decides the scale for all three. [0, 128, 255] becomes about 0, 0.502
    // and 1, whereas [1, 1, 1] stays full white. In [0, 1, 2] the 2 selects the 0-255 scale, so
    // the 1 becomes about 0.0039.
    for (double& c : color) c /= 255.0;
  }
  return color;
}

PatternTable read_custom_patterns(const Json& merged) {
  PatternTable patterns;
  const auto it = merged.find("custom_patterns");
  if (it == merged.end()) return patterns;
  if (!it->is_object()) bad_value("custom_patterns", "an object of pattern texts");
  // ordered_json iterates in file order, which sets the order of the table and so the order in
  // which the patterns run. The first bad entry ends the load, and its name appears in the
  // message.
  for (const auto& [name, text] : it->items()) {
    if (!text.is_string()) {
      throw ConfigError(QStringLiteral("Invalid custom pattern '%1': the pattern must be a string").arg(qstr(name)));
    }
    // Compiling here reports a broken pattern at load time, before any document is processed, and
    // the table then holds the compiled form.
    textutil::Regex re(qstr(text.get<std::string>()));
    if (!re.is_valid()) {
      throw ConfigError(QStringLiteral("Invalid custom pattern '%1': %2").arg(qstr(name), re.error_string()));
    }
    patterns.set(qstr(name), re);
  }
  return patterns;
}

QString base_path() { return hooks::get_bundle_dir(); }

}  // namespace

const QList<PiiType>& PII_TYPES() {
  // A function-local static is built on first call, so these tables can be used during the
  // start-up of other source files without depending on initialisation order. The returned
  // reference stays valid while the program runs normally.
  static const QList<PiiType> types{
      {QStringLiteral("ssn"), QStringLiteral("SSN"), QStringLiteral("SSN")},
      {QStringLiteral("masked_ssn"), QStringLiteral("SSN (partial)"), QStringLiteral("Masked SSN")},
      {QStringLiteral("ein"), QStringLiteral("EIN"), QStringLiteral("EIN")},
      {QStringLiteral("phone"), QStringLiteral("Phone"), QStringLiteral("Phone")},
      {QStringLiteral("email"), QStringLiteral("Email"), QStringLiteral("Email")},
      {QStringLiteral("dob"), QStringLiteral("Date of Birth"), QStringLiteral("Date of Birth")},
      {QStringLiteral("credit_card"), QStringLiteral("Credit Card"), QStringLiteral("Credit Card")},
      {QStringLiteral("routing_number"), QStringLiteral("Bank Routing Number"), QStringLiteral("Routing Number")},
      {QStringLiteral("passport"), QStringLiteral("Passport Number"), QStringLiteral("Passport")},
      {QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("Names")},
      {QStringLiteral("address"), QStringLiteral("Address"), QStringLiteral("Addresses")},
      {QStringLiteral("itin"), QStringLiteral("ITIN"), QStringLiteral("ITIN")},
      {QStringLiteral("a_number"), QStringLiteral("Alien Registration Number"), QStringLiteral("Alien Number")},
      {QStringLiteral("uscis_receipt"), QStringLiteral("USCIS Receipt Number"), QStringLiteral("USCIS Receipt")},
      {QStringLiteral("account_number"), QStringLiteral("Account Number"), QStringLiteral("Account Number")},
      {QStringLiteral("dln"), QStringLiteral("Driver's License Number"), QStringLiteral("Driver License")},
      {QStringLiteral("ptin"), QStringLiteral("PTIN"), QStringLiteral("PTIN")},
  };
  return types;
}

const QList<PiiCategory>& PII_CATEGORIES() {
  // The member strings must match keys of PII_TYPES() exactly; nothing here checks them. A new
  // type needs an entry in both tables, or the category lookups will not contain it.
  static const QList<PiiCategory> categories{
      {QStringLiteral("contact"), QStringLiteral("Contact Info"),
       {QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("phone"), QStringLiteral("email")}},
      {QStringLiteral("personal"), QStringLiteral("Personal IDs"),
       {QStringLiteral("ssn"), QStringLiteral("masked_ssn"), QStringLiteral("dob"), QStringLiteral("passport"),
        QStringLiteral("dln")}},
      {QStringLiteral("financial"), QStringLiteral("Financial"),
       {QStringLiteral("credit_card"), QStringLiteral("account_number"), QStringLiteral("routing_number")}},
      {QStringLiteral("tax"), QStringLiteral("Tax & Business IDs"),
       {QStringLiteral("ein"), QStringLiteral("itin"), QStringLiteral("ptin")}},
      {QStringLiteral("immigration"), QStringLiteral("Immigration"),
       {QStringLiteral("a_number"), QStringLiteral("uscis_receipt")}},
  };
  return categories;
}

const QStringList& ALL_TYPES() {
  // Only the keys of this temporary table are used; the label column is there because table_of
  // needs some member to fill the values.
  static const QStringList types = table_of(PII_TYPES(), &PiiType::label).keys();
  return types;
}

const QStringList& CATEGORY_ORDER() {
  static const QStringList order = table_of(PII_CATEGORIES(), &PiiCategory::label).keys();
  return order;
}

const OrderedTable<QStringList>& CATEGORY_GROUPS() {
  static const OrderedTable<QStringList> groups = table_of(PII_CATEGORIES(), &PiiCategory::members);
  return groups;
}

const OrderedTable<QString>& CATEGORY_LABELS() {
  static const OrderedTable<QString> labels = table_of(PII_CATEGORIES(), &PiiCategory::label);
  return labels;
}

bool operator==(const RedactionConfig& a, const RedactionConfig& b) {
  const auto same_patterns = [](const PatternTable& x, const PatternTable& y) {
    // The comparison goes position by position, so the same patterns in another order count as
    // different, as do tables of different length.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
      return p.first == q.first && p.second.pattern() == q.second.pattern() && p.second.flags() == q.second.flags();
    });
  };
  // Fields are listed by hand, so a field added to RedactionConfig must be added here too, or
  // configurations that differ only in it compare equal. The order of enabled_types and
  // nlp_entities matters as well.
  return a.enabled_types == b.enabled_types && a.redact_color == b.redact_color &&
         a.strip_metadata == b.strip_metadata && same_patterns(a.custom_patterns, b.custom_patterns) &&
         a.dob_min_age == b.dob_min_age && a.regex_detection == b.regex_detection &&
         a.form_field_detection == b.form_field_detection && a.spatial_detection == b.spatial_detection &&
         a.ocr_language == b.ocr_language && a.ocr_dpi == b.ocr_dpi && a.ocr_workers == b.ocr_workers &&
         a.nlp_enabled == b.nlp_enabled && a.nlp_engine == b.nlp_engine && a.nlp_entities == b.nlp_entities;
}

const QString& default_config_path() {
  static const QString path = [] {
    const QString base = base_path();
    // Without the empty check, the result would be a relative path, and a file under the current
    // working directory could be taken for the installation's default. An empty result tells
    // load_config_from that there is no default file.
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("config/default_config.json"));
  }();
  return path;
}

RedactionConfig load_config(const QString& path) { return load_config_from(default_config_path(), path); }

RedactionConfig load_config_from(const QString& default_path, const QString& path) {
  Json merged = Json::object();
  // A default file that does not exist is passed over silently, but one that exists and cannot be
  // read or parsed is an error. A user path gets no such existence check, so naming a missing file
  // throws.
  if (!default_path.isEmpty() && QFileInfo::exists(default_path)) merged = read_json_object(default_path);
  if (!path.isEmpty()) {
    const Json user = read_json_object(path);
    // Replacement is whole: a user file with "nlp": {"enabled": true} also drops the default
    // file's "engine", which then falls back to the value in RedactionConfig. A null replaces as
    // well, so it does not restore a default but fails the later type check.
    for (const auto& [key, value] : user.items()) merged[key] = value;
  }

  // Most reads below pass the field's own current value as the fallback, which keeps those
  // defaults in the struct definition alone. Since checking follows merging, a bad value in the
  // default file goes unnoticed if the user file overrides it.
  RedactionConfig config;
  const auto types = merged.find("enabled_types");
  // A missing key enables all types, while an empty array enables none.
  config.enabled_types = types == merged.end() ? ALL_TYPES() : read_string_list(*types, "enabled_types");
  config.redact_color = read_color(merged);
  config.custom_patterns = read_custom_patterns(merged);

  const auto nlp_it = merged.find("nlp");
  if (nlp_it != merged.end()) {
    if (!nlp_it->is_object()) bad_value("nlp", "an object");
    const Json& nlp = *nlp_it;
    config.nlp_enabled = read_bool(nlp, "enabled", config.nlp_enabled, "nlp.enabled");
    config.nlp_engine = read_string(nlp, "engine", config.nlp_engine, "nlp.engine");
    const auto entities = nlp.find("entities");
    if (entities != nlp.end()) config.nlp_entities = read_string_list(*entities, "nlp.entities");
  }

  config.strip_metadata = read_bool(merged, "strip_metadata", config.strip_metadata);
  config.dob_min_age = read_int(merged, "dob_min_age", config.dob_min_age, 1, 120, "an integer from 1 to 120");
  config.regex_detection = read_bool(merged, "regex_detection", config.regex_detection);
  config.form_field_detection = read_bool(merged, "form_field_detection", config.form_field_detection);
  // Unlike a RedactionConfig built in code, a loaded one has the spatial detector on.
  config.spatial_detection = read_bool(merged, "spatial_detection", true);
  config.ocr_language = read_string(merged, "ocr_language", config.ocr_language, "ocr_language");
  // Refused here rather than on every page: OCR accepts nothing else.
  config.ocr_dpi = read_int(merged, "ocr_dpi", config.ocr_dpi, pdf_backend::MIN_OCR_DPI, pdf_backend::MAX_OCR_DPI,
                            "an integer from 70 to 1200");
  config.ocr_workers = read_int(merged, "ocr_workers", config.ocr_workers, 1, 1024, "an integer from 1 to 1024");
  return config;
}

}  // namespace redactor
