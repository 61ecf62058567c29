/*
 * Runs one redaction batch over the workspace's files and shows its course in the window.
 * start_redaction() asks for folder and suffix, tests the folder, locks the controls and hands the
 * workspace's targets to a worker thread. The worker's signals come back into the handlers, which
 * fill audit_results_, audit_errors_ and batch_stats_ and mark the file rows. on_all_done()
 * unlocks the controls, copies those lists into report_data_ and opens at most one closing dialog.
 * stop_for_close() ends a batch the other way, without on_all_done(). Whether a batch runs is told
 * by redaction_active_, not by worker_.
 */
#include "gui/batch/redact_all.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QTemporaryFile>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "gui/batch/completion_dialog.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/files/left_sidebar.h"
#include "gui/widgets/native_dialog.h"
#include "gui/preview/background_close.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/batch/report_entries.h"
#include "gui/batch/worker.h"
#include "textutil/text.h"
#include "workspace/workspace.h"

#ifndef SORVANIX_SUPPORT_EMAIL
#define SORVANIX_SUPPORT_EMAIL "support@sorvanix.app"
#endif

Q_LOGGING_CATEGORY(lcRedactAll, "gui.redact_all")

namespace gui {
namespace {

const QString CANCEL_TIP = QStringLiteral("Stop the batch before the next file/page");

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

RedactAllController::RedactAllController(workspace::Workspace& work, RedactAllControls controls, LeftSidebar& sidebar,
                                         PreviewPanel& preview, StatusLine status, RedactAllHooks hooks,
                                         QWidget* window)
    : QObject(window),
      workspace_(work),
      controls_(controls),
      sidebar_(sidebar),
      preview_(preview),
      status_(std::move(status)),
      hooks_(std::move(hooks)),
      window_(window) {}

void RedactAllController::forget_file(const QString& path) {
  // A running batch still names its files by its own list.
  if (!redaction_active_) batch_paths_.removeAll(path);
  // Its row goes: a row added again for the path is the background scan's to mark.
  batch_rows_.remove(path);
}

void RedactAllController::forget_files() {
  batch_paths_.clear();
  batch_rows_.clear();
  controls_.view_report_action->setVisible(false);
}

// Subtracts the settled files from the batch's list, so the answer keeps batch order. A failed
// file counts as settled: with five paths, two written and one failed, two are returned. Empty
// before the first batch.
QStringList RedactAllController::not_written() const {
  if (batch_paths_.isEmpty()) return {};
  // The worker's own record is exact, also for a file whose signal is still on its way.
  QSet<QString> done;
  if (worker_ != nullptr) {
    const QStringList written = worker_->written_inputs();
    done = QSet<QString>(written.begin(), written.end());
  }
  for (const redactor::AuditResult& result : audit_results_) done.insert(result.input_file);
  for (const auto& [path, message] : audit_errors_) done.insert(path);
  QStringList out;
  for (const QString& path : batch_paths_) {
    if (!done.contains(path)) out.append(path);
  }
  return out;
}

bool RedactAllController::confirm_close() {
  if (!redaction_active_ || worker_ == nullptr) return true;
  // Both numbers are taken before the question opens. Should the batch end while it is open,
  // stop_for_close() finds redaction_active_ false and does nothing.
  const qsizetype left = not_written().size();
  const qsizetype total = batch_paths_.size();
  const QString text = QStringLiteral("Redact All is still running: %1 of %2 file(s) are not written yet.\n\n"
                                      "Stop the batch and close the window? Those files are then not redacted; "
                                      "nothing half-written is left in the output folder.")
                           .arg(left)
                           .arg(total);
  const auto answer = dialogs().ask(window_, QMessageBox::Warning, QStringLiteral("Redaction Running"), text,
                                    {{QMessageBox::Close, QStringLiteral("&Stop and Close")},
                                     {QMessageBox::Cancel, QStringLiteral("&Keep Working")}},
                                    QMessageBox::Cancel, QMessageBox::Cancel);
  return answer == QMessageBox::Close;
}

// Cuts the signals, asks the worker to stop, takes stock of the files, and only then waits. The
// returned list and the report are fixed before the wait, so they are the same whether or not the
// worker ends in time.
QStringList RedactAllController::stop_for_close(int wait_ms) {
  if (worker_ == nullptr || !redaction_active_) return {};
  RedactionWorker* worker = worker_;
  // Signals emitted from here on reach no handler, on_all_done() included, so the flag and the
  // report are set by hand below.
  worker->disconnect(this);
  // Once the request is made the worker renames no further output: what it has written
  // now is what stays.
  worker->request_cancel();
  const QStringList unwritten = not_written();
  redaction_active_ = false;
  report_data_ = ReportData{audit_results_, audit_errors_, batch_stats_, workspace_.file_paths(), unwritten};
  if (!unwritten.isEmpty()) {
    QStringList names;
    for (const QString& path : unwritten) names.append(file_name(path));
    qCWarning(lcRedactAll).noquote() << "Redact All was stopped as the window closed;" << unwritten.size()
                                     << "file(s) were not written:" << names.join(QStringLiteral(", "));
  }
  // A folder the stopped batch made and wrote nothing into is not left behind (rmdir
  // removes only an empty one), once the worker has taken its temporary files away.
  if (made_output_folder_) {
    // Connected before the wait, for a worker that outlasts it. The slot runs directly in the
    // ending thread and holds its own copy of the path, so it needs neither this controller nor an
    // event loop.
    connect(worker, &QThread::finished, worker, [folder = *made_output_folder_] { QDir().rmdir(folder); },
            Qt::DirectConnection);
  }
  // wait() returns false when the time runs out. The worker then goes to finish_in_background()
  // and worker_ is cleared, so the controller does not use it again.
  if (!worker->wait(wait_ms)) {
    worker_ = nullptr;
    finish_in_background(worker);
  } else if (made_output_folder_) {
    // Covers a thread that had finished before the connection was made. When the slot has already
    // removed the folder, this call merely fails.
    QDir().rmdir(*made_output_folder_);
  }
  return unwritten;
}

// ---------------------------------------------------------------------------------------------
// Start and stop

QString RedactAllController::prepare_output_folder(const QString& folder) {
  // Forgotten first, so that closing during this batch cannot remove a folder that an earlier
  // batch made.
  made_output_folder_.reset();
  if (folder.isEmpty()) return {};
  const QFileInfo info(folder);
  if (!info.isDir()) {
    const QString cannot = QStringLiteral("The output folder ") + QDir::toNativeSeparators(folder) +
                           QStringLiteral(" cannot be created: ");
    if (info.exists()) return cannot + QStringLiteral("a file of that name is in the way.");
    std::error_code error;
    // The overload with an error code reports failure instead of throwing. The path is passed as
    // UTF-16, so on Windows a name outside the local code page survives.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
    if (error) return cannot + QString::fromLocal8Bit(error.message().c_str()) + u'.';
    if (!QFileInfo(folder).isDir()) return cannot + QStringLiteral("it could not be made.");
    // Stored as an absolute path, so the later rmdir does not depend on the working directory. A
    // folder that already existed is not recorded and so is not removed.
    made_output_folder_ = QFileInfo(folder).absoluteFilePath();
  }
  // A folder that exists may still refuse files: a file written and removed again finds
  // that out before the batch reads anything.
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".sorvanix-write-check-XXXXXX")));
  // open() creates the file, with the X's replaced by characters that make the name unique, and
  // the probe's destructor removes it on return.
  if (!probe.open()) {
    return QStringLiteral("The output folder ") + QDir::toNativeSeparators(folder) +
           QStringLiteral(" cannot take the redacted files: ") + probe.errorString() + u'.';
  }
  return {};
}

