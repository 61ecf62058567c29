#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "gui/review/chip_parts.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/widgets/flow_layout.h"
#include "workspace/replacements.h"
#include "workspace/workspace.h"

class QLabel;
class QPoint;
class QWidget;

namespace gui {

// The five notices the list manager gives the window. Each runs synchronously on the window's
// thread and may call back into the manager; an empty function is skipped.
struct RedactionListCallbacks {
  // The lists changed through a user action; read them back with manual_texts()/blocklist().
  std::function<void()> on_lists_changed = {};
  // A text for the window's status line.
  std::function<void(const QString&)> status_message = {};
  // A chip asks to set or edit the replacement of its whole text.
  std::function<void(const QString&)> on_replacement_requested = {};
  // A chip asks to drop the replacement of its whole text (not its case-folded key). The
  // window answers with set_replacements(), which rebuilds every chip before returning.
  std::function<void(const QString&)> on_replacement_cleared = {};
  // A chip's body was clicked: show the text's first occurrence.
  std::function<void(const QString&)> on_item_activated = {};
};

// The "Also Redact" and "Don't Redact" lists that the user keeps beside the detections, the
// two chip sections that show them, and the rules by which a text selected in the preview is
// toggled into or out of them.
//
// Three comparisons, each at fixed places: exact (code points, case and blanks count) for the
// "Also Redact" list and for every test before an addition or removal; normalised (lower-cased,
// blanks collapsed) for membership of the "Don't Redact" list; case-folded for the keys of the
// replacement texts. A list never holds two exactly equal entries.
//
// The lists are the workspace's (attach), and it changes them only through the workspace's
// functions: a user action as the person's edit (Workspace::edit_lists, one history step
// each), load_lists, rebuild_ui and clear_all by putting the lists in place
// (Workspace::set_lists, when they differ). manual_texts() and blocklist() hand out the
// workspace's live lists, read-only.
//
// User actions (the toggle, handle_blocklist_add, a chip's remove button) change the lists and
// chips and update the titles first, then call on_lists_changed, then report the status.
// load_lists, rebuild_ui, clear_all, set_replacements and refresh_styles tell it nothing (the
// workspace tells its own observers).
//
// Removed chips leave their section at once and are deleted later, and every chip handler
// works from the text bound when the chip was built, because a notice may rebuild every chip
// while the chip's own handler is still running.
//
// Lists may be long (a profile's detected texts join "Also Redact"): every entry is laid out,
// but a chip is built only while its place is in view (see FlowLayout), and a rebuild keeps
// the chips it would build again unchanged. By the time a change is reported, the chips in
// view show it.
class RedactionListManager {
 public:
  explicit RedactionListManager(RedactionListCallbacks callbacks = {});
  ~RedactionListManager();
  RedactionListManager(const RedactionListManager&) = delete;
  RedactionListManager& operator=(const RedactionListManager&) = delete;

  // The two sections, parentless until the panel places them; the manager deletes them when it
  // goes unless they went first.
  CollapsibleGroupBox* custom_group() const { return custom_.group; }
  CollapsibleGroupBox* blocklist_group() const { return blocklist_.group; }

  // Restyles the two section frames; chips keep their style until they are next built.
  void refresh_styles();
  // Keeps a copy of the mapping (case-folded text to replacement) and builds every chip again.
  void set_replacements(const workspace::Replacements& replacements);
  const workspace::Replacements& replacements() const { return replacements_; }

  std::shared_ptr<const QStringList> manual_texts() const { return work_->manual_texts(); }
  std::shared_ptr<const QStringList> blocklist() const { return work_->blocklist(); }
  // Edits the lists of `work` from now on (until then, those of a workspace of its own) and
  // builds their chips.
  void attach(workspace::Workspace& work);

  // Whether the text equals a "Don't Redact" entry under the normalised comparison.
  bool is_blocklisted_exact(const QString& text) const;

  // Toggles a text selected in the preview: "removed" (it left the "Don't Redact" list, or
  // exactly the "Also Redact" list), "added_blocklist" (it overlaps a detection), "added_custom"
  // (a new "Also Redact" entry), or "" when nothing is left after cleaning its edges.
  QString handle_text_selected(const QString& text, bool overlaps_detection);
  // Appends the texts not yet exactly in their list, unchanged, each once.
  void load_lists(QStringList also_redact, QStringList dont_redact);
  // Adds the cleaned text to the "Don't Redact" list, taking it off the "Also Redact" list.
  void handle_blocklist_add(const QString& text);
  // Empties both lists and sections; the replacement texts stay.
  void clear_all();
  // Replaces both lists (exact repeats dropped, the first kept) and all chips. By value: the
  // arguments may be the live lists.
  void rebuild_ui(QStringList manual_texts, QStringList blocklist);

 private:
  struct ChipGroup {
    QPointer<CollapsibleGroupBox> group;
    FlowLayout* layout = nullptr;
    QLabel* placeholder = nullptr;
    const char* prop_key = nullptr;  // the chip property holding the entry's text
    QString title;
  };
  enum class List { custom, blocklist };

  ChipGroup& group_of(List list) { return list == List::custom ? custom_ : blocklist_; }
  const QStringList& data_of(List list) const { return list == List::custom ? *manual_texts() : *blocklist(); }
  // The person's edit: `list` becomes `entries`, the other list stays.
  void edit(List list, const QStringList& entries);

  static ChipGroup build_scrollable_list(const QString& title, const QString& placeholder_text, const char* prop_key);
  // Appends the entry's chip to its section; it is built once it is in view.
  void add_list_row(const QString& text, List list);
  // The flow entry of `text`'s chip in its section.
  FlowEntry list_entry(const QString& text, List list);
  // Builds the chip of `text` as a child of `parent`, its section's container.
  ChipParts make_chip(QWidget* parent, const QString& text, List list, const QString& replacement);
  // Builds the chips that changes brought into view; every change ends with it.
  void show_changes();
  // Takes the chip of `text` out of its section.
  void remove_chip(List list, const QString& text);
  static bool list_is_empty(const ChipGroup& group);
  void show_chip_context_menu(const QPoint& pos, QString text, QWidget* chip);
  void update_counts();
  void notify_changed();
  void show_status(const QString& msg);

  QString handle_text_selected_inner(const QString& text, bool overlaps_detection);
  void add_blocklist_entry(const QString& text);
  void remove_entry(List list, QString text, QWidget* row_widget);

  // The workspace whose lists are edited: its own until attach() gives it the window's.
  std::unique_ptr<workspace::Workspace> own_work_ = std::make_unique<workspace::Workspace>();
  workspace::Workspace* work_ = own_work_.get();
  workspace::Replacements replacements_;
  RedactionListCallbacks callbacks_;
  // Counts theme changes: a chip built before one is never kept after it.
  int style_generation_ = 0;
  ChipSizes chip_sizes_;
  ChipGroup custom_;
  ChipGroup blocklist_;
};

// A selected text's edges without the plain punctuation ".,;:!?" and without brackets or
// quotes that enclose the whole text, repeated until nothing changes. Blanks are not stripped.
QString clean_edges(const QString& text);

}  // namespace gui
