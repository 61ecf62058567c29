/*
 * Holds the editable state behind redaction: files, review lists, replacement texts, detections
 * and drawn rectangles, and tells listeners of changes by signals. A user's edit changes the state
 * first and then pushes a command describing it; undo and redo run that command against this
 * object, through functions that change state without pushing again. The two lists on show are
 * shared objects changed in place, so in the per-document scope they must be stashed under the
 * active path before another document's lists are loaded over them. Detections live in one ordered
 * list with several lookup tables beside it, which have to be updated together. The lists,
 * detections and rectangles finally come together in the targets handed to a batch.
 */
#include "workspace/workspace.h"

#include <QFileInfo>

#include <algorithm>

#include "redactor/redaction_targets.h"
#include "textutil/text.h"
#include "workspace/undo_redo.h"

namespace workspace {
namespace {

// The final component of a path: the file's name with its extension.
QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

Workspace::Workspace(QObject* parent) : QObject(parent), undo_stack_(std::make_unique<UndoRedoStack>()) {}

// Defined here because the header only forward-declares UndoRedoStack, and unique_ptr needs the
// complete type to delete it.
Workspace::~Workspace() = default;

// ---------------------------------------------------------------------------------------------
// Files and outputs

QStringList Workspace::add_files(const QStringList& paths) {
  QStringList added;
  for (const QString& path : paths) {
    // Checked against the growing list, so a path given twice in one call is also added once.
    if (file_paths_.contains(path)) continue;
    file_paths_.append(path);
    added.append(path);
  }
  emit files_changed();
  return added;
}

void Workspace::remove_file(const QString& path) {
  file_paths_.removeAll(path);
  output_paths_.remove(path);
  rect_redactions_.remove(path);
  per_doc_lists_.remove(path);
  // Without this, a later stash would store the lists on show under the removed path and bring its
  // entry back.
  if (per_doc_active_path_ == path) per_doc_active_path_.reset();
  emit files_changed();
  if (!file_paths_.isEmpty()) return;
  clear_detections();
  // In the per-document scope the lists on show were the file's own and go with it, as any
  // removed file's do; the shared lists and the replacement texts can be had back.
  const DocumentLists before =
      per_document_ ? DocumentLists{} : DocumentLists{*manual_texts_, *blocklist_};
  // Copied now because set_replacements() below overwrites the mapping, and the history step is
  // measured from this copy.
  const Replacements replacements_before = replacements_;
  manual_texts_->clear();
  blocklist_->clear();
  emit lists_replaced();
  set_replacements(Replacements());
  record_list_change(QStringLiteral("Clear redaction lists"), before, replacements_before, std::nullopt);
}

void Workspace::clear() {
  // Taken before anything is emptied. In the per-document scope it is an empty pair, so the
  // comparison at the end finds no difference and records no step.
  const DocumentLists before = per_document_ ? DocumentLists{} : DocumentLists{*manual_texts_, *blocklist_};
  file_paths_.clear();
  output_paths_.clear();
  rect_redactions_.clear();
  per_doc_lists_.clear();
  per_doc_active_path_.reset();
  detected_matches_.clear();
  detected_index_.clear();
  carried_keys_.clear();
  carried_by_target_.clear();
  detected_files_.clear();
  // The detections are dropped by hand rather than through clear_detections(), so detections_reset
  // is not emitted here; listeners learn of it from cleared(). The revision must still move, since
  // equal numbers promise equal detections.
  ++detections_revision_;
  manual_texts_->clear();
  blocklist_->clear();
  // Has to come before record_list_change() below, or the step that restores the shared lists
  // would be wiped with the rest.
  undo_stack_->clear();
  emit cleared();
  // The files' steps went with them; the shared lists can still be had back.
  record_list_change(QStringLiteral("Clear redaction lists"), before, replacements_, std::nullopt);
  // Needed even when no step was recorded: record_list_change() then emits nothing, yet the
  // history has just been emptied.
  emit history_changed();
}

void Workspace::set_output(const QString& input_path, const QString& output_path) {
  output_paths_.insert(input_path, output_path);
  emit outputs_changed();
}

// ---------------------------------------------------------------------------------------------
// Lists and scope

void Workspace::set_lists(const QStringList& manual, const QStringList& blocklist) {
  *manual_texts_ = manual;
  *blocklist_ = blocklist;
  // The stored pair of the active document is not updated here; it follows at the next
  // stash_active_per_doc_lists().
  emit lists_replaced();
}

bool Workspace::edit_lists(const QStringList& manual, const QStringList& blocklist) {
  // A copy by value: the lists are changed in place, so holding the shared pointers would show the
  // new contents and the difference would come out empty.
  const DocumentLists before{*manual_texts_, *blocklist_};
  *manual_texts_ = manual;
  *blocklist_ = blocklist;
  // Keeps the active document's stored pair equal to what is on show; does nothing in the global
  // scope.
  stash_active_per_doc_lists();
  return record_list_change(QStringLiteral("Edit redaction list"), before, replacements_, list_document());
}

namespace {

// `list` without exact repeats, the first of each kept.
QStringList without_repeats(const QStringList& list) {
  QStringList out;
  out.reserve(list.size());
  QSet<QString> seen;
  for (const QString& entry : list) {
    // The comparison is exact, case included: "Foo", "foo", "Foo" becomes "Foo", "foo".
    if (!seen.contains(entry)) {
      seen.insert(entry);
      out.append(entry);
    }
  }
  return out;
}

}  // namespace

void Workspace::replace_lists(const QString& description, const QStringList& manual, const QStringList& blocklist,
                              const Replacements& replacements) {
  const DocumentLists before{*manual_texts_, *blocklist_};
  const Replacements replacements_before = replacements_;
  *manual_texts_ = without_repeats(manual);
  *blocklist_ = without_repeats(blocklist);
  // Keys that `replacements` does not mention keep their present text.
  for (const auto& [key, value] : replacements) replacements_.set(key, value);
  stash_active_per_doc_lists();
  emit lists_replaced();
  if (!(replacements_ == replacements_before)) emit replacements_changed();
  record_list_change(description, before, replacements_before, list_document());
}

bool Workspace::record_list_change(const QString& description, const DocumentLists& before,
                                   const Replacements& replacements_before, const std::optional<QString>& document) {
  // Compares with the lists as they are now, so callers change the state first and pass copies
  // taken beforehand. With "a" before and "a", "b" now, the step holds only the difference, not
  // whole lists.
  ListDiff manual = ListDiff::between(before.first, *manual_texts_);
  ListDiff blocklist = ListDiff::between(before.second, *blocklist_);
  ReplacementsDiff replacements = ReplacementsDiff::between(replacements_before, replacements_);
  if (manual.empty() && blocklist.empty() && replacements.empty()) return false;
  push(std::make_unique<ListChangeCmd>(description, std::move(manual), std::move(blocklist), std::move(replacements),
                                       document));
  return true;
}

void Workspace::set_per_document_scope(bool per_document, const std::optional<QString>& shown) {
  per_document_ = per_document;
  // Stored pairs are dropped in both directions. When the scope is switched off, the lists on show
  // stay as they are and become the shared ones.
  per_doc_lists_.clear();
  if (per_document) {
    if (shown) {
      // The contents on show do not change in this case, so lists_replaced is not emitted; only
      // the branch that empties them needs it.
      per_doc_lists_[*shown] = {*manual_texts_, *blocklist_};
      per_doc_active_path_ = shown;
    } else {
      per_doc_active_path_.reset();
      manual_texts_->clear();
      blocklist_->clear();
      emit lists_replaced();
    }
  } else {
    per_doc_active_path_.reset();
  }
  emit scope_changed(per_document);
}

void Workspace::stash_active_per_doc_lists() {
  // With no active document there is no path to store under, and the global scope has no stored
  // pairs.
  if (!per_document_ || !per_doc_active_path_) return;
  per_doc_lists_[*per_doc_active_path_] = {*manual_texts_, *blocklist_};
}

void Workspace::load_per_doc_lists(const std::optional<QString>& path) {
  DocumentLists lists;
  // value() yields an empty pair for an unknown path without adding an entry. The lists on show
  // are overwritten unsaved, so a caller that wants to keep them stashes first.
  if (path && !path->isEmpty()) lists = per_doc_lists_.value(*path);
  *manual_texts_ = lists.first;
  *blocklist_ = lists.second;
  // Set before the signal, so that receivers asking for list_document() get the document whose
  // lists they now see.
  per_doc_active_path_ = path;
  emit lists_replaced();
}

std::optional<QString> Workspace::list_document() const {
  return per_document_ ? per_doc_active_path_ : std::nullopt;
}

void Workspace::change_lists(const std::optional<QString>& document, const ListDiff& manual,
                             const ListDiff& blocklist, const ReplacementsDiff& replacements) {
  // Replacement texts are shared by all documents, so they change whichever document the step
  // names, even one that is no longer loaded.
  if (replacements.apply(replacements_)) emit replacements_changed();
  if (manual.empty() && blocklist.empty()) return;
  // Also true in the global scope when the step names a document, since list_document() is then
  // none; the shared lists are left untouched.
  if (document && list_document() != document) {
    // The check keeps operator[] below from creating an entry for a file that was removed.
    if (file_paths_.contains(*document)) {
      DocumentLists& lists = per_doc_lists_[*document];
      manual.apply(lists.first);
      blocklist.apply(lists.second);
    }
    return;
  }
  // The signal hands out the list as it was, so it is copied before the change in place.
  const QStringList previous = *manual_texts_;
  manual.apply(*manual_texts_);
  blocklist.apply(*blocklist_);
  if (document) stash_active_per_doc_lists();
  emit lists_restored(previous, document);
}

// ---------------------------------------------------------------------------------------------
// Replacement texts

void Workspace::set_replacements(const Replacements& replacements) {
  replacements_ = replacements;
  emit replacements_changed();
}

void Workspace::set_replacement(const QString& text, const QString& replacement) {
  // Keys are case-folded, so "Smith" and "SMITH" share one replacement.
  const QString key = textutil::casefold(text);
  if (!replacement.isEmpty()) {
    replacements_.set(key, replacement);
  } else {
    replacements_.remove(key);
  }
  emit replacements_changed();
}

Replacements Workspace::replacements_for(const QList<QStringList>& texts) const {
  Replacements filtered;
  for (const QStringList& group : texts) {
    for (const QString& text : group) {
      const QString key = textutil::casefold(text);
      if (const QString* value = replacements_.find(key)) filtered.set(key, *value);
    }
  }
  return filtered;
}

// ---------------------------------------------------------------------------------------------
// Detections across files

void Workspace::accumulate_detections(const DetectedMatches& matches, const std::optional<QString>& source) {
  const QString source_name = source ? file_name_of(*source) : QString();
  QSet<QString> blocked;
  for (const QString& text : *blocklist_) blocked.insert(textutil::casefold(text));
  // Splits old from new by position: with 3 known detections, positions 0 to 2 are old and the
  // first new one gets 3. The signal passes this number on.
  const qsizetype known = detected_matches_.size();
  QSet<QString> renamed;  // texts known before that were found in one more file
  bool changed = false;
  for (const DetectedMatch& match : matches) {
    const QString text = textutil::strip(match.text);
    // Measured after stripping, so " a " counts as one character and is dropped.
    if (text.size() < 2) continue;
    const QString key = textutil::casefold(text);
    if (blocked.contains(key)) continue;
    if (source) {
      QSet<QString>& files = detected_files_[key];
      // Files are told apart by name without folder, so a/x.pdf and b/x.pdf count as one source
      // here.
      if (!files.contains(source_name)) {
        files.insert(source_name);
        changed = true;
        // A text first found earlier in this same batch has a position of at least `known`; it is
        // already reported as new and is not listed as renamed too.
        if (const auto at = detected_index_.constFind(key); at != detected_index_.cend() && *at < known) {
          renamed.insert(key);
        }
      }
    }
    if (!detected_index_.contains(key)) {
      // The size before the append is the position the entry is about to take, so this line must
      // precede the append. A text found again keeps its first match, with that type and spelling.
      detected_index_.insert(key, detected_matches_.size());
      detected_matches_.append({key, {match.key, match.label, text}});
      if (redactor::carried_whole(match.key, text)) {
        const QString target = redactor::target_key(text);
        carried_keys_.insert(key, target);
        carried_by_target_[target].append(key);
      }
      changed = true;
    }
  }
  // A repeated scan with nothing new leaves the revision alone and emits nothing.
  if (!changed) return;
  ++detections_revision_;
  emit detections_added(known, renamed);
}

DetectedMatches Workspace::filtered_detections() const {
  const QSet<QString> enabled(enabled_types_.begin(), enabled_types_.end());
  DetectedMatches out;
  for (const auto& entry : detected_matches_) {
    if (enabled.contains(entry.second.key)) out.append(entry.second);
  }
  return out;
}

QHash<QString, int> Workspace::type_counts() const {
  QHash<QString, int> counts;
  for (const auto& entry : detected_matches_) {
    // Types that are switched off are counted as well; only matches without a type are skipped.
    if (!entry.second.key.isEmpty()) ++counts[entry.second.key];
  }
  return counts;
}

// The text is not blocked from coming back: a later accumulate_detections() adds it again unless
// it is on the blocklist.
void Workspace::exclude_detection(const QString& text) {
  const QString key = textutil::casefold(textutil::strip(text));
  const auto index = detected_index_.find(key);
  if (index == detected_index_.end()) return;
  detected_matches_.removeAt(*index);
  // take() gives an empty string when the detection was not a carried one, and then there is no
  // reverse entry to mend.
  if (const QString target = carried_keys_.take(key); !target.isEmpty()) {
    QStringList& same = carried_by_target_[target];
    same.removeOne(key);
    if (same.isEmpty()) carried_by_target_.remove(target);
  }
  // Removal shifts each later entry down by one, so stored positions are rebuilt: taking out
  // position 1 of 3 moves the last from 2 to 1.
  detected_index_.clear();
  for (qsizetype i = 0; i < detected_matches_.size(); ++i) detected_index_.insert(detected_matches_[i].first, i);
  detected_files_.remove(key);
  ++detections_revision_;
  emit detections_reset();
}

void Workspace::clear_detections(bool files) {
  detected_matches_.clear();
  detected_index_.clear();
  carried_keys_.clear();
  carried_by_target_.clear();
  // When the names are kept, a text found again is still listed with its earlier files.
  if (files) detected_files_.clear();
  ++detections_revision_;
  emit detections_reset();
}

void Workspace::set_enabled_types(const QStringList& types) {
  enabled_types_ = types;
  emit enabled_types_changed(types);
}

QStringList Workspace::current_redaction_targets() const {
  redactor::RedactionTargets targets(*blocklist_);
  // An upper bound: carried detections of switched-off types are counted but skipped below.
  targets.reserve(manual_texts_->size() + (per_document_ ? 0 : carried_keys_.size()));
  for (const QString& text : *manual_texts_) targets.add(text);
  if (!per_document_) {
    // Only the types switched on: a switched-off type's texts are no longer marked in the
    // preview, so they are not redacted either.
    // Only whole values go to every file (redactor::carried_whole): a fragment of a value
    // split over form fields, or a find that is no value on its own, would remove the same
    // text wherever it stands.
    const QSet<QString> enabled(enabled_types_.begin(), enabled_types_.end());
    // Walks the ordered list rather than the carried_keys_ hash, whose iteration order is
    // arbitrary, so targets are added in first-found order.
    for (const auto& [key, match] : detected_matches_) {
      if (!enabled.contains(match.key)) continue;
      if (const auto carried = carried_keys_.constFind(key); carried != carried_keys_.cend()) {
        // Passes the target key worked out at accumulation, so it need not be computed again for
        // each call.
        targets.add_keyed(match.text, *carried);
      }
    }
  }
  return targets.take();
}

QString Workspace::carried_type(const QString& target_key) const {
  if (per_document_) return {};
  for (const QString& key : carried_by_target_.value(target_key)) {
    // Relies on each key in carried_by_target_ also being in detected_index_; for a missing key,
    // value() would give 0 and read the wrong detection. Adding, excluding and clearing detections
    // therefore update these tables together.
    const QString& type = detected_matches_.at(detected_index_.value(key)).second.key;
    if (enabled_types_.contains(type)) return type;
  }
  return {};
}

RedactAllTargets Workspace::redact_all_targets() const {
  RedactAllTargets targets;
  if (per_document_) {
    QHash<QString, QStringList> blocklists;
    for (const QString& path : file_paths_) {
      DocumentLists lists = per_doc_lists_.value(path);
      // The lists on show win over the stored pair, which may lag behind after set_lists().
      if (per_doc_active_path_ == path) lists = {*manual_texts_, *blocklist_};
      if (!lists.first.isEmpty()) targets.manual_texts.insert(path, lists.first);
      // Inserted even when empty, unlike the manual texts, so each loaded file has an entry.
      blocklists.insert(path, lists.second);
    }
    targets.blocklists = blocklists;
    targets.cross_file_detection = false;
  } else {
    const QStringList merged = current_redaction_targets();
    if (!merged.isEmpty()) {
      for (const QString& path : file_paths_) targets.manual_texts.insert(path, merged);
    }
    targets.blocklist = *blocklist_;
    targets.cross_file_detection = true;
  }
  targets.rect_redactions = rect_redactions_;
  targets.replacements = replacements_;
  return targets;
}

// ---------------------------------------------------------------------------------------------
// Drawn rectangles

QList<pdf_backend::Rect>* Workspace::existing_page(const QString& path, int page) {
  // Uses find() so that a lookup never creates empty entries. The pointer goes straight into the
  // stored list and holds only until the containers change.
  const auto file = rect_redactions_.find(path);
  if (file == rect_redactions_.end()) return nullptr;
  const auto list = file->find(page);
  return list == file->end() ? nullptr : &*list;
}

std::optional<pdf_backend::Rect> Workspace::rect_at(const QString& path, int page, int index) const {
  const auto file = rect_redactions_.constFind(path);
  if (file == rect_redactions_.cend()) return std::nullopt;
  const auto list = file->constFind(page);
  // A page can remain with an empty list after its last rectangle is deleted; the range check
  // covers that as well.
  if (list == file->cend() || index < 0 || index >= list->size()) return std::nullopt;
  return list->at(index);
}

void Workspace::add_rect(const QString& path, int page, const pdf_backend::Rect& rect) {
  rect_redactions_[path][page].append(rect);
  push(std::make_unique<RectAddCmd>(QStringLiteral("Add rectangle"), path, page, rect));
  emit rects_changed(path);
}

bool Workspace::move_rect(const QString& path, int page, int index, const pdf_backend::Rect& rect) {
  // Fetches the old value for the history and also proves the position exists, which is why
  // existing_page() can be dereferenced below without a null check.
  const std::optional<pdf_backend::Rect> old_rect = rect_at(path, page, index);
  if (!old_rect) return false;
  (*existing_page(path, page))[index] = rect;
  push(std::make_unique<RectMoveCmd>(QStringLiteral("Move rectangle"), path, page, index, *old_rect, rect));
  emit rects_changed(path);
  return true;
}

bool Workspace::delete_rect(const QString& path, int page, int index) {
  if (!rect_at(path, page, index)) return false;
  // Later rectangles on the page move down by one, so the step records the index along with the
  // rectangle.
  const pdf_backend::Rect rect = existing_page(path, page)->takeAt(index);
  push(std::make_unique<RectDeleteCmd>(QStringLiteral("Delete rectangle"), path, page, index, rect));
  emit rects_changed(path);
  return true;
}

void Workspace::remove_equal_rect(const QString& path, int page, const pdf_backend::Rect& rect) {
  // removeOne() takes only the first equal rectangle; an identical one drawn later stays.
  if (QList<pdf_backend::Rect>* list = existing_page(path, page)) list->removeOne(rect);
  emit rects_changed(path);
}

void Workspace::append_rect(const QString& path, int page, const pdf_backend::Rect& rect) {
  rect_redactions_[path][page].append(rect);
  emit rects_changed(path);
}

void Workspace::insert_rect(const QString& path, int page, int index, const pdf_backend::Rect& rect) {
  QList<pdf_backend::Rect>& list = rect_redactions_[path][page];
  // The index is clamped because the page may hold fewer rectangles than when it was recorded: in
  // a list of 2, index 5 appends at 2 and -1 inserts at 0.
  list.insert(std::clamp<qsizetype>(index, 0, list.size()), rect);
  emit rects_changed(path);
}

void Workspace::remove_rect_at(const QString& path, int page, int index) {
  QList<pdf_backend::Rect>* list = existing_page(path, page);
  // A stale position is ignored rather than clamped, so that no other rectangle is removed in its
  // place.
  if (list != nullptr && index >= 0 && index < list->size()) list->removeAt(index);
  emit rects_changed(path);
}

void Workspace::replace_rect_at(const QString& path, int page, int index, const pdf_backend::Rect& rect) {
  QList<pdf_backend::Rect>* list = existing_page(path, page);
  if (list != nullptr && index >= 0 && index < list->size()) (*list)[index] = rect;
  emit rects_changed(path);
}

// ---------------------------------------------------------------------------------------------
// History

void Workspace::push(std::unique_ptr<Command> command) {
  undo_stack_->push(std::move(command));
  emit history_changed();
}

const Command* Workspace::undo() { return step(&UndoRedoStack::undo); }

const Command* Workspace::redo() { return step(&UndoRedoStack::redo); }

// Shared by undo() and redo(), which differ only in the member function passed in. The stack
// receives this workspace so that the command can act on it.
const Command* Workspace::step(const Command* (UndoRedoStack::*move)(Workspace&)) {
  const Command* command = nullptr;
  try {
    command = ((*undo_stack_).*move)(*this);
  } catch (...) {
    // The failed command left the history: the buttons follow.
    emit history_changed();
    throw;
  }
  // Null means there was nothing to undo or redo, so the history is as before and no signal is
  // due.
  if (command != nullptr) emit history_changed();
  return command;
}

}  // namespace workspace
