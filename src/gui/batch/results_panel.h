#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

#include "redactor/audit_log.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace gui {

// The counts of one Redact All batch, kept by the main window.
struct BatchStats {
  int files = 0;       // files written
  int redactions = 0;  // the sum of their total_redactions
  int errors = 0;      // files that failed
  QString output_dir;  // the folder of the output written last; empty when none was
  bool operator==(const BatchStats&) const = default;
};

// The "Redaction Report" window of the last batch: a headline with its counts, a tree of
// what was redacted (label, then file when several files were written, then text with its
// pages), the files that failed or whose output could not be verified, and buttons that
// export the audit log, copy a plain-text summary and open the output folder. Modeless; it
// reads what populate() hands it and changes none of it.
class RedactionReportDialog : public QDialog {
  Q_OBJECT
 public:
  using FileClicked = std::function<void(const QString& path)>;
  using StatusMessage = std::function<void(const QString& message, int timeout_ms)>;
  // (input path, error message) of a file that failed.
  using FileError = QPair<QString, QString>;

  explicit RedactionReportDialog(QWidget* parent = nullptr);

  // A click on a row of a file calls `on_file_clicked` with the file's input path; the
  // export reports through `status_message`. Either may be empty.
  void set_callbacks(FileClicked on_file_clicked = {}, StatusMessage status_message = {});

  // Stores the batch and rebuilds headline and tree. `not_written` lists the files of a
  // stopped batch that it neither wrote nor failed, in batch order.
  void populate(const QList<redactor::AuditResult>& audit_results, const QList<FileError>& audit_errors,
                const BatchStats& batch_stats, const QStringList& file_paths, const QStringList& not_written = {});

  // The summary that "Copy Summary" puts on the clipboard. SSN and card numbers are masked.
  QString format_summary_text() const;

  QLabel* headline() const { return headline_; }
  QTreeWidget* tree() const { return tree_; }
  QLabel* no_pii_label() const { return no_pii_; }
  QPushButton* export_button() const { return export_btn_; }
  QPushButton* copy_summary_button() const { return copy_summary_btn_; }
  QPushButton* open_folder_button() const { return open_folder_btn_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build_ui();
  void populate_tree();
  // Sizes the text column to be read beside the pages.
  void fit_columns();
  void on_item_clicked(QTreeWidgetItem* item, int column);
  void open_output_folder();
  void export_audit_log();
  void copy_summary();

  QList<redactor::AuditResult> audit_results_;
  QList<FileError> audit_errors_;
  BatchStats batch_stats_;
  QStringList file_paths_;
  QStringList not_written_;
  FileClicked on_file_clicked_;
  StatusMessage status_message_;
  QLabel* headline_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QLabel* no_pii_ = nullptr;
  QPushButton* export_btn_ = nullptr;
  QPushButton* copy_summary_btn_ = nullptr;
  QPushButton* open_folder_btn_ = nullptr;
  bool columns_fitted_ = false;
};

// The same window under the name the results pane goes by.
using ResultsPanel = RedactionReportDialog;

// Whether the output of `result` could not be fully verified: redacted text was still found
// in it, or a verification step failed.
bool verification_incomplete(const redactor::AuditResult& result);

// The one-line account of an incomplete verification, for the report's error rows and the
// summary.
QString verification_note(const redactor::AuditResult& result);

}  // namespace gui
