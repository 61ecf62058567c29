/*
 * Edits the application's settings in a form and commits them as one unit on Save. The constructor
 * obtains the store and its settings, build_ui creates the widgets, and load_values fills them, in
 * that order because each relies on the step before. Edits stay in the widgets, except the colour,
 * which waits in color_ until Save. save_and_accept checks the suffix, writes the store, and after
 * that touches the dialog's own settings and analytics; Cancel skips all of it.
 */
#include "gui/settings/settings_dialog.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <utility>

#include "analytics/analytics.h"
#include "gui/batch/output_suffix.h"
#include "gui/style/theme.h"
#include "gui/widgets/native_dialog.h"
#include "hooks/startup_env.h"
#include "textutil/text.h"

namespace gui {
namespace {

// Chained arg calls fill the lowest marker left, so their order is the order of the channels:
// {200, 0, 0} with "white" gives "background-color: rgb(200,0,0); color: white;".
QString button_style_sheet(const std::array<int, 3>& rgb, const QString& text_color) {
  return QStringLiteral("background-color: rgb(%1,%2,%3); color: %4;")
      .arg(rgb[0])
      .arg(rgb[1])
      .arg(rgb[2])
      .arg(text_color);
}

QString rgb_text(const std::array<int, 3>& rgb) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(rgb[0]).arg(rgb[1]).arg(rgb[2]);
}

}  // namespace

QString settings_dialog_style() {
  return QStringLiteral("QDialog { background: ") + c(QStringLiteral("surface_card")) +
         QStringLiteral("; }QGroupBox { background: transparent; border: 1px solid ") +
         c(QStringLiteral("border_hairline")) +
         QStringLiteral("; border-radius: 6px; margin-top: 12px; padding: 12px 10px 8px 10px; }QGroupBox::title { "
                        "subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0 6px; "
                        "color: ") +
         c(QStringLiteral("text_primary")) + QStringLiteral("; font-weight: 600; background: transparent; }");
}

// The weights add up to 1, so for channels from 0 to 255 the result stays in that range and 128 is
// the middle. Pure red gives about 76 and white text; pure green gives about 150 and black text.
QString color_button_text_color(const std::array<int, 3>& rgb) {
  const double luminance = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  return luminance < 128 ? QStringLiteral("white") : QStringLiteral("black");
}

SettingsDialog::SettingsDialog(QWidget* parent, AnalyticsSwitch analytics_switch, settings::Store* store)
    : QDialog(parent), store_(store), analytics_switch_(std::move(analytics_switch)) {
  // With no switch passed in, a change starts or stops analytics directly; a caller that passes
  // one decides itself what a change does.
  if (!analytics_switch_) {
    analytics_switch_ = [](bool enabled, const QString& distinct_id) {
      if (enabled) {
        analytics::init(true, distinct_id);
      } else {
        analytics::shutdown();
      }
    };
  }
  setWindowTitle(QStringLiteral("Advanced Settings"));
  setMinimumWidth(380);
  setStyleSheet(settings_dialog_style());
  // A store of the dialog's own is its child and goes with it, and has to be loaded here. The
  // warnings must be collected before build_ui, which decides from them whether to add the warning
  // label.
  if (store_ == nullptr) {
    store_ = new settings::Store(this);
    store_->load(&load_warnings_);
  }
  settings_ = store_->settings();
  color_ = settings_.redact_color;
  build_ui();
  load_values();
}

