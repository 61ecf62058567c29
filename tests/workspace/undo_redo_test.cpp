#include "workspace/undo_redo.h"

#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

#include "workspace/workspace.h"

namespace {

using pdf_backend::Rect;
using workspace::UndoRedoStack;

// A workspace with a record of what it told its observers, in order.
struct Host {
  Host() {
    using workspace::Workspace;
    QObject::connect(&work, &Workspace::enabled_types_changed, [this](const QStringList& types) {
      calls.append("enabled_types_changed:" + types.join(','));
      if (fail_observer) throw std::runtime_error("disk full");
    });
    QObject::connect(&work, &Workspace::rects_changed,
                     [this](const QString& path) { calls.append("rects_changed:" + path); });
    QObject::connect(&work, &Workspace::lists_restored,
                     [this](const QStringList& previous, const std::optional<QString>& document) {
                       calls.append("lists_restored:" + previous.join(',') + "@" + document.value_or("shared"));
                     });
    QObject::connect(&work, &Workspace::lists_replaced, [this] { calls.append("lists_replaced"); });
  }
  QList<Rect> page(const QString& path, int number) const { return work.rect_redactions().value(path).value(number); }
  void put(const QString& path, int number, const QList<Rect>& rects) {
    for (const Rect& rect : rects) work.append_rect(path, number, rect);
    calls.clear();
  }

  workspace::Workspace work;
  QStringList calls;
  bool fail_observer = false;
};

std::shared_ptr<const workspace::Command> named(const QString& description) {
  return std::make_shared<workspace::RectAddCmd>(description, "x.pdf", 0, Rect(0, 0, 1, 1));
}

TEST(UndoRedo, History) {
  const Rect r(10, 20, 30, 40);
  const Rect other(1, 2, 3, 4);
  struct Case {
    const char* name;
    std::function<void(UndoRedoStack&, Host&)> act;
    std::function<void(const UndoRedoStack&, const Host&)> check;
  };
  const Case cases[] = {
      {"an empty history does nothing",
       [](UndoRedoStack& s, Host& h) {
         EXPECT_EQ(s.undo(h.work), nullptr);
         EXPECT_EQ(s.redo(h.work), nullptr);
       },
       [](const UndoRedoStack& s, const Host& h) {
         EXPECT_FALSE(s.can_undo());
         EXPECT_FALSE(s.can_redo());
         EXPECT_EQ(s.undo_description(), "");
         EXPECT_EQ(s.redo_description(), "");
         EXPECT_TRUE(h.calls.isEmpty());
       }},
      {"push forgets what could be redone",
       [](UndoRedoStack& s, Host& h) {
         s.push(named("A"));
         s.push(named("B"));
         s.undo(h.work);
         s.undo(h.work);
         s.push(named("C"));
       },
       [](const UndoRedoStack& s, const Host&) {
         EXPECT_FALSE(s.can_redo());
         EXPECT_EQ(s.undo_description(), "C");
       }},
      {"A, B, undo, undo, redo",
       [](UndoRedoStack& s, Host& h) {
         s.push(named("A"));
         s.push(named("B"));
         s.undo(h.work);
         s.undo(h.work);
         EXPECT_EQ(s.redo(h.work)->description(), "A");
       },
       [](const UndoRedoStack& s, const Host&) {
         EXPECT_EQ(s.undo_description(), "A");
         EXPECT_EQ(s.redo_description(), "B");
       }},
      {"undoing an add takes the first of two equal rectangles",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 2, {other, r, r});
         s.push(std::make_shared<workspace::RectAddCmd>("Add rectangle", "f.pdf", 2, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack&, const Host& h) {
         EXPECT_EQ(h.page("f.pdf", 2), QList<Rect>({other, r}));
         EXPECT_EQ(h.calls, QStringList({"rects_changed:f.pdf"}));
       }},
      {"undoing an add of a file that is gone creates nothing but tells the change",
       [&](UndoRedoStack& s, Host& h) {
         s.push(std::make_shared<workspace::RectAddCmd>("Add rectangle", "gone.pdf", 0, r));
         s.undo(h.work);
       },
       [](const UndoRedoStack&, const Host& h) {
         EXPECT_TRUE(h.work.rect_redactions().isEmpty());
         EXPECT_EQ(h.calls, QStringList({"rects_changed:gone.pdf"}));
       }},
      {"a delete at position 5 of 2 comes back as the third",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 0, {other, other});
         s.push(std::make_shared<workspace::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 5, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack&, const Host& h) { EXPECT_EQ(h.page("f.pdf", 0), QList<Rect>({other, other, r})); }},
      {"a removed file's entries are created anew",
       [&](UndoRedoStack& s, Host& h) {
         s.push(std::make_shared<workspace::RectDeleteCmd>("Delete rectangle", "gone.pdf", 3, 1, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack&, const Host& h) {
         EXPECT_EQ(h.work.rect_redactions().size(), 1);
         EXPECT_EQ(h.work.rect_redactions()["gone.pdf"].keys(), QList<int>({3}));
         EXPECT_EQ(h.page("gone.pdf", 3), QList<Rect>({r}));
       }},
      {"redoing a delete removes whatever stands at its position, past the end nothing",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 0, {other, r});
         s.push(std::make_shared<workspace::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 0, r));
         s.push(std::make_shared<workspace::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 7, r));
         s.undo(h.work);  // appends r
         s.undo(h.work);  // inserts r at 0
         s.redo(h.work);  // removes position 0
         s.redo(h.work);  // position 7: nothing
       },
       [&](const UndoRedoStack&, const Host& h) { EXPECT_EQ(h.page("f.pdf", 0), QList<Rect>({other, r, r})); }},
      {"a move is put back by position",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 0, {other, r});
         s.push(std::make_shared<workspace::RectMoveCmd>("Move rectangle", "f.pdf", 0, 1, other, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack& s, const Host& h) {
         EXPECT_EQ(h.page("f.pdf", 0), QList<Rect>({other, other}));
         EXPECT_EQ(s.redo_description(), "Move rectangle");
       }},
      {"a failing observer leaves the command on neither list",
       [](UndoRedoStack& s, Host& h) {
         s.push(std::make_shared<workspace::CategoryToggleCmd>("Toggle category", QStringList{"name"},
                                                               QStringList{"dob"}));
         h.fail_observer = true;
         EXPECT_THROW(s.undo(h.work), std::runtime_error);
       },
       [](const UndoRedoStack& s, const Host& h) {
         EXPECT_FALSE(s.can_undo());
         EXPECT_FALSE(s.can_redo());
         EXPECT_EQ(h.work.enabled_types(), QStringList({"name"}));  // the steps before the failure stay done
       }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    UndoRedoStack stack;
    Host host;
    t.act(stack, host);
    t.check(stack, host);
  }
}

