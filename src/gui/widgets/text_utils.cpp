/*
 * Prepares strings for display: cutting them by code points, and escaping what Qt would read as
 * markup or accelerators.
 */
#include "gui/widgets/text_utils.h"

#include <QTextDocument>

#include "textutil/text.h"

namespace gui {
namespace {

// Whether `text` has more than `count` code points; reads no further than that.
bool longer_than(const QString& text, qsizetype count) {
  // Both sizes are in UTF-16 units, so they differ exactly when the prefix left something out.
  return textutil::left_code_points(text, count).size() < text.size();
}

}  // namespace

QString truncate(const QString& text, int limit) {
  // With limit 5, "abcdefg" becomes "abcd…"; with limit 1 only the ellipsis remains.
  if (limit <= 0 || !longer_than(text, limit)) return text;
  return textutil::left_code_points(text, limit - 1) + QChar(0x2026);
}

QString plain_tooltip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString literal_label(const QString& text) { return QString(text).replace(u'&', QStringLiteral("&&")); }

QString shorten(const QString& text, int limit, int keep, const QString& mark) {
  if (limit < 0 || !longer_than(text, limit)) return text;
  return textutil::left_code_points(text, keep) + mark;
}

}  // namespace gui
