#pragma once

#include <QString>

namespace gui {

// `text` cut to at most `limit` characters for display: a longer text keeps its first
// `limit` - 1 characters followed by "…" (U+2026), so the result is exactly `limit`
// characters long. Characters are code points, so an emoji counts once and is never split.
// A text of at most `limit` characters, and any text when `limit` <= 0, comes back unchanged.
QString truncate(const QString& text, int limit);

// The number of code points in `text`: a character outside the Basic Multilingual Plane
// counts once.
qsizetype code_point_count(const QString& text);

// The first `count` code points of `text` (all of it when it has fewer).
QString left_code_points(const QString& text, qsizetype count);

// `text` when it has at most `limit` code points, else its first `keep` code points followed
// by `mark`. The review lists cut chip texts with ("…", 27 of 30) and status messages with
// ("...", 27 of 30).
QString shorten(const QString& text, int limit, int keep, const QString& mark);

}  // namespace gui
