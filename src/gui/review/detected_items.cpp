/*
 * Shows the matches of the "Detected PII" section as chips in a scrolling flow. The public setters
 * change the match list, the file names or the replacements; entry_for turns each match into a
 * flow entry with a size and a builder, and show_changes then fits the height and updates the
 * view. Entry i of the flow stands for match i, and filled_ counts the matches laid out so far, as
 * a long list goes in by batches over several event loop turns. Clicks on a chip only emit
 * signals: the owner decides what changes and hands the result back.
 */
#include "gui/review/detected_items.h"

#include <algorithm>
#include <tuple>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <functional>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/review/chip_parts.h"
#include "gui/widgets/clickable_chip.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/style/constants.h"
#include "gui/widgets/elided_label.h"
#include "gui/widgets/flow_layout.h"
#include "gui/widgets/help_icon.h"
#include "gui/style/pii_palette.h"
#include "gui/widgets/text_utils.h"

namespace gui {
namespace {

const char* const CHIP_MARK = "detected_item";

// The bare title stands for an empty list; show_count appends the number in parentheses.
const QString TITLE = QStringLiteral("Detected PII");

const QString HELP_TEXT = QStringLiteral(
    "This section shows auto-detected personal information based on the selected Redaction Categories. "
    "To skip any item, click the \u00D7 button \u2014 it will be moved to the Don\u2019t Redact list.\n\n"
    "Color guide: each item's dot (and its page highlight) is tinted by PII type. Blue page highlights are your "
    "manual Also Redact selections; solid black boxes are drawn redaction rectangles.");

// The chips' scroll area: it tells its owner when its width changes, since the chips' height
// follows the width.
class ChipsScrollArea : public QScrollArea {
 public:
  ChipsScrollArea(std::function<void()> width_changed, QWidget* parent)
      : QScrollArea(parent), width_changed_(std::move(width_changed)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // Only a new width matters. The callback itself sets the area's height, so answering height
    // changes too would make it run again on its own result.
    if (event->size().width() != event->oldSize().width()) width_changed_();
  }

