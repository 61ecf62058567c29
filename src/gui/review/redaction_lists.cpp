/*
 * Runs the "Also Redact" and "Don't Redact" lists of the review column: text selected in the
 * preview is cleaned and then added to a list or taken out of one. The entries live in the
 * workspace behind work_; the flow layouts hold only what is drawn from them. A change therefore
 * writes the workspace first, then adjusts the flow entries, and ends with show_changes() and
 * update_counts(). Single edits touch one chip and notify through the callbacks, while loading,
 * clearing, attaching and new replacements go through rebuild_ui(), which does not call
 * on_lists_changed.
 */
#include "gui/review/redaction_lists.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <tuple>

#include "gui/review/chip_parts.h"
#include "gui/widgets/clickable_chip.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/style/constants.h"
#include "gui/widgets/flow_layout.h"
#include "gui/widgets/help_icon.h"
#include "gui/widgets/text_utils.h"
#include "redactor/engine.h"
#include "redactor/tracing.h"
#include "textutil/text.h"

Q_LOGGING_CATEGORY(lcRedactionLists, "gui.redaction_lists")

namespace gui {
namespace {

// Taken off the ends of a selection one by one; quotes and brackets are not among them because
// clean_edges() removes those only as a matching pair.
const QString PLAIN_EDGE_PUNCT = QStringLiteral(".,;:!?");

// Opening characters that may enclose a whole selection, with their closing characters.
constexpr std::pair<char16_t, char16_t> BRACKET_PAIRS[] = {
    {u'(', u')'}, {u'[', u']'}, {u'{', u'}'}, {u'\u00AB', u'\u00BB'}, {u'"', u'"'}, {u'\'', u'\''},
};

// Gives nothing for a character that opens no pair, closing brackets included, so a text that
// starts with ")" keeps it.
std::optional<char16_t> closing_of(QChar open) {
  for (const auto& [o, close] : BRACKET_PAIRS) {
    if (open == QChar(o)) return close;
  }
  return std::nullopt;
}

// Whether `text` is one pair of `open` ... `close` around the rest: the first bracket closes at
// the last character. A pair of equal quotes encloses whatever stands between them.
bool is_enclosing_pair(const QString& text, QChar open, QChar close) {
  // The size test comes first: front() needs a non-empty text, and a lone quote would otherwise
  // count as its own partner.
  if (text.size() < 2 || text.front() != open || text.back() != close) return false;
  // With equal quotes the count below could only go up, since each one would match `open`.
  if (open == close) return true;
  int depth = 0;
  const qsizetype last_idx = text.size() - 1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) == open) {
      ++depth;
    } else if (text.at(i) == close) {
      --depth;
      // In "(a) (b)" the depth is back at 0 at index 2 while the last index is 6, so the outer
      // brackets are not partners and must stay.
      if (depth == 0 && i != last_idx) return false;
    }
  }
  // An opening bracket left unclosed fails here: "((a)" ends at depth 1.
  return depth == 0;
}

// Runs of white space (line breaks and no-break spaces included) become one blank; none is
// left at either end.
QString collapse_blanks(const QString& text) { return textutil::split(text).join(QLatin1Char(' ')); }

// The short form of a text in the toggle's status messages.
QString display(const QString& text) { return shorten(text, MAX_LABEL_LEN, MAX_LABEL_LEN - 3, QStringLiteral("...")); }

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Chip handlers run inside Qt's event loop: a failing notice is logged, never let through.
template <typename F>
void guarded(const char* what, F&& f) {
  // Only exceptions derived from std::exception are caught and logged; anything else still passes
  // through.
  try {
    f();
  } catch (const std::exception& e) {
    qCWarning(lcRedactionLists, "%s failed: %s", what, e.what());
  }
}

// A callback may be left unset; calling an empty std::function would throw.
void call(const std::function<void(const QString&)>& callback, const QString& text) {
  if (callback) callback(text);
}

}  // namespace

// Strips punctuation and peels one enclosing pair per pass until a pass changes nothing, because
// each step can expose work for the other. For example ("Anna"), first loses the comma and the
// brackets, then the quotes, and the third pass finds Anna unchanged.
QString clean_edges(const QString& text) {
  QString out = text;
  bool changed = true;
  while (changed && !out.isEmpty()) {
    const QString before = out;
    out = textutil::strip(out, PLAIN_EDGE_PUNCT);
    changed = out != before;
    // A text of punctuation alone is used up here, and front() below must not be called on an
    // empty string.
    if (out.isEmpty()) break;
    if (const std::optional<char16_t> close = closing_of(out.front())) {
      if (is_enclosing_pair(out, out.front(), QChar(*close))) {
        out = out.mid(1, out.size() - 2);
        changed = true;
      }
    }
  }
  return out;
}

