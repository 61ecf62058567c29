#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace gui {

// The small modal dialog in which the user types the text drawn in a redaction box in place of
// the removed one. The caller opens it with the current replacement (empty when there is
// none), runs it with exec() and, when accepted, reads get_replacement(); an empty result
// means the replacement is to be removed. A cancelled dialog changes nothing.
class ReplacementDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ReplacementDialog(const QString& prefilled = {}, QWidget* parent = nullptr);

  // The field's text without white space at its ends (textutil::strip); white space inside
  // stays. A text of white space alone gives "".
  QString get_replacement() const;

  QLineEdit* input() const { return input_; }

 private:
  QLineEdit* input_;
};

}  // namespace gui
