/*
 * Shows the outcome of a finished or stopped batch in a window, and turns the same records into
 * plain text for the clipboard and into an audit log. populate() is the entry: it stores copies of
 * the batch's data and rebuilds headline and tree from them; export and summary later read those
 * copies, not the widgets. Tree and summary both take their rows from counted_matches and
 * shown_text, which keeps counting and masking alike. Clicks travel the other way, from a row's
 * stored file name to an input path and out through a callback.
 */
#include "gui/batch/results_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

#include "gui/batch/completion_dialog.h"
#include "gui/style/constants.h"
#include "gui/widgets/native_dialog.h"
#include "gui/batch/report_entries.h"
#include "gui/widgets/text_utils.h"
#include "redactor/errors.h"
#include "textutil/text.h"

#ifndef SORVANIX_WEB_DOMAIN
#define SORVANIX_WEB_DOMAIN ""
#endif

namespace gui {
namespace {

Q_LOGGING_CATEGORY(lcReport, "gui.results_panel")

struct CodePointLess {
  // The maps in populate_tree and format_summary_text sort their keys through this, so the window
  // and the copied text list a batch in the same sequence.
  bool operator()(const QString& a, const QString& b) const { return textutil::code_point_less(a, b); }
};

// Rows carry this last path component instead of the whole path, and on_item_clicked compares
// paths through the same function; both sides have to keep using it.
QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// Why a file of a stopped batch has no output.
const QString NOT_WRITTEN_REASON = QStringLiteral("not redacted: the batch was stopped before it was written");

// The distinct pages in ascending order.
QList<int> distinct_pages(const QList<int>& pages) {
  // The set sorts and drops repeats in one go: 3, 1, 3 comes back as 1, 3.
  const std::set<int> unique(pages.begin(), pages.end());
  return QList<int>(unique.begin(), unique.end());
}

// Prints the numbers as they are, so callers pass pages already counted from 1. The pages 1 and 3
// give "1, 3"; an empty list gives an empty text.
QString join_pages(const QList<int>& pages) {
  QStringList parts;
  for (int page : pages) parts << QString::number(page);
  return parts.join(QStringLiteral(", "));
}

// The tree's own font in bold: a font with no family would fall back to the system's
// generic default, which can be a serif face beside the tree's sans-serif rows.
QFont bold_font(const QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  return font;
}

}  // namespace

// One entry in either list is enough: a check that could not be made leaves the output as unproven
// as a text that was found.
bool verification_incomplete(const redactor::AuditResult& result) {
  return !result.verification_failures.isEmpty() || !result.verification_errors.isEmpty();
}

// Meant for results where verification_incomplete() is true: with both lists empty no part is
// added and the prefix would stand alone. With both filled, a semicolon joins the two parts.
QString verification_note(const redactor::AuditResult& result) {
  QStringList parts;
  if (!result.verification_failures.isEmpty()) {
    parts << textutil::counted(result.verification_failures.size(), QStringLiteral("redacted text")) +
                 QStringLiteral(" still found in the output");
  }
  if (!result.verification_errors.isEmpty()) {
    parts << textutil::counted(result.verification_errors.size(), QStringLiteral("verification check")) +
                 QStringLiteral(" could not be made");
  }
  return QStringLiteral("Not verified: ") + parts.join(QStringLiteral("; "));
}

RedactionReportDialog::RedactionReportDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Redaction Report"));
  // The window type replaces the dialog type in the flags. setWindowFlags hides a widget that is
  // already showing, so it belongs here, before the first show.
  setWindowFlags(Qt::Window);
  setMinimumSize(800, 600);
  build_ui();
}

