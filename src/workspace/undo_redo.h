#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

#include "pdf_backend/geometry.h"

namespace workspace {

class Workspace;

// One edit that was already made, with the means to take it back and to make it again. Commands
// are immutable; the history keeps each as one object through any number of undos and redos.
class Command {
 public:
  explicit Command(QString description) : description_(std::move(description)) {}
  virtual ~Command() = default;
  // Shown after "Undo: " and "Redo: ".
  const QString& description() const { return description_; }
  virtual void undo(Workspace& workspace) const = 0;
  virtual void redo(Workspace& workspace) const = 0;
  // Whether undoing or redoing it changes the drawn rectangles.
  virtual bool changes_rectangles() const { return false; }
  // The one file whose lists or rectangles it changes; none for a change of every file.
  virtual std::optional<QString> file() const { return std::nullopt; }

 private:
  const QString description_;
};

// Switched PII types: the enabled types before and after. Undo and redo set the workspace's
// enabled types; its observers follow them (boxes, settings, counts, detection).
class CategoryToggleCmd final : public Command {
 public:
  CategoryToggleCmd(QString description, QStringList old_types, QStringList new_types)
      : Command(std::move(description)), old_types_(std::move(old_types)), new_types_(std::move(new_types)) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  const QStringList& old_types() const { return old_types_; }
  const QStringList& new_types() const { return new_types_; }

 private:
  const QStringList old_types_, new_types_;
};

// An edit of either list: both lists before and after, and the document whose own lists
// they were (none for the lists every file shares). Undo and redo change that document's
// lists whichever document is on show (see Workspace::restore_lists).
class ListChangeCmd final : public Command {
 public:
  ListChangeCmd(QString description, QStringList old_manual, QStringList new_manual, QStringList old_blocklist,
                QStringList new_blocklist, std::optional<QString> document = std::nullopt)
      : Command(std::move(description)),
        old_manual_(std::move(old_manual)),
        new_manual_(std::move(new_manual)),
        old_blocklist_(std::move(old_blocklist)),
        new_blocklist_(std::move(new_blocklist)),
        document_(std::move(document)) {}
  void undo(Workspace& workspace) const override;
  void redo(Workspace& workspace) const override;
  const std::optional<QString>& document() const { return document_; }
  std::optional<QString> file() const override { return document_; }

 private:
  const QStringList old_manual_, new_manual_, old_blocklist_, new_blocklist_;
  const std::optional<QString> document_;
};

// A drawn rectangle: undo takes the first equal rectangle off its page, redo appends it.
class RectAddCmd final : public Command {
 public:
  RectAddCmd(QString description, QString fpath, int page, pdf_backend::Rect rect)
      : Command(std::move(description)), fpath_(std::move(fpath)), page_(page), rect_(rect) {}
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
  RectDeleteCmd(QString description, QString fpath, int page, int index, pdf_backend::Rect rect)
      : Command(std::move(description)), fpath_(std::move(fpath)), page_(page), index_(index), rect_(rect) {}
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
  RectMoveCmd(QString description, QString fpath, int page, int index, pdf_backend::Rect old_rect,
              pdf_backend::Rect new_rect)
      : Command(std::move(description)),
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

// The workspace's history of edits, in memory only and without a size limit. push() records an
// edit already made and forgets what could be redone. undo() and redo() move one command
// between the two lists; a command whose undo or redo throws is on neither list afterwards,
// and the exception reaches the caller.
class UndoRedoStack {
 public:
  void push(std::shared_ptr<const Command> cmd);
  // The command undone (or redone), or null when there was none.
  std::shared_ptr<const Command> undo(Workspace& workspace);
  std::shared_ptr<const Command> redo(Workspace& workspace);
  bool can_undo() const { return !undo_.isEmpty(); }
  bool can_redo() const { return !redo_.isEmpty(); }
  // The next command to undo (redo), or null when there is none.
  const Command* next_undo() const { return undo_.isEmpty() ? nullptr : undo_.back().get(); }
  const Command* next_redo() const { return redo_.isEmpty() ? nullptr : redo_.back().get(); }
  // The description of the next command to undo (redo); empty when there is none.
  QString undo_description() const;
  QString redo_description() const;
  void clear();

 private:
  QList<std::shared_ptr<const Command>> undo_;
  QList<std::shared_ptr<const Command>> redo_;
};

}  // namespace workspace
