#include "sablepage/text/extraction/internal/tokenizer.h"

#include "textutil/text.h"

namespace sablepage {

QString normalize_whitespace(const QString& text) {
  // One pass: a run of white space is written as one space once a character follows it, so
  // the runs at either end are never written. White space is all in the Basic Multilingual
  // Plane, so the UTF-16 units are tested one by one.
  QString out(text.size(), Qt::Uninitialized);
  QChar* chars = out.data();
  qsizetype n = 0;
  bool space_pending = false;
  for (const QChar c : text) {
    if (textutil::is_space(c)) {
      space_pending = n > 0;
      continue;
    }
    if (space_pending) {
      chars[n++] = u' ';
      space_pending = false;
    }
    chars[n++] = c;
  }
  out.truncate(n);
  return out;
}

std::pair<QString, QList<std::pair<qsizetype, qsizetype>>> build_char_offset_map(const QStringList& spans_text) {
  qsizetype length = 0;
  for (const QString& piece : spans_text) length += piece.size();
  QString joined;
  joined.reserve(length);
  QList<std::pair<qsizetype, qsizetype>> ranges;
  ranges.reserve(spans_text.size());
  for (const QString& piece : spans_text) {
    const qsizetype start = joined.size();
    joined += piece;
    ranges.append({start, joined.size()});
  }
  return {joined, ranges};
}

}  // namespace sablepage