RedactionListManager::RedactionListManager(RedactionListCallbacks callbacks) : callbacks_(std::move(callbacks)) {
  custom_ = build_scrollable_list(QStringLiteral("Also Redact"), QStringLiteral("Select text in preview to add"),
                                  "custom_text");
  custom_.group->add_header_widget(new HelpIcon(QStringLiteral(
      "Extra text to redact beyond auto-detected PII. To add: select text in the preview. To remove: click the "
      "\u00D7 button next to the item.")));
  blocklist_ = build_scrollable_list(QStringLiteral("Don't Redact"), QStringLiteral("Select highlighted text to exclude"),
                                     "blocklist_text");
  blocklist_.group->add_header_widget(new HelpIcon(QStringLiteral(
      "Items to skip during redaction, even if auto-detected. To add: select highlighted (red) text in the preview. "
      "To remove: click the \u00D7 button, or select the text again in the preview.")));
}

// The groups are created without a parent, so they are deleted here unless a widget that took them
// in has already done so; data() is then null and the delete does nothing.
RedactionListManager::~RedactionListManager() {
  delete custom_.group.data();
  delete blocklist_.group.data();
}

RedactionListManager::ChipGroup RedactionListManager::build_scrollable_list(const QString& title,
                                                                            const QString& placeholder_text,
                                                                            const char* prop_key) {
  ChipGroup g;
  g.group = new CollapsibleGroupBox(title, nullptr, true);
  g.title = title;
  g.prop_key = prop_key;
  QVBoxLayout* content = g.group->content_layout();
  content->setSpacing(SP_4);
  g.placeholder = new QLabel(placeholder_text);
  g.placeholder->setStyleSheet(chip_placeholder_style());
  g.placeholder->setEnabled(false);
  content->addWidget(g.placeholder);
  auto* container = new QWidget;
  container->setStyleSheet(chips_style(true));
  // The layout is installed on the container, so layout->parentWidget() is how refresh_styles()
  // and list_entry() find that widget again.
  g.layout = new FlowLayout(container, SP_4, SP_4);
  content->addWidget(container);
  content->addStretch();
  return g;
}

// Restyles the groups and containers but does not remake the entries. The raised generation makes
// the entries of the next rebuild_ui() differ from those on show, so chips of the old theme are
// not reused.
void RedactionListManager::refresh_styles() {
  ++style_generation_;
  for (const ChipGroup* g : {&custom_, &blocklist_}) {
    if (!g->group) continue;
    g->group->refresh_styles();
    g->layout->parentWidget()->setStyleSheet(chips_style(true));
  }
}

// The lists are passed back as they stand; only the entries whose replacement differs get a new
// key and so a new chip.
void RedactionListManager::set_replacements(const workspace::Replacements& replacements) {
  replacements_ = replacements;
  rebuild_ui(*manual_texts(), *blocklist());
}

bool RedactionListManager::is_blocklisted_exact(const QString& text) const {
  return redactor::text_in_blocklist_exact(text, *blocklist());
}

// Writes the workspace only and leaves the chips to the caller. Since edit_lists() takes both
// lists, the one not being edited is handed over unchanged.
void RedactionListManager::edit(List list, const QStringList& entries) {
  if (list == List::custom) {
    work_->edit_lists(entries, *blocklist());
  } else {
    work_->edit_lists(*manual_texts(), entries);
  }
}

// Changes the flow alone: the text must already be in the stored list, and show_changes() has to
// follow.
void RedactionListManager::add_list_row(const QString& text, List list) {
  ChipGroup& g = group_of(list);
  g.placeholder->hide();
  g.layout->append_entry(list_entry(text, list));
}

FlowEntry RedactionListManager::list_entry(const QString& text, List list) {
  const QString replacement = replacements_.empty() ? QString() : workspace::replacement_for(replacements_, text);
  const QString pill = replacement.isEmpty() ? QString() : QStringLiteral("\u2192 ") + chip_text(replacement);
  QWidget* container = group_of(list).layout->parentWidget();
  // Plain chips and chips with a pill are measured as separate kinds, as the pill and its pencil
  // add width. The lambda can build a real chip in the container for measuring, which is why
  // show_changes() drops the samples afterwards.
  const QSize size = chip_sizes_.size(QLatin1String(replacement.isEmpty() ? "plain" : "pill"), chip_text(text), pill,
                                      [&] { return make_chip(container, text, list, replacement); });
  // Everything a chip shows, and the theme's count, so that no chip outlives a theme change.
  const QChar sep(0x1F);
  // The separator keeps neighbouring parts apart, so that "ab" with "c" does not give the same key
  // as "a" with "bc". The builder captures text and replacement by value because it may run much
  // later, when the chip comes into view.
  return FlowEntry{text, text + sep + replacement + sep + QString::number(style_generation_), size,
                   [this, text, list, replacement](QWidget* parent) {
                     return make_chip(parent, text, list, replacement).chip;
                   }};
}

