#pragma once

#include <QString>

class QHBoxLayout;
class QToolButton;
class QWidget;

// What the chips of the review column share: the cut of a chip's text, its replacement pill
// and pencil, its buttons, and the style sheets, each built from the current theme at the
// call. Chips are never restyled in place; they are built again after a theme change.
namespace gui {

// A chip's text or replacement as shown: whole up to MAX_LABEL_LEN code points, else its
// first MAX_LABEL_LEN - 3 followed by "…". Tooltips and callbacks keep the whole text.
QString chip_text(const QString& text);

QString chip_style();                // the chip, selected by its object name "chip"
QString chip_label_style();          // the chip's text label
QString replacement_pill_style();    // the "→ replacement" label
QString chip_pencil_btn_style();     // the "✎" button
QString chip_placeholder_style();    // the grey line of an empty chip section

// A flat chip button ("✎", "×") with the pointing-hand cursor.
QToolButton* chip_button(const QString& text, const QString& tooltip, const QString& style, QWidget* chip);

// Appends to `row` the pill "→ " + the cut replacement (its tooltip the whole one) and the
// pencil, and returns the pencil for the caller to connect. Document text: plain text only.
QToolButton* add_replacement_parts(QHBoxLayout* row, QWidget* chip, const QString& replacement);

}  // namespace gui
