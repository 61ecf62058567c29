/*
 * Checks what undo and redo do to rectangles, enabled types and redaction lists, and which calls
 * they make on the host. Pushing a command does not carry it out, so a test first puts the Host
 * into the state after the edit, then pushes, undoes and perhaps redoes. The Host writes its calls
 * into one list, and comparing that list whole checks order and number as well as presence. The
 * list tests also read the stored file, inside a temporary home directory.
 */
#include "gui/review/undo_redo.h"

#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

#include "gui/review/category_row.h"
#include "gui/review/redaction_lists.h"
#include "temp_home.h"

namespace {

using gui::UndoRedoStack;
using pdf_backend::Rect;

// A main window stand-in that records what the commands ask of it, in order.
struct Host : gui::UndoHost {
  Host()
      : row("personal", "Personal", {"name", "address", "dob"}, {}),
        lists(gui::RedactionListCallbacks{.on_lists_changed = [this] { calls.append("on_lists_changed"); }}) {}

  QList<std::pair<QString, QCheckBox*>> type_checks() override { return row.child_checks(); }
  void set_enabled_types(const QStringList& types) override {
    enabled_types = types;
    calls.append("set_enabled_types");
  }
  void save_settings() override {
    // Logged before the throw, so a failed save still shows up in calls.
    calls.append("save_settings");
    if (fail_save) throw std::runtime_error("disk full");
  }
  gui::RedactionListManager& list_manager() override { return lists; }
  std::optional<QString> list_document() const override { return shown_document; }
  void set_document_lists(const QString& path, const QStringList& manual, const QStringList& blocklist) override {
    // The two lists are parted by a slash: an empty manual list and a blocklist of "John Roe" for
    // a.pdf give "store:a.pdf:/John Roe".
    calls.append("store:" + path + ":" + manual.join(',') + "/" + blocklist.join(','));
  }
  gui::RectRedactions& rect_redactions() override { return rects; }
  gui::Replacements replacements() override { return replacement_texts; }
  void sync_preview_context() override { calls.append("sync_preview_context"); }
  void drop_manual_overlays_for_text(const QString& text) override { calls.append("drop:" + text); }
  void clear_selection() override { calls.append("clear_selection"); }
  void refresh_detection() override { calls.append("refresh_detection"); }
  void update_rect_overlays() override { calls.append("update_rect_overlays"); }
  void update_redact_btn() override { calls.append("update_redact_btn"); }
  void refresh_detected_items() override { calls.append("refresh_detected_items"); }