// Creates the widgets once; later calls to populate_tree change only their contents and
// visibility. They are children of the dialog and are deleted with it.
void RedactionReportDialog::build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(SP_4);
  layout->setContentsMargins(2 * SP_8, 2 * SP_8, 2 * SP_8, 2 * SP_8);

  headline_ = new QLabel(this);
  headline_->setTextFormat(Qt::PlainText);
  headline_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px; padding-bottom: 4px;"));
  layout->addWidget(headline_);

  tree_ = new QTreeWidget(this);
  tree_->setColumnCount(2);
  tree_->setHeaderLabels({QStringLiteral("Text / Category"), QStringLiteral("Pages")});
  tree_->setRootIsDecorated(true);
  tree_->setAlternatingRowColors(true);
  // The text column is sized when the report is shown and can be dragged; the pages take
  // the rest, a list too long for them elided with the whole list in its tooltip.
  tree_->header()->setStretchLastSection(true);
  // Interactive leaves the width to fit_columns and to the user's drag; in the Stretch and
  // ResizeToContents modes Qt sets the width itself and accepts neither.
  tree_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  tree_->header()->setSectionResizeMode(1, QHeaderView::Interactive);
  tree_->setTextElideMode(Qt::ElideRight);
  connect(tree_, &QTreeWidget::itemClicked, this, &RedactionReportDialog::on_item_clicked);
  layout->addWidget(tree_);

  // The wording here is a first value: populate_tree chooses the final one and decides whether the
  // label is shown.
  no_pii_ = new QLabel(QStringLiteral("No PII detected in any file."), this);
  no_pii_->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_muted")) +
                         QStringLiteral("; font-style: italic; padding: 8px;"));
  no_pii_->hide();
  layout->addWidget(no_pii_);

  auto* buttons = new QHBoxLayout();
  export_btn_ = new QPushButton(QStringLiteral("Export Audit Log"), this);
  export_btn_->setStyleSheet(secondary_btn_style());
  connect(export_btn_, &QPushButton::clicked, this, &RedactionReportDialog::export_audit_log);
  copy_summary_btn_ = new QPushButton(QStringLiteral("Copy Summary"), this);
  copy_summary_btn_->setStyleSheet(secondary_btn_style());
  connect(copy_summary_btn_, &QPushButton::clicked, this, &RedactionReportDialog::copy_summary);
  open_folder_btn_ = new QPushButton(QStringLiteral("Open Folder"), this);
  open_folder_btn_->setStyleSheet(secondary_btn_style());
  connect(open_folder_btn_, &QPushButton::clicked, this, &RedactionReportDialog::open_output_folder);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setStyleSheet(primary_btn_style());
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  for (QPushButton* button : {export_btn_, copy_summary_btn_, open_folder_btn_}) {
    // Push buttons in a QDialog are auto-default, so Enter could press one of these three. Close
    // keeps the default behaviour and is the button that Enter may reach.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
}

void RedactionReportDialog::set_callbacks(FileClicked on_file_clicked, StatusMessage status_message) {
  // Both callbacks are replaced together: a call that leaves one out clears the one set before.
  on_file_clicked_ = std::move(on_file_clicked);
  status_message_ = std::move(status_message);
}

void RedactionReportDialog::populate(const QList<redactor::AuditResult>& audit_results,
                                     const QList<FileError>& audit_errors, const BatchStats& batch_stats,
                                     const QStringList& file_paths, const QStringList& not_written) {
  // The members are filled before the tree is built, since populate_tree takes its data from them.
  // They stay afterwards for the export and the summary, which can be asked for long after this
  // call.
  audit_results_ = audit_results;
  audit_errors_ = audit_errors;
  batch_stats_ = batch_stats;
  file_paths_ = file_paths;
  not_written_ = not_written;
  populate_tree();
  // New contents need a new fit. A hidden window leaves the flag false and is fitted by its next
  // showEvent; a visible one gets no such event and is fitted at once.
  columns_fitted_ = false;
  if (isVisible()) {
    fit_columns();
    columns_fitted_ = true;
  }
}