 private:
  std::function<void()> width_changed_;
};

}  // namespace

DetectedItemsWidget::DetectedItemsWidget(QWidget* parent) : QWidget(parent) {
  // Single shot with a zero interval: the lists that set_items put aside are destroyed on a later
  // turn of the event loop, not during the call that replaced them.
  release_timer_.setSingleShot(true);
  release_timer_.setInterval(0);
  connect(&release_timer_, &QTimer::timeout, this, [this] { replaced_.clear(); });
  group_ = new CollapsibleGroupBox(TITLE, this, true);
  group_->add_header_widget(new HelpIcon(HELP_TEXT));
  QVBoxLayout* content = group_->content_layout();
  content->setSpacing(SP_4);

  placeholder_ = new QLabel(QStringLiteral("Add a PDF to begin"));
  placeholder_->setStyleSheet(chip_placeholder_style());
  placeholder_->setEnabled(false);
  content->addWidget(placeholder_);

  auto* chips_scroll = new ChipsScrollArea([this] { fit_chips_height(); }, this);
  chips_scroll->setObjectName(QStringLiteral("detectedChipsScroll"));
  chips_scroll->setStyleSheet(QStringLiteral("QScrollArea#detectedChipsScroll { background: transparent; }"));
  chips_scroll_ = chips_scroll;
  chips_container_ = new QWidget;
  chips_container_->setObjectName(QStringLiteral("detectedChips"));
  chips_container_->setAttribute(Qt::WA_TranslucentBackground, true);
  // The chips grow downwards a batch at a time: a batch laid out paints what it uncovers, not
  // the chips in view again.
  chips_container_->setAttribute(Qt::WA_StaticContents, true);
  chips_container_->setStyleSheet(chips_style(false));
  chips_scroll->viewport()->setAutoFillBackground(false);
  chip_flow_ = new FlowLayout(chips_container_, SP_4, SP_4);
  // The container was made without a parent; the scroll area takes ownership of it here.
  chips_scroll->setWidget(chips_container_);
  fit_chips_height();
  content->addWidget(chips_scroll_);
  content->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(SP_0, SP_0, SP_0, SP_0);
  layout->addWidget(group_);
}

void DetectedItemsWidget::set_items(const QList<Match>& matches, const QHash<QString, QStringList>& files_by_text) {
  // Each exchange puts the new value in place and moves the old one into replaced_, where it lives
  // until the release timer fires.
  replaced_.append({std::exchange(current_matches_, matches), std::exchange(current_files_, files_by_text),
                    std::exchange(indexes_by_text_, {})});
  release_timer_.start();
  rebuild();
}

void DetectedItemsWidget::add_items(const QList<Match>& matches, const QHash<QString, QStringList>& files_by_text) {
  if (matches.isEmpty()) return;
  // Matches still waiting for their batch go in first. Otherwise the new entries would land ahead
  // of them and a match's index would no longer be its entry's index.
  fill_now();
  for (auto it = files_by_text.cbegin(); it != files_by_text.cend(); ++it) current_files_.insert(it.key(), it.value());
  placeholder_->hide();
  for (const Match& match : matches) {
    // An empty index means "not built yet", and set_files then builds it from the whole list. Once
    // built it must be kept up here; the size before the append is the new match's position.
    if (!indexes_by_text_.isEmpty()) indexes_by_text_[match.text].append(int(current_matches_.size()));
    current_matches_.append(match);
    chip_flow_->append_entry(entry_for(int(current_matches_.size()) - 1));
  }
  filled_ = int(current_matches_.size());
  show_count();
  show_changes();
}

void DetectedItemsWidget::set_files(const QString& text, const QStringList& files) {
  // replace_entry below needs an entry at each index, so no match may still be waiting for its
  // batch.
  fill_now();
  current_files_.insert(text, files);
  // Built at the first call after a new list and reused by later ones. Texts "A", "B", "A" give A
  // -> [0, 2] and B -> [1], so every chip of a repeated text is replaced; an unknown text gives no
  // indexes.
  if (indexes_by_text_.isEmpty()) {
    for (int i = 0; i < current_matches_.size(); ++i) indexes_by_text_[current_matches_[i].text].append(i);
  }
  for (const int i : indexes_by_text_.value(text)) chip_flow_->replace_entry(i, entry_for(i));
  show_changes();
}

// One turn of the batched fill. It may still arrive after fill_now, clear or a new list: it works
// from the current list and filled_, so it then adds nothing or simply goes on with the new list.
// Were FILL_BATCH 100, a list of 250 would get 100 entries in rebuild, then 100 and 50 here.
void DetectedItemsWidget::fill_some() {
  fill_scheduled_ = false;
  const int end = std::min(int(current_matches_.size()), filled_ + FILL_BATCH);
  for (; filled_ < end; ++filled_) chip_flow_->append_entry(entry_for(filled_));
  show_changes();
  if (filled_ < current_matches_.size()) schedule_fill();
}

void DetectedItemsWidget::fill_now() {
  while (filled_ < current_matches_.size()) chip_flow_->append_entry(entry_for(filled_++));
}

void DetectedItemsWidget::schedule_fill() {
  // At most one call is pending at a time, even when a rebuild comes in the middle of a fill.
  if (fill_scheduled_) return;
  fill_scheduled_ = true;
  QTimer::singleShot(0, this, [this] { fill_some(); });
}

void DetectedItemsWidget::rebuild() {
  // The positions belong to the former list or layout, so the index starts over as "not built".
  indexes_by_text_.clear();
  filled_ = 0;
  if (current_matches_.isEmpty()) {
    clear_rows();
    placeholder_->show();
    group_->setTitle(TITLE);
    return;
  }
  placeholder_->hide();
  show_count();
  // The first chips at once, the rest of a long list over the next turns of the event loop.
  filled_ = std::min(int(current_matches_.size()), FILL_BATCH);
  QList<FlowEntry> entries;
  entries.reserve(filled_);
  for (int i = 0; i < filled_; ++i) entries.append(entry_for(i));
  chip_flow_->set_entries(std::move(entries));
  show_changes();
  if (filled_ < current_matches_.size()) schedule_fill();
}

// Makes the flow entry of one match, or returns the one kept for its text if all that the chip
// shows is unchanged. The cache holds one entry per text, so two matches with the same text but
// different types displace each other's, which costs only the making.
FlowEntry DetectedItemsWidget::entry_for(int index) {
  const Match& match = current_matches_.at(index);
  const QString& label = match.label;
  const QString& text = match.text;
  const QStringList files = current_files_.value(text);
  const QString replacement = replacements_.empty() ? QString() : workspace::replacement_for(replacements_, text);
  if (const MadeEntry* made = made_entries_.object(text)) {
    if (made->type_key == match.key && made->label == label && made->files == files &&
        made->replacement == replacement &&        made->style_generation == style_generation_) {
      return made->entry;
    }
  }
  const bool dot = !match.key.isEmpty();
  // This pill text and the label text below must equal what add_row and add_replacement_parts
  // show, or the measured size would not fit the built chip.
  const QString pill = replacement.isEmpty() ? QString() : QStringLiteral("\u2192 ") + chip_text(replacement);
  // The shape names the parts that a chip has besides its texts, for instance "dot+pill" for a
  // typed match with a replacement.
  const QSize size = chip_sizes_.size(QLatin1String(dot ? "dot" : "plain") + QLatin1String(pill.isEmpty() ? "" : "+pill"),
                                      label + QStringLiteral(": ") + chip_text(text), pill, [&] {
                                        return add_row(chips_container_, match, files, replacement);
                                      });
  // Everything a chip shows, and the theme's count, so that no chip outlives a theme change.
  const QChar sep(0x1F);
  QString key = match.key + sep + label + sep + text + sep + files.join(QChar(0x1E)) + sep + replacement + sep +
                QString::number(style_generation_);
  // An estimate of the entry's memory as its cache cost, taken before the key is moved away. A
  // type key of 5 characters, a label of 5, a text of 7 and an entry key of 23, without
  // replacement, give (5 + 10 + 14 + 23) * 2 + 256 = 360.
  const qsizetype bytes =
      (match.key.size() + label.size() * 2 + text.size() * 2 + key.size() + replacement.size()) *
          qsizetype(sizeof(QChar)) +
      256;
  // The builder holds copies of the match, files and replacement, since it may run when the lists
  // have already changed.
  FlowEntry entry{text, std::move(key), size, [this, match, files, replacement](QWidget* parent) {
                    return add_row(parent, match, files, replacement).chip;
                  }};
  made_entries_.insert(text, new MadeEntry{match.key, label, files, replacement, style_generation_, entry}, bytes);
  // The caller gets its own copy, which stays valid even if the cache drops the entry at once for
  // its cost.
  return entry;
}

// Ends each path that lays out or replaces entries. The samples that entry_for may have built for
// measuring go before the height is fitted.
void DetectedItemsWidget::show_changes() {
  chip_sizes_.drop_samples();
  fit_chips_height();
  chip_flow_->update_view();
}

void DetectedItemsWidget::fit_chips_height() {
  // The scroll area exists before the flow does, and its resize callback leads here.
  if (chip_flow_ == nullptr) return;
  const int width = chips_scroll_->viewport()->width();
  // No entries give height 0, so the area takes no room beside the placeholder. A width of 0 is
  // raised to 1 for the flow's calculation; past CHIPS_MAX_HEIGHT the area scrolls instead of
  // growing.
  const int needed = chip_flow_->count() == 0 ? 0 : chip_flow_->heightForWidth(std::max(width, 1));
  chips_scroll_->setFixedHeight(std::clamp(needed, 0, CHIPS_MAX_HEIGHT));
}

void DetectedItemsWidget::set_replacements(const workspace::Replacements& replacements) {
  replacements_ = replacements;
  rebuild_without_files();
}

void DetectedItemsWidget::rebuild_without_files() {
  // The window hands the file names again with its next list.
  if (current_matches_.isEmpty()) return;
  // Until new names arrive, the chips' tooltips have no "Found in" line.
  current_files_.clear();
  rebuild();
}

void DetectedItemsWidget::refresh_styles() {
  // Raised before the rebuild: entries kept from the former theme no longer match, and the new
  // ones get different keys.
  ++style_generation_;
  group_->refresh_styles();
  placeholder_->setStyleSheet(chip_placeholder_style());
  chips_container_->setStyleSheet(chips_style(false));
  rebuild_without_files();
}

void DetectedItemsWidget::clear() {
  // With no matches and filled_ at 0, a batch call still pending finds nothing to do.
  filled_ = 0;
  current_matches_.clear();
  current_files_.clear();
  indexes_by_text_.clear();
  clear_rows();
  placeholder_->show();
  group_->setTitle(TITLE);
}

void DetectedItemsWidget::show_count() {
  QString count = QString::number(current_matches_.size());
  // A count of 12 with the scope "on page 3" gives "Detected PII (12 on page 3)".
  if (!count_scope_.isEmpty()) count += QLatin1Char(' ') + count_scope_;
  group_->setTitle(TITLE + QStringLiteral(" (") + count + QStringLiteral(")"));
}

void DetectedItemsWidget::set_count_scope(const QString& scope) {
  if (scope == count_scope_) return;
  count_scope_ = scope;
  // An empty list keeps its bare title; the stored scope shows with the next count.
  if (!current_matches_.isEmpty()) show_count();
}

void DetectedItemsWidget::set_empty_state(bool has_files) {
  set_empty_reason(has_files ? EmptyReason::NothingFound : EmptyReason::NoFile);
}

QString DetectedItemsWidget::empty_text(EmptyReason reason) {
  switch (reason) {
    case EmptyReason::NoFile:
      return QStringLiteral("Add a PDF to begin");
    case EmptyReason::CategoriesOff:
      return QStringLiteral("All redaction categories are off: nothing is detected");
    case EmptyReason::PageRedacted:
      return QStringLiteral("This page is redacted: nothing is left to detect");
    case EmptyReason::NothingFound:
      break;
  }
  return QStringLiteral("No PII detected on this page");
}

// Changes the wording only. Whether the placeholder is visible follows from the list, in rebuild,
// add_items and clear.
void DetectedItemsWidget::set_empty_reason(EmptyReason reason) { placeholder_->setText(empty_text(reason)); }

// Builds one chip under `parent` and returns it with its labels, without putting it into the flow.
// It serves both the real chips and the hidden samples, whose labels ChipSizes then fills with
// other texts. The handlers capture the text by value, so they depend on neither the match list
// nor the labels.
ChipParts DetectedItemsWidget::add_row(QWidget* parent, const Match& match, const QStringList& files,
                                       const QString& replacement) {
  const QString& label = match.label;
  const QString& text = match.text;
  auto* chip = new ClickableChip(parent);
  chip->setObjectName(QLatin1String(CHIP_NAME));
  chip->setProperty(CHIP_MARK, true);
  // Lets the chip, a widget subclass, paint the background and border that the container's style
  // sheet gives it.
  chip->setAttribute(Qt::WA_StyledBackground, true);

  QStringList tooltip{label + QStringLiteral(": ") + text};
  if (!files.isEmpty()) tooltip.append(QStringLiteral("Found in: ") + files.join(QStringLiteral(", ")));
  tooltip.append(QStringLiteral("Click to scroll to first occurrence"));
  chip->setToolTip(plain_tooltip(tooltip.join(QLatin1Char('\n'))));
  connect(chip, &ClickableChip::clicked, this, [this, text] { emit item_activated(text); });

  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(8, 3, 6, 3);
  row->setSpacing(6);

  // A match without a type key gets no dot, in step with the "plain" shape in entry_for.
  if (const QString& key = match.key; !key.isEmpty()) {
    auto* dot = new QLabel(chip);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: ") + swatch_hex(key) + QStringLiteral("; border-radius: ") +
                       QString::number(RADIUS_SM - 1) + QStringLiteral("px;"));
    row->addWidget(dot);
  }

