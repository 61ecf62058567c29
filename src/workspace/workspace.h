#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

#include "pdf_backend/geometry.h"
#include "redactor/audit_log.h"
#include "workspace/replacements.h"

namespace workspace {

class Command;
class UndoRedoStack;
struct ListDiff;
struct ReplacementsDiff;

using DetectedMatch = redactor::DetectedMatch;
using DetectedMatches = redactor::DetectedMatches;

// Where the panels that detect (the preview, the background scan) put what they found: the
// workspace, seen only through this.
class DetectionSink {
 public:
  // Adds the matches found in `source` (a path; none when unknown); see
  // Workspace::accumulate_detections.
  virtual void accumulate_detections(const DetectedMatches& matches, const std::optional<QString>& source) = 0;

 protected:
  ~DetectionSink() = default;
};

// Drawn rectangles: source path -> 0-based page -> that page's rectangles, in the displayed
// frame, in drawing order.
using RectRedactions = QHash<QString, QMap<int, QList<pdf_backend::Rect>>>;
// A document's own lists: its "Also Redact" texts and its "Don't Redact" texts.
using DocumentLists = std::pair<QStringList, QStringList>;

// What Redact All redacts: each file's literal targets (files without any are left out), the
// "Don't Redact" entries (one list for every file, or each file's own), the drawn rectangles
// and the replacement texts.
struct RedactAllTargets {
  QHash<QString, QStringList> manual_texts;
  // Set in the per-document scope: each loaded file's own "Don't Redact" list.
  std::optional<QHash<QString, QStringList>> blocklists;
  QStringList blocklist;
  // Whether detections of one file are searched for in every file (the global scope).
  bool cross_file_detection = true;
  RectRedactions rect_redactions;
  Replacements replacements;
};

// The user's work in the window: the files added and the outputs a batch wrote for them, the
// two review lists on show and each document's own pair in the per-document scope, the drawn
// rectangles, the replacement texts, the detections gathered across files, the enabled types
// and the history of edits.
//
// It knows nothing of widgets. Each change is told by a signal naming what changed, emitted
// after the state is consistent; the window's panels follow those signals. Undo commands act
// on it alone. A signal's receiver may throw: the exception reaches whoever made the change
// (an undo command then leaves the history, see UndoRedoStack).
//
// It is the only way its state changes: the list editor, the panels and the commands call its
// functions, and what it hands out is read-only. Window thread only.
class Workspace : public QObject, public DetectionSink {
  Q_OBJECT

 public:
  explicit Workspace(QObject* parent = nullptr);
  ~Workspace() override;

  // ----- Files and outputs -----
  const QStringList& file_paths() const { return file_paths_; }
  // Appends the paths not yet added, in order, and returns them.
  QStringList add_files(const QStringList& paths);
  // Forgets the file with its output, rectangles and own lists. When it was the last file,
  // the detections, the lists on show and the replacement texts go too; emptying the lists
  // and the replacement texts is one history step ("Clear redaction lists"), so that they
  // can be had back.
  void remove_file(const QString& path);
  // Forgets every file, output, rectangle, document list, detection and the history, and
  // empties the lists on show; the replacement texts stay. The history then holds one step,
  // the emptying of the lists, when they held anything.
  void clear();
  // Source path -> path of its redacted output.
  const QHash<QString, QString>& output_paths() const { return output_paths_; }
  void set_output(const QString& input_path, const QString& output_path);