// Builds the chip with its handlers. Each handler holds its own copy of the text and has the chip
// as its connection context, so it ends with the chip; the manager itself must outlive them.
ChipParts RedactionListManager::make_chip(QWidget* parent, const QString& text, List list, const QString& replacement) {
  const ChipGroup& g = group_of(list);
  auto* chip = new ClickableChip(parent);
  chip->setObjectName(QLatin1String(CHIP_NAME));
  chip->setProperty(g.prop_key, text);
  chip->setAttribute(Qt::WA_StyledBackground, true);
  chip->setToolTip(plain_tooltip(text + QStringLiteral("\nClick to scroll to first occurrence")));
  QObject::connect(chip, &ClickableChip::clicked, chip, [this, text] {
    guarded("on_item_activated", [&] { call(callbacks_.on_item_activated, text); });
  });

  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(10, 3, 6, 3);
  row->setSpacing(6);

  // Entries are text from documents: plain text, never rich text.
  auto* label = new QLabel(chip);
  label->setObjectName(QLatin1String(CHIP_TEXT_NAME));
  label->setTextFormat(Qt::PlainText);
  label->setText(chip_text(text));
  label->setToolTip(plain_tooltip(text));
  row->addWidget(label);

  QLabel* pill = nullptr;
  // Without a replacement there is neither pill nor pencil; the context menu then offers to set
  // one.
  if (!replacement.isEmpty()) {
    QToolButton* pencil = nullptr;
    std::tie(pill, pencil) = add_replacement_parts(row, chip, replacement);
    QObject::connect(pencil, &QToolButton::clicked, chip, [this, text] {
      guarded("on_replacement_requested", [&] { call(callbacks_.on_replacement_requested, text); });
    });
  }

  auto* remove = chip_button(QStringLiteral("\u00D7"), QStringLiteral("Remove"), CHIP_CLOSE_NAME, chip);
  QObject::connect(remove, &QToolButton::clicked, chip,
                   [this, list, text, chip] { guarded("removing a list entry", [&] { remove_entry(list, text, chip); }); });
  row->addWidget(remove);

  // With this policy Qt emits customContextMenuRequested instead of calling the chip's own context
  // menu event handler.
  chip->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(chip, &QWidget::customContextMenuRequested, chip,
                   [this, text, chip](const QPoint& pos) { show_chip_context_menu(pos, text, chip); });
  return {chip, label, pill};
}

// Run once after the last flow edit of an action. Both lists are updated because one action can
// change both, as when a text moves to Don't Redact.
void RedactionListManager::show_changes() {
  chip_sizes_.drop_samples();
  for (const List list : {List::custom, List::blocklist}) group_of(list).layout->update_view();
}

// The text is taken by value: the caller's copy sits in a handler of the chip and goes with it if
// the chip is deleted while the menu is open.
void RedactionListManager::show_chip_context_menu(const QPoint& pos, QString text, QWidget* chip) {
  const QPoint global = chip->mapToGlobal(pos);
  QMenu menu;
  const auto request = [this, text] {
    guarded("on_replacement_requested", [&] { call(callbacks_.on_replacement_requested, text); });
  };
  if (workspace::has_replacement(replacements_, text)) {
    QObject::connect(menu.addAction(QStringLiteral("Edit replacement\u2026")), &QAction::triggered, &menu, request);
    QObject::connect(menu.addAction(QStringLiteral("Remove replacement")), &QAction::triggered, &menu, [this, text] {
      guarded("on_replacement_cleared", [&] { call(callbacks_.on_replacement_cleared, text); });
    });
  } else {
    QObject::connect(menu.addAction(QStringLiteral("Set replacement\u2026")), &QAction::triggered, &menu, request);
  }
  // An entry's notice may rebuild every chip inside the menu's event loop, where the chip can
  // already be deleted: nothing of the chip is touched once exec() returns.
  menu.exec(global);
}

