/*
 * Derives text, bounds and hashes afresh from the stored spans on each call, so a changed span
 * shows in the next result.
 */
#include "sablepage/text/extraction.h"

#include "textutil/text.h"

#include <QHashFunctions>

namespace sablepage {

QString TextLine::text() const {
  QString out;
  for (const TextSpan& span : spans) out += span.text;
  return out;
}

Rect TextLine::bounds() const {
  if (spans.isEmpty()) return Rect(0, 0, 0, 0);
  // Seeding with the first span keeps the empty line's zero rectangle out of the merge.
  Rect r = spans.front().rect;
  for (qsizetype i = 1; i < spans.size(); ++i) r = r.merge(spans[i].rect);
  return r;
}

QString TextBox::text() const {
  QStringList parts;
  parts.reserve(lines.size());
  // A line without spans still adds an empty part, so three lines always give two line feeds.
  for (const TextLine& line : lines) parts << line.text();
  return parts.join(QLatin1Char('\n'));
}

QList<TextSpan> TextBox::all_spans() const {
  QList<TextSpan> out;
  for (const TextLine& line : lines) out += line.spans;
  return out;
}

bool is_whitespace_span(const TextSpan& span) { return textutil::strip(span.text).isEmpty(); }

std::size_t qHash(const TextSpan& span, std::size_t seed) noexcept {
  // The angle is left out: equal spans still hash alike, and those differing only in angle
  // collide.
  return qHashMulti(seed, span.text, span.rect, span.block_id, span.line_id);
}

std::size_t qHash(const TextLine& line, std::size_t seed) noexcept {
  return qHashRange(line.spans.begin(), line.spans.end(), seed);
}

std::size_t qHash(const TextBox& box, std::size_t seed) noexcept {
  return qHashRange(box.lines.begin(), box.lines.end(), seed);
}

}  // namespace sablepage
