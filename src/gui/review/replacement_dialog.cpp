/*
 * Lays out a label, a text field and an OK/Cancel row; both buttons merely close the dialog with a
 * result code, and the stripping happens when the caller reads the text back.
 */
#include "gui/review/replacement_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "textutil/text.h"

namespace gui {

ReplacementDialog::ReplacementDialog(const QString& prefilled, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Set Replacement Text"));
  setMinimumWidth(300);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Replacement text:"), this));
  input_ = new QLineEdit(this);
  input_->setPlaceholderText(QStringLiteral("Leave empty to clear replacement"));
  if (!prefilled.isEmpty()) input_->setText(prefilled);
  layout->addWidget(input_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// Stripped at each read, so the field itself keeps what was typed: "  J. D. " reads back as "J.
// D.".
QString ReplacementDialog::get_replacement() const { return textutil::strip(input_->text()); }

}  // namespace gui
