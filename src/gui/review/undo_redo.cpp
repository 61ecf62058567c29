/*
 * Replays user edits backwards and forwards. A command keeps what it needs to apply one change in
 * either direction and works on the live data through UndoHost; it does not record whether it is
 * applied. UndoRedoStack alone tracks that, by moving commands between its two lists. Deleted and
 * moved rectangles are addressed by file, page and position, so those commands rely on being run
 * in strict history order.
 */
#include "gui/review/undo_redo.h"

#include <QCheckBox>
#include <QSet>

#include "gui/review/redaction_lists.h"

namespace gui {
namespace {

// The switches and the enabled types are set first, because the refreshes after them work from the
// restored state; detection comes last.
void restore_categories(UndoHost& host, const QStringList& types) {
  const QSet<QString> enabled(types.begin(), types.end());
  // Set by code with signals unblocked: the rows follow, and no category change is reported.
  for (const auto& [key, check] : host.type_checks()) check->setChecked(enabled.contains(key));
  host.set_enabled_types(types);
  // The detected items and the per-type counts follow the restored types as well.
  host.refresh_detected_items();
  host.save_settings();
  host.sync_preview_context();
  host.refresh_detection();
}

void refresh_rects(UndoHost& host) {
  host.sync_preview_context();
  host.update_rect_overlays();
  host.update_redact_btn();
}

// The page's list, created with its file's entry when missing.
QList<pdf_backend::Rect>& page_list(UndoHost& host, const QString& fpath, int page) {
  return host.rect_redactions()[fpath][page];
}

// The page's list when both entries exist; null otherwise, and nothing is created.
QList<pdf_backend::Rect>* existing_page_list(UndoHost& host, const QString& fpath, int page) {
  RectRedactions& rects = host.rect_redactions();
  const auto file = rects.find(fpath);
  if (file == rects.end()) return nullptr;
  const auto list = file->find(page);
  return list == file->end() ? nullptr : &*list;
}

}  // namespace

void CategoryToggleCmd::undo(UndoHost& host) const { restore_categories(host, old_types_); }
void CategoryToggleCmd::redo(UndoHost& host) const { restore_categories(host, new_types_); }

void ListChangeCmd::restore(UndoHost& host, const QStringList& manual, const QStringList& blocklist) const {
  // A change belonging to a document other than the one whose lists are on show goes straight to
  // that document's lists through the host; the chips, preview and detection are left alone.
  if (document_ && host.list_document() != document_) {
    host.set_document_lists(*document_, manual, blocklist);
    return;
  }
  RedactionListManager& lists = host.list_manager();
  // Runs before rebuild_ui, while the live list still holds the entries about to go: with A and B
  // live and just A restored, B loses its overlays.
  for (const QString& text : *lists.manual_texts()) {
    if (!manual.contains(text)) host.drop_manual_overlays_for_text(text);
  }
  lists.rebuild_ui(manual, blocklist);
  host.sync_preview_context();
  host.clear_selection();
  host.refresh_detection();
  if (document_) {
    // Read back from the manager, so what is stored is the lists after rebuild_ui dropped exact
    // repeats.
    host.set_document_lists(*document_, *lists.manual_texts(), *lists.blocklist());
  } else {
    save_lists(*lists.manual_texts(), *lists.blocklist(), host.replacements());
  }
}

void ListChangeCmd::undo(UndoHost& host) const { restore(host, old_manual_, old_blocklist_); }
void ListChangeCmd::redo(UndoHost& host) const { restore(host, new_manual_, new_blocklist_); }

void RectAddCmd::undo(UndoHost& host) const {
  if (QList<pdf_backend::Rect>* list = existing_page_list(host, fpath_, page_)) list->removeOne(rect_);
  refresh_rects(host);
}

void RectAddCmd::redo(UndoHost& host) const {
  page_list(host, fpath_, page_).append(rect_);
  refresh_rects(host);
}

void RectDeleteCmd::undo(UndoHost& host) const {
  QList<pdf_backend::Rect>& list = page_list(host, fpath_, page_);
  // The clamp keeps the insertion valid when the list is shorter than expected: index 5 in a list
  // of 2 becomes 2, an append.
  list.insert(std::clamp<qsizetype>(index_, 0, list.size()), rect_);
  refresh_rects(host);
}

void RectDeleteCmd::redo(UndoHost& host) const {
  QList<pdf_backend::Rect>* list = existing_page_list(host, fpath_, page_);
  if (list != nullptr && index_ >= 0 && index_ < list->size()) list->removeAt(index_);
  refresh_rects(host);
}

void RectMoveCmd::put(UndoHost& host, const pdf_backend::Rect& rect) const {
  QList<pdf_backend::Rect>* list = existing_page_list(host, fpath_, page_);
  if (list != nullptr && index_ >= 0 && index_ < list->size()) (*list)[index_] = rect;
  refresh_rects(host);
}

void RectMoveCmd::undo(UndoHost& host) const { put(host, old_rect_); }
void RectMoveCmd::redo(UndoHost& host) const { put(host, new_rect_); }

void UndoRedoStack::push(std::shared_ptr<const Command> cmd) {
  // The command is recorded, not run. It starts a new line of history, so what was undone before
  // can no longer be redone.
  undo_.append(std::move(cmd));
  redo_.clear();
}

std::shared_ptr<const Command> UndoRedoStack::undo(UndoHost& host) {
  if (undo_.isEmpty()) return nullptr;
  // Taken off first and added to the redo list once undo has returned; the local pointer keeps the
  // command alive in between.
  std::shared_ptr<const Command> cmd = undo_.takeLast();
  cmd->undo(host);
  redo_.append(cmd);
  return cmd;
}

std::shared_ptr<const Command> UndoRedoStack::redo(UndoHost& host) {
  if (redo_.isEmpty()) return nullptr;
  std::shared_ptr<const Command> cmd = redo_.takeLast();
  cmd->redo(host);
  undo_.append(cmd);
  return cmd;
}

QString UndoRedoStack::undo_description() const { return undo_.isEmpty() ? QString() : undo_.last()->description(); }
QString UndoRedoStack::redo_description() const { return redo_.isEmpty() ? QString() : redo_.last()->description(); }

void UndoRedoStack::clear() {
  undo_.clear();
  redo_.clear();
}

}  // namespace gui
