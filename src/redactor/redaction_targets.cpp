#include "redactor/redaction_targets.h"

#include "redactor/config.h"
#include "redactor/processors/internal/spatial_processor.h"
#include "textutil/text.h"

#include <QHash>

#include <algorithm>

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

// The words of `text`, case-folded, without the ASCII punctuation at either end of each
// ("Dr." reads "dr", "Name:" reads "name"); words of punctuation alone are left out.
QStringList bare_words(const QString& text) {
  QStringList out;
  for (const QString& word : textutil::split(text)) {
    qsizetype start = 0;
    qsizetype end = word.size();
    const auto punctuation = [](QChar c) { return c.unicode() < 0x80 && c.isPunct(); };
    while (start < end && punctuation(word[start])) ++start;
    while (end > start && punctuation(word[end - 1])) --end;
    if (start < end) out.append(textutil::casefold(word.mid(start, end - start)));
  }
  return out;
}

// Whether every word of `words` is in `set` (and there is a word).
bool all_in(const QStringList& words, const QSet<QString>& set) {
  return !words.isEmpty() && std::all_of(words.cbegin(), words.cend(), [&](const QString& w) { return set.contains(w); });
}

// The titles that the name pattern takes before a name.
const QSet<QString>& title_words() {
  static const QSet<QString> titles{QStringLiteral("mr"),   QStringLiteral("mrs"),  QStringLiteral("ms"),
                                    QStringLiteral("miss"), QStringLiteral("dr"),   QStringLiteral("prof"),
                                    QStringLiteral("rev"),  QStringLiteral("atty"), QStringLiteral("esq"),
                                    QStringLiteral("jr"),   QStringLiteral("sr")};
  return titles;
}

// The words of the labels that forms print beside their values: the label phrases of the
// detector that reads values beside labels, and the labels of the PII types.
const QSet<QString>& label_words() {
  static const QSet<QString> words = [] {
    QSet<QString> out;
    for (const LabelConfig& row : SPATIAL_LABELS()) {
      for (const QString& phrase : row.keywords) {
        for (const QString& word : bare_words(phrase)) out.insert(word);
      }
    }
    for (const PiiType& type : PII_TYPES()) {
      for (const QString& word : bare_words(type.label)) out.insert(word);
    }
    return out;
  }();
  return words;
}

// Whether `key` names one of the program's own PII types (not a pattern of the user's).
bool builtin_type(const QString& key) {
  static const QSet<QString> keys = [] {
    QSet<QString> out;
    for (const PiiType& type : PII_TYPES()) out.insert(type.key);
    return out;
  }();
  return keys.contains(key);
}

bool has_line_break(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029 ||
           (u >= 0x1C && u <= 0x1E);
  });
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

RedactionTargets::RedactionTargets(const QStringList& blocklist) : seen_(target_keys(blocklist)) {}

void RedactionTargets::reserve(qsizetype more) {
  seen_.reserve(seen_.size() + more);
  out_.reserve(out_.size() + more);
}

void RedactionTargets::add(const QString& raw) {
  const QString text = textutil::strip(raw);
  add_keyed(text, target_key(text));
}

void RedactionTargets::add_keyed(const QString& text, const QString& key) {
  if (key.isEmpty() || seen_.contains(key)) return;
  seen_.insert(key);
  out_.append(text);
}

QStringList redaction_targets(const QStringList& candidates, const QStringList& blocklist) {
  RedactionTargets targets(blocklist);
  targets.reserve(candidates.size());
  for (const QString& raw : candidates) targets.add(raw);
  return targets.take();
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
  if (builtin_type(type_key) && has_line_break(stripped)) return false;
  const QStringList words = bare_words(stripped);
  if (all_in(words, title_words()) || all_in(words, label_words())) return false;
  const auto digits_needed = shortest_digits.constFind(type_key);
  if (digits_needed == shortest_digits.constEnd()) return true;
  qsizetype digits = 0;
  for (const QChar c : stripped) digits += c.isDigit() ? 1 : 0;
  return digits >= *digits_needed;
}

}  // namespace redactor
