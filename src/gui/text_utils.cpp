#include "gui/text_utils.h"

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

}  // namespace

QString truncate(const QString& text, int limit) {
  if (limit <= 0 || index_after(text, limit) < 0) return text;
  return text.left(index_after(text, limit - 1)) + QChar(0x2026);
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
