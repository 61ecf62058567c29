/*
 * Finds replacement texts under the case-folded text, so "Straße" and "STRASSE" share one entry.
 */
#include "workspace/replacements.h"

#include "textutil/text.h"

namespace workspace {

bool has_replacement(const Replacements& replacements, const QString& text) {
  return replacements.contains(textutil::casefold(text));
}

QString replacement_for(const Replacements& replacements, const QString& text) {
  const QString* found = replacements.find(textutil::casefold(text));
  // A stored empty replacement gives the same result; has_replacement tells them apart.
  return found != nullptr ? *found : QString();
}

}  // namespace workspace
