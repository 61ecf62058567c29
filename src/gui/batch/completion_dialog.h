#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <tuple>

#include "redactor/audit_log.h"

class QLabel;
class QVBoxLayout;

namespace gui {

class CollapsibleGroupBox;

// The display text of a matched value: an SSN ("ssn", "masked_ssn") as "***-**-" and its
// last four digits, a card number ("credit_card") as "****-****-****-" and its last four;
// with fewer than four digits the whole mask. Digits are "0" to "9" only. Every other type
// key, and the empty one, shows the text as it is.
QString mask_text(const QString& type_key, const QString& text);

// The summary shown after a Redact All batch that was not cancelled: the count of files and
// redactions (each redaction once), a note that the work stayed on this machine, the files
// that failed with their reasons and the written files that carry warnings, one collapsed
// section per label with every redaction (values masked), and a button that opens the
// output folder. Long lists scroll inside the dialog, so it fits the screen.
class RedactionCompleteDialog : public QDialog {
  Q_OBJECT
 public:
  // (input path, reason) of a file that failed.
  using FileError = QPair<QString, QString>;

  // `audit_results`: one record per written file, in finishing order; `errors`: the files
  // that failed, in order; `output_dir`: the folder of the last written output, or empty.
  RedactionCompleteDialog(const QList<redactor::AuditResult>& audit_results, const QList<FileError>& errors,
                          const QString& output_dir, QWidget* parent = nullptr);

  // One row of a section: display text, 0-based page, source file name.
  using Row = std::tuple<QString, int, QString>;

  QString headline() const;
  // The failed files and the warnings, as listed; empty when there are none.
  QString problems_text() const;
  // The sections, top to bottom.
  QList<CollapsibleGroupBox*> sections() const { return sections_; }

 private:
  void build_ui(const QList<redactor::AuditResult>& results, const QList<FileError>& errors);
  void build_problems(QVBoxLayout* layout, const QList<redactor::AuditResult>& results,
                      const QList<FileError>& errors);
  CollapsibleGroupBox* build_section(const QString& title, int count, const QList<Row>& rows);
  void open_folder();

  QString output_dir_;
  QLabel* headline_ = nullptr;
  QLabel* problems_ = nullptr;
  QList<CollapsibleGroupBox*> sections_;
};

// The dialog's style sheet, from the current theme.
QString completion_dialog_style();

}  // namespace gui
