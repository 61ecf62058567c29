#include "gui/widgets/text_utils.h"

#include <QTextDocument>

namespace gui {
namespace {

// The UTF-16 index just after the first `count` code points of `text`, or -1 when `text`
// has no more than `count` code points.
qsizetype index_after(const QString& text, qsizetype count) {
  qsizetype i = 0;
  for (qsizetype seen = 0; i < text.size(); ++seen) {
    if (seen == count) return i;
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    i += pair ? 2 : 1;
  }
  return -1;
}

// The next code point of `s` from `i`; a lone surrogate stands for itself.
char32_t next_code_point(const QString& s, qsizetype& i) {
  const QChar first = s.at(i++);
  if (first.isHighSurrogate() && i < s.size() && s.at(i).isLowSurrogate()) {
    return QChar::surrogateToUcs4(first, s.at(i++));
  }
  return first.unicode();
}

}  // namespace

QString truncate(const QString& text, int limit) {
  if (limit <= 0 || index_after(text, limit) < 0) return text;
  return text.left(index_after(text, limit - 1)) + QChar(0x2026);
}

QString plain_tooltip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString literal_label(const QString& text) { return QString(text).replace(u'&', QStringLiteral("&&")); }

bool code_point_less(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = next_code_point(a, i);
    const char32_t y = next_code_point(b, j);
    if (x != y) return x < y;
  }
  return i == a.size() && j < b.size();
}

qsizetype code_point_count(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++count) {
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    i += pair ? 2 : 1;
  }
  return count;
}

QString left_code_points(const QString& text, qsizetype count) {
  const qsizetype end = index_after(text, count);
  return end < 0 ? text : text.left(end);
}

QString shorten(const QString& text, int limit, int keep, const QString& mark) {
  if (limit < 0 || index_after(text, limit) < 0) return text;
  return left_code_points(text, keep) + mark;
}

}  // namespace gui
