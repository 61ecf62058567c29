#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUndoCommand>
#include <QUndoStack>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "pdf_backend/geometry.h"
#include "workspace/replacements.h"

namespace workspace {

class Workspace;
class UndoRedoStack;

// How one list changed in one step: the entries `removed` that stood from position `at` on
// gave way to `inserted`. It holds only the part that changed, so a step over a list of
// thousands of entries costs what the step changed.
struct ListDiff {
  qsizetype at = 0;
  QStringList removed;
  QStringList inserted;

  // The change from `before` to `after`: what lies between their common start and end.
  static ListDiff between(const QStringList& before, const QStringList& after);
  bool empty() const { return removed.isEmpty() && inserted.isEmpty(); }
  // The change back.
  ListDiff reversed() const { return {at, inserted, removed}; }
  // Makes the change on `list`. On the list the change was measured on, it gives exactly the
  // list it was measured to. On a list that changed since, it takes out the removed entries
  // wherever they stand and puts in, at its position (or at the end), the inserted ones that
  // are not there yet: never more than its own entries.
  void apply(QStringList& list) const;

  friend bool operator==(const ListDiff&, const ListDiff&) = default;
};

// How the replacement texts changed in one step: each key with its replacement before and
// after (none: no replacement).
struct ReplacementsDiff {
  struct Entry {
    QString key;
    std::optional<QString> before, after;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  QList<Entry> entries;

  static ReplacementsDiff between(const Replacements& before, const Replacements& after);
  bool empty() const { return entries.isEmpty(); }
  ReplacementsDiff reversed() const;
  // Sets each key that still holds its replacement from before the change to the one after;
  // a key changed since is left as it is. Whether anything changed.
  bool apply(Replacements& replacements) const;
};

// One edit that was already made, with the means to take it back and to make it again: a
// step of the history, named by its text ("Edit redaction list", "Load profile 'Client A'").
// The history (UndoRedoStack) owns its commands; a command keeps no reference to the
// workspace it changes, which undo and redo receive.
class Command : public QUndoCommand {
 public:
  explicit Command(const QString& description) { setText(description); }
  // Shown after "Undo: " and "Redo: ".
  QString description() const { return text(); }
  // Whether undoing or redoing it changes the drawn rectangles.
  virtual bool changes_rectangles() const { return false; }
  // The one file whose lists or rectangles it changes; none for a change of every file.
  virtual std::optional<QString> file() const { return std::nullopt; }

  virtual void undo(Workspace& workspace) const = 0;
  virtual void redo(Workspace& workspace) const = 0;

 private:
  friend class UndoRedoStack;
  // QUndoStack's calls, made only by the history that holds the command: they change the
  // workspace the history acts on. The first redo, when the command is pushed, does nothing:
  // the edit was made already. A failure is handed to the history, and the command is then
  // dropped (made obsolete).
  void undo() final;
  void redo() final;

  UndoRedoStack* history_ = nullptr;
};

// Switched PII types: the enabled types before and after. Undo and redo set the workspace's
// enabled types; its observers follow them (boxes, settings, counts, detection).
class CategoryToggleCmd final : public Command {
 public:
  CategoryToggleCmd(const QString& description, QStringList old_types, QStringList new_types)
      : Command(description), old_types_(std::move(old_types)), new_types_(std::move(new_types)) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  const QStringList& old_types() const { return old_types_; }
  const QStringList& new_types() const { return new_types_; }

 private:
  const QStringList old_types_, new_types_;
};

// A change of the lists, as an edit, a loaded profile or an emptying made it: how each list
// changed, how the replacement texts changed with them, and the document whose own lists they
// were (none for the lists every file shares). Undo and redo change that document's lists
// whichever document is on show (see Workspace::change_lists).
class ListChangeCmd final : public Command {
 public:
  ListChangeCmd(const QString& description, ListDiff manual, ListDiff blocklist, ReplacementsDiff replacements = {},
                std::optional<QString> document = std::nullopt)
      : Command(description),
        manual_(std::move(manual)),
        blocklist_(std::move(blocklist)),
        replacements_(std::move(replacements)),
        document_(std::move(document)) {}
  // The lists before and after the edit.
  ListChangeCmd(const QString& description, const QStringList& old_manual, const QStringList& new_manual,
                const QStringList& old_blocklist, const QStringList& new_blocklist,
                std::optional<QString> document = std::nullopt)
      : ListChangeCmd(description, ListDiff::between(old_manual, new_manual),
                      ListDiff::between(old_blocklist, new_blocklist), {}, std::move(document)) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  const std::optional<QString>& document() const { return document_; }
  std::optional<QString> file() const override { return document_; }
  const ListDiff& manual_change() const { return manual_; }
  const ListDiff& blocklist_change() const { return blocklist_; }
  const ReplacementsDiff& replacements_change() const { return replacements_; }