void RedactionReportDialog::populate_tree() {
  // Failed files and written files with warnings: neither is ever reported as a success.
  QList<std::pair<QString, QStringList>> warned;
  // The warnings are worked out once here and used twice: for the mark in the headline and,
  // further down, for the Warnings branch.
  for (const redactor::AuditResult& result : audit_results_) {
    if (QStringList warnings = result_warnings(result); !warnings.isEmpty()) {
      warned.append({result.input_file, std::move(warnings)});
    }
  }
  // A file that failed, one left unwritten by a stop, or a single warning on a written file is
  // enough to replace the check mark with the warning sign.
  const bool warn = batch_stats_.errors != 0 || !audit_errors_.isEmpty() || !warned.isEmpty() || !not_written_.isEmpty();
  headline_->setText((warn ? QStringLiteral("\u26A0 ") : QStringLiteral("\u2713 ")) +
                     QStringList{textutil::counted(batch_stats_.files, QStringLiteral("file")),
                                 textutil::counted(batch_stats_.redactions, QStringLiteral("redaction")),
                                 textutil::counted(batch_stats_.errors, QStringLiteral("error"))}
                         .join(QStringLiteral("  \u00B7  ")));
  // Deletes the rows of the previous batch. The dialog keeps no pointers to single rows, so
  // nothing is left dangling.
  tree_->clear();
  // Counts written files only. A batch of three files with two failures has one result, and its
  // texts hang directly under their category.
  const bool multi_file = audit_results_.size() > 1;
  const bool any_match = std::any_of(audit_results_.begin(), audit_results_.end(),
                                     [](const redactor::AuditResult& r) { return !r.matches.isEmpty(); });
  // Both signs must agree before the window says that nothing was found: no listed match in any
  // result, and a redaction count of zero.
  const bool no_pii = !any_match && batch_stats_.redactions == 0;
  // "No PII" speaks only of files that were read: a batch that wrote nothing says so.
  no_pii_->setText(audit_results_.isEmpty() && !audit_errors_.isEmpty()
                       ? QStringLiteral("No file was redacted.")
                       : (audit_errors_.isEmpty() ? QStringLiteral("No PII detected in any file.")
                                                  : QStringLiteral("No PII detected in the files that were redacted.")));
  no_pii_->setVisible(no_pii);
  // With nothing found the tree still carries the failed files and the warnings.
  tree_->setVisible(!no_pii || warn);

  // label -> file name -> text -> (shown text, pages); labels in the order of their keys, so
  // detections come before "Also Redact" hits and drawn rectangles.
  struct TextRow {
    // The masked text for display. The map key beside it is the raw matched text, so two different
    // values that look alike once masked still get separate rows.
    QString shown;
    QList<int> pages;
  };
  // Built from all results before any row is made: a text detected in one file decides how an
  // "Also Redact" hit of the same text is masked in another.
  const DetectedTypes types = detected_types(audit_results_);
  std::map<QString, std::map<QString, std::map<QString, TextRow, CodePointLess>, CodePointLess>, CodePointLess> groups;
  for (const redactor::AuditResult& result : audit_results_) {
    const QString name = file_name(result.input_file);
    for (const redactor::RedactionMatch& match : counted_matches(result)) {
      // The brackets create the row on first use. An empty page list therefore marks a new row,
      // and only then is the shown text worked out.
      TextRow& row = groups[match.label][name][match.matched_text];
      if (row.pages.isEmpty()) row.shown = shown_text(match, types);
      // Pages are stored from 0 and shown from 1: page 0 becomes "pg 1".
      row.pages.append(match.page + 1);
    }
  }
  if (!no_pii) {
    for (const auto& [label, files] : groups) {
      // Collects the texts of a label across its files, so a text found in two files counts once
      // in the category's number although it has a row under each file.
      std::set<QString> all_texts;
      for (const auto& [name, texts] : files) {
        for (const auto& entry : texts) all_texts.insert(entry.first);
      }
      auto* category = new QTreeWidgetItem(
          tree_, QStringList{target_name(label) + QStringLiteral(" (") + QString::number(all_texts.size()) + u')',
                             QString()});
      category->setFont(0, bold_font(tree_));
      for (const auto& [name, texts] : files) {
        QTreeWidgetItem* parent = category;
        // The file level exists only when several files were written. The stored name is what a
        // click looks up; category rows store none.
        if (multi_file) {
          parent = new QTreeWidgetItem(category, QStringList{name, QString()});
          parent->setData(0, Qt::UserRole, name);
        }
        for (const auto& [text, row] : texts) {
          // Repeats are dropped here, not when the matches are gathered: three hits on page 2 show
          // "pg 2" once.
          const QString pages = QStringLiteral("pg ") + join_pages(distinct_pages(row.pages));
          auto* item = new QTreeWidgetItem(parent, QStringList{row.shown, pages});
          item->setToolTip(0, plain_tooltip(row.shown));
          item->setToolTip(1, plain_tooltip(pages));
        }
      }
      // Up to five distinct texts open at once, longer categories start closed. An item must
      // already belong to the tree for setExpanded to work, which the constructor call above saw
      // to.
      category->setExpanded(all_texts.size() <= 5);
    }
  }
  const QColor error_color(c(QStringLiteral("error_text")));
  // The three branches from here on do not depend on no_pii: a batch without a single match still
  // lists its failures, its unwritten files and its warnings.
  if (!audit_errors_.isEmpty()) {
    auto* errors = new QTreeWidgetItem(
        tree_, QStringList{QStringLiteral("Errors (") + QString::number(audit_errors_.size()) + u')', QString()});
    errors->setForeground(0, error_color);
    errors->setFont(0, bold_font(tree_));
    for (const auto& [path, message] : audit_errors_) {
      auto* row = new QTreeWidgetItem(errors, QStringList{file_name(path), message});
      row->setData(0, Qt::UserRole, file_name(path));
      row->setForeground(0, error_color);
      row->setForeground(1, error_color);
      row->setToolTip(1, plain_tooltip(message));
    }
    errors->setExpanded(true);
  }
  // These files are neither results nor errors, and without a branch of their own a stopped batch
  // would look finished.
  if (!not_written_.isEmpty()) {
    auto* stopped = new QTreeWidgetItem(
        tree_, QStringList{QStringLiteral("Not Written (") + QString::number(not_written_.size()) + u')', QString()});
    stopped->setForeground(0, error_color);
    stopped->setFont(0, bold_font(tree_));
    for (const QString& path : not_written_) {
      auto* row = new QTreeWidgetItem(stopped, QStringList{file_name(path), NOT_WRITTEN_REASON});
      row->setData(0, Qt::UserRole, file_name(path));
      row->setToolTip(1, plain_tooltip(NOT_WRITTEN_REASON));
    }
    stopped->setExpanded(true);
  }
  if (!warned.isEmpty()) {
    const QColor warning_color(c(QStringLiteral("warning")));
    auto* warnings = new QTreeWidgetItem(
        tree_, QStringList{QStringLiteral("Warnings (") + textutil::counted(warned.size(), QStringLiteral("file")) + u')',
                           QString()});
    warnings->setForeground(0, warning_color);
    warnings->setFont(0, bold_font(tree_));
    for (const auto& [path, messages] : warned) {
      auto* file = new QTreeWidgetItem(warnings, QStringList{file_name(path), QString()});
      file->setData(0, Qt::UserRole, file_name(path));
      for (const QString& message : messages) {
        auto* row = new QTreeWidgetItem(file, QStringList{message, QString()});
        // Spanning, like expanding, takes effect only on an item that is already in the tree.
        row->setFirstColumnSpanned(true);  // a sentence, read whole
        row->setToolTip(0, plain_tooltip(message));
      }
      file->setExpanded(true);
    }
    warnings->setExpanded(true);
  }
}