// Searches the flow entries rather than the widgets, so it also finds an entry whose chip has not
// been built. It stops at the first match because the lists are kept free of repeats, and it
// leaves the stored list alone.
void RedactionListManager::remove_chip(List list, const QString& text) {
  ChipGroup& g = group_of(list);
  for (int i = 0; i < g.layout->count(); ++i) {
    const FlowEntry* entry = g.layout->entry_at(i);
    if (entry != nullptr && entry->text == text) {
      g.layout->remove_at(i);
      break;
    }
  }
  if (list_is_empty(g)) g.placeholder->show();
}

bool RedactionListManager::list_is_empty(const ChipGroup& g) { return g.layout->count() == 0; }

// Counts the stored entries, not the chips, so the workspace must be edited before this runs.
// Three entries give "Also Redact (3)"; an empty list shows the bare title.
void RedactionListManager::update_counts() {
  for (const List list : {List::custom, List::blocklist}) {
    const ChipGroup& g = group_of(list);
    const qsizetype n = data_of(list).size();
    g.group->setTitle(n > 0 ? g.title + QStringLiteral(" (") + QString::number(n) + QStringLiteral(")") : g.title);
  }
}

void RedactionListManager::notify_changed() {
  if (callbacks_.on_lists_changed) callbacks_.on_lists_changed();
}

void RedactionListManager::show_status(const QString& msg) { call(callbacks_.status_message, msg); }

QString RedactionListManager::handle_text_selected(const QString& text, bool overlaps_detection) {
  // A trace file is kept on disk: it records the selection's length, never its text.
  const redactor::trace_block block(u"handle_text_selected", u"gui.selection",
                                    {{"length", static_cast<qint64>(textutil::code_point_count(text))}});
  // The trace block is a local of this method, so it lives until the inner call has returned.
  return handle_text_selected_inner(text, overlaps_detection);
}

// The order of the tests makes the selection a toggle: a text already in a list is removed before
// overlaps_detection is looked at. Selecting a highlighted name adds it to Don't Redact, and
// selecting it again takes it out. The returned word tells the caller which happened; it is empty
// when nothing was left after cleaning.
QString RedactionListManager::handle_text_selected_inner(const QString& selected, bool overlaps_detection) {
  const QString text = clean_edges(collapse_blanks(selected));
  if (text.isEmpty()) return QString();
  const QString shown = display(text);

  if (is_blocklisted_exact(text)) {
    // Each entry is put to the same test that found the selection in the list, so more than one
    // entry can leave at once.
    QStringList kept, matching;
    for (const QString& entry : *blocklist()) {
      (redactor::text_in_blocklist_exact(entry, QStringList{text}) ? matching : kept).append(entry);
    }
    edit(List::blocklist, kept);
    for (const QString& entry : std::as_const(matching)) remove_chip(List::blocklist, entry);
    show_changes();
    update_counts();
    notify_changed();
    show_status(QStringLiteral("Removed ") + quoted(shown) + QStringLiteral(" from Don't Redact list."));
    return QStringLiteral("removed");
  }
  if (manual_texts()->contains(text)) {
    // Works on a copy, since the workspace owns the list and takes changes through edit_lists().
    QStringList manual = *manual_texts();
    manual.removeOne(text);
    edit(List::custom, manual);
    remove_chip(List::custom, text);
    show_changes();
    update_counts();
    notify_changed();
    show_status(QStringLiteral("Removed ") + quoted(shown) + QStringLiteral(" from Also Redact list."));
    return QStringLiteral("removed");
  }
  if (overlaps_detection) {
    add_blocklist_entry(text);
    // Follows the message that add_blocklist_entry() has already sent, so this one, with the
    // shortened text, comes last.
    show_status(QStringLiteral("Added ") + quoted(shown) + QStringLiteral(" to Don't Redact list."));
    return QStringLiteral("added_blocklist");
  }
  // No check for repeats is needed: the test above has returned for a text already in the list.
  edit(List::custom, QStringList(*manual_texts()) << text);
  add_list_row(text, List::custom);
  show_changes();
  update_counts();
  notify_changed();
  show_status(QStringLiteral("Added ") + quoted(shown) + QStringLiteral(" to Also Redact list."));
  return QStringLiteral("added_custom");
}

// Adds only: a text already in the list stays and gives a message, where handle_text_selected()
// would remove it.
void RedactionListManager::handle_blocklist_add(const QString& text) {
  const QString cleaned = clean_edges(collapse_blanks(text));
  if (!cleaned.isEmpty()) add_blocklist_entry(cleaned);
}