void SettingsDialog::build_ui() {
  auto* layout = new QVBoxLayout(this);

  if (!load_warnings_.isEmpty()) {
    auto* warning = new QLabel(load_warnings_.join(u'\n'), this);
    warning->setObjectName(QStringLiteral("settingsWarning"));
    // Plain text, so characters such as "<" in a warning are shown as they are and not read as
    // markup.
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("warning")) + QStringLiteral(";"));
    layout->addWidget(warning);
  }

  auto* dob_group = new QGroupBox(QStringLiteral("Date of Birth"), this);
  auto* dob_row = new QHBoxLayout(dob_group);
  dob_row->addWidget(new QLabel(QStringLiteral("Ignore dates within the last"), dob_group));
  dob_spin_ = new QSpinBox(dob_group);
  // load_values clamps to the same limits; change both together.
  dob_spin_->setRange(1, 100);
  dob_spin_->setSuffix(QStringLiteral(" years"));
  dob_row->addWidget(dob_spin_);
  dob_row->addStretch();
  layout->addWidget(dob_group);

  auto* options = new QGroupBox(QStringLiteral("Options"), this);
  auto* options_layout = new QVBoxLayout(options);
  strip_meta_cb_ = new QCheckBox(QStringLiteral("Strip PDF metadata (author, title\u2026)"), options);
  options_layout->addWidget(strip_meta_cb_);
  auto* color_row = new QHBoxLayout();
  color_row->addWidget(new QLabel(QStringLiteral("Redaction color:"), options));
  color_btn_ = new QPushButton(options);
  color_btn_->setFixedWidth(80);
  connect(color_btn_, &QPushButton::clicked, this, &SettingsDialog::pick_color);
  color_row->addWidget(color_btn_);
  color_row->addStretch();
  options_layout->addLayout(color_row);
  auto* suffix_row = new QHBoxLayout();
  suffix_row->addWidget(new QLabel(QStringLiteral("Filename suffix:"), options));
  suffix_edit_ = new QLineEdit(options);
  suffix_edit_->setMaximumWidth(160);
  suffix_row->addWidget(suffix_edit_);
  suffix_row->addStretch();
  options_layout->addLayout(suffix_row);
  layout->addWidget(options);

  auto* privacy = new QGroupBox(QStringLiteral("Privacy"), this);
  auto* privacy_layout = new QVBoxLayout(privacy);
  analytics_cb_ = new QCheckBox(QStringLiteral("Send anonymous usage analytics"), privacy);
  analytics_cb_->setToolTip(QStringLiteral(
      "Sends anonymous event counts (app launches, redaction completions) to help prioritize features. Never sends "
      "file paths, file names, document content, or detected PII values."));
  privacy_layout->addWidget(analytics_cb_);
  layout->addWidget(privacy);

  auto* scope = new QGroupBox(QStringLiteral("Redaction Scope"), this);
  auto* scope_layout = new QVBoxLayout(scope);
  global_scope_cb_ = new QCheckBox(QStringLiteral("Share lists and detected PII across all files"), scope);
  global_scope_cb_->setToolTip(QStringLiteral(
      "When enabled (default), the Also Redact list, Don't Redact list, and auto-detected PII apply to every file in "
      "the batch. When disabled, each file keeps its own independent lists."));
  scope_layout->addWidget(global_scope_cb_);
  layout->addWidget(scope);

  auto* output = new QGroupBox(QStringLiteral("Output"), this);
  auto* output_layout = new QVBoxLayout(output);
  auto* mode_row = new QHBoxLayout();
  mode_row->addWidget(new QLabel(QStringLiteral("Save to:"), output));
  output_mode_combo_ = new QComboBox(output);
  output_mode_combo_->addItems({QStringLiteral("Same folder as input"), QStringLiteral("Custom folder\u2026")});
  // Connected after addItems: filling an empty combo box makes item 0 current, which would call
  // output_mode_changed while the folder widgets are not yet created.
  connect(output_mode_combo_, &QComboBox::currentIndexChanged, this, &SettingsDialog::output_mode_changed);
  mode_row->addWidget(output_mode_combo_);
  output_layout->addLayout(mode_row);
  auto* folder_row = new QHBoxLayout();
  output_folder_edit_ = new QLineEdit(output);
  output_folder_edit_->setPlaceholderText(QStringLiteral("Output folder path\u2026"));
  output_browse_btn_ = new QPushButton(QStringLiteral("Browse"), output);
  connect(output_browse_btn_, &QPushButton::clicked, this, &SettingsDialog::browse_output_folder);
  folder_row->addWidget(output_folder_edit_);
  folder_row->addWidget(output_browse_btn_);
  output_folder_edit_->hide();
  output_browse_btn_->hide();
  output_layout->addLayout(folder_row);
  layout->addWidget(output);

  // The overlay of OCR word boxes is a developer's aid: never offered in an installation.
  debug_rows_enabled_ = !hooks::is_frozen() && qEnvironmentVariable("SORVANIX_DEBUG") == QLatin1String("1");
  // Created even when it is not offered, because load_values and save_and_accept use it. Hidden,
  // it carries the stored value through a Save unchanged.
  debug_ocr_overlay_cb_ = new QCheckBox(QStringLiteral("[Debug] Show OCR word bounding boxes"), this);
  if (debug_rows_enabled_) {
    debug_ocr_overlay_cb_->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_disabled")) +
                                         QStringLiteral("; font-size: 11px;"));
    layout->addWidget(debug_ocr_overlay_cb_);
  } else {
    debug_ocr_overlay_cb_->hide();
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  save_btn_ = buttons->button(QDialogButtonBox::Save);
  // Save goes to save_and_accept and not straight to accept, so a refused or failed save can leave
  // the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::save_and_accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void SettingsDialog::load_values() {
  // A stored 0 shows as 1 and a stored 150 as 100, and the shown value is what the next Save
  // writes.
  dob_spin_->setValue(std::clamp(*settings_.dob_min_age, 1, 100));
  strip_meta_cb_->setChecked(settings_.strip_metadata);
  update_color_btn();
  suffix_edit_->setText(settings_.output_suffix);
  debug_ocr_overlay_cb_->setChecked(settings_.debug_ocr_overlay);
  // A scope other than the global one leaves the box clear, and a clear box is saved as the
  // per-document scope.
  global_scope_cb_->setChecked(*settings_.redaction_scope == settings::GLOBAL_SCOPE);
  analytics_cb_->setChecked(settings_.analytics_enabled);
  output_mode_combo_->setCurrentIndex(*settings_.output_mode == settings::CUSTOM_OUTPUT ? 1 : 0);
  output_folder_edit_->setText(settings_.output_folder);
  // Called by hand because setCurrentIndex emits nothing when the index stays the same, as when
  // the stored mode is the first item; the folder widgets must match the mode in either case.
  output_mode_changed(output_mode_combo_->currentIndex());
}

