#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "redactor/ordered_table.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The user's settings: one JSON object in ".sorvanix_settings.json" in the home folder, laid
// over fixed defaults, and the "Advanced Settings" dialog that edits it. Window thread only.
namespace gui {

// The settings mapping: keys in file order, values as JSON. Every load_settings() caller owns
// its own mapping; whoever saves writes its whole mapping.
using Settings = nlohmann::ordered_json;

// A settings file that cannot be written. The message names the file and the reason.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The home folder joined with ".sorvanix_settings.json", worked out at each call (the home
// folder follows the HOME variable).
QString SETTINGS_PATH();

// The twelve default keys, in file order: enabled_types (every type key), dob_min_age 20,
// strip_metadata true, redact_color [0, 0, 0], output_mode "same_folder", output_folder "",
// output_suffix "_redacted", ocr_language "eng", ocr_dpi 300, redaction_scope "global",
// analytics_enabled true, analytics_distinct_id "".
const Settings& DEFAULT_SETTINGS();

// Type key to the label of its category switch ("masked_ssn" -> "Masked SSN"), in the order
// of redactor::PII_TYPES().
const redactor::OrderedTable<QString>& TYPE_LABELS();

// Reads the settings file over the defaults, mints an analytics identity when it has none
// (a random version-4 UUID), writes the result back and returns it. Never throws:
//  - a missing file gives the defaults;
//  - a file that cannot be read or is not a JSON object gives the defaults; it is first
//    moved aside to ".sorvanix_settings.json.damaged" (or ".damaged-2", "-3", ..., never
//    replacing an earlier copy) and a warning naming the copy and the reason is appended to
//    `warnings` (or, without a list, kept for take_settings_load_warnings). Only a regular
//    file of at most 1 MiB is read, and its JSON is read within textutil's bounds; a FIFO, a
//    device, a link to one, a larger or deeper file is set aside unread;
//  - a folder in the file's place gives the defaults and a warning, and is left alone;
//  - a failed write-back appends a warning and the mapping is still returned.
// Values are kept as the file has them (see the typed readers below).
Settings load_settings(QStringList* warnings = nullptr);

// The warnings of the loads whose caller passed no list of its own, in order, not taken
// before. The program's first load at start sets an unreadable file aside, so the loads after
// it find nothing wrong; the window shows these to say why it runs on the defaults.
QStringList take_settings_load_warnings();

// Writes the whole mapping to SETTINGS_PATH(): two-space indentation, non-ASCII characters as
// \u escapes, the platform's line ends, no line end after the closing brace. The file is
// replaced atomically, so a failure leaves the previous file as it was. Throws SettingsError.
void save_settings(const Settings& settings);

// Typed readers. A hand-edited file may hold anything: a value of the wrong type or out of
// range reads as the default of its key (with a logged warning); the mapping keeps it.
bool setting_bool(const Settings& settings, const char* key, bool fallback);
QString setting_text(const Settings& settings, const char* key, const QString& fallback);
// dob_min_age: an integer.
int setting_dob_min_age(const Settings& settings);
// ocr_language: one or more names of letters, digits and "_", joined by "+".
QString setting_ocr_language(const Settings& settings);
// ocr_dpi: an integer from 72 to 1200.
int setting_ocr_dpi(const Settings& settings);
// redact_color: three integers from 0 to 255.
std::array<int, 3> setting_redact_color(const Settings& settings);
// enabled_types: the known type keys of the array, in its order; other entries are dropped.
QStringList setting_enabled_types(const Settings& settings);

// The "Advanced Settings" dialog. It loads a mapping of its own when built (which rewrites
// the file), shows damage warnings of that load, and on Save stores the edited values and
// writes the whole mapping; a Save that cannot write says why and keeps the dialog open.
class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Starts (enabled, identity) or stops (false) usage analytics when the user switches it.
  using AnalyticsSwitch = std::function<void(bool enabled, const QString& distinct_id)>;

  // `analytics_switch` empty: the program's analytics (analytics::init / shutdown).
  explicit SettingsDialog(QWidget* parent = nullptr, AnalyticsSwitch analytics_switch = {});

  // The dialog's own mapping; after an accepted dialog it holds the saved values.
  Settings& get_settings() { return settings_; }

  bool debug_rows_enabled() const { return debug_rows_enabled_; }

  // The widgets, for the window's tests.
  QSpinBox* dob_spin() const { return dob_spin_; }
  QCheckBox* strip_meta_cb() const { return strip_meta_cb_; }
  QPushButton* color_btn() const { return color_btn_; }
  QLineEdit* suffix_edit() const { return suffix_edit_; }
  QCheckBox* analytics_cb() const { return analytics_cb_; }
  QCheckBox* global_scope_cb() const { return global_scope_cb_; }
  QComboBox* output_mode_combo() const { return output_mode_combo_; }
  QLineEdit* output_folder_edit() const { return output_folder_edit_; }
  QPushButton* output_browse_btn() const { return output_browse_btn_; }
  QCheckBox* debug_ocr_overlay_cb() const { return debug_ocr_overlay_cb_; }
  QPushButton* save_btn() const { return save_btn_; }

 private slots:
  void pick_color();
  void output_mode_changed(int index);
  void browse_output_folder();
  void save_and_accept();

 private:
  void build_ui();
  void load_values();
  void update_color_btn();

  Settings settings_;
  QStringList load_warnings_;
  std::array<int, 3> color_{0, 0, 0};
  bool debug_rows_enabled_ = false;
  AnalyticsSwitch analytics_switch_;

  QSpinBox* dob_spin_ = nullptr;
  QCheckBox* strip_meta_cb_ = nullptr;
  QPushButton* color_btn_ = nullptr;
  QLineEdit* suffix_edit_ = nullptr;
  QCheckBox* analytics_cb_ = nullptr;
  QCheckBox* global_scope_cb_ = nullptr;
  QComboBox* output_mode_combo_ = nullptr;
  QLineEdit* output_folder_edit_ = nullptr;
  QPushButton* output_browse_btn_ = nullptr;
  QCheckBox* debug_ocr_overlay_cb_ = nullptr;
  QPushButton* save_btn_ = nullptr;
};

// The style sheet of the dialog, from the current theme.
QString settings_dialog_style();

// The colour button's text colour for (r, g, b): "white" when the luminance
// 0.299 r + 0.587 g + 0.114 b is below 128, else "black".
QString color_button_text_color(const std::array<int, 3>& rgb);

}  // namespace gui