// Expects a text already cleaned by the caller, as it is compared and stored exactly as given.
void RedactionListManager::add_blocklist_entry(const QString& text) {
  if (blocklist()->contains(text)) {
    show_status(quoted(text) + QStringLiteral(" is already in the Don't Redact list."));
    return;
  }
  QStringList manual = *manual_texts();
  const bool moved = manual.removeOne(text);
  // Both lists go over in one call, so a text that moves is never stored in both or in neither.
  work_->edit_lists(manual, QStringList(*blocklist()) << text);
  add_list_row(text, List::blocklist);
  QString message = quoted(text) + QStringLiteral(" added to Don't Redact.");
  if (moved) {
    remove_chip(List::custom, text);
    message = quoted(text) + QStringLiteral(" moved from Also Redact to Don't Redact.");
  }
  show_changes();
  update_counts();
  notify_changed();
  show_status(message);
}

// The text is taken by value because the handler that holds the original is destroyed with its
// chip, which can happen before this method is done.
void RedactionListManager::remove_entry(List list, QString text, QWidget* row_widget) {
  // The notice below may rebuild every chip, and a window that opens a dialog there may even
  // let the old chips be deleted: only the guarded pointer is used afterwards.
  const QPointer<QWidget> row(row_widget);
  QStringList entries = data_of(list);
  if (entries.removeOne(text)) edit(list, entries);
  // Comes after the list edit: if the handler answers with set_replacements(), the rebuild reads
  // lists without this entry and does not bring its chip back.
  if (workspace::has_replacement(replacements_, text)) call(callbacks_.on_replacement_cleared, text);
  ChipGroup& g = group_of(list);
  if (row) {
    // A negative index means a rebuild has already taken the chip out of the flow. It is then
    // hidden and deleted later, not at once, because its click may still be in progress.
    if (const int i = g.layout->index_of_widget(row.data()); i >= 0) {
      g.layout->remove_at(i);
    } else {
      row->hide();
      row->deleteLater();
    }
  }
  if (list_is_empty(g)) g.placeholder->show();
  show_changes();
  update_counts();
  notify_changed();
}

// Merges into the present lists: their order stays and new texts follow. With "a, b" present,
// loading "b, c, c" gives "a, b, c".
void RedactionListManager::load_lists(QStringList also_redact, QStringList dont_redact) {
  QStringList manual = *manual_texts();
  QStringList block = *blocklist();
  for (const List list : {List::custom, List::blocklist}) {
    QStringList& data = list == List::custom ? manual : block;
    QSet<QString> present(data.cbegin(), data.cend());
    for (const QString& text : std::as_const(list == List::custom ? also_redact : dont_redact)) {
      if (present.contains(text)) continue;
      present.insert(text);
      data.append(text);
    }
  }
  // The merged copies are not stored yet; rebuild_ui() sees that they differ and sets both lists
  // in one step.
  rebuild_ui(std::move(manual), std::move(block));
}

// Empties the workspace's lists as well as the chips.
void RedactionListManager::clear_all() { rebuild_ui({}, {}); }

void RedactionListManager::attach(workspace::Workspace& work) {
  // The pointer moves before own_work_ is reset, so that work_ is not left pointing at a released
  // object. Only the address is kept: the given workspace must outlive its use here.
  work_ = &work;
  own_work_.reset();
  rebuild_ui(*manual_texts(), *blocklist());
}

// The lists are taken by value because callers pass the workspace's own lists, which set_lists()
// replaces below.
void RedactionListManager::rebuild_ui(QStringList manual_texts, QStringList blocklist) {
  // As clearing both sections and loading the lists, but the chips that come back unchanged
  // are kept rather than built again.
  const auto without_repeats = [](const QStringList& entries) {
    // The first occurrence keeps its place: "a, b, a" becomes "a, b".
    QStringList out;
    QSet<QString> present;
    for (const QString& text : entries) {
      if (present.contains(text)) continue;
      present.insert(text);
      out.append(text);
    }
    return out;
  };
  manual_texts = without_repeats(manual_texts);
  blocklist = without_repeats(blocklist);
  // Its observers hear of the change from the workspace; the window's answer, a rebuild with
  // the lists now in place, changes nothing more.
  if (manual_texts != *this->manual_texts() || blocklist != *this->blocklist()) {
    work_->set_lists(manual_texts, blocklist);
  }
  for (const List list : {List::custom, List::blocklist}) {
    // Read again after set_lists(), so the chips show what the workspace now holds.
    const QStringList& data = data_of(list);
    QList<FlowEntry> entries;
    entries.reserve(data.size());
    for (const QString& text : data) entries.append(list_entry(text, list));
    ChipGroup& g = group_of(list);
    g.layout->set_entries(std::move(entries));
    g.placeholder->setVisible(data.isEmpty());
  }
  show_changes();
  update_counts();
}

}  // namespace gui
