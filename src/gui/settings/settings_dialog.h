#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "settings/settings.h"
#include "settings/store.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace gui {

// The "Advanced Settings" dialog. It edits a copy of a store's settings and on Save applies the
// edited values through the store, which writes the whole mapping; a Save that cannot write
// says why and keeps the dialog open. Without a store of the caller's it loads one of its own
// when built (which rewrites the file) and shows damage warnings of that load. Window thread
// only.
class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Starts (enabled, identity) or stops (false) usage analytics when the user switches it.
  using AnalyticsSwitch = std::function<void(bool enabled, const QString& distinct_id)>;

  // `analytics_switch` empty: the program's analytics (analytics::init / shutdown). `store`
  // (kept alive by the caller) empty: a store of the dialog's own, loaded from the file.
  explicit SettingsDialog(QWidget* parent = nullptr, AnalyticsSwitch analytics_switch = {},
                          settings::Store* store = nullptr);

  // The dialog's copy of the settings; after an accepted dialog they hold the saved values.
  settings::Settings& get_settings() { return settings_; }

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

  settings::Store* store_ = nullptr;
  settings::Settings settings_;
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