// One button starts and cancels. Each refusal to start, be it an empty list, a cancelled dialog or
// an unusable folder, comes before the badges are reset and leaves the controls, the results and
// the last report as they were.
void RedactAllController::start_redaction() {
  // The batch's own flag, not the thread's: the thread may still be winding down just after
  // its end was handled, and a click then starts the next batch.
  if (redaction_active_) {
    // This only asks: the controls stay locked until the worker's all_done is handled, and the
    // disabled button takes no second click before then.
    if (worker_ != nullptr) worker_->request_cancel();
    controls_.redact_btn->setEnabled(false);
    status_.show(QStringLiteral("Cancelling\u2026"), 0);
    return;
  }
  const QStringList& file_paths = workspace_.file_paths();
  if (file_paths.isEmpty()) {
    status_.show(QStringLiteral("No files to redact \u2014 add PDF files first."), 0);
    return;
  }

  const QString default_suffix = hooks_.default_suffix();
  const redactor::RedactionConfig config = hooks_.config();
  QString folder, suffix;
  {
    ExportPreviewDialog dialog(QFileInfo(file_paths.first()).path(), default_suffix, window_);
    if (dialog.exec() != QDialog::Accepted) return;
    folder = dialog.output_folder();
    suffix = dialog.output_suffix().trimmed();
  }
  if (suffix.isEmpty()) suffix = QStringLiteral("_redacted");
  // The folder is made ready before any file is read: a batch that could write nothing
  // does not start.
  if (const QString problem = prepare_output_folder(folder); !problem.isEmpty()) {
    status_.show(problem, 0);
    dialogs().message(window_, QMessageBox::Warning, QStringLiteral("Output Folder"), problem);
    return;
  }

  for (int i = 0; i < sidebar_.file_tree()->topLevelItemCount(); ++i) {
    sidebar_.set_item_badge(sidebar_.file_tree()->topLevelItem(i), QStringLiteral("Pending"),
                            QStringLiteral("pending"));
  }
  // The previous batch's warnings belong to its outputs, not to this batch's.
  for (const QString& path : file_paths) sidebar_.set_file_warnings(path, {});
  // Cleared only after the last check that can refuse the start. report_data_ holds its own
  // copies, so the report still shows the previous batch until this one ends.
  batch_stats_ = BatchStats();
  audit_results_.clear();
  audit_errors_.clear();
  deferred_all_done_ = false;

  // From here the clear, settings and rectangle controls cannot be used under the running batch;
  // on_all_done() undoes each of these steps.
  controls_.redact_btn->setText(QStringLiteral("Cancel"));
  controls_.redact_btn->setToolTip(CANCEL_TIP);
  sidebar_.clear_button()->setEnabled(false);
  controls_.settings_btn->setEnabled(false);
  controls_.rect_tool_btn->setEnabled(false);
  preview_.set_interaction_enabled(false);
  status_.show(QStringLiteral("Redacting..."), 0);

  workspace_.stash_active_per_doc_lists();

  RedactionWorkerOptions options;
  options.output_mode = QStringLiteral("custom");
  options.output_folder = folder;
  options.output_suffix = suffix;
  const workspace::RedactAllTargets targets = workspace_.redact_all_targets();
  options.manual_texts = targets.manual_texts;
  if (targets.blocklists) {
    options.blocklist = *targets.blocklists;
  } else {
    options.blocklist = targets.blocklist;
  }
  options.cross_file_detection = targets.cross_file_detection;
  for (auto it = targets.rect_redactions.cbegin(); it != targets.rect_redactions.cend(); ++it) {
    options.rect_redactions.insert(it.key(), it.value());
  }
  for (const auto& [key, value] : targets.replacements) options.replacements.insert(key, value);

  // The previous batch's worker has ended (its all_done was handled): it can go now.
  delete worker_;
  worker_ = nullptr;
  batch_paths_ = file_paths;
  // Kept apart from batch_paths_ because forget_file() removes a row from this set even during the
  // run, while the path must stay in the list that the progress index points into.
  batch_rows_ = QSet<QString>(file_paths.begin(), file_paths.end());
  worker_ = new RedactionWorker(batch_paths_, config, options, this);
  connect(worker_, &RedactionWorker::progress, this,
          [this](int index, int total) { status_.guarded("batch_progress", [&] { on_progress(index, total); }); });
  connect(worker_, &RedactionWorker::page_progress, this,
          [this](const QString& name, int done, int total, double eta) {
            status_.guarded("batch_page_progress", [&] { on_page_progress(name, done, total, eta); });
          });
  // file_done and all_done are connected without guarded(): their handlers call it themselves and
  // keep the nesting count and the active flag outside it.
  connect(worker_, &RedactionWorker::file_done, this,
          [this](const QString& input, const QString& output, const redactor::AuditResult& result) {
            on_file_done(input, output, result);
          });
  connect(worker_, &RedactionWorker::check_progress, this, [this](const QString& name, int done, int total) {
    status_.guarded("batch_check_progress", [&] { on_check_progress(name, done, total); });
  });
  connect(worker_, &RedactionWorker::error, this, [this](const QString& input, const QString& message) {
    status_.guarded("batch_error", [&] { on_error(input, message); });
  });
  connect(worker_, &RedactionWorker::all_done, this, [this] { on_all_done(); });

  // Set before busy_changed(), whose receiver may ask redaction_active(), and before the thread
  // starts, so the first signal finds a running batch. The connections are all made by then, so no
  // signal is missed.
  redaction_active_ = true;
  hooks_.busy_changed();
  worker_->start();
}

