/*
 * Builds a header row over a content area and folds the content away on a header press. The
 * constructor fixes the widget tree; afterwards set_expanded() changes what is visible and
 * refresh_styles() changes only colours. Style sheets are put together from theme tokens at the
 * moment of the call, so a theme change shows only after refresh_styles().
 */
#include "gui/widgets/collapsible_group_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace gui {
namespace {

// Selecting by object name keeps the padding and hover background off the labels and widgets
// inside the header.
QString header_style() {
  return QStringLiteral(
             "QWidget#collapsibleHeader { background: transparent; border-radius: 4px; padding: 4px 6px; }"
             "QWidget#collapsibleHeader:hover { background: ") +
         c(QStringLiteral("hover_overlay")) + QStringLiteral("; }");
}

// `token` must be a name c() knows; any other makes it throw.
QString label_style(const char* token) {
  return QStringLiteral("QLabel { font-weight: 600; color: ") + c(QString::fromLatin1(token)) +
         QStringLiteral("; padding: 2px 0px; }");
}

}  // namespace

CollapsibleGroupBox::CollapsibleGroupBox(const QString& title, QWidget* parent, bool list_style)
    : QFrame(parent), title_base_(title), list_style_(list_style) {
  auto* box_layout = new QVBoxLayout(this);
  box_layout->setContentsMargins(0, 0, 0, 0);
  box_layout->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("collapsibleHeader"));
  header_->setCursor(Qt::PointingHandCursor);
  header_->setStyleSheet(header_style());
  header_stretch_ = new QHBoxLayout(header_);
  header_stretch_->setContentsMargins(4, 2, 4, 2);
  header_stretch_->setSpacing(4);

  arrow_label_ = new QLabel(ARROW_EXPANDED, header_);
  // A fixed width keeps the title from shifting when the arrow character changes.
  arrow_label_->setFixedWidth(14);
  arrow_label_->setStyleSheet(label_style("text_secondary"));
  header_stretch_->addWidget(arrow_label_);

  // Section titles can name things found in documents: plain text only.
  title_label_ = new QLabel(header_);
  title_label_->setTextFormat(Qt::PlainText);
  title_label_->setText(title);
  title_label_->setStyleSheet(label_style("text_primary"));
  header_stretch_->addWidget(title_label_);
  // This stretch must stay the last item of the row: add_header_widget() counts on it.
  header_stretch_->addStretch();
  box_layout->addWidget(header_);

  content_ = new QWidget(this);
  auto* content_box = new QVBoxLayout(content_);
  content_box->setSpacing(0);
  if (list_style_) {
    content_box->setContentsMargins(4, 6, 4, 6);
    // The name has to match the selector in apply_list_surface_style(), which keeps the border off
    // the rows inside.
    content_->setObjectName(QStringLiteral("listSurface"));
    content_->setAttribute(Qt::WA_StyledBackground, true);
  } else {
    content_box->setContentsMargins(0, 4, 0, 0);
  }
  box_layout->addWidget(content_);

  if (list_style_) apply_list_surface_style();
}

void CollapsibleGroupBox::setTitle(const QString& title) {
  title_base_ = title;
  title_label_->setText(title);
}

void CollapsibleGroupBox::add_header_widget(QWidget* widget) {
  // Inserts just before the closing stretch. With arrow, title and stretch the count is 3, so the
  // first widget gets index 2 and the next one index 3.
  header_stretch_->insertWidget(header_stretch_->count() - 1, widget);
}

// The cast holds because the constructor gives content_ a QVBoxLayout; that layout must not be
// swapped for another kind.
QVBoxLayout* CollapsibleGroupBox::content_layout() const { return static_cast<QVBoxLayout*>(content_->layout()); }

void CollapsibleGroupBox::set_expanded(bool expanded) {
  expanded_ = expanded;
  content_->setVisible(expanded);
  arrow_label_->setText(expanded ? ARROW_EXPANDED : ARROW_COLLAPSED);
  // Emitted last, so that slots already find the new state in is_expanded() and in the content
  // area.
  emit toggled(expanded);
}

void CollapsibleGroupBox::refresh_styles() {
  header_->setStyleSheet(header_style());
  arrow_label_->setStyleSheet(label_style("text_secondary"));
  title_label_->setStyleSheet(label_style("text_primary"));
  if (list_style_) apply_list_surface_style();
}

void CollapsibleGroupBox::apply_list_surface_style() {
  content_->setStyleSheet(QStringLiteral("QWidget#listSurface { background: ") + c(QStringLiteral("surface_card")) +
                          QStringLiteral("; border: 1px solid ") + c(QStringLiteral("border_hairline")) +
                          QStringLiteral("; border-radius: 4px; }"));
}

void CollapsibleGroupBox::mousePressEvent(QMouseEvent* event) {
  // Any button; presses that a header child accepts never get here.
  if (header_->geometry().contains(event->position().toPoint())) {
    set_expanded(!expanded_);
    return;
  }
  QFrame::mousePressEvent(event);
}

}  // namespace gui
