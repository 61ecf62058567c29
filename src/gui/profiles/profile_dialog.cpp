/*
 * Offers the lists as sections of ticked boxes, where a row shows a label but stands for the
 * untouched value at the same index. Within a section ticks travel both ways, from header to rows
 * and from rows to header, and each direction blocks the signals of the boxes it sets so that the
 * opposite slot does not answer. The selection accessors read the live check boxes, so the caller
 * must ask them while the dialog object still exists, even though it is no longer on screen.
 */
#include "gui/profiles/profile_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "gui/widgets/text_utils.h"
#include "gui/style/theme.h"
#include "textutil/text.h"

namespace gui {

ProfileSectionWidget::ProfileSectionWidget(const QString& title, const QStringList& items, const QStringList& orig_items,
                                           QWidget* parent)
    : QWidget(parent), orig_items_(orig_items.isEmpty() ? items : orig_items) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(2);

  header_ = new QCheckBox(literal_label(title), this);
  header_->setChecked(true);
  header_->setStyleSheet(QStringLiteral("QCheckBox { font-size: ") + FONT_HEADER + QStringLiteral("; font-weight: 600; }"));
  // Connected after the initial tick, so building the header does not run the slot.
  connect(header_, &QCheckBox::stateChanged, this, &ProfileSectionWidget::on_header_toggled);
  layout->addWidget(header_);

  // Cutting the values to the number of rows keeps checks_ and orig_items_ equally long, which
  // selected_items() needs to index both with one counter. With 3 texts and 2 values, 2 rows are
  // built and the third text is dropped.
  const qsizetype rows = std::min(items.size(), orig_items_.size());
  orig_items_ = orig_items_.mid(0, rows);
  for (qsizetype i = 0; i < rows; ++i) {
    auto* check = new QCheckBox(literal_label(items[i]), this);
    check->setChecked(true);
    check->setStyleSheet(QStringLiteral("QCheckBox { font-size: ") + FONT_BODY + QStringLiteral("; margin-left: 16px; }"));
    connect(check, &QCheckBox::stateChanged, this, [this](int) { on_child_toggled(); });
    layout->addWidget(check);
    checks_.append(check);
  }
}

QStringList ProfileSectionWidget::selected_items() const {
  QStringList out;
  for (qsizetype i = 0; i < checks_.size(); ++i) {
    if (checks_[i]->isChecked()) out.append(orig_items_[i]);
  }
  return out;
}

void ProfileSectionWidget::on_child_toggled() {
  qsizetype ticked = 0;
  for (const QCheckBox* check : checks_) ticked += check->isChecked() ? 1 : 0;
  // Without the blocker the header's change would run on_header_toggled(), which takes a partly
  // ticked header as "untick". Unticking one row of three would then clear the other two as well.
  const QSignalBlocker blocker(header_);
  if (ticked == checks_.size())
    header_->setCheckState(Qt::Checked);
  else if (ticked == 0)
    header_->setCheckState(Qt::Unchecked);
  else
    header_->setCheckState(Qt::PartiallyChecked);  // makes the header tri-state from now on
}

void ProfileSectionWidget::on_header_toggled(int state) {
  const bool tick = state == Qt::Checked;
  for (QCheckBox* check : checks_) {
    // Keeps a header click from recomputing the header after every row. Code listening to a row's
    // stateChanged therefore hears nothing of a header click.
    const QSignalBlocker blocker(check);
    check->setChecked(tick);
  }
}

// replacements_ is set in the initialiser list because the sections built below already read it
// through add_replacement_labels().
ProfileSaveDialog::ProfileSaveDialog(const QList<std::pair<QString, QString>>& detected_pii,
                                     const QStringList& also_redact, const QStringList& dont_redact,
                                     const workspace::Replacements& replacements, QWidget* parent)
    : QDialog(parent), replacements_(replacements) {
  setWindowTitle(QStringLiteral("Save Profile"));
  setMinimumSize(400, 350);
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setSpacing(8);

  auto* name_row = new QHBoxLayout;
  name_row->addWidget(new QLabel(QStringLiteral("Profile name:")));
  name_edit_ = new QLineEdit;
  name_edit_->setPlaceholderText(QStringLiteral("e.g. Client A"));
  name_row->addWidget(name_edit_);
  main_layout->addLayout(name_row);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget;
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);

  QStringList detected;
  // Keeps the first occurrence of each text and its order. The comparison is exact, so "Anna" and
  // "anna" give two rows.
  for (const auto& [label, text] : detected_pii) {
    if (!detected.contains(text)) detected.append(text);
  }
  // The labels are for display and the raw values go in as orig_items, so an arrow and replacement
  // never end up in a saved profile. An empty list gives no section; the null pointer is what
  // makes its accessor return an empty list.
  const auto section = [&](const char* title, const QStringList& values) -> ProfileSectionWidget* {
    if (values.isEmpty()) return nullptr;
    auto* widget = new ProfileSectionWidget(
        QString::fromUtf8(title) + QStringLiteral(" (") + QString::number(values.size()) + QStringLiteral(")"),
        add_replacement_labels(values), values);
    content_layout->addWidget(widget);
    return widget;
  };
  detected_section_ = section("Detected PII", detected);
  also_section_ = section("Also Redact", also_redact);
  dont_section_ = section("Don't Redact", dont_redact);
  if (detected.isEmpty() && also_redact.isEmpty() && dont_redact.isEmpty()) {
    auto* empty = new QLabel(QStringLiteral("No items to save."));
    empty->setStyleSheet(QStringLiteral("QLabel { color: ") + c(QStringLiteral("text_disabled")) +
                         QStringLiteral("; font-style: italic; }"));
    content_layout->addWidget(empty);
  }
  content_layout->addStretch();
  // The content's layout has to be set before this call, after which the scroll area owns the
  // widget.
  scroll->setWidget(content);
  main_layout->addWidget(scroll);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main_layout->addWidget(buttons);
}

QStringList ProfileSaveDialog::add_replacement_labels(const QStringList& texts) const {
  QStringList out;
  for (const QString& text : texts) {
    const QString replacement = workspace::replacement_for(replacements_, text);
    // One label comes out per text, in the same order, so labels and values stay paired by index.
    // "Anna" replaced by "X" reads "Anna  → X"; an empty replacement leaves the text alone.
    out.append(replacement.isEmpty() ? text : text + QStringLiteral("  \u2192 ") + replacement);
  }
  return out;
}

QString ProfileSaveDialog::profile_name() const { return textutil::strip(name_edit_->text()); }

QStringList ProfileSaveDialog::selected_detected() const {
  return detected_section_ != nullptr ? detected_section_->selected_items() : QStringList();
}
QStringList ProfileSaveDialog::selected_also_redact() const {
  return also_section_ != nullptr ? also_section_->selected_items() : QStringList();
}
QStringList ProfileSaveDialog::selected_dont_redact() const {
  return dont_section_ != nullptr ? dont_section_->selected_items() : QStringList();
}

}  // namespace gui
