// Rectangle conversion and the "Don't Redact" list tests of the engine.

#include "redactor/engine.h"

#include "textutil/as_read.h"
#include "textutil/text.h"

#include <stdexcept>

namespace redactor {

using pdf_backend::Rect;

namespace {

// A letter or number of any script, or "_".
bool is_word_char(char32_t c) { return c == U'_' || QChar::isLetterOrNumber(c); }

// The code point that ends just before `at`, and the one that starts at `at`.
char32_t code_point_before(const QString& s, qsizetype at) {
  const QChar low = s[at - 1];
  if (low.isLowSurrogate() && at >= 2 && s[at - 2].isHighSurrogate()) {
    return QChar::surrogateToUcs4(s[at - 2], low);
  }
  return low.unicode();
}

char32_t code_point_at(const QString& s, qsizetype at) {
  const QChar high = s[at];
  if (high.isHighSurrogate() && at + 1 < s.size() && s[at + 1].isLowSurrogate()) {
    return QChar::surrogateToUcs4(high, s[at + 1]);
  }
  return high.unicode();
}

}  // namespace

Rect shrink_rect(const Rect& rect, double ratio) {
  // How much longer than thick a box must be before its direction counts as known.
  constexpr double ELONGATED = 1.5;
  if (rect.width() >= rect.height()) return rect.shrink(ratio);
  if (rect.height() < ELONGATED * rect.width()) return rect;
  return shrink_across_line(rect, 90, ratio);  // text running up or down the page
}

Rect shrink_across_line(const Rect& rect, int angle, double ratio) {
  switch ((angle % 360 + 360) % 360) {
    case 0:
    case 180:
      return rect.shrink(ratio);
    case 90:
    case 270: {
      const double margin = rect.width() * ratio;
      return Rect(rect.x0() + margin, rect.y0(), rect.x1() - margin, rect.y1());
    }
    default:
      return rect;
  }
}

QString normalize_for_blocklist(const QString& text) {
  // As read, so that an entry pasted with a ligature ("Du\uFB03eld") meets the page's "Duffield".
  return textutil::split(textutil::lower(textutil::as_read(text))).join(QLatin1Char(' '));
}

QSet<QString> normalize_blocklist(const QStringList& blocklist) {
  QSet<QString> out;
  for (const QString& entry : blocklist) out.insert(normalize_for_blocklist(entry));
  return out;
}

bool blocklist_entry_in_text(const QString& entry, const QString& normalized_text) {
  if (entry.isEmpty()) return normalized_text.isEmpty();
  if (entry == normalized_text) return true;
  for (qsizetype at = normalized_text.indexOf(entry); at >= 0; at = normalized_text.indexOf(entry, at + 1)) {
    const qsizetype end = at + entry.size();
    const bool starts_word = at == 0 || !is_word_char(code_point_before(normalized_text, at));
    const bool ends_word = end == normalized_text.size() || !is_word_char(code_point_at(normalized_text, end));
    if (starts_word && ends_word) return true;
  }
  return false;
}

namespace {

// Either holds the other as whole words.
bool covers(const QString& entry, const QString& normalized) {
  return blocklist_entry_in_text(entry, normalized) || blocklist_entry_in_text(normalized, entry);
}

}  // namespace

bool text_matches_blocklist(const QString& text, const QSet<QString>& normalized_blocklist) {
  const QString normalized = normalize_for_blocklist(text);
  if (normalized_blocklist.contains(normalized)) return true;
  for (const QString& entry : normalized_blocklist) {
    if (covers(entry, normalized)) return true;
  }
  return false;
}

bool text_matches_blocklist(const QString& text, const QStringList& blocklist) {
  const QString normalized = normalize_for_blocklist(text);
  for (const QString& raw : blocklist) {
    if (covers(normalize_for_blocklist(raw), normalized)) return true;
  }
  return false;
}

bool text_in_blocklist_exact(const QString& text, const QSet<QString>& normalized_blocklist) {
  const QString target = normalize_for_blocklist(text);
  return !target.isEmpty() && normalized_blocklist.contains(target);
}

bool text_in_blocklist_exact(const QString& text, const QStringList& blocklist) {
  const QString target = normalize_for_blocklist(text);
  if (target.isEmpty()) return false;
  for (const QString& raw : blocklist) {
    if (normalize_for_blocklist(raw) == target) return true;
  }
  return false;
}

}  // namespace redactor
