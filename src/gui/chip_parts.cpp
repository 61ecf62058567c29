/*
 * Builds the widgets and style sheets that chips have in common. The style functions join fixed Qt
 * style sheet text with colours looked up by name through one local helper, and keep no state, so
 * a sheet already set on a widget stays as it was until a new one is built and set. The
 * replacement parts are put together from the pieces here: the shortened text, the pill style and
 * the generic button with the pencil style.
 */
#include "gui/chip_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "gui/constants.h"
#include "gui/text_utils.h"
#include "gui/theme.h"

namespace gui {
namespace {

QString token(const char* name) { return c(QString::fromLatin1(name)); }

}  // namespace

QString chip_text(const QString& text) { return shorten(text, MAX_LABEL_LEN, MAX_LABEL_LEN - 3, QStringLiteral("\u2026")); }

// The "#chip" selector matters because Qt applies a parent's style sheet to its descendants too:
// without it the border and fill would also be drawn around the labels and buttons inside.
QString chip_style() {
  return QStringLiteral("QWidget#chip { background: ") + token("surface_card") + QStringLiteral("; border: 1px solid ") +
         token("border_hairline") + QStringLiteral("; border-radius: ") + QString::number(RADIUS_PILL) +
         QStringLiteral("px; }QWidget#chip:hover { border-color: ") + token("brand_red_ring") + QStringLiteral("; }");
}

// The transparent background lets the chip's own fill show behind the text.
QString chip_label_style() {
  return QStringLiteral("QLabel { font-family: ") + FONT_FAMILY_MONO + QStringLiteral("; font-size: 11px; color: ") +
         token("text_primary") + QStringLiteral("; background: transparent; }");
}

QString replacement_pill_style() {
  return QStringLiteral("QLabel { font-family: ") + FONT_FAMILY_MONO + QStringLiteral("; font-size: 10px; color: ") +
         token("brand_red") + QStringLiteral("; background: ") + token("brand_red_glow") +
         QStringLiteral("; border: 1px solid ") + token("brand_red_ring") + QStringLiteral("; border-radius: ") +
         QString::number(RADIUS_PILL) + QStringLiteral("px; padding: 2px 6px; }");
}

QString chip_pencil_btn_style() {
  return QStringLiteral("QToolButton { border: none; background: transparent; color: ") + token("text_muted") +
         QStringLiteral("; font-size: 12px; padding: 0px 2px; }QToolButton:hover { color: ") + token("brand_red") +
         QStringLiteral("; }");
}

QString chip_placeholder_style() {
  return QStringLiteral("QLabel { color: ") + token("text_disabled") + QStringLiteral("; font-style: italic; padding: ") +
         QString::number(SP_4) + QStringLiteral("px; background: transparent; }");
}

// The chip becomes the Qt parent and so deletes the button with itself. The button is in no layout
// yet; the caller has to add it to one.
QToolButton* chip_button(const QString& text, const QString& tooltip, const QString& style, QWidget* chip) {
  auto* button = new QToolButton(chip);
  button->setText(text);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(tooltip);
  button->setStyleSheet(style);
  return button;
}

QToolButton* add_replacement_parts(QHBoxLayout* row, QWidget* chip, const QString& replacement) {
  auto* pill = new QLabel(chip);
  // QLabel guesses the format by default, so a replacement containing something like "<b>" could
  // be rendered as markup instead of shown literally.
  pill->setTextFormat(Qt::PlainText);
  // The arrow is added after the cut, so it doesn't count towards the length limit.
  pill->setText(QStringLiteral("\u2192 ") + chip_text(replacement));
  pill->setToolTip(QStringLiteral("Replacement: ") + replacement);
  pill->setStyleSheet(replacement_pill_style());
  row->addWidget(pill);
  QToolButton* pencil = chip_button(QStringLiteral("\u270E"), QStringLiteral("Edit replacement"), chip_pencil_btn_style(), chip);
  row->addWidget(pencil);
  return pencil;
}

}  // namespace gui
