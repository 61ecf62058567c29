/*
 * Shows the detected (label, text) pairs as a flow of chips in a collapsible section and turns
 * clicks on them into signals. Pairs enter through set_items, which either appends rows to the
 * chips shown or hands over to rebuild; a change of replacements or theme also ends in rebuild,
 * with the file names dropped. add_row builds a chip from the stored replacements and gives its
 * handlers their own copy of the text, so they do not depend on the lists still being the same.
 * clear_rows is the one way chips leave the flow.
 */
#include "gui/detected_items.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/chip_parts.h"
#include "gui/clickable_chip.h"
#include "gui/collapsible_group_box.h"
#include "gui/constants.h"
#include "gui/elided_label.h"
#include "gui/flow_layout.h"
#include "gui/help_icon.h"
#include "gui/pii_palette.h"
#include "gui/settings_dialog.h"

namespace gui {
namespace {

// Dynamic property that add_row sets on a chip and clear_rows looks for, so that no other widget
// in the flow is removed.
const char* const CHIP_MARK = "detected_item";

const QString TITLE = QStringLiteral("Detected PII");

const QString HELP_TEXT = QStringLiteral(
    "This section shows auto-detected personal information based on the selected Redaction Categories. "
    "To skip any item, click the \u00D7 button \u2014 it will be moved to the Don\u2019t Redact list.\n\n"
    "Color guide: each item's dot (and its page highlight) is tinted by PII type. Blue page highlights are your "
    "manual Also Redact selections; solid black boxes are drawn redaction rectangles.");

// Built on each call instead of held as a constant, so chips made after a theme change get the
// colours of that moment.
QString close_btn_style() {
  return QStringLiteral("QToolButton { border: none; background: transparent; color: ") + c(QStringLiteral("text_muted")) +
         QStringLiteral("; font-size: 14px; padding: 0px 2px; }QToolButton:hover { color: ") +
         c(QStringLiteral("brand_red")) + QStringLiteral("; }");
}

}  // namespace

DetectedItemsWidget::DetectedItemsWidget(QWidget* parent) : QWidget(parent) {
  group_ = new CollapsibleGroupBox(TITLE, this, true);
  group_->add_header_widget(new HelpIcon(HELP_TEXT));
  QVBoxLayout* content = group_->content_layout();
  content->setSpacing(SP_4);

  placeholder_ = new QLabel(QStringLiteral("Add a PDF to begin"));
  placeholder_->setStyleSheet(chip_placeholder_style());
  placeholder_->setEnabled(false);
  content->addWidget(placeholder_);

  chips_container_ = new QWidget;
  chip_flow_ = new FlowLayout(chips_container_, SP_4, SP_4);
  content->addWidget(chips_container_);
  // The stretch takes the spare height and keeps the chips at the top of the section.
  content->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(SP_0, SP_0, SP_0, SP_0);
  layout->addWidget(group_);
}

void DetectedItemsWidget::set_items(const QList<Match>& matches, const QHash<QString, QStringList>& files_by_text) {
  // `matches` may be current_matches_ itself: copy before anything is replaced.
  const QList<Match> pairs = matches;
  const QHash<QString, QStringList> files = files_by_text;
  // While files are scanned the list only grows: the chips already shown stay, and only the
  // new pairs get chips, so a long list costs one chip per new text rather than all of them.
  const qsizetype shown = current_matches_.size();
  // The length is tested before std::equal, which reads as many pairs as are shown and would run
  // past the end of a shorter list. With nothing shown the list does not count as extending, so
  // the first pairs go through rebuild, which hides the placeholder.
  const bool extends = shown > 0 && pairs.size() >= shown && std::equal(current_matches_.cbegin(), current_matches_.cend(), pairs.cbegin());
  // The tooltip of a chip already shown is not updated, so one text with a changed file list is
  // enough to rebuild them all.
  const bool same_files = extends && std::all_of(current_matches_.cbegin(), current_matches_.cend(), [&](const Match& pair) {
                            return files.value(pair.second) == current_files_.value(pair.second);
                          });
  current_matches_ = pairs;
  current_files_ = files;
  if (same_files) {
    group_->setTitle(TITLE + QStringLiteral(" (") + QString::number(pairs.size()) + QStringLiteral(")"));
    // With 3 chips shown and 5 pairs given, rows 3 and 4 are added; an identical list adds none.
    for (qsizetype i = shown; i < pairs.size(); ++i) add_row(pairs[i].first, pairs[i].second, files.value(pairs[i].second));
    return;
  }
  rebuild();
}

void DetectedItemsWidget::rebuild() {
  clear_rows();
  if (current_matches_.isEmpty()) {
    placeholder_->show();
    group_->setTitle(TITLE);
    return;
  }
  placeholder_->hide();
  group_->setTitle(TITLE + QStringLiteral(" (") + QString::number(current_matches_.size()) + QStringLiteral(")"));
  for (const auto& [label, text] : current_matches_) add_row(label, text, current_files_.value(text));
}

// The mapping is stored even when no pairs are shown, because add_row reads it for chips built
// later.
void DetectedItemsWidget::set_replacements(const Replacements& replacements) {
  replacements_ = replacements;
  rebuild_without_files();
}

void DetectedItemsWidget::rebuild_without_files() {
  // The window hands the file names again with its next list.
  if (current_matches_.isEmpty()) return;
  // With the names gone, the next set_items that brings files for a shown text sees a difference
  // and rebuilds, which puts the names back into the tooltips.
  current_files_.clear();
  rebuild();
}

// Chips get their style sheets only in add_row, so they are built anew; the placeholder outlives
// them and is restyled in place, hidden or not.
void DetectedItemsWidget::refresh_styles() {
  group_->refresh_styles();
  placeholder_->setStyleSheet(chip_placeholder_style());
  rebuild_without_files();
}

// The replacements and the placeholder's wording are kept.
void DetectedItemsWidget::clear() {
  current_matches_.clear();
  current_files_.clear();
  clear_rows();
  placeholder_->show();
  group_->setTitle(TITLE);
}

void DetectedItemsWidget::set_empty_state(bool has_files) {
  placeholder_->setText(has_files ? QStringLiteral("No PII detected on this page") : QStringLiteral("Add a PDF to begin"));
}

void DetectedItemsWidget::add_row(const QString& label, const QString& text, const QStringList& files) {
  auto* chip = new ClickableChip(chips_container_);
  chip->setObjectName(QStringLiteral("chip"));
  chip->setProperty(CHIP_MARK, true);
  // Without this attribute Qt may leave the style sheet's background unpainted on a custom widget.
  chip->setAttribute(Qt::WA_StyledBackground, true);
  chip->setStyleSheet(chip_style());

  QStringList tooltip{label + QStringLiteral(": ") + text};
  if (!files.isEmpty()) tooltip.append(QStringLiteral("Found in: ") + files.join(QStringLiteral(", ")));
  tooltip.append(QStringLiteral("Click to scroll to first occurrence"));
  chip->setToolTip(tooltip.join(QLatin1Char('\n')));
  connect(chip, &ClickableChip::clicked, this, [this, text] { emit item_activated(text); });

  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(8, 3, 6, 3);
  row->setSpacing(6);

  // A label that maps to no type key has no swatch colour, so its chip starts with the text.
  const QString key = label_to_key(label);
  if (!key.isEmpty()) {
    auto* dot = new QLabel(chip);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: ") + swatch_hex(key) + QStringLiteral("; border-radius: ") +
                       QString::number(RADIUS_SM - 1) + QStringLiteral("px;"));
    row->addWidget(dot);
  }

