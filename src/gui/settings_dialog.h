#pragma once

#include <QString>

namespace gui {

// The PII type key of a detection label: the engine's label of the type, the label of its
// switch in the review panel, or "Driver's License". Case, blanks and punctuation must match
// exactly; any other text, a type key itself included, gives an empty text.
QString label_to_key(const QString& label);

}  // namespace gui