// ---------------------------------------------------------------------------------------------
// Progress and per-file results

QString RedactAllController::time_left_text(double eta) {
  // `eta` is in seconds. 65.9 gives "~1m 5s left", exactly 60.0 still falls to the next branch as
  // "~60s left", and 42.9 is cut to 42. At 1.0 or less, negative values and NaN included, no text
  // is shown.
  if (eta > 60.0) {
    const auto minutes = static_cast<long long>(std::floor(eta / 60.0));
    const auto seconds = static_cast<long long>(std::fmod(eta, 60.0));
    return QStringLiteral("~%1m %2s left").arg(minutes).arg(seconds);
  }
  if (eta > 1.0) return QStringLiteral("~%1s left").arg(static_cast<long long>(eta));
  return QString();
}

QString RedactAllController::done_badge_text(int redactions, const QString& output_path) {
  const QString folder = QFileInfo(QFileInfo(output_path).path()).fileName();
  return textutil::counted(redactions, QStringLiteral("redaction")) + QStringLiteral(" \u2192 ") + folder +
         QStringLiteral("/");
}

void RedactAllController::on_progress(int index, int /*total*/) {
  // The batch's own list names the file: rows removed during the run shift the sidebar.
  if (index < 0 || index >= batch_paths_.size()) return;
  if (QTreeWidgetItem* item = sidebar_.item_for_path(batch_paths_[index])) {
    sidebar_.set_item_badge(item, QStringLiteral("Processing\u2026"), QStringLiteral("processing"));
  }
}

