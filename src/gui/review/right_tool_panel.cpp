/*
 * Builds the panel's widgets once, in build_ui, and afterwards changes just their texts,
 * visibility and style. The category rows are the source for two other things: their check boxes
 * form the flat list behind type_check, and their enabled types decide the total in the pill.
 * Counts come in from the window and clicks go out as signals without arguments, so nothing here
 * computes detections. The style functions put colours into strings when called, which is why a
 * theme change needs refresh_styles to set the sheets again.
 */
#include "gui/review/right_tool_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/review/category_row.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/style/constants.h"
#include "gui/review/detected_items.h"
#include "gui/widgets/help_icon.h"
#include "settings/settings.h"
#include "redactor/config.h"

namespace gui {
namespace {

QString token(const char* name) { return c(QString::fromLatin1(name)); }

QString px(int value) { return QString::number(value) + QStringLiteral("px"); }

// Turns the label table into a hash that the rows can share; should a key occur twice, the later
// label wins, as QHash::insert replaces.
QHash<QString, QString> type_label_hash() {
  QHash<QString, QString> out;
  for (const auto& [key, label] : settings::TYPE_LABELS()) out.insert(key, label);
  return out;
}

}  // namespace

QString aggressive_help_text() {
  return QStringLiteral(
      "Turn this on to catch more sensitive information. Sorvanix will also use nearby labels on the page "
      "(like \u201CSSN:\u201D or \u201CDate of Birth:\u201D) as hints to find values that don\u2019t match a "
      "standard format on their own.\n\n"
      "This finds more items, but may occasionally flag something you didn\u2019t mean to redact. Leave it off "
      "for faster, more precise results.");
}

// The class selector confines background and border to the panel itself; a bare declaration would
// pass down to the child widgets.
QString panel_body_style() {
  // Style sheets name a class inside a namespace with "--" in place of "::".
  return QStringLiteral("gui--RightToolPanel { background: ") + token("surface_primary") +
         QStringLiteral("; border-left: 1px solid ") + token("border_hairline") + QStringLiteral("; }");
}

QString panel_header_style() {
  return QStringLiteral("QWidget#detPanelHeader { background: ") + token("surface_card") +
         QStringLiteral("; border-bottom: 1px solid ") + token("border_hairline") + QStringLiteral("; }");
}

QString panel_title_style() {
  return QStringLiteral("QLabel { font-size: 13px; font-weight: 600; color: ") + token("text_primary") +
         QStringLiteral("; background: transparent; }");
}

QString marked_pill_style() {
  return QStringLiteral("QLabel { font-family: ") + FONT_FAMILY_MONO +
         QStringLiteral("; font-size: 10px; font-weight: 600; color: ") + token("brand_red") +
         QStringLiteral("; background: ") + token("brand_red_glow") + QStringLiteral("; border: 1px solid ") +
         token("brand_red_ring") + QStringLiteral("; padding: 3px 9px; border-radius: ") + px(RADIUS_PILL) +
         QStringLiteral("; }");
}

// The border is there from the start, transparent, so gaining focus changes its colour and not the
// size of the box; nothing beside it shifts.
QString aggressive_toggle_style() {
  // The ring goes round the whole box, label included, so a keyboard user sees the tab target.
  return QStringLiteral("QCheckBox { color: ") + token("text_primary") +
         QStringLiteral("; font-size: 12px; border: 1px solid transparent; border-radius: 3px; "
                        "padding: 1px 2px; }QCheckBox:focus { border-color: ") +
         token("brand_red_ring") + QStringLiteral("; }");
}

RightToolPanel::RightToolPanel(RedactionListCallbacks callbacks, QWidget* parent) : QWidget(parent) {
  // Without this attribute a QWidget subclass does not paint the background and border of its
  // style sheet.
  setAttribute(Qt::WA_StyledBackground, true);
  build_ui(callbacks);
  setMinimumWidth(240);
  setStyleSheet(panel_body_style());
}

// list_manager_ is destroyed as a member, before the QWidget base deletes its children. The
// manager therefore deletes its two sections first and they leave the content widget, so the base
// does not meet them again.
RightToolPanel::~RightToolPanel() = default;

void RightToolPanel::build_ui(const RedactionListCallbacks& callbacks) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(SP_0, SP_0, SP_0, SP_0);
  outer->setSpacing(SP_0);

