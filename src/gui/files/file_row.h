#pragma once

#include <QLabel>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "gui/style/theme.h"

// One file's line in the sidebar's file tree: the file row (icon, name, and the line of page
// count, size and PII count) and the status dot beside it. Window thread only.
namespace gui {

// The status keys of a file and the colours of their dots: "pending" text_muted, "scanning"
// and "processing" warning, "done" and "redacted" brand_green, "detected" brand_red, "error"
// danger. Any other key is accepted and takes text_muted.
QString status_dot_color(const QString& status);

// The dot's style sheet for a status key: a filled circle in the key's colour, except for
// "error", which is a ring, so that a failed file never reads as one with PII found (whose
// red is close to the error colour).
QString status_dot_style(const QString& status);

// A byte count as "1023 B", "99.9 KB", "100 KB" (no decimals from 100 KB) or "5120.0 MB",
// rounded half to even; thresholds are tested before rounding.
QString human_size(qint64 bytes);

// The style sheets of the row's name and of its submeta line (plain, and highlighted for a
// file with PII), from the current theme.
QString file_row_name_style();
QString file_row_submeta_style();
QString file_row_submeta_highlight_style();

// A filled circle of 10 pixels in the colour of a status key, which its tooltip names.
class StatusDot : public QLabel {
  Q_OBJECT
 public:
  explicit StatusDot(const QString& status = QStringLiteral("pending"), const QString& tooltip = QString(),
                     QWidget* parent = nullptr);
  // Tooltip `tooltip` (when empty: the key capitalised, "pending" -> "Pending") and the key's
  // colour in the current theme.
  void set_status(const QString& tooltip, const QString& status);
  void refresh_styles(const QString& tooltip, const QString& status) { set_status(tooltip, status); }
};

// The PDF icon, the file name (its tooltip the whole path) and the submeta line:
// "12p · 1.2 MB · 13 PII", the PII part in brand red and only for a count above 0.
class FileRow : public QWidget, public Themed {
  Q_OBJECT
 public:
  static constexpr int ROW_HEIGHT = 60;

  // The size is read once, here: 0 for a path that does not exist or cannot be read.
  explicit FileRow(const QString& path, QWidget* parent = nullptr);

  const QString& path() const { return path_; }
  QSize sizeHint() const override { return {200, ROW_HEIGHT}; }
  void set_page_count(int pages);
  void set_pii_count(std::optional<int> count);
  // Shows the warning mark, its tooltip listing `warnings` one a line; an empty list hides it.
  void set_warnings(const QStringList& warnings);
  const QStringList& warnings() const { return warnings_; }
  void refresh_styles() override;

  QLabel* name_label() const { return name_label_; }
  QLabel* submeta_label() const { return submeta_; }
  QLabel* icon_label() const { return icon_label_; }
  QLabel* warning_label() const { return warning_label_; }

 private:
  void refresh_submeta();
  void refresh_warning_style();
  void load_file_icon();

  QString path_;
  std::optional<int> pages_;
  qint64 size_bytes_ = 0;
  std::optional<int> pii_count_;
  QStringList warnings_;
  QLabel* icon_label_;
  QLabel* warning_label_;
  QLabel* name_label_;
  QLabel* submeta_;
};

}  // namespace gui