 private:
  const ListDiff manual_, blocklist_;
  const ReplacementsDiff replacements_;
  const std::optional<QString> document_;
};

// A drawn rectangle: undo takes the first equal rectangle off its page, redo appends it.
class RectAddCmd final : public Command {
 public:
  RectAddCmd(const QString& description, QString fpath, int page, pdf_backend::Rect rect)
      : Command(description), fpath_(std::move(fpath)), page_(page), rect_(rect) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  bool changes_rectangles() const override { return true; }
  std::optional<QString> file() const override { return fpath_; }

 private:
  const QString fpath_;
  const int page_;
  const pdf_backend::Rect rect_;
};

// A deleted rectangle: undo puts it back at its position (at the end when the page has fewer),
// redo removes whatever stands at that position.
class RectDeleteCmd final : public Command {
 public:
  RectDeleteCmd(const QString& description, QString fpath, int page, int index, pdf_backend::Rect rect)
      : Command(description), fpath_(std::move(fpath)), page_(page), index_(index), rect_(rect) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  bool changes_rectangles() const override { return true; }
  std::optional<QString> file() const override { return fpath_; }

 private:
  const QString fpath_;
  const int page_;
  const int index_;
  const pdf_backend::Rect rect_;
};

// A moved rectangle: the rectangle at its position before and after.
class RectMoveCmd final : public Command {
 public:
  RectMoveCmd(const QString& description, QString fpath, int page, int index, pdf_backend::Rect old_rect,
              pdf_backend::Rect new_rect)
      : Command(description),
        fpath_(std::move(fpath)),
        page_(page),
        index_(index),
        old_rect_(old_rect),
        new_rect_(new_rect) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  bool changes_rectangles() const override { return true; }
  std::optional<QString> file() const override { return fpath_; }

 private:
  const QString fpath_;
  const int page_;
  const int index_;
  const pdf_backend::Rect old_rect_, new_rect_;
};

// The workspace's history of edits: a QUndoStack of commands, in memory only and without a
// size limit. push() records an edit already made and forgets what could be redone. undo()
// and redo() move one command across; a command whose undo or redo throws is dropped from the
// history, and the exception reaches the caller.
class UndoRedoStack {
 public:
  UndoRedoStack();
  ~UndoRedoStack();
  UndoRedoStack(const UndoRedoStack&) = delete;
  UndoRedoStack& operator=(const UndoRedoStack&) = delete;

  void push(std::unique_ptr<Command> cmd);
  // The command undone (or redone), or null when there was none. It stays valid until the
  // history is next changed.
  const Command* undo(Workspace& workspace);
  const Command* redo(Workspace& workspace);
  bool can_undo() const { return stack_.canUndo(); }
  bool can_redo() const { return stack_.canRedo(); }
  // The next command to undo (redo), or null when there is none.
  const Command* next_undo() const;
  const Command* next_redo() const;
  // The description of the next command to undo (redo); empty when there is none.
  QString undo_description() const { return stack_.undoText(); }
  QString redo_description() const { return stack_.redoText(); }
  // The number of steps held, undone ones included.
  int count() const { return stack_.count(); }
  void clear() { stack_.clear(); }

 private:
  friend class Command;
  // Moves one command by `step` (QUndoStack::undo or redo) against `workspace`; rethrows what
  // the command's change threw.
  const Command* move(Workspace& workspace, const Command* command, void (QUndoStack::*step)());

  QUndoStack stack_;
  // While a command is pushed, its redo is not run: the edit was made already.
  bool pushing_ = false;
  Workspace* acting_on_ = nullptr;
  std::exception_ptr failure_;
};

}  // namespace workspace
