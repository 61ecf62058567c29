#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include "gui/batch/results_panel.h"
#include "gui/widgets/status_line.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"

class QAction;
class QToolButton;
class QWidget;

namespace workspace {
class Workspace;
}

namespace gui {

class LeftSidebar;
class PreviewPanel;
class RedactionWorker;

// The toolbar's controls that a batch changes while it runs.
struct RedactAllControls {
  QToolButton* redact_btn = nullptr;    // "Redact All", "Cancel" while a batch runs
  QToolButton* settings_btn = nullptr;  // off while a batch runs
  QToolButton* rect_tool_btn = nullptr;
  QAction* view_report_action = nullptr;  // shown once a batch has ended
};

// What a batch asks of the window around it.
struct RedactAllHooks {
  // The engine's configuration and the suffix offered for the outputs, from the settings.
  std::function<redactor::RedactionConfig()> config;
  std::function<QString()> default_suffix;
  // Hands lists, outputs and rectangles to the preview before it shows an output.
  std::function<void()> sync_preview_context;
  // Ends the drawing mode when it is on (a batch's end leaves it).
  std::function<void()> leave_rect_mode;
  // redaction_active() changed.
  std::function<void()> busy_changed;
  // How far the batch's current step has come (pages done of total; a total of 0 for a step
  // of unknown length).
  std::function<void(int done, int total)> step_progress;
  // Shows a loaded file as a click on its row would.
  std::function<void(const QString&)> navigate_to_file;
};

// Redact All: the batch's start from the workspace's targets, its progress and per-file
// results on the file rows and the preview, and its end with the summary, the verification
// warning, the completion dialog and the report. The batch runs on a RedactionWorker thread
// of this controller; its signals come back queued. Window thread only.
class RedactAllController : public QObject {
  Q_OBJECT

 public:
  RedactAllController(workspace::Workspace& work, RedactAllControls controls, LeftSidebar& sidebar,
                      PreviewPanel& preview, StatusLine status, RedactAllHooks hooks, QWidget* window);

  // Starts a batch over every loaded file after the export question, or asks the running one
  // to stop.
  void start_redaction();
  void open_report();

  // The batch's handlers of the worker's signals.
  void on_progress(int index, int total);
  void on_page_progress(const QString& filename, int page_done, int total_pages, double eta);
  void on_check_progress(const QString& output_name, int pages_done, int total_pages);
  void on_file_done(const QString& input_path, const QString& output_path, const redactor::AuditResult& result);
  void on_error(const QString& input_path, const QString& message);
  void on_all_done();
  // Shows the verification warning when an output kept a target or could not be checked.
  bool warn_verification_failures();
  void refresh_preview_to_redacted();

  // Makes `folder` (and its parents) when it does not exist yet, remembering the one it made,
  // and writes and removes a file in it; empty when the folder can take the batch's files
  // (or none was given), else why it cannot, for the user.
  QString prepare_output_folder(const QString& folder);
  // "~1m 5s left", "~42s left" or empty.
  static QString time_left_text(double eta);
  // "3 redactions → Documents/".
  static QString done_badge_text(int redactions, const QString& output_path);
  // The verification warning's main and informative texts; none when nothing to warn about.
  static std::optional<std::pair<QString, QString>> verification_warning_texts(
      const QList<redactor::AuditResult>& results);

  // A file left the list: a batch that is not running forgets it.
  void forget_file(const QString& path);
  // Every file left the list.
  void forget_files();
  // Whether the last batch marked the row of `path` (the background scan leaves it alone).
  bool marked_row(const QString& path) const { return batch_rows_.contains(path); }
  // Whether the window may close as far as the batch goes: without a running batch, or when
  // the user, told how many of its files are not written yet, chooses to stop it.
  bool confirm_close();
  // The window closes: a running batch is stopped, waiting at most `wait_ms` for it (it ends
  // by itself afterwards, leaving no partial output), and the output folder it made goes
  // once it is empty again. The files it did not write, in batch order, are returned,
  // logged, and kept as the last batch's report.
  QStringList stop_for_close(int wait_ms);
  // The files of the batch that it has not written and that did not fail, in batch order.
  QStringList not_written() const;
  // The files the last report names as not written.
  QStringList reported_not_written() const { return report_data_ ? report_data_->not_written : QStringList(); }

  RedactionWorker* worker() const { return worker_; }
  bool redaction_active() const { return redaction_active_; }
  const BatchStats& batch_stats() const { return batch_stats_; }
  const QList<redactor::AuditResult>& audit_results() const { return audit_results_; }
  const QList<QPair<QString, QString>>& audit_errors() const { return audit_errors_; }

 private:
  struct ReportData {
    QList<redactor::AuditResult> results;
    QList<QPair<QString, QString>> errors;
    BatchStats stats;
    QStringList file_paths;
    QStringList not_written;
  };

  workspace::Workspace& workspace_;
  const RedactAllControls controls_;
  LeftSidebar& sidebar_;
  PreviewPanel& preview_;
  const StatusLine status_;
  const RedactAllHooks hooks_;
  QWidget* const window_;

  RedactionWorker* worker_ = nullptr;
  bool redaction_active_ = false;
  // The output folder the running or last batch made: closing during the batch removes it
  // again while it is empty.
  std::optional<QString> made_output_folder_;
  BatchStats batch_stats_;
  bool deferred_all_done_ = false;
  std::optional<ReportData> report_data_;
  QPointer<RedactionReportDialog> report_;
  QList<redactor::AuditResult> audit_results_;
  QList<QPair<QString, QString>> audit_errors_;
  // The batch's own copy of its paths, so a progress index names a file even after rows
  // were removed during the run.
  QStringList batch_paths_;
  // The rows the last batch marked: the background scan leaves their dots alone.
  QSet<QString> batch_rows_;
  // Nested on_file_done calls (a reload processes pending events): the batch end waits
  // until the outermost one has finished.
  int file_done_depth_ = 0;
};

}  // namespace gui
