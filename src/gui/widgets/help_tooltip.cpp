/*
 * A frameless window with one word-wrapped label that stays open while the pointer is on it.
 * Entering and leaving keep hovered_ current; its owner can read the flag before hiding the
 * window, and the window hides itself a moment after the pointer leaves.
 */
#include "gui/widgets/help_tooltip.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace gui {
namespace {

// Style sheets select a class in a namespace by its name with "::" written as "--".
QString window_selector() { return QString::fromLatin1(HelpTooltip::staticMetaObject.className()).replace(u':', u'-'); }

}  // namespace

HelpTooltip::HelpTooltip(const QString& text, QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // A QWidget subclass paints the style sheet's background and border only when asked to.
  setAttribute(Qt::WA_StyledBackground);
  setMouseTracking(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  label->setMaximumWidth(MAX_WIDTH);
  layout->addWidget(label);

  // Comes after the label is created, because refresh_styles() finds the labels to colour among
  // the existing children.
  refresh_styles();
}

void HelpTooltip::refresh_styles() {
  const QString label_style = QStringLiteral("color: ") + c(QStringLiteral("text_primary")) +
                              QStringLiteral("; font-size: ") + FONT_BODY + QStringLiteral("; font-weight: normal;");
  for (QLabel* label : findChildren<QLabel*>()) label->setStyleSheet(label_style);
  // The selector, gui--HelpTooltip, keeps the background and border to the window; without it the
  // label inside would get a box of its own.
  setStyleSheet(window_selector() + QStringLiteral(" { background: ") + c(QStringLiteral("tooltip_bg")) +
                QStringLiteral("; border: 1px solid ") + c(QStringLiteral("border")) +
                QStringLiteral("; border-radius: 6px; }"));
}

void HelpTooltip::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  QWidget::enterEvent(event);
}

void HelpTooltip::leaveEvent(QEvent* event) {
  hovered_ = false;
  // The shot is not cancelled if the pointer returns within 200 ms; maybe_hide() then finds
  // hovered_ set and does nothing.
  QTimer::singleShot(200, this, &HelpTooltip::maybe_hide);
  QWidget::leaveEvent(event);
}

void HelpTooltip::maybe_hide() {
  if (!hovered_) hide();
}

}  // namespace gui