  // ----- Lists and scope -----
  // The lists on show, live: the model changes them in place, never replaces them, so a holder
  // sees every change; a holder that needs a snapshot copies.
  std::shared_ptr<const QStringList> manual_texts() const { return manual_texts_; }
  std::shared_ptr<const QStringList> blocklist() const { return blocklist_; }
  // Replaces the lists on show (a load, a rebuild, an emptying of the list editor); tells
  // lists_replaced. No history step.
  void set_lists(const QStringList& manual, const QStringList& blocklist);
  // The person's edit of the lists on show (the list editor's add, remove or move of
  // entries): they become `manual` and `blocklist`; in the per-document scope they are the
  // shown document's. The change is one history step ("Edit redaction list"), measured from
  // the lists as they stood, and tells history_changed; the editor that made it shows it and
  // tells the window. Returns whether anything changed.
  bool edit_lists(const QStringList& manual, const QStringList& blocklist);
  // Puts `manual` and `blocklist` on show in place of the lists there (exact repeats dropped,
  // the first kept) and merges `replacements` into the replacement texts (a key already held
  // takes the new text), as one history step named `description` when anything changed.
  // Tells lists_replaced, and replacements_changed when they changed.
  void replace_lists(const QString& description, const QStringList& manual, const QStringList& blocklist,
                     const Replacements& replacements = {});
  bool is_per_document_scope() const { return per_document_; }
  // Switches the scope. Into the per-document scope, the lists on show become the lists of
  // `shown` (the document on show), or are emptied when none is; out of it, every document's
  // own lists are dropped. Tells scope_changed.
  void set_per_document_scope(bool per_document, const std::optional<QString>& shown);
  // Sets the scope at start, before any list exists; tells nothing.
  void init_per_document_scope(bool per_document) { per_document_ = per_document; }
  const QHash<QString, DocumentLists>& per_doc_lists() const { return per_doc_lists_; }
  const std::optional<QString>& per_doc_active_path() const { return per_doc_active_path_; }
  // In the per-document scope, stores the lists on show as the shown document's.
  void stash_active_per_doc_lists();
  // Shows the lists of `path` (empty ones for none); tells lists_replaced.
  void load_per_doc_lists(const std::optional<QString>& path);
  // The document whose own lists are on show (per-document scope), or none when the lists are
  // shared by every file.
  std::optional<QString> list_document() const;
  // A history step's change of the lists of `document` (none: the shared lists) and of the
  // replacement texts: on show the lists on show change (lists_restored), else only that
  // document's stored lists, and only while it is loaded.
  void change_lists(const std::optional<QString>& document, const ListDiff& manual, const ListDiff& blocklist,
                    const ReplacementsDiff& replacements);

  // ----- Replacement texts -----
  const Replacements& replacements() const { return replacements_; }
  // Replaces the whole mapping; tells replacements_changed.
  void set_replacements(const Replacements& replacements);
  // Stores `replacement` for `text` (case-folded), or drops it when empty.
  void set_replacement(const QString& text, const QString& replacement);
  // The entries whose key is the case-folded form of one of `texts`, in the order of `texts`.
  Replacements replacements_for(const QList<QStringList>& texts) const;

  // ----- Detections across files -----
  // Adds the matches found in `source` (a path; none when unknown): each text once, under its
  // case-folded form, without texts shorter than two characters or on the "Don't Redact"
  // list; `source`'s file name joins the names of the files the text was found in. Tells
  // detections_added when anything changed.
  void accumulate_detections(const DetectedMatches& matches, const std::optional<QString>& source) override;
  // The accumulated detections: case-folded text -> match, in first-found order.
  const QList<std::pair<QString, DetectedMatch>>& detected_matches() const { return detected_matches_; }
  // Case-folded text -> names of the files in which it was detected.
  const QHash<QString, QSet<QString>>& detected_files() const { return detected_files_; }
  // The position of case-folded text `key` in detected_matches(); -1 when absent.
  qsizetype detection_index(const QString& key) const { return detected_index_.value(key, -1); }
  // Counts the changes of the accumulated detections and of their file names: equal numbers
  // mean the same detections.
  quint64 detections_revision() const { return detections_revision_; }
  // The accumulated detections whose type is switched on, in first-found order.
  DetectedMatches filtered_detections() const;
  // The number of accumulated detections of each type.
  QHash<QString, int> type_counts() const;
  // Drops the detection of `text` (stripped, case-folded) with its file names; tells
  // detections_reset when there was one.
  void exclude_detection(const QString& text);
  // Drops every detection (and, with `files`, the names of their files); tells
  // detections_reset.
  void clear_detections(bool files = true);

  const QStringList& enabled_types() const { return enabled_types_; }
  // Sets the types switched on; always tells enabled_types_changed.
  void set_enabled_types(const QStringList& types);

  // The texts the preview marks and a global batch redacts literally: the "Also Redact" list
  // and, in the global scope, the whole detections of the types switched on, less the "Don't
  // Redact" entries (see redactor::redaction_targets).
  QStringList current_redaction_targets() const;
  // The PII type of the first detection of a type switched on, carried to every file by
  // current_redaction_targets() (global scope only), whose target key (redactor::target_key) is
  // `target_key`; empty when there is none. A mark of such a text takes its type's colour, as
  // its chip does, unless the "Also Redact" list holds the text itself, which the caller tells
  // apart. Costs the detections of that key, not all of them.
  QString carried_type(const QString& target_key) const;
  // What Redact All redacts, from the lists as they stand.
  RedactAllTargets redact_all_targets() const;

