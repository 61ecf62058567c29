#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace gui {

// Redact All's modal question for the output folder and the file-name suffix. The caller runs
// it with exec(), treats anything but acceptance as a cancelled run, and reads the two results
// after acceptance. The dialog checks nothing and creates nothing on disk: an empty folder
// means "beside each source file", and the run numbers a name that already exists.
class ExportPreviewDialog : public QDialog {
  Q_OBJECT

 public:
  // An empty `default_suffix` puts DEFAULT_SUFFIX into the suffix field.
  explicit ExportPreviewDialog(const QString& default_output_dir, const QString& default_suffix = DEFAULT_SUFFIX,
                               QWidget* parent = nullptr);

  static inline const QString DEFAULT_SUFFIX = QStringLiteral("_redacted");

  // The folder field's text exactly as typed: not trimmed, possibly empty.
  QString output_folder() const;
  // The suffix field's text without white space at its ends; DEFAULT_SUFFIX when nothing is
  // left.
  QString output_suffix() const;

  QLineEdit* dir_edit() const { return dir_edit_; }
  QLineEdit* suffix_edit() const { return suffix_edit_; }
  QPushButton* browse_button() const { return browse_btn_; }
  QPushButton* export_button() const { return export_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }

 private:
  void build_ui(const QString& default_output_dir, const QString& default_suffix);
  // "Browse": the folder picker (through the dialog seam), starting at the field's text; a
  // cancelled picker leaves the field as it is.
  void browse_output_folder();

  QLineEdit* dir_edit_ = nullptr;
  QLineEdit* suffix_edit_ = nullptr;
  QPushButton* browse_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* export_btn_ = nullptr;
};

}  // namespace gui
