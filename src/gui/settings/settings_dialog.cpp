#include "gui/settings/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QUuid>
#include <algorithm>
#include <limits>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analytics/analytics.h"
#include "gui/batch/output_suffix.h"
#include "gui/widgets/native_dialog.h"
#include "gui/style/theme.h"
#include "hooks/startup_env.h"
#include "redactor/config.h"
#include "redactor/patterns.h"
#include "textutil/json.h"
#include "textutil/regex.h"
#include "textutil/text.h"

namespace gui {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "gui.settings_dialog")

using Json = nlohmann::ordered_json;

constexpr char SETTINGS_FILE_NAME[] = ".sorvanix_settings.json";

std::string utf8(const QString& s) { return s.toStdString(); }

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// The mapping as the file holds it: see save_settings().
QByteArray serialise(const Settings& settings) {
  const std::string text = settings.dump(2, ' ', true, Json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Python's truth test, which the identity check of load_settings follows.
bool is_falsy(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get<std::string>().empty();
  return value.empty();
}

// The largest settings file that is read. The program writes well under a kilobyte; a larger
// file was not written by it, and reading it could take any time and memory.
constexpr qint64 MAX_SETTINGS_BYTES = 1024 * 1024;

// The settings file's bytes, when it is a regular file of at most MAX_SETTINGS_BYTES;
// otherwise nothing, and `reason` says why. A FIFO, a device or a link to one is never read
// (the open itself does not wait for a FIFO's writer), so a start never blocks or fills its
// memory here.
std::optional<QByteArray> read_settings_bytes(const QString& path, QString* reason) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  std::optional<QByteArray> out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    *reason = QStringLiteral("it is not a regular file");
  } else if (st.st_size > MAX_SETTINGS_BYTES) {
    *reason = QStringLiteral("it is larger than %1 bytes").arg(MAX_SETTINGS_BYTES);
  } else {
    // One byte more than the limit tells a file that grew since it was measured.
    QByteArray bytes(MAX_SETTINGS_BYTES + 1, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) *reason = QString::fromLocal8Bit(std::strerror(errno));
        break;
      }
      total += n;
      if (total == bytes.size()) break;
    }
    if (reason->isEmpty() && total > MAX_SETTINGS_BYTES) {
      *reason = QStringLiteral("it is larger than %1 bytes").arg(MAX_SETTINGS_BYTES);
    } else if (reason->isEmpty()) {
      bytes.truncate(total);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

// The first free name for a kept-aside copy of a damaged file.
QString free_damaged_name(const QString& path) {
  QString candidate = path + QStringLiteral(".damaged");
  for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = path + QStringLiteral(".damaged-") + QString::number(n);
  }
  return candidate;
}

void warn_value(const char* key, const Json& value, const QString& fallback) {
  qCWarning(lcSettings).noquote() << "Setting" << key << "has an unusable value"
                                  << qtext(value.dump(-1, ' ', true, Json::error_handler_t::replace))
                                  << "; using" << fallback;
}

