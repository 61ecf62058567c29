/*
 * Builds the widgets and the style sheets of one file's line in the sidebar. The row's setters
 * store their value and then rebuild the whole submeta text from the stored page count, size and
 * PII count, so they can be called in any order. The style sheets hold the theme's colours as
 * plain text from the moment they are made, so a theme change shows only once they are made again:
 * a row does this in refresh_styles, a dot whenever its status is set.
 */
#include "gui/files/file_row.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/style/icon_loader.h"
#include "gui/widgets/text_utils.h"
#include "textutil/text.h"

namespace gui {

QString status_dot_color(const QString& status) {
  // The table lives as long as the program, so it holds token names and leaves the colour to be
  // looked up on each call; stored colours would stay those of the first theme used.
  static const QHash<QString, QString> tokens{
      {QStringLiteral("pending"), QStringLiteral("text_muted")},
      {QStringLiteral("scanning"), QStringLiteral("warning")},
      {QStringLiteral("processing"), QStringLiteral("warning")},
      {QStringLiteral("done"), QStringLiteral("brand_green")},
      {QStringLiteral("detected"), QStringLiteral("brand_red")},
      {QStringLiteral("redacted"), QStringLiteral("brand_green")},
      {QStringLiteral("error"), QStringLiteral("danger")},
  };
  return c(tokens.value(status, QStringLiteral("text_muted")));
}

QString status_dot_style(const QString& status) {
  // Scoped to the dot by its name: the tooltip's label takes the style sheet of the widget
  // it is shown for, and a bare QLabel rule would fill it with the dot's colour.
  if (status == QLatin1String("error")) {
    // The ring is as large as the filled dot: 6px of content and a 2px border on both sides make 6
    // + 2 * 2 = 10px. The radius of 5px is half of that, which makes the square a circle.
    return QStringLiteral("QLabel#statusDot { background: transparent; border: 2px solid ") + status_dot_color(status) +
           QStringLiteral("; border-radius: 5px; min-width: 6px; min-height: 6px; }");
  }
  return QStringLiteral("QLabel#statusDot { background: ") + status_dot_color(status) +
         QStringLiteral("; border-radius: 5px; min-width: 10px; min-height: 10px; }");
}

// For example, 1536 bytes are 1.5 KB and give "1.5 KB". As the thresholds see the unrounded value,
// 102359 bytes (99.96 KB) still get a decimal and read "100.0 KB", and 1048575 bytes, one short of
// a megabyte, read "1024 KB".
QString human_size(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1024) return textutil::format_fixed(kb, kb >= 100 ? 0 : 1) + QStringLiteral(" KB");
  return textutil::format_fixed(kb / 1024.0, 1) + QStringLiteral(" MB");
}

QString file_row_name_style() {
  // The rule matches by object name, so it has no effect on a label that is not named
  // "fileRowName".
  return QStringLiteral("QLabel#fileRowName { font-family: ") + FONT_FAMILY_BODY +
         QStringLiteral("; font-size: 12px; font-weight: 500; color: ") + c(QStringLiteral("text_primary")) +
         QStringLiteral("; background: transparent; }");
}

namespace {

QString submeta_style_in(const QString& token) {
  return QStringLiteral("QLabel { font-family: ") + FONT_FAMILY_MONO + QStringLiteral("; font-size: 10px; color: ") +
         c(token) + QStringLiteral("; background: transparent; }");
}

}  // namespace

QString file_row_submeta_style() { return submeta_style_in(QStringLiteral("text_muted")); }

QString file_row_submeta_highlight_style() { return submeta_style_in(QStringLiteral("brand_red")); }

StatusDot::StatusDot(const QString& status, const QString& tooltip, QWidget* parent) : QLabel(parent) {
  // The selectors of status_dot_style look for this name; without it the dot would have no colour.
  setObjectName(QStringLiteral("statusDot"));
  setFixedSize(10, 10);
  // The constructor takes the status first and set_status the tooltip first. Both are strings, so
  // the compiler does not notice when they are swapped.
  set_status(tooltip, status);
}

void StatusDot::set_status(const QString& tooltip, const QString& status) {
  QString tip = tooltip;
  if (tip.isEmpty() && !status.isEmpty()) tip = textutil::upper(status.left(1)) + textutil::lower(status.mid(1));
  setToolTip(plain_tooltip(tip));
  setStyleSheet(status_dot_style(status));
}