  auto* text_label = new ElidedLabel(label + QStringLiteral(": ") + chip_text(text), chip);
  text_label->setObjectName(QLatin1String(CHIP_TEXT_NAME));
  text_label->setTextFormat(Qt::PlainText);
  text_label->setToolTip(plain_tooltip(label + QStringLiteral(": ") + text));
  row->addWidget(text_label);

  // Stays null without a replacement, which tells ChipSizes that there is no pill text to set.
  QLabel* pill = nullptr;
  if (!replacement.isEmpty()) {
    QToolButton* pencil = nullptr;
    std::tie(pill, pencil) = add_replacement_parts(row, chip, replacement);
    connect(pencil, &QToolButton::clicked, this, [this, text] { emit replacement_requested(text); });
  }

  auto* close = chip_button(QStringLiteral("\u00D7"), QStringLiteral("Don't redact this item"), CHIP_CLOSE_NAME, chip);
  connect(close, &QToolButton::clicked, this, [this, text] { on_close_clicked(text); });
  row->addWidget(close);

  chip->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(chip, &QWidget::customContextMenuRequested, this,
          [this, text, chip](const QPoint& pos) { show_chip_context_menu(pos, text, chip); });
  return {chip, text_label, pill};
}

// Clears the text's replacement, if it has one, before asking for the exclusion, so listeners get
// the two signals in that order.
void DetectedItemsWidget::on_close_clicked(QString text) {
  // The first handler may already have rebuilt the chips; `text` is this handler's own copy.
  if (workspace::has_replacement(replacements_, text)) emit replacement_cleared(text);
  emit item_excluded(text);
}

void DetectedItemsWidget::show_chip_context_menu(const QPoint& pos, QString text, QWidget* chip) {
  // Mapped while the chip surely exists, before the menu's event loop runs.
  const QPoint global = chip->mapToGlobal(pos);
  QMenu menu;
  if (workspace::has_replacement(replacements_, text)) {
    connect(menu.addAction(QStringLiteral("Edit replacement\u2026")), &QAction::triggered, this,
            [this, text] { emit replacement_requested(text); });
    connect(menu.addAction(QStringLiteral("Remove replacement")), &QAction::triggered, this,
            [this, text] { emit replacement_cleared(text); });
  } else {
    connect(menu.addAction(QStringLiteral("Set replacement\u2026")), &QAction::triggered, this,
            [this, text] { emit replacement_requested(text); });
  }
  // An entry's handler may rebuild the chips inside the menu's event loop, where the chip can
  // already be deleted: nothing of the chip is touched once exec() returns.
  menu.exec(global);
}

// Empties the flow and shrinks the area to height 0. The match list, placeholder and title are
// left to the caller.
void DetectedItemsWidget::clear_rows() {
  chip_flow_->set_entries({});
  fit_chips_height();
}

}  // namespace gui
