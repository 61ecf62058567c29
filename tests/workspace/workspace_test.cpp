// The workspace alone, without a window: a person's work from adding files to what Redact All
// is given, each step checked on the model and on what it told its observers.

#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "workspace/undo_redo.h"

namespace {

using pdf_backend::Rect;
using workspace::DetectedMatch;
using workspace::DocumentLists;
using workspace::Workspace;

// What the workspace told its observers, by signal name, in order.
struct Told {
  explicit Told(Workspace& work) {
    const auto note = [this](const char* name) { return [this, name] { names.append(name); }; };
    QObject::connect(&work, &Workspace::files_changed, note("files_changed"));
    QObject::connect(&work, &Workspace::lists_replaced, note("lists_replaced"));
    QObject::connect(&work, &Workspace::lists_restored, note("lists_restored"));
    QObject::connect(&work, &Workspace::scope_changed, note("scope_changed"));
    QObject::connect(&work, &Workspace::replacements_changed, note("replacements_changed"));
    QObject::connect(&work, &Workspace::detections_reset, note("detections_reset"));
    QObject::connect(&work, &Workspace::rects_changed, note("rects_changed"));
    QObject::connect(&work, &Workspace::history_changed, note("history_changed"));
    QObject::connect(&work, &Workspace::detections_added, [this](qsizetype first_new, const QSet<QString>& renamed) {
      QStringList keys = renamed.values();
      keys.sort();
      names.append(QStringLiteral("detections_added:%1:").arg(first_new) + keys.join(','));
    });
  }
  QStringList take() { return std::exchange(names, {}); }
  QStringList names;
};

// The person edits the lists on show as the list editor does.
void edit_lists(Workspace& work, const QStringList& manual, const QStringList& blocklist) {
  work.edit_lists(manual, blocklist);
}

QStringList texts(const QList<DetectedMatch>& matches) {
  QStringList out;
  for (const DetectedMatch& match : matches) out.append(match.text);
  return out;
}

TEST(Workspace, APersonsWorkFromAddedFilesToRedactAll) {
  Workspace work;
  Told told(work);
  work.set_enabled_types({"name", "email", "ssn"});

  // Files: each path once, in the order given.
  EXPECT_EQ(work.add_files({"/in/a.pdf", "/in/b.pdf", "/in/a.pdf"}), QStringList({"/in/a.pdf", "/in/b.pdf"}));
  EXPECT_EQ(work.file_paths(), QStringList({"/in/a.pdf", "/in/b.pdf"}));
  EXPECT_EQ(told.take(), QStringList({"files_changed"}));

  // Detections arrive from the first file, then from the second; one-letter texts and texts
  // on the "Don't Redact" list are never gathered, and a text is known under its folded form.
  work.accumulate_detections({{"name", "Name", " Jane Roe "}, {"email", "Email", "jane@example.org"},
                              {"name", "Name", "J"}, {"ssn", "SSN", "123-45-6789"}},
                             QStringLiteral("/in/a.pdf"));
  EXPECT_EQ(told.take(), QStringList({"detections_added:0:"}));
  work.accumulate_detections({{"name", "Name", "JANE ROE"}, {"phone", "Phone", "555 0100 200"}},
                             QStringLiteral("/in/b.pdf"));
  EXPECT_EQ(told.take(), QStringList({"detections_added:3:jane roe"}));
  work.accumulate_detections({{"name", "Name", "Jane Roe"}}, QStringLiteral("/in/b.pdf"));
  EXPECT_TRUE(told.take().isEmpty()) << "nothing new: nothing told";
  ASSERT_EQ(work.detected_matches().size(), 4);
  EXPECT_EQ(work.detected_matches().first().first, "jane roe");
  EXPECT_EQ(work.detected_matches().first().second, (DetectedMatch{"name", "Name", "Jane Roe"}));
  EXPECT_EQ(work.detected_files().value("jane roe"), QSet<QString>({"a.pdf", "b.pdf"}));
  EXPECT_EQ(work.type_counts(), (QHash<QString, int>{{"name", 1}, {"email", 1}, {"ssn", 1}, {"phone", 1}}));
  // Only the types switched on are shown and carried to every file.
  EXPECT_EQ(texts(work.filtered_detections()), QStringList({"Jane Roe", "jane@example.org", "123-45-6789"}));

  // Lists in the global scope: each edit one history step, measured from the last state.
  edit_lists(work, {"Acme Corp"}, {"jane@example.org"});
  EXPECT_EQ(told.take(), QStringList({"history_changed"}));
  EXPECT_EQ(work.current_redaction_targets(), QStringList({"Acme Corp", "Jane Roe", "123-45-6789"}));
  EXPECT_FALSE(work.edit_lists(*work.manual_texts(), *work.blocklist())) << "no change since the last step";
  work.set_enabled_types({"email", "ssn"});
  EXPECT_EQ(work.current_redaction_targets(), QStringList({"Acme Corp", "123-45-6789"}));
  // A text detected later that is on the "Don't Redact" list is not gathered.
  work.accumulate_detections({{"email", "Email", "JANE@example.org"}, {"email", "Email", "x@example.org"}},
                             QStringLiteral("/in/b.pdf"));
  EXPECT_EQ(work.detected_matches().size(), 5);
  told.take();

  // Undo and redo of the list edit.
  ASSERT_TRUE(work.undo_stack().can_undo());
  EXPECT_EQ(work.undo()->description(), "Edit redaction list");
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  EXPECT_TRUE(work.blocklist()->isEmpty());
  EXPECT_EQ(told.take(), QStringList({"lists_restored", "history_changed"}));
  work.redo();
  EXPECT_EQ(*work.manual_texts(), QStringList({"Acme Corp"}));
  EXPECT_EQ(*work.blocklist(), QStringList({"jane@example.org"}));

  // Redact All in the global scope: the same targets for every file, one blocklist, and the
  // detections of one file searched for in every file.
  work.set_replacement(QStringLiteral("ACME Corp"), QStringLiteral("[Company]"));
  ASSERT_TRUE(work.replacements().contains("acme corp"));
  EXPECT_EQ(*work.replacements().find("acme corp"), "[Company]");
  const workspace::RedactAllTargets global = work.redact_all_targets();
  EXPECT_TRUE(global.cross_file_detection);
  EXPECT_FALSE(global.blocklists);
  EXPECT_EQ(global.blocklist, QStringList({"jane@example.org"}));
  EXPECT_EQ(global.manual_texts.value("/in/a.pdf"), QStringList({"Acme Corp", "123-45-6789", "x@example.org"}));
  EXPECT_EQ(global.manual_texts.value("/in/b.pdf"), global.manual_texts.value("/in/a.pdf"));
  EXPECT_EQ(global.replacements, work.replacements());
  told.take();

  // Per-document scope with a.pdf on show: the lists on show become a.pdf's.
  work.set_per_document_scope(true, QStringLiteral("/in/a.pdf"));
  EXPECT_EQ(told.take(), QStringList({"scope_changed"}));
  EXPECT_EQ(work.list_document(), "/in/a.pdf");
  EXPECT_EQ(work.per_doc_lists().value("/in/a.pdf"), DocumentLists({"Acme Corp"}, {"jane@example.org"}));
  // Only the lists, no detections, are literal targets in this scope.
  EXPECT_EQ(work.current_redaction_targets(), QStringList({"Acme Corp"}));
  edit_lists(work, {"Acme Corp", "Project X"}, {"jane@example.org"});
  EXPECT_EQ(work.per_doc_lists().value("/in/a.pdf").first, QStringList({"Acme Corp", "Project X"}));

  // b.pdf on show: its lists are empty; an edit there is b.pdf's alone.
  work.stash_active_per_doc_lists();
  work.load_per_doc_lists(QStringLiteral("/in/b.pdf"));
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  edit_lists(work, {"Invoice 42"}, {});
  EXPECT_EQ(work.per_doc_lists().value("/in/b.pdf"), DocumentLists({"Invoice 42"}, {}));
  told.take();

  // Undo goes back in b.pdf, on show; the next undo changes a.pdf's stored lists only.
  work.undo();
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  EXPECT_EQ(work.per_doc_lists().value("/in/b.pdf"), DocumentLists({}, {}));
  const auto a_step = work.undo_stack().next_undo();
  ASSERT_NE(a_step, nullptr);
  EXPECT_EQ(a_step->file(), "/in/a.pdf");
  EXPECT_EQ(told.take(), QStringList({"lists_restored", "history_changed"}));
  work.undo();
  EXPECT_EQ(work.per_doc_lists().value("/in/a.pdf"), DocumentLists({"Acme Corp"}, {"jane@example.org"}));
  EXPECT_TRUE(work.manual_texts()->isEmpty()) << "b.pdf's lists stay on show";
  EXPECT_EQ(told.take(), QStringList({"history_changed"}));
  work.redo();
  work.redo();
  EXPECT_EQ(*work.manual_texts(), QStringList({"Invoice 42"}));
  EXPECT_EQ(work.per_doc_lists().value("/in/a.pdf").first, QStringList({"Acme Corp", "Project X"}));
  told.take();

  // A rectangle drawn on b.pdf's second page, moved, deleted, and the deletion undone.
  const Rect drawn(10, 20, 110, 60), moved(15, 25, 115, 65);
  work.add_rect(QStringLiteral("/in/b.pdf"), 1, drawn);
  EXPECT_EQ(told.take(), QStringList({"history_changed", "rects_changed"}));
  EXPECT_FALSE(work.move_rect(QStringLiteral("/in/b.pdf"), 1, 1, moved)) << "no second rectangle";
  EXPECT_FALSE(work.delete_rect(QStringLiteral("/in/a.pdf"), 1, 0)) << "none on a.pdf";
  EXPECT_TRUE(told.take().isEmpty());
  EXPECT_TRUE(work.move_rect(QStringLiteral("/in/b.pdf"), 1, 0, moved));
  EXPECT_EQ(work.rect_at(QStringLiteral("/in/b.pdf"), 1, 0), moved);
  EXPECT_TRUE(work.delete_rect(QStringLiteral("/in/b.pdf"), 1, 0));
  EXPECT_TRUE(work.rect_redactions().value("/in/b.pdf").value(1).isEmpty());
  EXPECT_EQ(work.undo()->description(), "Delete rectangle");
  EXPECT_EQ(work.rect_at(QStringLiteral("/in/b.pdf"), 1, 0), moved);
  EXPECT_EQ(work.undo()->description(), "Move rectangle");
  EXPECT_EQ(work.rect_at(QStringLiteral("/in/b.pdf"), 1, 0), drawn);
  work.redo();
  told.take();

  // Redact All in the per-document scope: each file its own lists (the one on show as it
  // stands), files without "Also Redact" texts left out of them, no text carried across files.
  edit_lists(work, {"Invoice 42"}, {"Jane Roe"});
  const workspace::RedactAllTargets per_doc = work.redact_all_targets();
  EXPECT_FALSE(per_doc.cross_file_detection);
  ASSERT_TRUE(per_doc.blocklists);
  EXPECT_EQ(per_doc.blocklists->value("/in/a.pdf"), QStringList({"jane@example.org"}));
  EXPECT_EQ(per_doc.blocklists->value("/in/b.pdf"), QStringList({"Jane Roe"}));
  EXPECT_EQ(per_doc.manual_texts.value("/in/a.pdf"), QStringList({"Acme Corp", "Project X"}));
  EXPECT_EQ(per_doc.manual_texts.value("/in/b.pdf"), QStringList({"Invoice 42"}));
  EXPECT_EQ(per_doc.rect_redactions.value("/in/b.pdf").value(1), QList<Rect>({moved}));
  edit_lists(work, {}, {"Jane Roe"});
  EXPECT_FALSE(work.redact_all_targets().manual_texts.contains("/in/b.pdf"));

  // An output written, then the files removed: the first takes its own work with it, the
  // last everything that belonged to the files.
  work.set_output(QStringLiteral("/in/b.pdf"), QStringLiteral("/out/b_redacted.pdf"));
  work.remove_file(QStringLiteral("/in/a.pdf"));
  EXPECT_FALSE(work.per_doc_lists().contains("/in/a.pdf"));
  EXPECT_EQ(work.detected_matches().size(), 5);
  told.take();
  work.remove_file(QStringLiteral("/in/b.pdf"));
  EXPECT_TRUE(work.file_paths().isEmpty());
  EXPECT_TRUE(work.output_paths().isEmpty());
  EXPECT_TRUE(work.rect_redactions().isEmpty());
  EXPECT_TRUE(work.detected_matches().isEmpty());
  EXPECT_TRUE(work.detected_files().isEmpty());
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  EXPECT_TRUE(work.blocklist()->isEmpty());
  EXPECT_TRUE(work.replacements().empty());
  EXPECT_EQ(told.take(), QStringList({"files_changed", "detections_reset", "lists_replaced", "replacements_changed",
                                      "history_changed"}));
  // In the per-document scope the lists went with their file; the replacement texts, kept
  // for every file, come back with one Undo.
  EXPECT_EQ(work.undo()->description(), "Clear redaction lists");
  EXPECT_EQ(*work.replacements().find("acme corp"), "[Company]");
  EXPECT_TRUE(work.manual_texts()->isEmpty());
}

// Leaving the per-document scope drops every document's own lists; entering it with no file on
// show empties the lists on show.
TEST(Workspace, ScopeSwitches) {
  Workspace work;
  Told told(work);
  work.add_files({"a.pdf"});
  work.set_lists({"Acme"}, {"Jane"});
  work.set_per_document_scope(true, std::nullopt);
  EXPECT_TRUE(work.manual_texts()->isEmpty());
  EXPECT_TRUE(work.blocklist()->isEmpty());
  EXPECT_FALSE(work.list_document());
  work.load_per_doc_lists(QStringLiteral("a.pdf"));
  edit_lists(work, {"Acme"}, {});
  EXPECT_EQ(work.per_doc_lists().size(), 1);
  told.take();
  work.set_per_document_scope(false, QStringLiteral("a.pdf"));
  EXPECT_TRUE(work.per_doc_lists().isEmpty());
  EXPECT_FALSE(work.per_doc_active_path());
  EXPECT_EQ(*work.manual_texts(), QStringList({"Acme"})) << "the lists on show stay";
  EXPECT_EQ(told.take(), QStringList({"scope_changed"}));
}

// Excluding a detected text takes it and its file names away and renumbers the rest; clearing
// after a batch keeps the file names.
TEST(Workspace, ExcludedAndClearedDetections) {
  Workspace work;
  work.accumulate_detections({{"name", "Name", "Jane Roe"}, {"email", "Email", "j@example.org"}},
                             QStringLiteral("a.pdf"));
  work.exclude_detection(QStringLiteral("  JANE ROE "));
  ASSERT_EQ(work.detected_matches().size(), 1);
  EXPECT_EQ(work.detection_index("j@example.org"), 0);
  EXPECT_EQ(work.detection_index("jane roe"), -1);
  EXPECT_FALSE(work.detected_files().contains("jane roe"));
  work.clear_detections(false);
  EXPECT_TRUE(work.detected_matches().isEmpty());
  EXPECT_TRUE(work.detected_files().contains("j@example.org"));
}

// The list editor's edits, each in both scopes: one history step of the lists on show (the
// shown document's in the per-document scope, another document's own lists untouched), told by
// history_changed alone; Undo gives back the lists before it, Redo the lists after. An edit
// that changes nothing makes no step and tells nothing.
TEST(Workspace, AListEditIsOneStepOfTheListsOnShow) {
  struct Case {
    const char* name;
    QStringList manual, blocklist;  // after the edit; before it: {"Acme", "Jane Roe"}, {"Keep"}
  };
  const QStringList manual_before{"Acme", "Jane Roe"}, blocklist_before{"Keep"};
  const Case cases[] = {
      {"an \"Also Redact\" entry added", {"Acme", "Jane Roe", "Invoice 42"}, {"Keep"}},
      {"an \"Also Redact\" entry removed", {"Jane Roe"}, {"Keep"}},
      {"a \"Don't Redact\" entry removed", {"Acme", "Jane Roe"}, {}},
      {"an entry moved to \"Don't Redact\"", {"Acme"}, {"Keep", "Jane Roe"}},
      {"both lists emptied", {}, {}},
      {"nothing changed", {"Acme", "Jane Roe"}, {"Keep"}},
  };
  for (const bool per_document : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (per_document ? ", per-document scope" : ", global scope"));
      Workspace work;
      work.add_files({"a.pdf", "b.pdf"});
      std::optional<QString> document;
      if (per_document) {
        document = QStringLiteral("b.pdf");
        work.set_per_document_scope(true, document);
        work.set_lists({"Other"}, {});
        work.stash_active_per_doc_lists();
        work.load_per_doc_lists(QStringLiteral("a.pdf"));
        document = QStringLiteral("a.pdf");
      }
      work.set_lists(manual_before, blocklist_before);
      Told told(work);
      const bool changes = c.manual != manual_before || c.blocklist != blocklist_before;

      EXPECT_EQ(work.edit_lists(c.manual, c.blocklist), changes);
      EXPECT_EQ(*work.manual_texts(), c.manual);
      EXPECT_EQ(*work.blocklist(), c.blocklist);
      if (per_document) {
        EXPECT_EQ(work.per_doc_lists().value("a.pdf"), DocumentLists(c.manual, c.blocklist));
        EXPECT_EQ(work.per_doc_lists().value("b.pdf"), DocumentLists({"Other"}, {}));
      }
      if (!changes) {
        EXPECT_TRUE(told.take().isEmpty());
        EXPECT_FALSE(work.undo_stack().can_undo());
        continue;
      }
      EXPECT_EQ(told.take(), QStringList({"history_changed"}));
      EXPECT_EQ(work.undo_stack().count(), 1);
      ASSERT_NE(work.undo_stack().next_undo(), nullptr);
      EXPECT_EQ(work.undo_stack().next_undo()->file(), document);

      EXPECT_EQ(work.undo()->description(), "Edit redaction list");
      EXPECT_EQ(*work.manual_texts(), manual_before);
      EXPECT_EQ(*work.blocklist(), blocklist_before);
      EXPECT_EQ(told.take(), QStringList({"lists_restored", "history_changed"}));
      if (per_document) {
        EXPECT_EQ(work.per_doc_lists().value("a.pdf"), DocumentLists(manual_before, blocklist_before));
      }
      work.redo();
      EXPECT_EQ(*work.manual_texts(), c.manual);
      EXPECT_EQ(*work.blocklist(), c.blocklist);
    }
  }
}

}  // namespace
