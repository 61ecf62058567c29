#pragma once

#include <QString>

namespace gui {

// `text` cut to at most `limit` characters for display: a longer text keeps its first
// `limit` - 1 characters followed by "…" (U+2026), so the result is exactly `limit`
// characters long. Characters are code points, so an emoji counts once and is never split.
// A text of at most `limit` characters, and any text when `limit` <= 0, comes back unchanged.
QString truncate(const QString& text, int limit);

}  // namespace gui
