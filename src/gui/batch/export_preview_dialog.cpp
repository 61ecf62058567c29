/*
 * Asks for the output folder and file name suffix before an export. The constructor fills both
 * fields from the caller's defaults, and the user may type over them or pick a folder with Browse.
 * Export and Cancel merely accept or reject the dialog; nothing is written here. The line edits
 * hold the only copy of the values, and output_folder() and output_suffix() read them at the time
 * of the call.
 */
#include "gui/batch/export_preview_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/style/constants.h"
#include "gui/widgets/native_dialog.h"
#include "textutil/text.h"

namespace gui {
namespace {

QString field_style() {
  return QStringLiteral("QLineEdit { padding: 6px 8px; border: 1px solid ") + c(QStringLiteral("border")) +
         QStringLiteral("; border-radius: 4px; background: ") + c(QStringLiteral("bg_primary")) +
         QStringLiteral("; color: ") + c(QStringLiteral("text_primary")) + QStringLiteral("; font-size: ") +
         FONT_BODY + QStringLiteral("; }");
}

QString label_style() {
  return QStringLiteral("QLabel { font-weight: 600; font-size: ") + FONT_LABEL + QStringLiteral("; color: ") +
         c(QStringLiteral("text_primary")) + QStringLiteral("; }");
}

}  // namespace

ExportPreviewDialog::ExportPreviewDialog(const QString& default_output_dir, const QString& default_suffix,
                                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Export Redacted PDFs"));
  setMinimumWidth(420);
  // An empty suffix is replaced here, so the field starts out showing the suffix that will be
  // used.
  build_ui(default_output_dir, default_suffix.isEmpty() ? DEFAULT_SUFFIX : default_suffix);
}

void ExportPreviewDialog::build_ui(const QString& default_output_dir, const QString& default_suffix) {
  const QString fields = field_style();
  const QString labels = label_style();
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(16);
  layout->setContentsMargins(24, 20, 24, 20);

  auto* dir_label = new QLabel(QStringLiteral("Output Directory:"), this);
  dir_label->setStyleSheet(labels);
  layout->addWidget(dir_label);
  auto* dir_row = new QHBoxLayout;
  dir_row->setSpacing(8);
  dir_edit_ = new QLineEdit(default_output_dir, this);
  dir_edit_->setStyleSheet(fields);
  // The stretch factor gives the extra width to the path field, while Browse keeps its own size.
  dir_row->addWidget(dir_edit_, 1);
  browse_btn_ = new QPushButton(QStringLiteral("Browse"), this);
  browse_btn_->setStyleSheet(secondary_btn_style());
  // Without this, Enter could open the folder chooser instead of triggering Export; Cancel is
  // treated the same way below.
  browse_btn_->setAutoDefault(false);
  connect(browse_btn_, &QPushButton::clicked, this, &ExportPreviewDialog::browse_output_folder);
  dir_row->addWidget(browse_btn_);
  layout->addLayout(dir_row);

  auto* suffix_label = new QLabel(QStringLiteral("Filename Suffix:"), this);
  suffix_label->setStyleSheet(labels);
  layout->addWidget(suffix_label);
  suffix_edit_ = new QLineEdit(default_suffix, this);
  // Shows in a cleared field the same value that output_suffix() falls back to.
  suffix_edit_->setPlaceholderText(DEFAULT_SUFFIX);
  suffix_edit_->setStyleSheet(fields);
  layout->addWidget(suffix_edit_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_btn_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_btn_->setStyleSheet(secondary_btn_style());
  cancel_btn_->setAutoDefault(false);
  connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_btn_);
  export_btn_ = new QPushButton(QStringLiteral("Export"), this);
  export_btn_->setStyleSheet(primary_btn_style());
  export_btn_->setDefault(true);
  connect(export_btn_, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(export_btn_);
  layout->addLayout(buttons);
}

// Returns the text exactly as typed: it may be empty, and neither its form nor the folder's
// existence is checked here.
QString ExportPreviewDialog::output_folder() const { return dir_edit_->text(); }

// Strips the text before testing it, so a field left blank gives DEFAULT_SUFFIX and the result is
// not empty. The field itself is left unchanged.
QString ExportPreviewDialog::output_suffix() const {
  const QString suffix = textutil::strip(suffix_edit_->text());
  return suffix.isEmpty() ? DEFAULT_SUFFIX : suffix;
}

// Hands the current text to the chooser as its starting folder. An empty answer leaves the field
// alone, so a path already typed is not lost.
void ExportPreviewDialog::browse_output_folder() {
  const QString folder =
      dialogs().existing_directory(this, QStringLiteral("Choose Output Directory"), dir_edit_->text());
  if (!folder.isEmpty()) dir_edit_->setText(folder);
}

}  // namespace gui