const Json* find_value(const Settings& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  const auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

bool is_integer(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

int default_int(const char* key) { return DEFAULT_SETTINGS().at(key).get<int>(); }

// An integer setting within [low, high], or the default of its key.
int bounded_int(const Settings& settings, const char* key, long long low, long long high) {
  const int fallback = default_int(key);
  const Json* value = find_value(settings, key);
  if (value == nullptr) return fallback;
  if (is_integer(*value)) {
    const long long n = value->is_number_unsigned() && value->get<unsigned long long>() > 1ULL << 62
                            ? high + 1
                            : value->get<long long>();
    if (n >= low && n <= high) return static_cast<int>(n);
  }
  warn_value(key, *value, QString::number(fallback));
  return fallback;
}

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

QString SETTINGS_PATH() { return QDir(QDir::homePath()).filePath(QString::fromLatin1(SETTINGS_FILE_NAME)); }

const Settings& DEFAULT_SETTINGS() {
  static const Settings defaults = [] {
    Json types = Json::array();
    for (const QString& key : redactor::ALL_TYPES()) types.push_back(utf8(key));
    Json out = Json::object();
    out["enabled_types"] = std::move(types);
    out["dob_min_age"] = redactor::DEFAULT_DOB_MIN_AGE;
    out["strip_metadata"] = true;
    out["redact_color"] = Json::array({0, 0, 0});
    out["output_mode"] = "same_folder";
    out["output_folder"] = "";
    out["output_suffix"] = "_redacted";
    out["ocr_language"] = "eng";
    out["ocr_dpi"] = 300;
    out["redaction_scope"] = "global";
    out["analytics_enabled"] = true;
    out["analytics_distinct_id"] = "";
    return out;
  }();
  return defaults;
}

const redactor::OrderedTable<QString>& TYPE_LABELS() {
  static const redactor::OrderedTable<QString> labels =
      redactor::table_of(redactor::PII_TYPES(), &redactor::PiiType::switch_label);
  return labels;
}

namespace {

// What loads without a list of their own warned of, not yet taken; the window's thread alone
// loads.
QStringList& untaken_load_warnings() {
  static QStringList warnings;
  return warnings;
}

}  // namespace

QStringList take_settings_load_warnings() { return std::exchange(untaken_load_warnings(), {}); }

Settings load_settings(QStringList* warnings) {
  const auto warn = [&](const QString& message) {
    qCWarning(lcSettings).noquote() << message;
    (warnings != nullptr ? *warnings : untaken_load_warnings()).append(message);
  };
  Settings settings = DEFAULT_SETTINGS();
  const QString path = SETTINGS_PATH();
  bool write_back = true;
  const QFileInfo info(path);
  if (info.isDir()) {
    // Nothing to read, and nothing that may be moved or written over.
    write_back = false;
    warn(QStringLiteral("The settings file %1 is a folder; default settings are used and nothing is saved.")
             .arg(QDir::toNativeSeparators(path)));
  } else if (info.exists() || info.isSymLink()) {
    QString reason;
    Json parsed = Json::value_t::discarded;
    if (const std::optional<QByteArray> bytes = read_settings_bytes(path, &reason)) {
      try {
        parsed = textutil::parse_json(std::string_view(bytes->constData(), bytes->size()));
        if (!parsed.is_object()) reason = QStringLiteral("it does not hold a JSON object");
      } catch (const textutil::JsonError& e) {
        reason = QString::fromUtf8(e.what());
      }
    }
    if (parsed.is_object()) {
      for (auto& [key, value] : parsed.items()) settings[key] = std::move(value);
    } else {
      // Keep the damaged file for the user before the defaults take its place. Renaming moves
      // a link itself, never what it points to.
      const QString kept = free_damaged_name(path);
      if (QFile::rename(path, kept)) {
        warn(QStringLiteral("The settings file %1 could not be read (%2); default settings are used and the old "
                            "file was kept as %3.")
                 .arg(QDir::toNativeSeparators(path), reason, QDir::toNativeSeparators(kept)));
      } else {
        write_back = false;
        warn(QStringLiteral("The settings file %1 could not be read (%2) and could not be kept aside; default "
                            "settings are used and the file was left as it is.")
                 .arg(QDir::toNativeSeparators(path), reason));
      }
    }
  }
  const auto id = settings.find("analytics_distinct_id");
  if (id == settings.end() || is_falsy(*id)) {
    settings["analytics_distinct_id"] = utf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
  }
  if (write_back) {
    try {
      save_settings(settings);
    } catch (const SettingsError& e) {
      warn(QString::fromStdString(e.what()));
    }
  }
  return settings;
}

void save_settings(const Settings& settings) {
  const QString path = SETTINGS_PATH();
  const QByteArray text = serialise(settings);
  QSaveFile file(path);
  const auto fail = [&](const QString& reason) {
    throw SettingsError(
        QStringLiteral("Cannot write settings file %1: %2").arg(QDir::toNativeSeparators(path), reason));
  };
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) fail(file.errorString());
  // The settings sit beside the user's lists: readable by the user alone.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) fail(file.errorString());
  if (file.write(text) != text.size()) fail(file.errorString());
  if (!file.commit()) fail(file.errorString());
}

bool setting_bool(const Settings& settings, const char* key, bool fallback) {
  const Json* value = find_value(settings, key);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  warn_value(key, *value, fallback ? QStringLiteral("true") : QStringLiteral("false"));
  return fallback;
}

QString setting_text(const Settings& settings, const char* key, const QString& fallback) {
  const Json* value = find_value(settings, key);
  if (value == nullptr) return fallback;
  if (value->is_string()) return qtext(value->get<std::string>());
  warn_value(key, *value, fallback);
  return fallback;
}

int setting_dob_min_age(const Settings& settings) {
  return bounded_int(settings, "dob_min_age", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

QString setting_ocr_language(const Settings& settings) {
  static const textutil::Regex valid(QStringLiteral("[A-Za-z0-9_]+(?:\\+[A-Za-z0-9_]+)*"));
  const QString fallback = QStringLiteral("eng");
  const Json* value = find_value(settings, "ocr_language");
  if (value == nullptr) return fallback;
  if (value->is_string()) {
    const QString text = qtext(value->get<std::string>());
    if (valid.full_match(text)) return text;
  }
  warn_value("ocr_language", *value, fallback);
  return fallback;
}

int setting_ocr_dpi(const Settings& settings) { return bounded_int(settings, "ocr_dpi", 72, 1200); }

std::array<int, 3> setting_redact_color(const Settings& settings) {
  const std::array<int, 3> fallback{0, 0, 0};
  const Json* value = find_value(settings, "redact_color");
  if (value == nullptr) return fallback;
  if (value->is_array() && value->size() == 3) {
    std::array<int, 3> out{};
    bool ok = true;
    for (std::size_t i = 0; i < 3 && ok; ++i) {
      const Json& part = (*value)[i];
      ok = is_integer(part) && !(part.is_number_integer() && part.get<long long>() < 0) &&
           part.get<unsigned long long>() <= 255;
      if (ok) out[i] = part.get<int>();
    }
    if (ok) return out;
  }
  warn_value("redact_color", *value, QStringLiteral("[0, 0, 0]"));
  return fallback;
}

QStringList setting_enabled_types(const Settings& settings) {
  const Json* value = find_value(settings, "enabled_types");
  if (value == nullptr) return redactor::ALL_TYPES();
  if (!value->is_array()) {
    warn_value("enabled_types", *value, QStringLiteral("every type"));
    return redactor::ALL_TYPES();
  }
  QStringList out;
  for (const Json& entry : *value) {
    const QString key = entry.is_string() ? qtext(entry.get<std::string>()) : QString();
    if (redactor::ALL_TYPES().contains(key)) {
      out.append(key);
    } else {
      warn_value("enabled_types", entry, QStringLiteral("nothing for this entry"));
    }
  }
  return out;
}

QString settings_dialog_style() {
  return QStringLiteral("QDialog { background: ") + c(QStringLiteral("surface_card")) +
         QStringLiteral("; }QGroupBox { background: transparent; border: 1px solid ") +
         c(QStringLiteral("border_hairline")) +
         QStringLiteral("; border-radius: 6px; margin-top: 12px; padding: 12px 10px 8px 10px; }QGroupBox::title { "
                        "subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0 6px; "
                        "color: ") +
         c(QStringLiteral("text_primary")) + QStringLiteral("; font-weight: 600; background: transparent; }");
}

QString color_button_text_color(const std::array<int, 3>& rgb) {
  const double luminance = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  return luminance < 128 ? QStringLiteral("white") : QStringLiteral("black");
}

SettingsDialog::SettingsDialog(QWidget* parent, AnalyticsSwitch analytics_switch)
    : QDialog(parent), analytics_switch_(std::move(analytics_switch)) {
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
  settings_ = load_settings(&load_warnings_);
  color_ = setting_redact_color(settings_);
  build_ui();
  load_values();
}

void SettingsDialog::build_ui() {
  auto* layout = new QVBoxLayout(this);

  if (!load_warnings_.isEmpty()) {
    auto* warning = new QLabel(load_warnings_.join(u'\n'), this);
    warning->setObjectName(QStringLiteral("settingsWarning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("warning")) + QStringLiteral(";"));
    layout->addWidget(warning);
  }

  auto* dob_group = new QGroupBox(QStringLiteral("Date of Birth"), this);
  auto* dob_row = new QHBoxLayout(dob_group);
  dob_row->addWidget(new QLabel(QStringLiteral("Ignore dates within the last"), dob_group));
  dob_spin_ = new QSpinBox(dob_group);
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
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::save_and_accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void SettingsDialog::load_values() {
  dob_spin_->setValue(std::clamp(setting_dob_min_age(settings_), 1, 100));
  strip_meta_cb_->setChecked(setting_bool(settings_, "strip_metadata", true));
  update_color_btn();
  suffix_edit_->setText(setting_text(settings_, "output_suffix", QStringLiteral("_redacted")));
  debug_ocr_overlay_cb_->setChecked(setting_bool(settings_, "debug_ocr_overlay", false));
  global_scope_cb_->setChecked(setting_text(settings_, "redaction_scope", QStringLiteral("global")) ==
                               QLatin1String("global"));
  analytics_cb_->setChecked(setting_bool(settings_, "analytics_enabled", true));
  output_mode_combo_->setCurrentIndex(
      setting_text(settings_, "output_mode", QStringLiteral("same_folder")) == QLatin1String("custom") ? 1 : 0);
  output_folder_edit_->setText(setting_text(settings_, "output_folder", QString()));
  output_mode_changed(output_mode_combo_->currentIndex());
}

void SettingsDialog::update_color_btn() {
  color_btn_->setStyleSheet(button_style_sheet(color_, color_button_text_color(color_)));
  color_btn_->setText(rgb_text(color_));
}

void SettingsDialog::pick_color() {
  const std::optional<QColor> chosen =
      dialogs().color(this, QColor(color_[0], color_[1], color_[2]), QStringLiteral("Pick redaction color"));
  if (!chosen || !chosen->isValid()) return;
  color_ = {chosen->red(), chosen->green(), chosen->blue()};
  update_color_btn();
}

void SettingsDialog::output_mode_changed(int index) {
  output_folder_edit_->setVisible(index == 1);
  output_browse_btn_->setVisible(index == 1);
}

void SettingsDialog::browse_output_folder() {
  const QString folder = dialogs().existing_directory(this, QStringLiteral("Select Output Folder"), QString());
  if (!folder.isEmpty()) output_folder_edit_->setText(folder);
}

void SettingsDialog::save_and_accept() {
  QString suffix = textutil::strip(suffix_edit_->text());
  if (suffix.isEmpty()) suffix = QStringLiteral("_redacted");
  if (const QString problem = suffix_problem(suffix); !problem.isEmpty()) {
    dialogs().message(this, QMessageBox::Warning, QStringLiteral("Advanced Settings"), problem);
    return;
  }
  // Everything is written to a copy first: a Save that fails leaves the dialog's mapping,
  // the file and analytics as they were.
  Settings updated = settings_;
  updated["dob_min_age"] = dob_spin_->value();
  updated["strip_metadata"] = strip_meta_cb_->isChecked();
  updated["redact_color"] = Json::array({color_[0], color_[1], color_[2]});
  updated["output_suffix"] = utf8(suffix);
  updated["debug_ocr_overlay"] = debug_ocr_overlay_cb_->isChecked();
  updated["redaction_scope"] = global_scope_cb_->isChecked() ? "global" : "per_document";
  const bool was_enabled = setting_bool(settings_, "analytics_enabled", true);
  const bool enabled = analytics_cb_->isChecked();
  updated["analytics_enabled"] = enabled;
  updated["output_mode"] = output_mode_combo_->currentIndex() == 1 ? "custom" : "same_folder";
  updated["output_folder"] = utf8(textutil::strip(output_folder_edit_->text()));
  try {
    save_settings(updated);
  } catch (const std::exception& e) {
    dialogs().message(this, QMessageBox::Warning, QStringLiteral("Advanced Settings"),
                      QStringLiteral("The settings could not be saved.\n\n") + QString::fromStdString(e.what()));
    return;
  }
  settings_ = std::move(updated);
  if (enabled != was_enabled) {
    analytics_switch_(enabled, setting_text(settings_, "analytics_distinct_id", QString()));
  }
  accept();
}

}  // namespace gui