void RedactAllController::on_page_progress(const QString& filename, int page_done, int total_pages, double eta) {
  if (hooks_.step_progress) hooks_.step_progress(page_done, std::max(total_pages, 0));
  // A step without a page count: the given text is shown alone, since a fraction such as 3/0 would
  // say nothing. The hook above has already been told a total of 0, meaning unknown length.
  if (total_pages <= 0) {
    status_.show(filename, 0);
    return;
  }
  status_.show(QStringLiteral("Redacting ") + filename + QStringLiteral("  \u2014  page ") + QString::number(page_done) +
              QStringLiteral("/") + QString::number(total_pages) + QStringLiteral("  ") + time_left_text(eta), 0);
}

void RedactAllController::on_check_progress(const QString& output_name, int pages_done, int total_pages) {
  if (hooks_.step_progress) hooks_.step_progress(pages_done, std::max(total_pages, 0));
  status_.show(QStringLiteral("Checking ") + output_name + QStringLiteral("  \u2014  page ") +
                   QString::number(pages_done) + QStringLiteral("/") + QString::number(total_pages),
               0);
}

// Loading the output below can process pending events, so another file_done or even all_done may
// arrive inside this call. The counter shows that: if all_done comes at depth 1, on_all_done()
// only sets deferred_all_done_, and the end runs once the count is back at 0.
void RedactAllController::on_file_done(const QString& input_path, const QString& output_path,
                              const redactor::AuditResult& result) {
  ++file_done_depth_;
  status_.guarded("batch_file_done", [&] {
    audit_results_.append(result);
    // Recorded before the reload, because sync_preview_context() hands the outputs to the preview
    // and refresh_preview_to_redacted() looks the path up.
    workspace_.set_output(input_path, output_path);
    batch_stats_.files += 1;
    const int redactions = redaction_count(result);
    batch_stats_.redactions += redactions;
    // Each file overwrites this, so it ends as the folder of the last file handled. With no output
    // folder chosen, outputs lie beside their sources and the folders can differ.
    batch_stats_.output_dir = QFileInfo(output_path).path();
    if (QTreeWidgetItem* item = sidebar_.item_for_path(input_path)) {
      sidebar_.set_item_badge(item, done_badge_text(redactions, output_path), QStringLiteral("done"));
    }
    sidebar_.set_file_warnings(input_path, result_warnings(result));
    if (preview_.preview_path() == input_path) {
      hooks_.sync_preview_context();
      preview_.load_file(output_path, input_path, true, true);
    }
  });
  --file_done_depth_;
  if (file_done_depth_ == 0 && deferred_all_done_) {
    deferred_all_done_ = false;
    on_all_done();
  }
}

