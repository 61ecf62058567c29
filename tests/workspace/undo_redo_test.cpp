/*
 * Exercises the undo history against a real Workspace, checking both the state it leaves and the
 * notifications it sends. The earlier tests keep a stack of their own: they put the workspace into
 * the state after a change, push the matching command, then undo and redo it. The later ones let
 * the workspace record its steps through its own editing calls and go back through those. Between
 * them, the list difference that keeps such steps small is checked by itself on plain string
 * lists.
 */
#include "workspace/undo_redo.h"

#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

#include "workspace/workspace.h"

namespace {

using pdf_backend::Rect;
using workspace::UndoRedoStack;
using workspace::Workspace;

// A workspace with a record of what it told its observers, in order.
struct Host {
  // Each notification is recorded as one string, its name and then its arguments, so a test can
  // compare a whole sequence at once. The lambdas hold `this`, so a Host has to stay where it was
  // built.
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
                       // An empty `document` stands for the lists common to all files and is
                       // written as "shared". "lists_restored:kept,added@shared" thus names the
                       // texts held before the change and then whose lists they were.
                       calls.append("lists_restored:" + previous.join(',') + "@" + document.value_or("shared"));
                     });
    QObject::connect(&work, &Workspace::lists_replaced, [this] { calls.append("lists_replaced"); });
  }
  // value() gives an empty list for an unknown file or page and adds no entry, so looking cannot
  // alter what a test checks.
  QList<Rect> page(const QString& path, int number) const { return work.rect_redactions().value(path).value(number); }
  // Clears the record at the end, so that a test sees only the notifications of the steps after
  // its set-up.
  void put(const QString& path, int number, const QList<Rect>& rects) {
    for (const Rect& rect : rects) work.append_rect(path, number, rect);
    calls.clear();
  }

  workspace::Workspace work;
  QStringList calls;
  // Makes the enabled_types_changed observer throw after it has recorded the call. A test sets it
  // only once its set-up is done.
  bool fail_observer = false;
};

// For cases where only the description matters, to tell commands apart.
std::unique_ptr<workspace::Command> named(const QString& description) {
  return std::make_unique<workspace::RectAddCmd>(description, "x.pdf", 0, Rect(0, 0, 1, 1));
}