void SettingsDialog::update_color_btn() {
  color_btn_->setStyleSheet(button_style_sheet(color_, color_button_text_color(color_)));
  color_btn_->setText(rgb_text(color_));
}

void SettingsDialog::pick_color() {
  const std::optional<QColor> chosen =
      dialogs().color(this, QColor(color_[0], color_[1], color_[2]), QStringLiteral("Pick redaction color"));
  // A cancelled dialog or an invalid colour keeps the earlier choice. A new one goes to color_ and
  // the button, and reaches the settings on Save.
  if (!chosen || !chosen->isValid()) return;
  color_ = {chosen->red(), chosen->green(), chosen->blue()};
  update_color_btn();
}

// Index 1 is the custom folder. Hiding the field does not clear it, so switching modes back and
// forth keeps the path, and Save stores it in either mode.
void SettingsDialog::output_mode_changed(int index) {
  output_folder_edit_->setVisible(index == 1);
  output_browse_btn_->setVisible(index == 1);
}

void SettingsDialog::browse_output_folder() {
  const QString folder = dialogs().existing_directory(this, QStringLiteral("Select Output Folder"), QString());
  // An empty result means nothing was picked; the path already in the field stays.
  if (!folder.isEmpty()) output_folder_edit_->setText(folder);
}

void SettingsDialog::save_and_accept() {
  QString suffix = textutil::strip(suffix_edit_->text());
  // Replaced before the check, so a field of blanks is tested and saved as "_redacted".
  if (suffix.isEmpty()) suffix = QStringLiteral("_redacted");
  if (const QString problem = suffix_problem(suffix); !problem.isEmpty()) {
    dialogs().message(this, QMessageBox::Warning, QStringLiteral("Advanced Settings"), problem);
    return;
  }
  // Everything is written to a copy first: a Save that fails leaves the dialog's settings,
  // the file and analytics as they were.
  settings::Settings updated = settings_;
  updated.dob_min_age = dob_spin_->value();
  updated.strip_metadata = strip_meta_cb_->isChecked();
  updated.redact_color = color_;
  updated.output_suffix = suffix;
  updated.debug_ocr_overlay = debug_ocr_overlay_cb_->isChecked();
  updated.redaction_scope = global_scope_cb_->isChecked() ? settings::GLOBAL_SCOPE : settings::PER_DOCUMENT_SCOPE;
  // Taken before settings_ is overwritten below; afterwards the old state would be lost.
  const bool was_enabled = settings_.analytics_enabled;
  const bool enabled = analytics_cb_->isChecked();
  updated.analytics_enabled = enabled;
  updated.output_mode =
      output_mode_combo_->currentIndex() == 1 ? settings::CUSTOM_OUTPUT : settings::SAME_FOLDER_OUTPUT;
  updated.output_folder = textutil::strip(output_folder_edit_->text());
  try {
    // An exception here ends the save with the dialog still open, so the user can try again or
    // cancel.
    store_->apply(updated);
  } catch (const std::exception& e) {
    dialogs().message(this, QMessageBox::Warning, QStringLiteral("Advanced Settings"),
                      QStringLiteral("The settings could not be saved.\n\n") + QString::fromStdString(e.what()));
    return;
  }
  settings_ = std::move(updated);
  // Runs after the store has accepted the settings, and just when the box changed, so an ordinary
  // Save does not restart analytics. The id comes from settings_, as updated has been moved from.
  if (enabled != was_enabled) analytics_switch_(enabled, settings_.analytics_distinct_id);
  accept();
}

}  // namespace gui
