#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <tuple>

#include "redactor/audit_log.h"

class QLabel;

namespace gui {

class CollapsibleGroupBox;

// The display text of a matched value: an SSN ("ssn", "masked_ssn") as "***-**-" and its
// last four digits, a card number ("credit_card") as "****-****-****-" and its last four;
// with fewer than four digits the whole mask. Digits are "0" to "9" only. Every other type
// key, and the empty one, shows the text as it is.
QString mask_text(const QString& type_key, const QString& text);

// The summary shown after a Redact All batch that was neither cancelled nor failed its
// verification: the count of files and redactions, a note that the work stayed on this
// machine, one collapsed section per label with every redaction (values masked), and a
// button that opens the output folder.
class RedactionCompleteDialog : public QDialog {
  Q_OBJECT
 public:
  // `audit_results`: one record per written file, in finishing order; `output_dir`: the
  // folder of the last written output, or empty.
  RedactionCompleteDialog(const QList<redactor::AuditResult>& audit_results, const QString& output_dir,
                          QWidget* parent = nullptr);

  // One row of a section: display text, 0-based page, source file name.
  using Row = std::tuple<QString, int, QString>;

  QString headline() const;
  // The sections, top to bottom.
  QList<CollapsibleGroupBox*> sections() const { return sections_; }

 private:
  void build_ui(const QList<redactor::AuditResult>& results);
  CollapsibleGroupBox* build_section(const QString& title, int count, const QList<Row>& rows);
  void open_folder();

  QString output_dir_;
  QLabel* headline_ = nullptr;
  QList<CollapsibleGroupBox*> sections_;
};

// The dialog's style sheet, from the current theme.
QString completion_dialog_style();

}  // namespace gui