  auto* text_label = new ElidedLabel(label + QStringLiteral(": ") + chip_text(text), chip);
  // Text from a document may contain angle brackets; as plain text they are shown literally
  // instead of being read as formatting.
  text_label->setTextFormat(Qt::PlainText);
  text_label->setToolTip(label + QStringLiteral(": ") + text);
  text_label->setStyleSheet(chip_label_style());
  row->addWidget(text_label);

  // Looked up once, while the chip is built; a later change shows only after a rebuild.
  const QString replacement = replacement_for(replacements_, text);
  if (!replacement.isEmpty()) {
    QToolButton* pencil = add_replacement_parts(row, chip, replacement);
    connect(pencil, &QToolButton::clicked, this, [this, text] { emit replacement_requested(text); });
  }

  auto* close = chip_button(QStringLiteral("\u00D7"), QStringLiteral("Don't redact this item"), close_btn_style(), chip);
  connect(close, &QToolButton::clicked, this, [this, text] { on_close_clicked(text); });
  row->addWidget(close);

  chip->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(chip, &QWidget::customContextMenuRequested, this,
          [this, text, chip](const QPoint& pos) { show_chip_context_menu(pos, text, chip); });
  chip_flow_->addWidget(chip);
}

// Clears the replacement first, if there is one, and then excludes the item in either case.
void DetectedItemsWidget::on_close_clicked(QString text) {
  // The first handler may already have rebuilt the chips; `text` is this handler's own copy.
  if (has_replacement(replacements_, text)) emit replacement_cleared(text);
  emit item_excluded(text);
}

void DetectedItemsWidget::show_chip_context_menu(const QPoint& pos, QString text, QWidget* chip) {
  // Mapped before the menu opens, while the chip exists; exec() takes screen coordinates.
  const QPoint global = chip->mapToGlobal(pos);
  QMenu menu;
  if (has_replacement(replacements_, text)) {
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

void DetectedItemsWidget::clear_rows() {
  // Collected first and removed afterwards: removing inside the index loop would shift the later
  // items down and skip every second chip.
  QList<QWidget*> chips;
  for (int i = 0; i < chip_flow_->count(); ++i) {
    QWidget* widget = chip_flow_->itemAt(i)->widget();
    if (widget != nullptr && widget->property(CHIP_MARK).toBool()) chips.append(widget);
  }
  for (QWidget* chip : chips) {
    chip_flow_->removeWidget(chip);
    // deleteLater() acts only once control is back in the event loop; until then a chip out of the
    // flow would stay visible at its old place.
    chip->hide();
    chip->deleteLater();
  }
}

}  // namespace gui
