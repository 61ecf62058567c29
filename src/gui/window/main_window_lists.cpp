// The main window's side of the review lists: each edit of "Also Redact" and "Don't Redact"
// as one undo step, exclusions of detected items, replacement texts, and what a selection in
// the preview does to the lists and the clipboard.

#include <QClipboard>
#include <QGuiApplication>

#include "gui/detection/background_detection.h"
#include "gui/review/detected_items.h"
#include "gui/review/detection_chips.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/replacement_dialog.h"
#include "gui/widgets/text_utils.h"
#include "redactor/tracing.h"
#include "textutil/text.h"

namespace gui {
namespace {

constexpr auto SELECTION_CAT = u"gui.selection";

// The words of `text` joined with single blanks.
QString normalize_whitespace(const QString& text) { return textutil::split(text).join(QLatin1Char(' ')); }

}  // namespace

// Handles an edit of either list by comparing the new "Also Redact" texts with
// last_known_manual_texts_, which stands for what the preview was last given. With A and B known
// and only B left, just A's boxes are dropped.
void MainWindow::on_lists_changed() {
  // Both lists are copied once, so the comparison and the save work on the same state whatever the
  // calls in between do.
  const QStringList manual = *lists()->manual_texts();
  const QStringList blocklist = *lists()->blocklist();
  {
    const redactor::trace_block span(u"on_lists_changed", SELECTION_CAT);
    // Runs before the preview is synced, while the member still names the texts of the previous
    // hand-over; afterwards a removed text could no longer be told from the current ones.
    for (const QString& text : last_known_manual_texts_) {
      if (!manual.contains(text)) preview_panel_->drop_manual_overlays_for_text(text);
    }
    {
      const redactor::trace_block sync(u"sync_preview_context", SELECTION_CAT);
      sync_preview_context();
    }
    {
      const redactor::trace_block refresh(u"refresh_detection", SELECTION_CAT);
      preview_panel_->refresh_detection();
    }
    {
      const redactor::trace_block save(u"save_lists", SELECTION_CAT);
      // In the per-document scope the workspace keeps them as the shown document's.
      if (!is_per_document_scope()) gui::save_lists(manual, blocklist, workspace_->replacements());
    }
  }
  profiles_->note_lists_changed();
  if (bg_detect_ != nullptr) bg_detect_->refresh();  // the "Don't Redact" list counts on the file rows too
}

void MainWindow::on_detected_item_excluded(const QString& text) {
  lists()->handle_blocklist_add(text);
  workspace_->exclude_detection(text);
}

// Cancelling leaves the mapping as it was; accepting an empty replacement clears the entry through
// set_replacement.
void MainWindow::on_replacement_requested(const QString& text) {
  ReplacementDialog dialog(workspace::replacement_for(workspace_->replacements(), text), this);
  if (dialog.exec() != QDialog::Accepted) return;
  set_replacement(text, dialog.get_replacement());
}

void MainWindow::set_replacement(const QString& text, const QString& replacement) {
  const QString shown = shorten(text, 30, 27, QStringLiteral("\u2026"));
  // Changes the mapping before the save at the end, which reads it back from the workspace and so
  // writes the new entry.
  workspace_->set_replacement(text, replacement);
  if (!replacement.isEmpty()) {
    show_status(QStringLiteral("Set replacement for \"") + shown + QStringLiteral("\"."));
  } else {
    show_status(QStringLiteral("Cleared replacement for \"") + shown + QStringLiteral("\"."));
  }
  gui::save_lists(*lists()->manual_texts(), *lists()->blocklist(), workspace_->replacements());
}

void MainWindow::publish_replacements() {
  const workspace::Replacements& replacements = workspace_->replacements();
  detected_items()->set_replacements(replacements);
  chips_->forget_file_names();
  lists()->set_replacements(replacements);
  preview_panel_->set_replacements(replacements);
}

// Keys are case-folded, so "ACME" finds the entry stored for "acme". Without an entry nothing is
// saved and no message appears.
void MainWindow::on_replacement_cleared(const QString& text) {
  if (workspace_->replacements().contains(textutil::casefold(text))) set_replacement(text, QString());
}

void MainWindow::on_text_selected(int page_num, const QString& text) {
  // A trace is written to disk: it records the selection's length, never its text.
  const redactor::trace_block span(
      u"on_text_selected", SELECTION_CAT,
      {{"page", qint64(page_num)}, {"length", static_cast<qint64>(textutil::code_point_count(text))}});
  bool overlaps = false;
  {
    const redactor::trace_block check(u"check_overlap", SELECTION_CAT);
    // Asked before the expansion below, so the answer describes the selection as the user made it.
    overlaps = preview_panel_->selection_overlaps_detections();
  }
  preview_panel_->expand_selection_to_detection();
  // Read after the expansion, so a partly selected detection is routed with the text the preview
  // now has selected. If that is blank, the text passed in is used instead.
  QString routed = textutil::strip(preview_panel_->selected_text());
  if (routed.isEmpty()) routed = text;
  if (!routed.isEmpty()) last_copy_text_ = routed;
  // The returned word decides what the preview does with the selection; a result other than the
  // two below changes no marks here.
  const QString result = lists()->handle_text_selected(routed, overlaps);
  if (result == QLatin1String("added_custom")) {
    preview_panel_->commit_selection_as_manual();
  } else if (result == QLatin1String("added_blocklist")) {
    preview_panel_->hide_detections_overlapping_selection();
  }
  const redactor::trace_block clear(u"clear_selection", SELECTION_CAT);
  // Comes last because committing the selection and hiding the detections under it both still need
  // it.
  preview_panel_->clear_selection();
}

void MainWindow::on_copy(const QString& text) {
  if (text.isEmpty()) return;
  // The clipboard gets the whole text; only the status message is shortened.
  QGuiApplication::clipboard()->setText(text);
  last_copy_text_ = text;
  show_status(QStringLiteral("Copied \"") + truncate(text, 40) + QStringLiteral("\" to clipboard"), 3000);
}

void MainWindow::copy_last_text() {
  // on_copy receives a reference to last_copy_text_ itself, so its assignment there is a
  // self-assignment, which QString allows.
  if (!last_copy_text_.isEmpty()) on_copy(last_copy_text_);
}

std::optional<QString> MainWindow::list_membership_for_text(const QString& text) {
  const QString normalized = normalize_whitespace(text);
  if (normalized.isEmpty()) return std::nullopt;
  // Checked first, so a text on both lists reports "blocklist". The lookup uses the normalized
  // form: "John", a line break and "Smith" are looked up as "John Smith".
  if (lists()->is_blocklisted_exact(normalized)) return QStringLiteral("blocklist");
  if (lists()->manual_texts()->contains(normalized)) return QStringLiteral("custom");
  return std::nullopt;
}

void MainWindow::remove_text_from_lists(const QString& text) {
  const QString normalized = normalize_whitespace(text);
  if (normalized.isEmpty()) return;
  // Uses the handler that also routes selections, which can add a text as well as take one off.
  // Its result is not used, so the preview's selection stays untouched.
  lists()->handle_text_selected(normalized, false);
}

void MainWindow::blocklist_match_from_preview(const QString& text) {
  if (text.isEmpty()) return;
  lists()->handle_blocklist_add(text);
  // Follows the list change, so the preview's detection is refreshed with the new entry already in
  // place.
  preview_panel_->refresh_detection();
}

}  // namespace gui
