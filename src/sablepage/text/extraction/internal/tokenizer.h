#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Two small text operations behind the text search: the white-space normalisation of a
// query, and the joining of a page's span texts with the range each span occupies.
// White space is textutil's set (is_space). Positions are QString indexes.
namespace sablepage {

// Every run of white space becomes one space, and the ends are trimmed: the result has
// no white space at either end and only single spaces inside.
QString normalize_whitespace(const QString& text);

// The pieces joined with nothing between them, and for each piece, in order, its
// half-open range [start, end) in the joined text. The ranges cover the text without
// gaps or overlaps; an empty piece has start == end.
std::pair<QString, QList<std::pair<qsizetype, qsizetype>>> build_char_offset_map(const QStringList& spans_text);

}  // namespace sablepage
