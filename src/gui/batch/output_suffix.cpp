/*
 * Checks a file-name suffix character by character and returns the user's message for the first
 * character refused, so an empty suffix passes.
 */
#include "gui/batch/output_suffix.h"

namespace gui {

QString suffix_problem(const QString& suffix) {
  for (const QChar ch : suffix) {
    if (ch == u'/' || ch == u'\\') {
      return QStringLiteral("The filename suffix cannot contain \"/\" or \"\\\": it would place the output in "
                            "another folder.");
    }
    if (ch.category() == QChar::Other_Control) {
      return QStringLiteral("The filename suffix cannot contain control characters.");
    }
  }
  return {};
}

}  // namespace gui
