/*
 * Builds a foldable group of category check boxes whose header state and count are derived from
 * its rows. A row's stateChanged leads to refresh_parent_state(), which also rewrites the count,
 * whether a click or code changed the row. toggled() goes out for clicks alone; set_enabled_keys()
 * stays silent, so an owner can put settings in without hearing its own change. The style sheets
 * are strings holding the colours of the moment they were built, which is why refresh_styles() has
 * to build the rows' sheets again.
 */
#include "gui/review/category_row.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "gui/style/constants.h"
#include "gui/style/pii_palette.h"
#include "gui/widgets/text_utils.h"
#include "hooks/bundle_dir.h"

namespace gui {
namespace {

QString token(const char* name) { return c(QString::fromLatin1(name)); }

QString secondary_label_style() {
  return QStringLiteral("QLabel { color: ") + token("text_secondary") + QStringLiteral("; font-size: 10px; }");
}

QString swatch_style(const QString& key) {
  return QStringLiteral("background: ") + swatch_hex(key) + QStringLiteral("; border-radius: ") +
         QString::number(RADIUS_SM - 1) + QStringLiteral("px;");
}

}  // namespace

// Replaces the usual three-step cycle of a tri-state box, so a click never lands on partly ticked;
// that state is set from code. With 2 of 5 rows ticked, a click moves the header to Checked and so
// ticks all 5.
void GroupCheckBox::nextCheckState() {
  setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

QString child_checkbox_style() {
  // Forward slashes are needed because a backslash starts an escape inside a style sheet.
  const QString check_mark =
      QDir::fromNativeSeparators(QDir(hooks::get_bundle_dir()).filePath(QStringLiteral("gui/icons/checkbox-check.svg")));
  return QStringLiteral("QCheckBox { font-size: 12px; background: transparent; spacing: 6px; color: ") +
         token("text_primary") +
         QStringLiteral("; }QCheckBox::indicator { width: 14px; height: 14px; border-radius: 3px; border: 1px solid ") +
         token("border") + QStringLiteral("; background: ") + token("surface_card") +
         QStringLiteral("; }QCheckBox::indicator:checked { background: ") + token("brand_red") +
         QStringLiteral("; border-color: ") + token("brand_red") + QStringLiteral("; image: url(") + check_mark +
         QStringLiteral("); }QCheckBox::indicator:focus { border: 1px solid ") + token("brand_red_ring") +
         QStringLiteral("; }");
}

QString count_pill_style() {
  return QStringLiteral("QLabel { font-family: ") + FONT_FAMILY_MONO + QStringLiteral("; font-size: 10px; color: ") +
         token("text_secondary") + QStringLiteral("; background: ") + token("surface_elevated") +
         QStringLiteral("; padding: 2px 7px; border-radius: ") + QString::number(RADIUS_PILL) + QStringLiteral("px; }");
}

CategoryRow::CategoryRow(const QString& group_key, const QString& title, const QStringList& item_keys,
                         const QHash<QString, QString>& item_labels, QWidget* parent)
    : QWidget(parent), group_key_(group_key), item_keys_(item_keys) {
  auto* row_layout = new QVBoxLayout(this);
  row_layout->setContentsMargins(0, 0, 0, 0);
  row_layout->setSpacing(2);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("listRow"));
  header_->setCursor(Qt::PointingHandCursor);
  header_->setAttribute(Qt::WA_StyledBackground, true);
  header_->setStyleSheet(list_row_style());
  auto* header_layout = new QHBoxLayout(header_);
  header_layout->setContentsMargins(4, 2, 4, 2);
  header_layout->setSpacing(4);

  arrow_label_ = new QLabel(ARROW_COLLAPSED, header_);
  arrow_label_->setFixedWidth(12);
  arrow_label_->setStyleSheet(secondary_label_style());
  header_layout->addWidget(arrow_label_);

  parent_check_ = new GroupCheckBox(literal_label(title), header_);
  parent_check_->setTristate(true);
  parent_check_->setMinimumHeight(22);
  parent_check_->setStyleSheet(QStringLiteral("QCheckBox { font-weight: bold; }"));
  // clicked, unlike stateChanged, is not emitted by setCheckState(), so refreshing the header from
  // the rows cannot run this handler.
  connect(parent_check_, &QCheckBox::clicked, this, [this] { on_parent_clicked(); });
  header_layout->addWidget(parent_check_, 1);

  count_label_ = new QLabel(header_);
  count_label_->setStyleSheet(secondary_label_style());
  header_layout->addWidget(count_label_);
  row_layout->addWidget(header_);

  children_container_ = new QWidget(this);
  auto* children_layout = new QVBoxLayout(children_container_);
  children_layout->setContentsMargins(22, 0, 0, 0);
  children_layout->setSpacing(1);
  // A key without a label shows the key itself. Rows are created without a parent and get the
  // container as theirs on being added to its layout.
  for (const QString& key : item_keys_) children_layout->addWidget(build_child_row(key, item_labels.value(key, key)));
  children_container_->hide();
  row_layout->addWidget(children_container_);

  // The rows start unticked, so this sets the first count, such as "(0/5)".
  refresh_parent_state();
}

QWidget* CategoryRow::build_child_row(const QString& key, const QString& label) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("listRow"));
  line->setAttribute(Qt::WA_StyledBackground, true);
  line->setStyleSheet(list_row_style());
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 2, 4, 2);
  layout->setSpacing(8);

  auto* swatch = new QLabel(line);
  swatch->setFixedSize(8, 8);
  swatch->setStyleSheet(swatch_style(key));
  // Has to stay the first item of the layout: refresh_styles() finds the swatch at index 0.
  layout->addWidget(swatch);

  auto* check = new QCheckBox(label, line);
  check->setMinimumHeight(20);
  check->setStyleSheet(child_checkbox_style());
  // stateChanged also fires for changes made by code and keeps the header right; clicked fires for
  // clicks and becomes toggled(). On a click stateChanged comes first, so the header is current
  // when toggled() goes out.
  connect(check, &QCheckBox::stateChanged, this, [this](int) { refresh_parent_state(); });
  connect(check, &QCheckBox::clicked, this, [this](bool) { emit toggled(); });
  layout->addWidget(check, 1);

  auto* pill = new QLabel(QStringLiteral("0"), line);
  pill->setAlignment(Qt::AlignCenter);
  pill->setMinimumWidth(22);
  pill->setStyleSheet(count_pill_style());
  layout->addWidget(pill);

  // Both lists follow the order of item_keys_, which is therefore the order enabled_keys() answers
  // in.
  child_checks_.append({key, check});
  child_count_labels_.append({key, pill});
  return line;
}