void RedactAllController::on_error(const QString& input_path, const QString& message) {
  audit_errors_.append({input_path, message});
  batch_stats_.errors += 1;
  if (QTreeWidgetItem* item = sidebar_.item_for_path(input_path)) {
    sidebar_.set_item_badge(item, QStringLiteral("Error: ") + message, QStringLiteral("error"));
  }
}

// Acts only when the preview holds a source that has an output and is not showing the redacted
// version yet. The contains() test comes first because value() would return an empty path for a
// missing key.
void RedactAllController::refresh_preview_to_redacted() {
  const std::optional<QString> source = preview_.preview_path();
  if (!source || source->isEmpty() || !workspace_.output_paths().contains(*source)) return;
  if (preview_.viewing_redacted()) return;
  hooks_.sync_preview_context();
  preview_.load_file(workspace_.output_paths().value(*source), *source, true, true);
}

// ---------------------------------------------------------------------------------------------
// Batch end

void RedactAllController::on_all_done() {
  // Ending now would sum up the batch and open dialogs while a file is still half handled, so
  // on_file_done() makes this call again when it is through.
  if (file_done_depth_ > 0) {
    deferred_all_done_ = true;
    return;
  }
  // Lowered before processEvents() and the dialogs below, so a click from here on counts as a new
  // start and not as a cancel.
  redaction_active_ = false;
  hooks_.busy_changed();
  const bool stopped = worker_ != nullptr && worker_->was_cancelled();

  status_.guarded("batch_end", [&] {
    controls_.redact_btn->setEnabled(true);
    controls_.redact_btn->setText(QStringLiteral("Redact All"));
    controls_.redact_btn->setToolTip(QString());
    sidebar_.clear_button()->setEnabled(true);
    controls_.settings_btn->setEnabled(true);
    controls_.rect_tool_btn->setEnabled(true);
    preview_.set_interaction_enabled(true);
    preview_.update_rect_overlays();
    hooks_.leave_rect_mode();

    QString summary;
    if (stopped) {
      summary = QStringLiteral("Redaction cancelled \u2014 ") + QString::number(batch_stats_.files) +
                QStringLiteral(" of ") + QString::number(workspace_.file_paths().size()) +
                QStringLiteral(" file(s) completed.");
    } else {
      summary = QStringLiteral("Done \u2014 ") + QString::number(batch_stats_.files) + QStringLiteral(" file(s), ") +
                QString::number(batch_stats_.redactions) + QStringLiteral(" redaction(s)");
      // A failed file is never passed over in silence.
      summary += batch_stats_.errors > 0 ? QStringLiteral(", %1 failed.").arg(batch_stats_.errors) : QStringLiteral(".");
    }
    status_.show(summary, 0);

    // These are copies, because the next start clears the live lists. Only a stopped batch can
    // name unwritten files; after a full run the list is left empty.
    report_data_ = ReportData{audit_results_, audit_errors_, batch_stats_, workspace_.file_paths(),
                              stopped ? not_written() : QStringList()};
    controls_.view_report_action->setVisible(true);

    // The detections were redacted: their chips go, the files they were found in stay known.
    if (audit_errors_.isEmpty() && !workspace_.detected_matches().isEmpty()) workspace_.clear_detections(false);
    // Catches a preview that on_file_done() did not switch, for example when the user opened the
    // source after its output had been written.
    refresh_preview_to_redacted();
  });
  QApplication::processEvents();

  // The order decides which dialog opens: the verification warning first, even after a cancel;
  // nothing further for a cancelled batch; the failure list when no file was written; else the
  // completion dialog.
  if (warn_verification_failures()) return;
  if (stopped) return;
  if (batch_stats_.files == 0 && !audit_errors_.isEmpty()) {
    // Nothing was written: say so instead of showing a completion.
    QStringList lines;
    for (const auto& [path, message] : audit_errors_) {
      lines.append(QStringLiteral("\u2022 ") + file_name(path) + QStringLiteral(" \u2014 ") + message);
    }
    dialogs().message(window_, QMessageBox::Warning, QStringLiteral("Redaction Failed"),
                      QStringLiteral("No redacted file was written.\n\n") + lines.join(QLatin1Char('\n')));
    return;
  }
  RedactionCompleteDialog dialog(audit_results_, audit_errors_, batch_stats_.output_dir, window_);
  dialog.exec();
}