void RedactionReportDialog::fit_columns() {
  // The texts get what they need, between two fifths and seven tenths of the tree; a
  // person's own drag holds until the report is filled again.
  const int width = tree_->viewport()->width();
  // A viewport without width has nothing to divide.
  if (width <= 0) return;
  tree_->resizeColumnToContents(0);
  // In a viewport 1000 wide the column ends up between 400 and 700, however short or long the
  // texts are. The multiplication comes before the division because 2 / 5 in whole numbers is 0.
  tree_->setColumnWidth(0, std::clamp(tree_->columnWidth(0) + SP_4, width * 2 / 5, width * 7 / 10));
}

void RedactionReportDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // One fit for each populate(): closing and reopening the window, or restoring it, keeps the
  // width the user dragged.
  if (!columns_fitted_) {
    fit_columns();
    columns_fitted_ = true;
  }
}

void RedactionReportDialog::on_item_clicked(QTreeWidgetItem* item, int /*column*/) {
  if (!on_file_clicked_ || item == nullptr) return;
  QString name = item->data(0, Qt::UserRole).toString();
  const auto matches_name = [](const QString& path, const QString& wanted) { return file_name(path) == wanted; };
  // Rows without a stored name fall back on their visible text, but only if it equals the name of
  // a file in the batch. Other rows, such as categories, end at the check below.
  if (name.isEmpty()) {
    const QString text = item->text(0);
    if (std::any_of(file_paths_.begin(), file_paths_.end(),
                    [&](const QString& path) { return matches_name(path, text); })) {
      name = text;
    }
  }
  if (name.isEmpty()) return;
  for (const QString& path : file_paths_) {
    if (!matches_name(path, name)) continue;
    // The window's navigation must not take the report down with it.
    try {
      on_file_clicked_(path);
    } catch (const std::exception& e) {
      qCWarning(lcReport).noquote() << "Opening" << path << "from the report failed:" << e.what();
    }
    return;
  }
}

