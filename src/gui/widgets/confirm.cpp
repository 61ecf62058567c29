/*
 * Sends the question to dialogs().message() with Yes and No offered, and turns any result but Yes
 * into false.
 */
#include "gui/widgets/confirm.h"

#include "gui/widgets/native_dialog.h"

#include <QMessageBox>

namespace gui {

bool confirm_question(QWidget* parent, const QString& title, const QString& text) {
  return dialogs().message(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace gui
