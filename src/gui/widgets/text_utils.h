#pragma once

#include <QString>

namespace gui {

// `text` cut to at most `limit` characters for display: a longer text keeps its first
// `limit` - 1 characters followed by "…" (U+2026), so the result is exactly `limit`
// characters long. Characters are code points, so an emoji counts once and is never split.
// A text of at most `limit` characters, and any text when `limit` <= 0, comes back unchanged.
QString truncate(const QString& text, int limit);

// `text` as a tooltip that shows it literally: Qt renders a tooltip that looks like markup
// ("<b>x.pdf") as rich text, so such a text is escaped into a rich-text tooltip that shows
// exactly its characters. A text that cannot be taken for markup comes back unchanged.
QString plain_tooltip(const QString& text);

// `text` as the label of a button, check box or menu item that shows it literally: a label
// takes "&" for a keyboard accelerator, so each is doubled.
QString literal_label(const QString& text);

// `text` when it has at most `limit` code points, else its first `keep` code points followed
// by `mark`. The review lists cut chip texts with ("…", 27 of 30) and status messages with
// ("...", 27 of 30).
QString shorten(const QString& text, int limit, int keep, const QString& mark);

}  // namespace gui