  gui::CategoryRow row;
  gui::RedactionListManager lists;
  gui::RectRedactions rects;
  gui::Replacements replacement_texts;
  QStringList enabled_types;
  std::optional<QString> shown_document;
  QStringList calls;
  bool fail_save = false;
};

// For cases about the order of the history, where only the description matters; the file and
// rectangle are fillers.
std::shared_ptr<const gui::Command> named(const QString& description) {
  return std::make_shared<gui::RectAddCmd>(description, "x.pdf", 0, Rect(0, 0, 1, 1));
}

// The calls expected from undoing one rectangle command, in this order. The cases that compare
// against it fail on an extra call too.
const QStringList RECT_REFRESH = {"sync_preview_context", "update_rect_overlays", "update_redact_btn"};

// Each case gets a new stack and a new Host: act drives them, then check looks at what is left.
// The lambdas that need the two rectangles capture them by reference, which works because the
// table is run inside this function.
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
         // The return value is the command that was undone or redone, and null when there is none.
         EXPECT_EQ(s.undo(h), nullptr);
         EXPECT_EQ(s.redo(h), nullptr);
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
         s.undo(h);
         s.undo(h);
         // Both A and B are waiting to be redone here. Pushing C drops them, which leaves C as the
         // one entry in the history.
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
         s.undo(h);
         s.undo(h);
         // Undo took B first and then A, so A is the next to be redone; afterwards B is still
         // waiting.
         EXPECT_EQ(s.redo(h)->description(), "A");
       },
       [](const UndoRedoStack& s, const Host&) {
         EXPECT_EQ(s.undo_description(), "A");
         EXPECT_EQ(s.redo_description(), "B");
       }},
      {"undoing an add takes the first of two equal rectangles",
       [&](UndoRedoStack& s, Host& h) {
         // The list is set as it stands after the add. Undo looks for an equal rectangle and
         // removes one, not both: {other, r, r} becomes {other, r}.
         h.rects["f.pdf"][2] = {other, r, r};
         s.push(std::make_shared<gui::RectAddCmd>("Add rectangle", "f.pdf", 2, r));
         s.undo(h);
       },
       [&](const UndoRedoStack&, const Host& h) {
         EXPECT_EQ(h.rects["f.pdf"][2], QList<Rect>({other, r}));
         EXPECT_EQ(h.calls, RECT_REFRESH);
       }},
      {"undoing an add of a file that is gone creates nothing but refreshes",
       [&](UndoRedoStack& s, Host& h) {
         // No entry for the file exists, and undo must not create an empty one while looking for
         // the rectangle.
         s.push(std::make_shared<gui::RectAddCmd>("Add rectangle", "gone.pdf", 0, r));
         s.undo(h);
       },
       [](const UndoRedoStack&, const Host& h) {
         EXPECT_TRUE(h.rects.isEmpty());
         EXPECT_EQ(h.calls, RECT_REFRESH);
       }},
      {"a delete at position 5 of 2 comes back as the third",
       [&](UndoRedoStack& s, Host& h) {
         h.rects["f.pdf"][0] = {other, other};
         // Position 5 lies past the end of a list of two, so the rectangle is put at the end,
         // index 2.
         s.push(std::make_shared<gui::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 5, r));
         s.undo(h);
       },
       [&](const UndoRedoStack&, const Host& h) { EXPECT_EQ(h.rects["f.pdf"][0], QList<Rect>({other, other, r})); }},
      {"a removed file's entries are created anew",
       [&](UndoRedoStack& s, Host& h) {
         // Unlike undoing an add, undoing a delete needs somewhere to put the rectangle, so the
         // file and page 3 are created. Position 1 of the empty list becomes index 0.
         s.push(std::make_shared<gui::RectDeleteCmd>("Delete rectangle", "gone.pdf", 3, 1, r));
         s.undo(h);
       },
       [&](const UndoRedoStack&, const Host& h) {
         EXPECT_EQ(h.rects.size(), 1);
         EXPECT_EQ(h.rects["gone.pdf"].keys(), QList<int>({3}));
         EXPECT_EQ(h.rects["gone.pdf"][3], QList<Rect>({r}));
       }},
      {"redoing a delete removes whatever stands at its position, past the end nothing",
       [&](UndoRedoStack& s, Host& h) {
         // The list goes from {other, r} to {other, r, r}, then {r, other, r, r}, back to {other,
         // r, r}, and stays so, since position 7 is past its end. Undo limits the position to the
         // list's length, but redo does not fall back to the last rectangle.
         h.rects["f.pdf"][0] = {other, r};
         s.push(std::make_shared<gui::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 0, r));
         s.push(std::make_shared<gui::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 7, r));
         s.undo(h);  // appends r
         s.undo(h);  // inserts r at 0
         s.redo(h);  // removes position 0
         s.redo(h);  // position 7: nothing
       },
       [&](const UndoRedoStack&, const Host& h) { EXPECT_EQ(h.rects["f.pdf"][0], QList<Rect>({other, r, r})); }},
      {"a move is put back by position",
       [&](UndoRedoStack& s, Host& h) {
         h.rects["f.pdf"][0] = {other, r};
         // The move at index 1 went from other to r, so undo writes other there and gives {other,
         // other}. Index 0 holds an equal rectangle and is left alone.
         s.push(std::make_shared<gui::RectMoveCmd>("Move rectangle", "f.pdf", 0, 1, other, r));
         s.undo(h);
       },
       [&](const UndoRedoStack& s, const Host& h) {
         EXPECT_EQ(h.rects["f.pdf"][0], QList<Rect>({other, other}));
         EXPECT_EQ(s.redo_description(), "Move rectangle");
       }},
      {"a failing save leaves the command on neither list",
       [](UndoRedoStack& s, Host& h) {
         // The first list is the state before the toggle, the second the state after it. Undo
         // hands {"name"} to the host and then saves; the exception passes through to the caller,
         // and the command is not offered for redo.
         s.push(std::make_shared<gui::CategoryToggleCmd>("Toggle category", QStringList{"name"}, QStringList{"dob"}));
         h.fail_save = true;
         EXPECT_THROW(s.undo(h), std::runtime_error);
       },
       [](const UndoRedoStack& s, const Host& h) {
         EXPECT_FALSE(s.can_undo());
         EXPECT_FALSE(s.can_redo());
         EXPECT_EQ(h.enabled_types, QStringList({"name"}));  // the steps before the failure stay done
       }},
  };
  for (const Case& t : cases) {
    // Puts the case's name into failure messages, which would otherwise not tell which case
    // failed.
    SCOPED_TRACE(t.name);
    UndoRedoStack stack;
    Host host;
    t.act(stack, host);
    t.check(stack, host);
  }
}