void RedactionReportDialog::open_output_folder() {
  // The folder stays empty when no output was written, and then there is nothing to open.
  if (batch_stats_.output_dir.isEmpty()) return;
  dialogs().open_folder(batch_stats_.output_dir);
}

void RedactionReportDialog::export_audit_log() {
  const QString path = dialogs().save_file_name(this, QStringLiteral("Export Audit Log"),
                                                QStringLiteral("redaction_audit.json"),
                                                QStringLiteral("JSON Files (*.json);;All Files (*)"));
  // An empty path means that the user closed the file dialog without a choice.
  if (path.isEmpty()) return;
  redactor::AuditLogger logger;
  // A new logger is filled for each export, so a second export does not repeat the records of the
  // first. Only the results of written files go in; failed and unwritten files are not passed on.
  for (const redactor::AuditResult& result : audit_results_) logger.record(result);
  try {
    // The log is written beside its target and renamed over it: a failure leaves an
    // existing file as it was.
    logger.save(path);
  } catch (const std::exception& e) {
    qCWarning(lcReport).noquote() << e.what();
    dialogs().message(this, QMessageBox::Warning, QStringLiteral("Export Audit Log"),
                      QStringLiteral("The audit log could not be saved.\n\n") + QString::fromStdString(e.what()));
    return;
  }
  // The message asks for five seconds of display. It is sent only after save() has returned
  // without an exception.
  if (status_message_) status_message_(QStringLiteral("Audit log saved to ") + path, 5000);
}