void CategoryRow::on_parent_clicked() {
  // The click has already moved the box, so this is the new state. It is read once, before the
  // loop, because every row that changes runs refresh_parent_state() and alters the box: after the
  // first of three rows is ticked the header is partly ticked, and reading it again would untick
  // the second.
  const bool target = parent_check_->checkState() == Qt::Checked;
  for (const auto& [key, check] : child_checks_) check->setChecked(target);
  // Matters for a group without rows, where no row signal runs: the header falls back to
  // Unchecked. Setting rows from code emits no clicked, so the whole group yields a single
  // toggled().
  refresh_parent_state();
  emit toggled();
}

void CategoryRow::refresh_parent_state() {
  qsizetype checked = 0;
  for (const auto& [key, check] : child_checks_) checked += check->isChecked() ? 1 : 0;
  {
    const QSignalBlocker blocker(parent_check_);
    // Tested first so that an empty group, where 0 also equals the number of rows, shows as
    // unticked. Of 5 rows, 2 ticked gives partly ticked and 5 gives ticked.
    if (checked == 0)
      parent_check_->setCheckState(Qt::Unchecked);
    else if (checked == child_checks_.size())
      parent_check_->setCheckState(Qt::Checked);
    else
      parent_check_->setCheckState(Qt::PartiallyChecked);
  }
  refresh_count_label();
}

void CategoryRow::refresh_count_label() {
  qsizetype checked = 0;
  for (const auto& [key, check] : child_checks_) checked += check->isChecked() ? 1 : 0;
  count_label_->setText(QStringLiteral("(%1/%2)").arg(checked).arg(child_checks_.size()));
}

// Sets every row, so a key missing from the list is unticked, and keys without a row here are
// ignored. Rows A, B and C given [B, Z] end with only B ticked.
void CategoryRow::set_enabled_keys(const QStringList& enabled) {
  const QSet<QString> wanted(enabled.begin(), enabled.end());
  for (const auto& [key, check] : child_checks_) check->setChecked(wanted.contains(key));
  refresh_parent_state();
}

QStringList CategoryRow::enabled_keys() const {
  QStringList out;
  for (const auto& [key, check] : child_checks_) {
    if (check->isChecked()) out.append(key);
  }
  return out;
}

void CategoryRow::set_counts(const QHash<QString, int>& type_counts) {
  // A type absent from the hash goes back to 0 and does not keep its former count.
  for (const auto& [key, pill] : child_count_labels_) pill->setText(QString::number(type_counts.value(key, 0)));
}

void CategoryRow::refresh_styles() {
  for (const auto& [key, check] : child_checks_) check->setStyleSheet(child_checkbox_style());
  for (const auto& [key, pill] : child_count_labels_) pill->setStyleSheet(count_pill_style());
  for (const auto& [key, check] : child_checks_) {
    // The row widget is the check box's parent, as build_child_row() made it; the checks below
    // skip a row whose layout does not have that shape.
    QWidget* line = check->parentWidget();
    if (line == nullptr || line->layout() == nullptr || line->layout()->count() == 0) continue;
    QLayoutItem* first = line->layout()->itemAt(0);
    if (first == nullptr) continue;
    if (auto* swatch = qobject_cast<QLabel*>(first->widget())) swatch->setStyleSheet(swatch_style(key));
  }
}

// Folds or unfolds on a press on the header outside the check box. The check box passes on presses
// beside its indicator and text, so its whole rectangle is excluded here to keep a near miss from
// folding the group.
void CategoryRow::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (header_->geometry().contains(pos)) {
    // parent_check_'s geometry is relative to header_, while the event's position is relative to
    // this widget.
    const QPoint in_header = pos - header_->pos();
    if (!parent_check_->geometry().contains(in_header)) {
      set_expanded(!expanded_);
      return;
    }
  }
  QWidget::mousePressEvent(event);
}

// Visibility, arrow and expanded_ change together here, so they cannot disagree; no signal is
// emitted.
void CategoryRow::set_expanded(bool expanded) {
  expanded_ = expanded;
  children_container_->setVisible(expanded);
  arrow_label_->setText(expanded ? ARROW_EXPANDED : ARROW_COLLAPSED);
}

}  // namespace gui
