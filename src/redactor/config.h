#pragma once

#include "redactor/errors.h"
#include "redactor/ordered_table.h"
#include "sablepage/_core/ocr_language.h"
#include "textutil/regex.h"

#include <QString>
#include <QStringList>

#include <array>

// The PII vocabulary that the detectors, the engine and the window share, and the
// configuration of one redaction run.
namespace redactor {

// One PII type: its key, the label its matches carry ("SSN (partial)"), and the label of
// its switch in the window ("Masked SSN").
struct PiiType {
  QString key;
  QString label;
  QString switch_label;
};
// The one table of the 17 PII types, in the order settings and reports list them. Every
// other list of keys or labels of the types below is read from it.
const QList<PiiType>& PII_TYPES();

// One category of PII types: its key, its title, its member keys in the order the review
// panel shows them.
struct PiiCategory {
  QString key;
  QString label;
  QStringList members;
};
// The categories in the order the review panels show them; every type belongs to one.
const QList<PiiCategory>& PII_CATEGORIES();

// The 17 PII type keys, in the order settings and reports list them.
const QStringList& ALL_TYPES();
// The categories in the order the review panels show them.
const QStringList& CATEGORY_ORDER();
// Category to member keys; every key of ALL_TYPES() belongs to exactly one category.
const OrderedTable<QStringList>& CATEGORY_GROUPS();
// Category to title ("contact" -> "Contact Info").
const OrderedTable<QString>& CATEGORY_LABELS();

// Minimum age, in years, of a date that may be taken for a date of birth.
inline constexpr int DEFAULT_DOB_MIN_AGE = 20;
// The OCR language of a run, a setting or a request that names none.
inline constexpr QLatin1String DEFAULT_OCR_LANGUAGE = sablepage::DEFAULT_OCR_LANGUAGE;

// Pattern name to compiled pattern, in the order the patterns run.
using PatternTable = OrderedTable<textutil::Regex>;

// The settings of one redaction run. A plain record: it checks nothing itself, so callers
// that build it from user input validate first (load_config does).
struct RedactionConfig {
  // The types the detectors report; keys outside ALL_TYPES() are carried unchanged.
  QStringList enabled_types = ALL_TYPES();
  // Fill colour of the redaction boxes, red, green, blue from 0 to 1.
  std::array<double, 3> redact_color{0.0, 0.0, 0.0};
  bool strip_metadata = true;
  // Extra patterns that the regex detector runs besides the enabled types.
  PatternTable custom_patterns{};
  // A date whose year is later than the current year minus this is no date of birth.
  int dob_min_age = DEFAULT_DOB_MIN_AGE;
  bool regex_detection = true;       // the regex and the image PII detectors
  bool form_field_detection = true;  // the form-field detector
  bool spatial_detection = false;    // the spatial label detector (load_config defaults to true)
  QString ocr_language = QString(DEFAULT_OCR_LANGUAGE);
  int ocr_dpi = 300;
  int ocr_workers = 4;  // largest number of workers for the parallel OCR of pages
  // Carried for compatibility of configuration files; nothing reads them.
  bool nlp_enabled = false;
  QString nlp_engine = QStringLiteral("presidio");
  QStringList nlp_entities{};

  // Custom patterns compare by pattern text and flags.
  friend bool operator==(const RedactionConfig& a, const RedactionConfig& b);
};

// The installation's default configuration file, "config/default_config.json" in the
// installation directory (hooks::get_bundle_dir). Worked out on first use.
const QString& default_config_path();

// A new configuration from the default file, when it exists, with the user file `path`
// (when not empty) merged over it key by key at the top level: a key of the user file
// replaces the default file's value whole, nested objects included. Keys missing from both
// take the defaults of RedactionConfig, except "spatial_detection", which defaults to true.
// Unknown keys are ignored.
//
// Throws ConfigError, naming the file or the key, when a file cannot be read, is not JSON or
// not a JSON object, or a value has the wrong type or range: "enabled_types" must be an array
// of strings, "redact_color" three numbers from 0 to 255 (all of them up to 1 are taken as
// fractions, otherwise each is divided by 255), the switches booleans, "dob_min_age" an
// integer from 1 to 120, "ocr_dpi" an integer from 70 to 1200 (what OCR accepts),
// "ocr_workers" a positive integer, "ocr_language" a non-empty string, "custom_patterns" an
// object of valid pattern texts (an invalid one fails with "Invalid custom pattern
// '<name>': <reason>") and "nlp" an object.
RedactionConfig load_config(const QString& path = QString());
// The same with an explicit default file; an empty `default_path` or a missing file means
// no default file.
RedactionConfig load_config_from(const QString& default_path, const QString& path);

}  // namespace redactor