TEST(UndoRedo, CategoryToggleRestoresTheEnabledTypesInTheCommandsOrder) {
  Host host;
  host.work.set_enabled_types({"dob"});
  host.calls.clear();
  UndoRedoStack stack;
  stack.push(
      std::make_shared<workspace::CategoryToggleCmd>("Toggle category", QStringList{"dob", "name"}, QStringList{"dob"}));
  stack.undo(host.work);
  EXPECT_EQ(host.work.enabled_types(), QStringList({"dob", "name"}));
  EXPECT_EQ(host.calls, QStringList({"enabled_types_changed:dob,name"}));
  stack.redo(host.work);
  EXPECT_EQ(host.work.enabled_types(), QStringList({"dob"}));
  EXPECT_EQ(stack.undo_description(), "Toggle category");
}

TEST(UndoRedo, ListChangeReplacesTheListsOnShow) {
  Host host;
  host.work.set_lists({"kept", "added"}, {"x"});
  host.calls.clear();
  UndoRedoStack stack;
  stack.push(std::make_shared<workspace::ListChangeCmd>("Edit redaction list", QStringList{"kept"},
                                                        QStringList{"kept", "added"}, QStringList{}, QStringList{"x"}));
  stack.undo(host.work);
  EXPECT_EQ(*host.work.manual_texts(), QStringList({"kept"}));
  EXPECT_TRUE(host.work.blocklist()->isEmpty());
  // The observers learn which texts left "Also Redact", to take their marks off the pages.
  EXPECT_EQ(host.calls, QStringList({"lists_restored:kept,added@shared"}));
  stack.redo(host.work);
  EXPECT_EQ(*host.work.manual_texts(), QStringList({"kept", "added"}));
  EXPECT_EQ(*host.work.blocklist(), QStringList({"x"}));
}

// An edit of one document's own lists goes back to that document, whichever is on show; the
// lists on show are left alone.
TEST(UndoRedo, AListChangeOfOneDocumentChangesThatDocumentOnly) {
  Host host;
  host.work.add_files({"a.pdf", "b.pdf"});
  host.work.set_per_document_scope(true, QStringLiteral("b.pdf"));
  host.work.set_lists({}, {"shown"});
  host.calls.clear();
  UndoRedoStack stack;
  stack.push(std::make_shared<workspace::ListChangeCmd>("Edit redaction list", QStringList{}, QStringList{},
                                                        QStringList{}, QStringList{"John Roe"}, QStringLiteral("a.pdf")));
  stack.undo(host.work);
  EXPECT_EQ(host.work.per_doc_lists().value("a.pdf"), workspace::DocumentLists({}, {}));
  stack.redo(host.work);
  EXPECT_EQ(host.work.per_doc_lists().value("a.pdf"), workspace::DocumentLists({}, {"John Roe"}));
  EXPECT_TRUE(host.calls.isEmpty());
  EXPECT_EQ(*host.work.blocklist(), QStringList({"shown"}));

  // On show, it is put on show and stored as that document's lists.
  host.work.stash_active_per_doc_lists();
  host.work.load_per_doc_lists(QStringLiteral("a.pdf"));
  host.calls.clear();
  stack.undo(host.work);
  EXPECT_TRUE(host.work.blocklist()->isEmpty());
  EXPECT_EQ(host.calls, QStringList({"lists_restored:@a.pdf"}));
  EXPECT_EQ(host.work.per_doc_lists().value("a.pdf"), workspace::DocumentLists({}, {}));
  EXPECT_EQ(host.work.per_doc_lists().value("b.pdf"), workspace::DocumentLists({}, {"shown"}));
}

}  // namespace
