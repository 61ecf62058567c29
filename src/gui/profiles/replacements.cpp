/*
 * Looks replacements up by casefolded text, so "ANNA" and "Anna" share an entry; a miss gives a
 * null string.
 */
#include "gui/profiles/replacements.h"

#include "textutil/text.h"

namespace gui {

bool has_replacement(const Replacements& replacements, const QString& text) {
  return replacements.contains(textutil::casefold(text));
}

QString replacement_for(const Replacements& replacements, const QString& text) {
  const QString* found = replacements.find(textutil::casefold(text));
  return found != nullptr ? *found : QString();
}

}  // namespace gui
