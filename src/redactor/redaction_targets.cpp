#include "redactor/redaction_targets.h"

#include "textutil/text.h"

#include <QHash>

namespace redactor {

namespace {

// Whether `text` has no white space at either end and none but single blanks inside, so that
// collapsing its white-space runs would leave it as it is (the common case, and no copy).
bool has_single_blanks_only(const QString& text) {
  bool after_space = true;  // a leading space is a run to remove
  for (const QChar c : text) {
    const bool space = textutil::is_space(c);
    if (space && (after_space || c != QLatin1Char(' '))) return false;
    after_space = space;
  }
  return !after_space || text.isEmpty();
}

}  // namespace

QString target_key(const QString& text) {
  if (has_single_blanks_only(text)) return textutil::casefold(text);
  return textutil::casefold(textutil::split(text).join(QLatin1Char(' ')));
}

QSet<QString> target_keys(const QStringList& texts) {
  QSet<QString> keys;
  for (const QString& text : texts) {
    if (QString key = target_key(text); !key.isEmpty()) keys.insert(std::move(key));
  }
  return keys;
}

QStringList redaction_targets(const QStringList& candidates, const QStringList& blocklist) {
  QSet<QString> seen = target_keys(blocklist);  // an excluded key counts as met already
  seen.reserve(seen.size() + candidates.size());
  QStringList out;
  out.reserve(candidates.size());
  for (const QString& raw : candidates) {
    const QString text = textutil::strip(raw);
    QString key = target_key(text);
    if (key.isEmpty() || seen.contains(key)) continue;
    seen.insert(std::move(key));
    out.append(text);
  }
  return out;
}

bool carried_whole(const QString& type_key, const QString& text) {
  static const QHash<QString, int> shortest_digits{
      {QStringLiteral("ssn"), 9},         {QStringLiteral("itin"), 9},        {QStringLiteral("ein"), 9},
      {QStringLiteral("routing_number"), 9}, {QStringLiteral("credit_card"), 13}, {QStringLiteral("phone"), 10},
      {QStringLiteral("a_number"), 7},    {QStringLiteral("ptin"), 8},        {QStringLiteral("uscis_receipt"), 10},
      {QStringLiteral("passport"), 8},    {QStringLiteral("masked_ssn"), 4},  {QStringLiteral("dob"), 2},
  };
  constexpr qsizetype SHORTEST_TEXT = 3;
  const QString stripped = textutil::strip(text);
  if (stripped.size() < SHORTEST_TEXT) return false;
  const auto digits_needed = shortest_digits.constFind(type_key);
  if (digits_needed == shortest_digits.constEnd()) return true;
  qsizetype digits = 0;
  for (const QChar c : stripped) digits += c.isDigit() ? 1 : 0;
  return digits >= *digits_needed;
}

}  // namespace redactor
