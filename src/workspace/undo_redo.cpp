/*
 * Measures edits as differences of lists and replacement texts, and moves them back and forth as
 * commands on a QUndoStack. push() hands over a command whose edit is already made. undo() and
 * redo() go through move(), which sets the workspace to act on and lets QUndoStack call the
 * command, whose argument-less undo() or redo() passes that workspace to its override. An
 * exception comes back through failure_.
 */
#include "workspace/undo_redo.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include "workspace/workspace.h"

namespace workspace {

// ---------------------------------------------------------------------------------------------
// Changes of lists and replacement texts

ListDiff ListDiff::between(const QStringList& before, const QStringList& after) {
  const qsizetype shorter = std::min(before.size(), after.size());
  qsizetype start = 0;
  while (start < shorter && before[start] == after[start]) ++start;
  // The bound keeps the common end from overlapping the common start: from [a, a] to [a], start is
  // 1 and end stays 0, so one a is removed at 1.
  qsizetype end = 0;  // entries in common at the end, after `start`
  while (end < shorter - start && before[before.size() - 1 - end] == after[after.size() - 1 - end]) ++end;
  return {start, before.mid(start, before.size() - start - end), after.mid(start, after.size() - start - end)};
}

void ListDiff::apply(QStringList& list) const {
  if (empty()) return;
  QStringList out;
  out.reserve(list.size() - removed.size() + inserted.size());
  // The size test comes first, so the comparison stays inside the list. With nothing removed, any
  // list of at least `at` entries passes.
  if (list.size() >= at + removed.size() && std::equal(removed.begin(), removed.end(), list.begin() + at)) {
    // The list as the change found it, here at least.
    out.append(list.mid(0, at));
    out.append(list.mid(at + removed.size()));
  } else {
    // Each text leaves the set at its first match, so a later equal entry stays. With at 1,
    // removed [b] and inserted [x], the list [c, a, b] becomes [c, a] here and [c, x, a] in the
    // end.
    QSet<QString> leaving(removed.begin(), removed.end());
    for (const QString& entry : list) {
      if (!leaving.remove(entry)) out.append(entry);
    }
  }
  QSet<QString> present(out.begin(), out.end());
  QStringList entering;
  for (const QString& entry : inserted) {
    if (!present.contains(entry)) {
      present.insert(entry);
      entering.append(entry);
    }
  }
  // The list may now be shorter than `at`; the entries then go to the end.
  const qsizetype position = std::min(at, out.size());
  QStringList result = out.mid(0, position);
  result.append(entering);
  result.append(out.mid(position));
  list = std::move(result);
}

ReplacementsDiff ReplacementsDiff::between(const Replacements& before, const Replacements& after) {
  ReplacementsDiff diff;
  if (before == after) return diff;
  QHash<QString, QString> now;
  now.reserve(after.size());
  for (const auto& [key, value] : after) now.insert(key, value);
  QSet<QString> known;
  known.reserve(before.size());
  for (const auto& [key, value] : before) {
    known.insert(key);
    const auto found = now.constFind(key);
    if (found == now.cend()) {
      // No value after means the key was dropped, which differs from an empty replacement.
      diff.entries.append({key, value, std::nullopt});
    } else if (*found != value) {
      diff.entries.append({key, value, *found});
    }
  }
  for (const auto& [key, value] : after) {
    if (!known.contains(key)) diff.entries.append({key, std::nullopt, value});
  }
  return diff;
}

ReplacementsDiff ReplacementsDiff::reversed() const {
  ReplacementsDiff back;
  back.entries.reserve(entries.size());
  for (const Entry& entry : entries) back.entries.append({entry.key, entry.after, entry.before});
  return back;
}

bool ReplacementsDiff::apply(Replacements& replacements) const {
  bool changed = false;
  for (const Entry& entry : entries) {
    const QString* now = replacements.find(entry.key);
    const std::optional<QString> current = now != nullptr ? std::optional<QString>(*now) : std::nullopt;
    // A missing key equals a missing `before`, so an added key is set only while it is still
    // absent.
    if (current != entry.before) continue;
    if (entry.after) {
      replacements.set(entry.key, *entry.after);
    } else {
      replacements.remove(entry.key);
    }
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------------------------
// Commands

void Command::undo() {
  if (history_ == nullptr || history_->acting_on_ == nullptr) return;
  try {
    undo(*history_->acting_on_);
  } catch (...) {
    // Kept for move() to rethrow once QUndoStack has finished its step, in which it also deletes
    // the obsolete command.
    history_->failure_ = std::current_exception();
    setObsolete(true);
  }
}

void Command::redo() {
  if (history_ == nullptr || history_->pushing_ || history_->acting_on_ == nullptr) return;
  try {
    redo(*history_->acting_on_);
  } catch (...) {
    history_->failure_ = std::current_exception();
    setObsolete(true);
  }
}

void CategoryToggleCmd::undo(Workspace& workspace) const { workspace.set_enabled_types(old_types_); }
void CategoryToggleCmd::redo(Workspace& workspace) const { workspace.set_enabled_types(new_types_); }

void ListChangeCmd::undo(Workspace& workspace) const {
  workspace.change_lists(document_, manual_.reversed(), blocklist_.reversed(), replacements_.reversed());
}
void ListChangeCmd::redo(Workspace& workspace) const {
  workspace.change_lists(document_, manual_, blocklist_, replacements_);
}

void RectAddCmd::undo(Workspace& workspace) const { workspace.remove_equal_rect(fpath_, page_, rect_); }
void RectAddCmd::redo(Workspace& workspace) const { workspace.append_rect(fpath_, page_, rect_); }

// The stored index is used as it stands, so it relies on steps being undone in reverse order.
void RectDeleteCmd::undo(Workspace& workspace) const { workspace.insert_rect(fpath_, page_, index_, rect_); }
void RectDeleteCmd::redo(Workspace& workspace) const { workspace.remove_rect_at(fpath_, page_, index_); }

void RectMoveCmd::undo(Workspace& workspace) const { workspace.replace_rect_at(fpath_, page_, index_, old_rect_); }
void RectMoveCmd::redo(Workspace& workspace) const { workspace.replace_rect_at(fpath_, page_, index_, new_rect_); }

// ---------------------------------------------------------------------------------------------
// History

UndoRedoStack::UndoRedoStack() = default;
UndoRedoStack::~UndoRedoStack() = default;

void UndoRedoStack::push(std::unique_ptr<Command> cmd) {
  // Set before the push, because QUndoStack::push() takes ownership and calls redo() at once.
  cmd->history_ = this;
  pushing_ = true;
  stack_.push(cmd.release());
  pushing_ = false;
}

const Command* UndoRedoStack::next_undo() const {
  // index() is 2 with three commands held and one undone: command(1) is undone next, command(2)
  // redone next.
  return stack_.canUndo() ? static_cast<const Command*>(stack_.command(stack_.index() - 1)) : nullptr;
}

const Command* UndoRedoStack::next_redo() const {
  return stack_.canRedo() ? static_cast<const Command*>(stack_.command(stack_.index())) : nullptr;
}

const Command* UndoRedoStack::undo(Workspace& workspace) { return move(workspace, next_undo(), &QUndoStack::undo); }

const Command* UndoRedoStack::redo(Workspace& workspace) { return move(workspace, next_redo(), &QUndoStack::redo); }

// The caller looks `command` up before the step, because the step shifts the index.
const Command* UndoRedoStack::move(Workspace& workspace, const Command* command, void (QUndoStack::*step)()) {
  if (command == nullptr) return nullptr;
  acting_on_ = &workspace;
  failure_ = nullptr;
  (stack_.*step)();
  // Cleared before any rethrow, so that outside a step the commands find no workspace and do
  // nothing.
  acting_on_ = nullptr;
  // A failed command has been dropped and deleted by now.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return command;
}

}  // namespace workspace
