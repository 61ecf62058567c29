#pragma once

#include <QString>

#include "redactor/ordered_table.h"

namespace workspace {

// The replacement texts that the redaction writes in place of a text: replacement per key, the
// key being the replaced text under full case folding, in the order the entries were made.
using Replacements = redactor::OrderedTable<QString>;

// Whether `text`'s case-folded form is a key (an empty replacement counts).
bool has_replacement(const Replacements& replacements, const QString& text);
// The replacement stored under `text`'s case-folded form; empty when there is none.
QString replacement_for(const Replacements& replacements, const QString& text);

}  // namespace workspace