  // The header stays in place while the sections below it scroll.
  header_ = new QWidget(this);
  // panel_header_style selects by this object name, which keeps the bottom border off the labels
  // inside; renaming it here alone would lose the header's look.
  header_->setObjectName(QStringLiteral("detPanelHeader"));
  header_->setAttribute(Qt::WA_StyledBackground, true);
  header_->setStyleSheet(panel_header_style());
  auto* header_layout = new QHBoxLayout(header_);
  header_layout->setContentsMargins(SP_12, 10, SP_12, 10);
  header_layout->setSpacing(SP_8);
  title_label_ = new QLabel(QStringLiteral("Detections"), header_);
  title_label_->setStyleSheet(panel_title_style());
  header_layout->addWidget(title_label_);
  header_layout->addStretch();
  marked_pill_ = new QLabel(QStringLiteral("0 marked"), header_);
  marked_pill_->setAlignment(Qt::AlignCenter);
  marked_pill_->setStyleSheet(marked_pill_style());
  header_layout->addWidget(marked_pill_);
  outer->addWidget(header_);

  auto* scroll = new QScrollArea(this);
  // The content widget takes the viewport's width, so with the horizontal bar off the sections
  // have to fit the column, and just the height scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setSpacing(SP_8);
  content_layout->setContentsMargins(SP_4, SP_4, SP_4, SP_4);

  cat_group_ = new CollapsibleGroupBox(QStringLiteral("Redaction Categories"), content, true);
  cat_group_->content_layout()->setSpacing(SP_4);
  const QHash<QString, QString> labels = type_label_hash();
  for (const QString& key : redactor::CATEGORY_ORDER()) {
    // A key without a label shows the key itself as its title, and one without a group gives a row
    // with no types, so a gap in the tables does not end the loop.
    const QString* title = redactor::CATEGORY_LABELS().find(key);
    const QStringList* members = redactor::CATEGORY_GROUPS().find(key);
    auto* row = new CategoryRow(key, title ? *title : key, members ? *members : QStringList{}, labels, cat_group_);
    connect(row, &CategoryRow::toggled, this, &RightToolPanel::category_toggled);
    category_rows_.append({key, row});
    for (const auto& pair : row->child_checks()) type_checks_.append(pair);
    cat_group_->content_layout()->addWidget(row);
  }
  content_layout->addWidget(cat_group_);

  auto* aggressive_row = new QHBoxLayout;
  aggressive_row->setContentsMargins(SP_4, SP_0, SP_4, SP_0);
  aggressive_row->setSpacing(SP_4);
  aggressive_toggle_ = new QCheckBox(QStringLiteral("Aggressive Detection"), content);
  aggressive_toggle_->setChecked(false);
  aggressive_toggle_->setMinimumHeight(22);
  aggressive_toggle_->setStyleSheet(aggressive_toggle_style());
  // Connected after the initial setChecked; the lambda drops the state because processor_toggled
  // has no argument.
  connect(aggressive_toggle_, &QCheckBox::toggled, this, [this](bool) { emit processor_toggled(); });
  aggressive_row->addWidget(aggressive_toggle_);
  aggressive_row->addWidget(new HelpIcon(aggressive_help_text(), content));
  aggressive_row->addStretch();
  content_layout->addLayout(aggressive_row);

  detected_items_ = new DetectedItemsWidget(content);
  content_layout->addWidget(detected_items_);

  list_manager_ = std::make_unique<RedactionListManager>(callbacks);
  content_layout->addWidget(list_manager_->custom_group());
  content_layout->addWidget(list_manager_->blocklist_group());
  content_layout->addStretch();

  scroll->setWidget(content);
  outer->addWidget(scroll);
}

QCheckBox* RightToolPanel::type_check(const QString& key) const {
  for (const auto& [k, box] : type_checks_) {
    if (k == key) return box;
  }
  return nullptr;
}

void RightToolPanel::set_files_loaded(bool loaded) { marked_pill_->setVisible(loaded); }

// The rows receive the whole hash, but the pill adds up enabled types alone. With counts A 3 and B
// 2 and B switched off, total is 3 and the pill reads "3 marked". The sum is 64-bit, so large int
// counts can be added without overflowing it.
void RightToolPanel::set_type_counts(const QHash<QString, int>& type_counts) {
  qint64 total = 0;
  for (const auto& [key, row] : category_rows_) {
    row->set_counts(type_counts);
    for (const QString& type : row->enabled_keys()) total += type_counts.value(type, 0);
  }
  marked_pill_->setText(QString::number(total) + QStringLiteral(" marked"));
}

// The scope completes the sentence: "in this file" gives "Distinct PII texts of the checked
// categories in this file".
void RightToolPanel::set_count_scope(const QString& scope) {
  marked_pill_->setToolTip(QStringLiteral("Distinct PII texts of the checked categories ") + scope);
}

void RightToolPanel::refresh_styles() {
  setStyleSheet(panel_body_style());
  title_label_->setStyleSheet(panel_title_style());
  marked_pill_->setStyleSheet(marked_pill_style());
  header_->setStyleSheet(panel_header_style());
  cat_group_->refresh_styles();
  aggressive_toggle_->setStyleSheet(aggressive_toggle_style());
  for (const auto& [key, row] : category_rows_) row->refresh_styles();
  detected_items_->refresh_styles();
  list_manager_->refresh_styles();
}

}  // namespace gui