FileRow::FileRow(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {
  const QFileInfo info(path);
  size_bytes_ = info.isFile() ? info.size() : 0;
  setMinimumHeight(ROW_HEIGHT);
  // With a fixed vertical policy a layout keeps the row at the height of sizeHint(), ROW_HEIGHT,
  // and stretches it only in width.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  icon_label_ = new QLabel(this);
  icon_label_->setFixedSize(24, 28);
  load_file_icon();
  layout->addWidget(icon_label_);

  auto* text_column = new QWidget(this);
  text_column->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(text_column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // The name is shown whole: no eliding, no wrapping, and never read as markup.
  name_label_ = new QLabel(text_column);
  name_label_->setObjectName(QStringLiteral("fileRowName"));
  name_label_->setTextFormat(Qt::PlainText);
  name_label_->setText(info.fileName());
  name_label_->setToolTip(plain_tooltip(path));
  name_label_->setStyleSheet(file_row_name_style());
  submeta_ = new QLabel(text_column);
  submeta_->setTextFormat(Qt::PlainText);
  submeta_->setStyleSheet(file_row_submeta_style());
  column->addWidget(name_label_);
  column->addWidget(submeta_);
  // The stretch gives the text column all the spare width, which holds the warning mark at the
  // right edge. While hidden, the mark takes no room in the layout.
  layout->addWidget(text_column, 1);
  warning_label_ = new QLabel(QStringLiteral("\u26A0"), this);
  warning_label_->setObjectName(QStringLiteral("fileRowWarning"));
  warning_label_->setTextFormat(Qt::PlainText);
  warning_label_->hide();
  layout->addWidget(warning_label_);
  // Fills the submeta line for the first time, with the size alone, since neither count is known
  // yet. It writes to submeta_, so it must come after the labels are made.
  refresh_submeta();
  refresh_warning_style();
}

void FileRow::load_file_icon() {
  icon_label_->setPixmap(load_icon(QStringLiteral("pdf-file-icon.svg"), 24).pixmap(24, 28));
}

void FileRow::set_page_count(int pages) {
  pages_ = pages;
  refresh_submeta();
}

// An absent count and a count of 0 look the same: no PII part and the muted colour. The style is
// chosen anew on each call, so the highlight goes away when a count falls back to 0.
void FileRow::set_pii_count(std::optional<int> count) {
  pii_count_ = count;
  refresh_submeta();
  submeta_->setStyleSheet(count.value_or(0) != 0 ? file_row_submeta_highlight_style() : file_row_submeta_style());
}

// The new list replaces the one before; nothing is added to it.
void FileRow::set_warnings(const QStringList& warnings) {
  warnings_ = warnings;
  warning_label_->setToolTip(plain_tooltip(warnings.join(u'\n')));
  warning_label_->setVisible(!warnings.isEmpty());
}

void FileRow::refresh_warning_style() {
  warning_label_->setStyleSheet(QStringLiteral("QLabel#fileRowWarning { font-size: 14px; font-weight: bold; color: ") +
                                c(QStringLiteral("warning")) + QStringLiteral("; background: transparent; }"));
}

void FileRow::refresh_submeta() {
  // Joining only the parts that exist keeps a separator from standing at either end: 3 pages, 2048
  // bytes and no PII give "3p · 2.0 KB".
  QStringList parts;
  if (pages_) parts << QString::number(*pages_) + u'p';
  parts << human_size(size_bytes_);
  if (pii_count_.value_or(0) > 0) parts << QString::number(*pii_count_) + QStringLiteral(" PII");
  submeta_->setText(parts.join(QStringLiteral(" \u00B7 ")));
  // What the count counts: this file's own texts, whatever the scope of the lists.
  submeta_->setToolTip(pii_count_.value_or(0) > 0
                           ? QStringLiteral("%1 distinct PII texts detected in this file (checked categories, "
                                            "without its \u201CDon\u2019t Redact\u201D texts)")
                                 .arg(*pii_count_)
                           : QString());
}

void FileRow::refresh_styles() {
  load_file_icon();
  name_label_->setStyleSheet(file_row_name_style());
  refresh_warning_style();
  // Setting the stored count again changes no value, but makes the submeta style anew and picks
  // the plain or the highlighted one as the count requires.
  set_pii_count(pii_count_);
}

}  // namespace gui
