#pragma once

#include <QString>

class QWidget;

namespace gui {

// Asks a Yes/No question in a modal message box over `parent` and tells whether the answer was
// Yes (No, Escape and closing the box are not). The text is shown as plain text, since it may
// quote names the user typed. No default button is named: the style chooses it.
bool confirm_question(QWidget* parent, const QString& title, const QString& text);

}  // namespace gui