TEST(UndoRedo, CategoryToggleRestoresBoxesSettingsAndCounts) {
  Host host;
  // The boxes start as the toggle left them, with "dob" alone ticked.
  host.row.set_enabled_keys({"dob"});
  UndoRedoStack stack;
  stack.push(std::make_shared<gui::CategoryToggleCmd>("Toggle category", QStringList{"dob", "name"}, QStringList{"dob"}));
  stack.undo(host);
  // The row reports its keys in its own order, name before dob, whatever order the command lists
  // them in.
  EXPECT_EQ(host.row.enabled_keys(), QStringList({"name", "dob"}));
  EXPECT_EQ(host.enabled_types, QStringList({"dob", "name"}));  // in the command's order
  // Saving comes before the preview and detection are refreshed, so a save that throws keeps those
  // two from running.
  EXPECT_EQ(host.calls, QStringList({"set_enabled_types", "refresh_detected_items", "save_settings", "sync_preview_context",
                                     "refresh_detection"}));
  // The count is looked for in all labels of the row: two of its three types are enabled after the
  // undo.
  bool header_shows_two = false;
  for (const QLabel* l : host.row.findChildren<QLabel*>()) header_shows_two |= l->text() == "(2/3)";
  EXPECT_TRUE(header_shows_two);
  stack.redo(host);
  EXPECT_EQ(host.row.enabled_keys(), QStringList({"dob"}));
  EXPECT_EQ(stack.undo_description(), "Toggle category");
}

// These tests write the list store's file, which lies in the home directory, so they need a
// temporary one.
class UndoRedoLists : public testsupport_gui::TempHomeTest {};

TEST_F(UndoRedoLists, ListChangeRebuildsTheListsAndWritesTheAutosaveSlot) {
  Host host;
  host.replacement_texts = {{"kept", "[K]"}};
  host.lists.load_lists({"kept", "added"}, {"x"});
  UndoRedoStack stack;
  // The lists are given in pairs: manual before and after, then blocklist before and after. No
  // document is named, so the edit belongs to the shared lists.
  stack.push(std::make_shared<gui::ListChangeCmd>("Edit redaction list", QStringList{"kept"}, QStringList{"kept", "added"},
                                                  QStringList{}, QStringList{"x"}));
  stack.undo(host);
  EXPECT_EQ(*host.lists.manual_texts(), QStringList({"kept"}));
  EXPECT_TRUE(host.lists.blocklist()->isEmpty());
  // Overlays are dropped just for "added", the text that leaves the manual list; "kept" stays in
  // it and keeps its own. There is no "store:" call, as no document is involved.
  EXPECT_EQ(host.calls, QStringList({"drop:added", "sync_preview_context", "clear_selection", "refresh_detection"}));
  // The saved slot also carries the host's current replacements, though the command holds none.
  EXPECT_EQ(gui::load_lists(), (gui::ListSnapshot{{"kept"}, {}, {}, {{"kept", "[K]"}}}));
  stack.redo(host);
  EXPECT_EQ(*host.lists.manual_texts(), QStringList({"kept", "added"}));
  EXPECT_EQ(gui::load_lists().dont_redact, QStringList({"x"}));
  EXPECT_FALSE(host.calls.contains("on_lists_changed"));
}

// An edit of one document's own lists goes back to that document, whichever is on show; the
// lists on show and the shared autosave slot are left alone.
TEST_F(UndoRedoLists, AListChangeOfOneDocumentChangesThatDocumentOnly) {
  Host host;
  host.lists.load_lists({}, {"shown"});
  // Gives the shared slot a known content, so that a stray write to it by undo or redo would be
  // noticed.
  gui::save_lists({"shared"}, {}, {});
  UndoRedoStack stack;
  stack.push(std::make_shared<gui::ListChangeCmd>("Edit redaction list", QStringList{}, QStringList{},
                                                  QStringList{}, QStringList{"John Roe"}, QStringLiteral("a.pdf")));
  host.shown_document = QStringLiteral("b.pdf");
  stack.undo(host);
  stack.redo(host);
  // With b.pdf on show, each step makes one store call for a.pdf and no refresh. Undo stores two
  // empty lists, redo brings the blocklist entry back.
  EXPECT_EQ(host.calls, QStringList({"store:a.pdf:/", "store:a.pdf:/John Roe"}));
  EXPECT_EQ(*host.lists.blocklist(), QStringList({"shown"}));
  EXPECT_EQ(gui::load_lists().also_redact, QStringList({"shared"}));

  // On show, it is rebuilt there and stored as that document's lists, not the shared ones.
  host.calls.clear();
  host.shown_document = QStringLiteral("a.pdf");
  // The redo above left the command ready to be undone again, this time with its own document on
  // show.
  stack.undo(host);
  EXPECT_TRUE(host.lists.blocklist()->isEmpty());
  EXPECT_EQ(host.calls.last(), QStringLiteral("store:a.pdf:/"));
  EXPECT_EQ(gui::load_lists().also_redact, QStringList({"shared"}));
}

}  // namespace