// Builds two groups: texts still found in an output, and files that could not be fully checked. A
// file can stand in both. When leftovers exist the main text speaks of them alone, and the
// unchecked files appear only in the informative text.
std::optional<std::pair<QString, QString>> RedactAllController::verification_warning_texts(
    const QList<redactor::AuditResult>& results) {
  QStringList leftover_lines, unverified_lines;
  int total = 0, leftover_files = 0, unverified_files = 0;
  for (const redactor::AuditResult& result : results) {
    const QString name = file_name(result.input_file);
    if (!result.verification_failures.isEmpty()) {
      ++leftover_files;
      const auto count = result.verification_failures.size();
      total += static_cast<int>(count);
      leftover_lines.append(QStringLiteral("\u2022 ") + name + QStringLiteral(" \u2014 ") + QString::number(count) +
                            QStringLiteral(" item(s)"));
      QSet<QString> listed;
      for (const QString& text : result.verification_failures) {
        // The count above includes repeats, while the list shows each text once per file, whatever
        // its case: "Smith", "smith" and "Jones" count as 3 items but give two lines, with the
        // first spelling kept.
        const QString key = textutil::casefold(text);
        if (listed.contains(key)) continue;
        listed.insert(key);
        leftover_lines.append(QStringLiteral("    - ") + masked_values(text));
      }
    }
    if (!result.verification_errors.isEmpty()) {
      ++unverified_files;
      unverified_lines.append(QStringLiteral("\u2022 ") + name + QStringLiteral(" \u2014 could not be fully verified:"));
      for (const QString& entry : result.verification_errors) unverified_lines.append(QStringLiteral("    - ") + entry);
    }
  }
  if (leftover_files == 0 && unverified_files == 0) return std::nullopt;
  const QString main_text =
      leftover_files > 0
          ? QStringLiteral("The following text was still detected in the output PDF (%1 item(s) across %2 file(s)).")
                .arg(total)
                .arg(leftover_files)
          : QStringLiteral("%1 file(s) could not be fully verified after redaction.").arg(unverified_files);
  QStringList sections;
  if (!leftover_lines.isEmpty()) sections.append(leftover_lines.join(QLatin1Char('\n')));
  if (!unverified_lines.isEmpty()) sections.append(unverified_lines.join(QLatin1Char('\n')));
  const QString closing =
      QStringLiteral("If this text needs to be redacted, please try again by manually adding it to the "
                     "\"Also Redact\" list. If the issue still persists, report it to ") +
      QStringLiteral(SORVANIX_SUPPORT_EMAIL) +
      QStringLiteral(" so we can investigate. Do not distribute the output file until the issue is resolved.");
  return std::make_pair(main_text, sections.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + closing);
}

// True tells on_all_done() that this warning was shown and that no other dialog may follow.
bool RedactAllController::warn_verification_failures() {
  const auto texts = verification_warning_texts(audit_results_);
  if (!texts) return false;
  // This warning takes the completion's place, so it names the failed files too.
  QString failed;
  if (!audit_errors_.isEmpty()) {
    QStringList lines{QString::number(audit_errors_.size()) + QStringLiteral(" file(s) failed and were not redacted:")};
    for (const auto& [path, message] : audit_errors_) {
      lines.append(QStringLiteral("\u2022 ") + file_name(path) + QStringLiteral(" \u2014 ") + message);
    }
    failed = QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
  }
  dialogs().message(window_, QMessageBox::Warning, QStringLiteral("Redaction Verification Warning"),
                    texts->first + QStringLiteral("\n\n") + texts->second + failed);
  return true;
}

void RedactAllController::open_report() {
  if (!report_data_) return;
  // One report window: each click shows it again, holding the last batch.
  if (report_ == nullptr) {
    // report_ is a QPointer, so it is null again once the dialog is destroyed, and a new one is
    // then built here.
    report_ = new RedactionReportDialog(window_);
    report_->set_callbacks(
        [this](const QString& path) { status_.guarded("report_file", [&] { hooks_.navigate_to_file(path); }); },
        status_.show);
  }
  report_->populate(report_data_->results, report_data_->errors, report_data_->stats, report_data_->file_paths,
                    report_data_->not_written);
  report_->show();
  report_->raise();
  report_->activateWindow();
}

}  // namespace gui