// Builds the text from the stored batch alone, so it can be called whether or not the window is
// shown.
QString RedactionReportDialog::format_summary_text() const {
  QStringList lines;
  lines << QStringLiteral("PDF REDACTION SUMMARY");
  // The moment the summary is made, not the moment the batch ran.
  lines << QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QString domain = QStringLiteral(SORVANIX_WEB_DOMAIN);
  lines << QStringLiteral("Tool: Sorvanix v1.0") + (domain.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + domain);
  lines << QString();
  lines << QStringLiteral("Files Processed: ") + QString::number(batch_stats_.files);
  lines << QStringLiteral("Total Redactions: ") + QString::number(batch_stats_.redactions);
  lines << QStringLiteral("Errors: ") + QString::number(batch_stats_.errors);
  lines << QString();

  // label -> text -> pages, across files. The summary is meant for documents that others
  // read, so identity and card numbers appear masked; one line stands for each text found,
  // and each redaction counts once.
  struct TextEntry {
    QString shown;
    QList<int> pages;
  };
  const DetectedTypes types = detected_types(audit_results_);
  // Unlike the tree's map, this one has no file level: a text on page 2 of two files becomes one
  // line that says "page 2".
  std::map<QString, std::map<QString, TextEntry, CodePointLess>, CodePointLess> groups;
  // Counts hits, which neither map size nor page list gives. One text found three times and
  // another found once make 2 unique values and 4 occurrences.
  std::map<QString, int, CodePointLess> occurrences;
  for (const redactor::AuditResult& result : audit_results_) {
    for (const redactor::RedactionMatch& match : counted_matches(result)) {
      TextEntry& entry = groups[match.label][match.matched_text];
      if (entry.pages.isEmpty()) entry.shown = shown_text(match, types);
      entry.pages.append(match.page + 1);
      ++occurrences[match.label];
    }
  }
  for (const auto& [label, texts] : groups) {
    lines << target_name(label) + QStringLiteral(" (") +
                 textutil::counted(static_cast<qsizetype>(texts.size()), QStringLiteral("unique value")) +
                 QStringLiteral(", ") + textutil::counted(occurrences[label], QStringLiteral("occurrence")) +
                 QStringLiteral("):");
    for (const auto& [text, entry] : texts) {
      const QList<int> pages = distinct_pages(entry.pages);
      const QString page_part =
          (pages.size() == 1 ? QStringLiteral("page ") : QStringLiteral("pages ")) + join_pages(pages);
      lines << QStringLiteral("  ") + entry.shown + QStringLiteral("    ") + page_part;
    }
    lines << QString();
  }
  if (!audit_results_.isEmpty()) {
    lines << QStringLiteral("File Details:");
    for (const redactor::AuditResult& result : audit_results_) {
      QString line = QStringLiteral("  ") + file_name(result.input_file) + QStringLiteral(" \u2014 ") +
                     textutil::counted(redaction_count(result), QStringLiteral("redaction")) +
                     QStringLiteral(" (output: ") + file_name(result.output_file) + u')';
      // The state of the check goes on the file's own line. The loop below therefore reads the
      // engine's warnings directly; result_warnings would add the check's findings a second time.
      if (verification_incomplete(result)) line += QStringLiteral(" \u2014 ") + verification_note(result);
      lines << line;
      for (const QString& warning : result.warnings) lines << QStringLiteral("    Warning: ") + masked_values(warning);
    }
  }
  if (!audit_errors_.isEmpty()) {
    // The blocks per label end with a blank line of their own, but the file details do not. The
    // separator is needed only when those details were written.
    if (!audit_results_.isEmpty()) lines << QString();
    lines << QStringLiteral("Failed Files:");
    for (const auto& [path, message] : audit_errors_) {
      lines << QStringLiteral("  ") + file_name(path) + QStringLiteral(" \u2014 ") + message;
    }
  }
  if (!not_written_.isEmpty()) {
    if (!audit_results_.isEmpty() || !audit_errors_.isEmpty()) lines << QString();
    lines << QStringLiteral("Not Written:");
    for (const QString& path : not_written_) {
      lines << QStringLiteral("  ") + file_name(path) + QStringLiteral(" \u2014 ") + NOT_WRITTEN_REASON;
    }
  }
  return lines.join(u'\n');
}

void RedactionReportDialog::copy_summary() {
  if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr) {
    clipboard->setText(format_summary_text());
  }
  copy_summary_btn_->setText(QStringLiteral("Copied!"));
  // The dialog is the timer's context object: if it is destroyed within the two seconds, the
  // lambda is not run and touches no deleted button.
  QTimer::singleShot(2000, this, [this] { copy_summary_btn_->setText(QStringLiteral("Copy Summary")); });
}

}  // namespace gui