// Each case runs on a fresh stack and Host. `act` drives them; `check` gets const references and
// can only look at the outcome.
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
         // An empty history answers with null, not an exception, so a caller must test the pointer
         // before it asks for the description.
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
         // A and B are both waiting to be redone at this point; the push drops both, not just the
         // next one.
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
         // A was undone last, so it comes back first, and B stays next in line for redo.
         EXPECT_EQ(s.redo(h.work)->description(), "A");
       },
       [](const UndoRedoStack& s, const Host&) {
         EXPECT_EQ(s.undo_description(), "A");
         EXPECT_EQ(s.redo_description(), "B");
       }},
      {"undoing an add takes the first of two equal rectangles",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 2, {other, r, r});
         // The command holds no position, so undo looks for the rectangle by value and takes one
         // match only: {other, r, r} becomes {other, r}.
         s.push(std::make_unique<workspace::RectAddCmd>("Add rectangle", "f.pdf", 2, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack&, const Host& h) {
         EXPECT_EQ(h.page("f.pdf", 2), QList<Rect>({other, r}));
         EXPECT_EQ(h.calls, QStringList({"rects_changed:f.pdf"}));
       }},
      {"undoing an add of a file that is gone creates nothing but tells the change",
       [&](UndoRedoStack& s, Host& h) {
         s.push(std::make_unique<workspace::RectAddCmd>("Add rectangle", "gone.pdf", 0, r));
         s.undo(h.work);
       },
       [](const UndoRedoStack&, const Host& h) {
         EXPECT_TRUE(h.work.rect_redactions().isEmpty());
         EXPECT_EQ(h.calls, QStringList({"rects_changed:gone.pdf"}));
       }},
      {"a delete at position 5 of 2 comes back as the third",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 0, {other, other});
         // Undo limits the stored position to the length of the list: 5 becomes 2, and r goes in
         // after the two that are there.
         s.push(std::make_unique<workspace::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 5, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack&, const Host& h) { EXPECT_EQ(h.page("f.pdf", 0), QList<Rect>({other, other, r})); }},
      {"a removed file's entries are created anew",
       [&](UndoRedoStack& s, Host& h) {
         // Neither the file nor page 3 has an entry yet. Undo makes both, and position 1 falls
         // back to 0 in the new, empty list.
         s.push(std::make_unique<workspace::RectDeleteCmd>("Delete rectangle", "gone.pdf", 3, 1, r));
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
         s.push(std::make_unique<workspace::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 0, r));
         s.push(std::make_unique<workspace::RectDeleteCmd>("Delete rectangle", "f.pdf", 0, 7, r));
         // Traced from {other, r}: the two undos give {other, r, r} and then {r, other, r, r}; the
         // redo at position 0 leaves {other, r, r}, and the one at 7 finds nothing there. Redo
         // goes by position, not by value.
         s.undo(h.work);  // appends r
         s.undo(h.work);  // inserts r at 0
         s.redo(h.work);  // removes position 0
         s.redo(h.work);  // position 7: nothing
       },
       [&](const UndoRedoStack&, const Host& h) { EXPECT_EQ(h.page("f.pdf", 0), QList<Rect>({other, r, r})); }},
      {"a move is put back by position",
       [&](UndoRedoStack& s, Host& h) {
         h.put("f.pdf", 0, {other, r});
         // Position 1, then the rectangle before and after the move. Undo writes `other` back at
         // index 1, so the equal rectangle at index 0 is not touched.
         s.push(std::make_unique<workspace::RectMoveCmd>("Move rectangle", "f.pdf", 0, 1, other, r));
         s.undo(h.work);
       },
       [&](const UndoRedoStack& s, const Host& h) {
         EXPECT_EQ(h.page("f.pdf", 0), QList<Rect>({other, other}));
         EXPECT_EQ(s.redo_description(), "Move rectangle");
       }},
      {"a failing observer leaves the command on neither list",
       [](UndoRedoStack& s, Host& h) {
         s.push(std::make_unique<workspace::CategoryToggleCmd>("Toggle category", QStringList{"name"},
                                                               QStringList{"dob"}));
         h.fail_observer = true;
         // The command is off the undo list when it runs and would join the redo list only once it
         // has finished, so a throw in between leaves it on neither. The exception still reaches
         // the caller.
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
  // Setting the types notified the observers too; without this the comparison below would find one
  // call too many.
  host.calls.clear();
  UndoRedoStack stack;
  // push only records the command and does not run it. The workspace was therefore set by hand to
  // the state after the toggle, from which the undo starts.
  stack.push(
      std::make_unique<workspace::CategoryToggleCmd>("Toggle category", QStringList{"dob", "name"}, QStringList{"dob"}));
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
  // The lists come in pairs, before and after: first the manual texts, {"kept"} to {"kept",
  // "added"}, then the blocklist, {} to {"x"}. Both change in one undo.
  stack.push(std::make_unique<workspace::ListChangeCmd>("Edit redaction list", QStringList{"kept"},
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
  // With b.pdf on show, the set_lists call that follows fills b.pdf's lists and not those of
  // a.pdf.
  host.work.set_per_document_scope(true, QStringLiteral("b.pdf"));
  host.work.set_lists({}, {"shown"});
  host.calls.clear();
  UndoRedoStack stack;
  // The last argument names the document that owns the change. Without it, as in the test before,
  // the command works on the shared lists.
  stack.push(std::make_unique<workspace::ListChangeCmd>("Edit redaction list", QStringList{}, QStringList{},
                                                        QStringList{}, QStringList{"John Roe"}, QStringLiteral("a.pdf")));
  stack.undo(host.work);
  EXPECT_EQ(host.work.per_doc_lists().value("a.pdf"), workspace::DocumentLists({}, {}));
  stack.redo(host.work);
  EXPECT_EQ(host.work.per_doc_lists().value("a.pdf"), workspace::DocumentLists({}, {"John Roe"}));
  // Nothing on show changed, so no observer may be told; a notification here would make them
  // update for the wrong document.
  EXPECT_TRUE(host.calls.isEmpty());
  EXPECT_EQ(*host.work.blocklist(), QStringList({"shown"}));

  // On show, it is put on show and stored as that document's lists.
  host.work.stash_active_per_doc_lists();
  // This load replaces the lists on show, so b.pdf's had to be stashed first. Otherwise its
  // "shown" entry would be missing from the stored lists checked at the end.
  host.work.load_per_doc_lists(QStringLiteral("a.pdf"));
  host.calls.clear();
  stack.undo(host.work);
  EXPECT_TRUE(host.work.blocklist()->isEmpty());
  // Nothing stands between the colon and the @ because a.pdf had no manual texts before this undo.
  EXPECT_EQ(host.calls, QStringList({"lists_restored:@a.pdf"}));
  EXPECT_EQ(host.work.per_doc_lists().value("a.pdf"), workspace::DocumentLists({}, {}));
  // Undoing a.pdf's step must leave the lists stashed for b.pdf as they were.
  EXPECT_EQ(host.work.per_doc_lists().value("b.pdf"), workspace::DocumentLists({}, {"shown"}));
}

}  // namespace

namespace {

// A change measured from one list to another gives back exactly the list it was measured to,
// and its reverse the list it was measured from; on a list changed since, it adds and takes
// only its own entries.
TEST(UndoRedo, AListChangeHoldsOnlyWhatChangedAndMakesNoMoreThanItsOwnChange) {
  using workspace::ListDiff;
  struct Case {
    const char* name;
    QStringList before, after;
    // Holds a start position, the entries taken out there and the entries put in.
    ListDiff diff;
  };
  // The differing span is what remains between the common start and the common end. For a, b, c
  // against a, x, c one entry matches on each side, leaving position 1, b out and x in. Two
  // swapped entries match at neither end, so the whole list is replaced; with no change the
  // position is simply the end of the common start.
  const Case cases[] = {
      {"an entry added at the end", {"a", "b"}, {"a", "b", "c"}, {2, {}, {"c"}}},
      {"an entry taken from the middle", {"a", "b", "c"}, {"a", "c"}, {1, {"b"}, {}}},
      {"an entry replaced", {"a", "b", "c"}, {"a", "x", "c"}, {1, {"b"}, {"x"}}},
      {"two swapped", {"a", "b"}, {"b", "a"}, {0, {"a", "b"}, {"b", "a"}}},
      {"emptied", {"a", "b"}, {}, {0, {"a", "b"}, {}}},
      {"no change", {"a"}, {"a"}, {1, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListDiff diff = ListDiff::between(c.before, c.after);
    EXPECT_EQ(diff, c.diff);
    // The same list goes forward and then back, so the reverse is tested on what apply really
    // produced.
    QStringList list = c.before;
    diff.apply(list);
    EXPECT_EQ(list, c.after);
    diff.reversed().apply(list);
    EXPECT_EQ(list, c.before);
  }

  // The list changed after the step: undoing "c added" takes "c" alone, wherever it stands.
  const ListDiff added = ListDiff::between({"a", "b"}, {"a", "b", "c"});
  // The step put "c" in at position 2, but here it stands at 0 and 2 is past the end, so the entry
  // has to be found by value.
  QStringList since{"c", "later"};
  added.reversed().apply(since);
  EXPECT_EQ(since, QStringList({"later"}));
  // Undoing "b taken out" puts it back once, at its place or at the end.
  const ListDiff taken = ListDiff::between({"a", "b", "c"}, {"a", "c"});
  // The step took "b" from position 1; this list is empty, so the entry goes to the end, which is
  // position 0.
  QStringList emptied;
  taken.reversed().apply(emptied);
  EXPECT_EQ(emptied, QStringList({"b"}));
  // "b" is already present, and putting it back again would make a duplicate.
  QStringList holding{"b", "z"};
  taken.reversed().apply(holding);
  EXPECT_EQ(holding, QStringList({"b", "z"}));
}

// `list` without its first `entry`, as a chip's close button leaves it.
QStringList without(QStringList list, const QString& entry) {
  // `list` is a copy, so the workspace's own list stays unchanged until edit_lists is given the
  // result.
  list.removeOne(entry);
  return list;
}

// Numbers start at 0, so an entry's number is also its position: "entry 2000" stands at index
// 2000.
QStringList numbered(const QString& prefix, int count) {
  QStringList out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.append(prefix + QString::number(i));
  return out;
}

// An edit, then a profile of 5,045 entries loaded over it, then Undo, Undo, Redo, Redo: each
// Undo takes its own step alone and each Redo gives back exactly what its Undo took, in the
// shared lists and in one document's own lists; a step over the long list holds only its change.
TEST(UndoRedo, ALoadedProfileIsOneStepThatUndoAndRedoTakeWhole) {
  for (const bool per_document : {false, true}) {
    SCOPED_TRACE(per_document ? "per-document scope" : "global scope");
    Host host;
    Workspace& work = host.work;
    work.add_files({"a.pdf", "b.pdf"});
    if (per_document) {
      // Puts a.pdf's lists on show before the first edit, so that the steps below belong to that
      // document; the stored lists are checked for this at the end.
      work.set_per_document_scope(true, QStringLiteral("a.pdf"));
      work.load_per_doc_lists(QStringLiteral("a.pdf"));
    }
    work.set_lists({"Jane Roe", "Acme"}, {"Keep"});
    work.set_replacement(QStringLiteral("Acme"), QStringLiteral("[A]"));
    // A chip removed: one step.
    ASSERT_TRUE(work.edit_lists(without(*work.manual_texts(), QStringLiteral("Jane Roe")), *work.blocklist()));
    const QStringList profile = numbered(QStringLiteral("entry "), 5045);
    // Texts, blocklist and replacements change together under one description, so a single undo
    // has to bring back all three.
    work.replace_lists(QStringLiteral("Load profile 'desk-test'"), profile, {"Keep", "Other"},
                       {{"entry 7", "[7]"}, {"acme", "[Acme Corp]"}});
    EXPECT_EQ(work.manual_texts()->size(), 5045);
    EXPECT_EQ(work.undo_stack().undo_description(), "Load profile 'desk-test'");
    // An edit over the long list keeps one entry, not two copies of the list.
    ASSERT_TRUE(work.edit_lists(without(*work.manual_texts(), QStringLiteral("entry 2000")), *work.blocklist()));
    // The stack hands out the base command; the cast reaches the list change inside. The ASSERT
    // after it matters because the pointer is dereferenced next.
    const auto* edit = dynamic_cast<const workspace::ListChangeCmd*>(work.undo_stack().next_undo());
    ASSERT_NE(edit, nullptr);
    // One entry taken out at 2000 and nothing put in: the step's size follows the edit, not the
    // 5,045 entries around it.
    EXPECT_EQ(edit->manual_change(), (workspace::ListDiff{2000, {"entry 2000"}, {}}));

    // The undos run from newest to oldest, so the texts go from 5,044 entries to 5,045, then to
    // "Acme" alone, then to the two set at the start.
    EXPECT_EQ(work.undo()->description(), "Edit redaction list");
    EXPECT_EQ(*work.manual_texts(), profile);
    EXPECT_EQ(work.undo()->description(), "Load profile 'desk-test'");
    EXPECT_EQ(*work.manual_texts(), QStringList({"Acme"}));
    EXPECT_EQ(*work.blocklist(), QStringList({"Keep"}));
    // Set as "Acme" and found as "acme": the lookup ignores case, so the profile overwrote this
    // entry. Undo must bring back the old value, not merely drop the profile's one.
    EXPECT_EQ(*work.replacements().find("acme"), "[A]");
    EXPECT_FALSE(work.replacements().contains("entry 7"));
    EXPECT_EQ(work.undo()->description(), "Edit redaction list");
    EXPECT_EQ(*work.manual_texts(), QStringList({"Jane Roe", "Acme"}));

    // The redos repeat the steps oldest first: the single text removed, the profile loaded, then
    // "entry 2000" taken out, which leaves 5,045 - 1 = 5,044.
    work.redo();
    EXPECT_EQ(*work.manual_texts(), QStringList({"Acme"}));
    EXPECT_EQ(work.redo()->description(), "Load profile 'desk-test'");
    EXPECT_EQ(*work.manual_texts(), profile);
    EXPECT_EQ(*work.blocklist(), QStringList({"Keep", "Other"}));
    EXPECT_EQ(*work.replacements().find("entry 7"), "[7]");
    EXPECT_EQ(*work.replacements().find("acme"), "[Acme Corp]");
    work.redo();
    EXPECT_EQ(work.manual_texts()->size(), 5044);
    EXPECT_FALSE(work.undo_stack().can_redo());
    if (per_document) {
      EXPECT_EQ(work.per_doc_lists().value("a.pdf").first.size(), 5044) << "the document's own lists follow";
      // b.pdf was never on show, so none of the steps may have reached its lists.
      EXPECT_TRUE(work.per_doc_lists().value("b.pdf").first.isEmpty());
    }
  }
}

// Emptying the lists (the last file removed, the sidebar's Clear) is a step that gives them back.
TEST(UndoRedo, EmptiedListsComeBackWithOneUndo) {
  const QStringList many = numbered(QStringLiteral("t"), 5000);
  Host host;
  Workspace& work = host.work;
  work.add_files({"a.pdf"});
  work.set_lists(many, {"Keep"});
  work.set_replacement(QStringLiteral("t1"), QStringLiteral("[1]"));
  // This is the only file, so removing it empties the lists as well. One undo must return texts,
  // blocklist and replacements together.
  work.remove_file(QStringLiteral("a.pdf"));
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  EXPECT_EQ(work.undo()->description(), "Clear redaction lists");
  EXPECT_EQ(*work.manual_texts(), many);
  EXPECT_EQ(*work.blocklist(), QStringList({"Keep"}));
  EXPECT_EQ(*work.replacements().find("t1"), "[1]");

  work.add_files({"a.pdf"});
  // Clearing drops the earlier steps but keeps one for the lists it emptied. That step has to
  // outlive the drop, so the count is 1 and not 0.
  work.clear();
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  EXPECT_EQ(work.undo_stack().count(), 1) << "the files' steps went with them";
  EXPECT_EQ(work.undo()->description(), "Clear redaction lists");
  EXPECT_EQ(*work.manual_texts(), many);
  work.clear();
  work.undo();
  // The undo brought the 5,000 texts back. Emptying them here leaves the next clear nothing to
  // record; a step made anyway would be an undo that changes nothing.
  work.set_lists({}, {});
  work.clear();
  EXPECT_FALSE(work.undo_stack().can_undo()) << "nothing to give back, no step";
}

}  // namespace
