#include "sablepage/text/extraction/internal/tokenizer.h"

#include "textutil/regex.h"
#include "textutil/text.h"

namespace sablepage {
namespace {

const textutil::Regex& whitespace_run() {
  static const textutil::Regex re(QStringLiteral("\\s+"));
  return re;
}

}  // namespace

QString normalize_whitespace(const QString& text) {
  return textutil::strip(whitespace_run().sub(QStringLiteral(" "), text));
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
