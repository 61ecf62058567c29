#include "workspace/undo_redo.h"

#include "workspace/workspace.h"

namespace workspace {

void CategoryToggleCmd::undo(Workspace& workspace) const { workspace.set_enabled_types(old_types_); }
void CategoryToggleCmd::redo(Workspace& workspace) const { workspace.set_enabled_types(new_types_); }

void ListChangeCmd::undo(Workspace& workspace) const {
  workspace.restore_lists(document_, old_manual_, old_blocklist_);
}
void ListChangeCmd::redo(Workspace& workspace) const {
  workspace.restore_lists(document_, new_manual_, new_blocklist_);
}

void RectAddCmd::undo(Workspace& workspace) const { workspace.remove_equal_rect(fpath_, page_, rect_); }
void RectAddCmd::redo(Workspace& workspace) const { workspace.append_rect(fpath_, page_, rect_); }

void RectDeleteCmd::undo(Workspace& workspace) const { workspace.insert_rect(fpath_, page_, index_, rect_); }
void RectDeleteCmd::redo(Workspace& workspace) const { workspace.remove_rect_at(fpath_, page_, index_); }

void RectMoveCmd::undo(Workspace& workspace) const { workspace.replace_rect_at(fpath_, page_, index_, old_rect_); }
void RectMoveCmd::redo(Workspace& workspace) const { workspace.replace_rect_at(fpath_, page_, index_, new_rect_); }

void UndoRedoStack::push(std::shared_ptr<const Command> cmd) {
  undo_.append(std::move(cmd));
  redo_.clear();
}

std::shared_ptr<const Command> UndoRedoStack::undo(Workspace& workspace) {
  if (undo_.isEmpty()) return nullptr;
  std::shared_ptr<const Command> cmd = undo_.takeLast();
  cmd->undo(workspace);
  redo_.append(cmd);
  return cmd;
}

std::shared_ptr<const Command> UndoRedoStack::redo(Workspace& workspace) {
  if (redo_.isEmpty()) return nullptr;
  std::shared_ptr<const Command> cmd = redo_.takeLast();
  cmd->redo(workspace);
  undo_.append(cmd);
  return cmd;
}

QString UndoRedoStack::undo_description() const { return undo_.isEmpty() ? QString() : undo_.last()->description(); }
QString UndoRedoStack::redo_description() const { return redo_.isEmpty() ? QString() : redo_.last()->description(); }

void UndoRedoStack::clear() {
  undo_.clear();
  redo_.clear();
}

}  // namespace workspace