  // ----- Drawn rectangles -----
  const RectRedactions& rect_redactions() const { return rect_redactions_; }
  // Each records one history step and tells rects_changed. A position that is not one of the
  // page's rectangles changes nothing and returns false.
  void add_rect(const QString& path, int page, const pdf_backend::Rect& rect);
  bool move_rect(const QString& path, int page, int index, const pdf_backend::Rect& rect);
  bool delete_rect(const QString& path, int page, int index);
  // The rectangle at `index` on `page` of `path`; none when there is none.
  std::optional<pdf_backend::Rect> rect_at(const QString& path, int page, int index) const;
  // The history's changes, without a step of their own. Each tells rects_changed, even when
  // nothing was there to change.
  void remove_equal_rect(const QString& path, int page, const pdf_backend::Rect& rect);
  void append_rect(const QString& path, int page, const pdf_backend::Rect& rect);
  void insert_rect(const QString& path, int page, int index, const pdf_backend::Rect& rect);
  void remove_rect_at(const QString& path, int page, int index);
  void replace_rect_at(const QString& path, int page, int index, const pdf_backend::Rect& rect);

  // ----- History -----
  const UndoRedoStack& undo_stack() const { return *undo_stack_; }
  // Records an edit already made; tells history_changed.
  void push(std::unique_ptr<Command> command);
  // Takes back (makes again) the last command; null when there was none. A failing command
  // leaves the history and its exception reaches the caller.
  const Command* undo();
  const Command* redo();

 signals:
  void files_changed();
  void outputs_changed();
  // The lists on show were replaced by the model (a document's lists shown, the scope
  // switched, the lists emptied with the last file).
  void lists_replaced();
  // A history step replaced the lists on show; `previous_manual` is the "Also Redact" list
  // before it.
  void lists_restored(const QStringList& previous_manual, const std::optional<QString>& document);
  void scope_changed(bool per_document);
  void replacements_changed();
  // Detections from position `first_new` on are new; `renamed` holds the keys of earlier
  // ones found in one more file.
  void detections_added(qsizetype first_new, const QSet<QString>& renamed);
  void detections_reset();
  void enabled_types_changed(const QStringList& types);
  void rects_changed(const QString& path);
  void history_changed();
  // Every file and what belonged to it is gone (clear()).
  void cleared();

 private:
  QList<pdf_backend::Rect>* existing_page(const QString& path, int page);
  // Runs the history's undo or redo and tells history_changed, also when the command failed.
  const Command* step(const Command* (UndoRedoStack::*move)(Workspace&));
  // Pushes the change from the lists `before` to the lists on show and from the replacement
  // texts `replacements_before` to the current ones, as a step named `description` of the
  // lists of `document`; nothing when nothing changed. Whether a step was pushed.
  bool record_list_change(const QString& description, const DocumentLists& before,
                          const Replacements& replacements_before, const std::optional<QString>& document);

  QStringList file_paths_;
  QHash<QString, QString> output_paths_;
  std::shared_ptr<QStringList> manual_texts_ = std::make_shared<QStringList>();
  std::shared_ptr<QStringList> blocklist_ = std::make_shared<QStringList>();
  bool per_document_ = false;
  QHash<QString, DocumentLists> per_doc_lists_;
  std::optional<QString> per_doc_active_path_;
  Replacements replacements_;
  QList<std::pair<QString, DetectedMatch>> detected_matches_;
  QHash<QString, qsizetype> detected_index_;
  // The detections carried whole to every file (redactor::carried_whole): accumulation key ->
  // target key (redactor::target_key), each worked out once, when the text is first found, as
  // a category switch asks again for thousands of them. The others stay with their files.
  QHash<QString, QString> carried_keys_;
  // The same detections by target key: their accumulation keys, in first-found order.
  QHash<QString, QStringList> carried_by_target_;
  QHash<QString, QSet<QString>> detected_files_;
  quint64 detections_revision_ = 0;
  QStringList enabled_types_;
  RectRedactions rect_redactions_;
  std::unique_ptr<UndoRedoStack> undo_stack_;
};

}  // namespace workspace
