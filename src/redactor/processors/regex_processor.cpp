#include "redactor/processors/regex_processor.h"

#include "redactor/internal/ocr_confusions.h"
#include "redactor/patterns.h"
#include "redactor/tracing.h"
#include "textutil/as_read.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace redactor {

namespace {

using pdf_backend::Rect;
using pdf_backend::Word;
using textutil::Regex;

bool is_ascii_punctuation(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
         (u >= 0x7B && u <= 0x7E);
}

bool is_ascii_space(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x20 || (u >= 0x09 && u <= 0x0D);
}

const QString& ascii_punctuation() {
  static const QString chars = [] {
    QString s;
    for (char16_t u = 0x21; u <= 0x7E; ++u) {
      if (is_ascii_punctuation(QChar(u))) s += QChar(u);
    }
    return s;
  }();
  return chars;
}

// One token as words are compared: trimmed of white space, then of ASCII punctuation, then
// case-folded.
QString norm_token(const QString& token) {
  return textutil::casefold(textutil::strip(textutil::strip(token), ascii_punctuation()));
}

// Finds `text` as a whole word, ignoring case: no word character right before or after it.
Regex whole_word_regex(const QString& text) {
  return Regex(QStringLiteral(R"re((?<!\w))re") + Regex::escape(text) + QStringLiteral(R"re((?!\w))re"),
               Regex::IgnoreCase);
}

// The text of the first word that holds `text` (case ignored) and whose box contains the
// centre of `rect` (edges included). Words of another line that reach over the hit (a
// baseline a few points away, text drawn without area at the same spot) are passed over:
// they say nothing about the hit.
const QString* word_text_at(const Rect& rect, const QList<Word>& words, const QString& text) {
  const double cx = (rect.x0() + rect.x1()) / 2.0;
  const double cy = (rect.y0() + rect.y1()) / 2.0;
  for (const Word& w : words) {
    if (w.x0 <= cx && cx <= w.x1 && w.y0 <= cy && cy <= w.y1 && w.text.contains(text, Qt::CaseInsensitive)) {
      return &w.text;
    }
  }
  return nullptr;
}

// Whether `text` occurs in `word` as given, with an end of the word or ASCII punctuation other
// than "_" on each side. Such an occurrence is one the whole-word pattern finds too.
bool stands_alone_in(const QString& word, const QString& text) {
  const auto delimits = [](QChar c) { return is_ascii_punctuation(c) && c != u'_'; };
  for (qsizetype at = word.indexOf(text); at >= 0 && !text.isEmpty(); at = word.indexOf(text, at + 1)) {
    const qsizetype end = at + text.size();
    if ((at == 0 || delimits(word[at - 1])) && (end == word.size() || delimits(word[end]))) return true;
  }
  return false;
}

bool has_space(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return textutil::is_space(c); });
}

// The types whose built-in pattern finds a value only after a printed label.
bool is_context_pattern(const QString& key) {
  return key == u"ptin" || key == u"uscis_receipt" || key == u"routing_number" || key == u"a_number" ||
         key == u"passport";
}

}  // namespace

QString matched_value(const Regex::Match& m) {
  for (qsizetype g = 1; g < m.spans.size(); ++g) {
    if (m.spans[g].first >= 0) return m.groups[g - 1];
  }
  return m.text;
}

namespace {

// Where matched_value() takes its value from: (start, end) in the searched text.
std::pair<qsizetype, qsizetype> value_span(const Regex::Match& m) {
  for (qsizetype g = 1; g < m.spans.size(); ++g) {
    if (m.spans[g].first >= 0) return m.spans[g];
  }
  return m.spans[0];
}

}  // namespace

QString display_label(const QString& key) {
  const QString* known = LABEL_NAMES().find(key);
  return known != nullptr ? *known : textutil::upper(key);
}

QString decimal_digits(const QString& text) {
  QString out;
  for (char32_t c : text.toUcs4()) {
    if (QChar::isDigit(c)) out += QString::fromUcs4(&c, 1);
  }
  return out;
}

QString normalize_for_presence(const QString& text) {
  const QString folded = textutil::casefold(text);
  QString out;
  out.reserve(folded.size());
  for (QChar c : folded) {
    if (!is_ascii_space(c) && !is_ascii_punctuation(c)) out += c;
  }
  return out;
}

namespace {

QStringList normalized_words(const QList<Word>& words) {
  QStringList out;
  out.reserve(words.size());
  for (const Word& w : words) out.append(norm_token(w.text));
  return out;
}

// The boxes around words[i] .. words[i + n - 1]: one per line the run lies on. A run that
// goes on from the end of one line to the start of the next is boxed on each line apart; one
// box around both would cover every word of the two lines between the run's ends.
QList<Rect> run_rects(const QList<Word>& words, qsizetype i, qsizetype n) {
  QList<Rect> out;
  for (qsizetype k = i; k < i + n; ++k) {
    const Word& w = words[k];
    if (k > i && w.block_no == words[k - 1].block_no && w.line_no == words[k - 1].line_no) {
      const Rect& last = out.back();
      out.back() = Rect(std::min(last.x0(), w.x0), std::min(last.y0(), w.y0), std::max(last.x1(), w.x1),
                        std::max(last.y1(), w.y1));
    } else {
      out.append(Rect(w.x0, w.y0, w.x1, w.y1));
    }
  }
  return out;
}

// The word walk over words whose texts were normalised once for all the texts sought.
QList<Rect> walk(const QList<Word>& words, const QStringList& normalized, const QString& text) {
  QStringList tokens = textutil::split(text);
  const qsizetype n = tokens.size();
  if (n == 0 || words.size() < n) return {};
  for (QString& t : tokens) t = norm_token(t);

  QList<Rect> out;
  for (qsizetype i = 0; i + n <= words.size(); ++i) {
    if (!std::equal(tokens.begin(), tokens.end(), normalized.begin() + i)) continue;
    out.append(run_rects(words, i, n));
  }
  return out;
}

// The fallback of the walk on OCR pages, where a value the page's own text holds may be
// glued to a label or other text in one recognised word ("SSN:123-45-6789"): the runs of
// words whose first ends with the first token, whose last starts with the last token (one
// word containing a one-token text) and whose middle words equal the tokens between. The
// whole words are covered, so the glued text goes too.
QList<Rect> walk_glued(const QList<Word>& words, const QStringList& normalized, const QString& text) {
  QStringList tokens = textutil::split(text);
  const qsizetype n = tokens.size();
  if (n == 0 || words.size() < n) return {};
  for (QString& t : tokens) t = norm_token(t);
  if (std::any_of(tokens.begin(), tokens.end(), [](const QString& t) { return t.isEmpty(); })) return {};

  QList<Rect> out;
  for (qsizetype i = 0; i + n <= words.size(); ++i) {
    const bool matches =
        n == 1 ? normalized[i].contains(tokens[0])
               : normalized[i].endsWith(tokens[0]) && normalized[i + n - 1].startsWith(tokens[n - 1]) &&
                     std::equal(tokens.begin() + 1, tokens.end() - 1, normalized.begin() + i + 1);
    if (!matches) continue;
    out.append(run_rects(words, i, n));
  }
  return out;
}

}  // namespace

QList<Rect> word_walk(const QList<Word>& words, const QString& text) {
  const qsizetype n = textutil::split(text).size();
  if (n == 0 || n > words.size()) return {};
  return walk(words, normalized_words(words), text);
}

QStringList ocr_word_tokens(const QList<Word>& words) {
  QStringList folded;
  folded.reserve(words.size());
  for (const Word& w : words) folded.append(norm_token(fold_ocr_text(w.text)));
  return folded;
}

QList<Rect> ocr_word_walk(const QList<Word>& words, const QStringList& tokens, const QString& text) {
  const qsizetype n = textutil::split(text).size();
  if (n == 0 || n > words.size()) return {};
  return walk(words, tokens, fold_ocr_text(text));
}

QList<Rect> ocr_word_walk(const QList<Word>& words, const QString& text) {
  const qsizetype n = textutil::split(text).size();
  if (n == 0 || n > words.size()) return {};
  return walk(words, ocr_word_tokens(words), fold_ocr_text(text));
}

QList<Rect> find_text_rects(const pdf_backend::Page& page, const QString& text,
                            const pdf_backend::OCRTextPage* textpage, const QList<Word>* words) {
  const QList<Rect> hits = page.search_for(text, false, textpage);
  QList<Word> fetched;
  const auto page_words = [&]() -> const QList<Word>& {
    if (words == nullptr) {
      fetched = page.get_text_words(textpage);
      words = &fetched;
    }
    return *words;
  };

  if (hits.isEmpty()) {
    QList<Rect> walked = word_walk(page_words(), text);
    if (walked.isEmpty() && textpage != nullptr) walked = ocr_word_walk(page_words(), text);
    return walked;
  }
  if (has_space(text)) return hits;

  const QList<Word>& all_words = page_words();
  // Compiling a pattern per text costs more than the rest of the location, so the pattern is
  // built only for a hit whose word does not plainly hold the text on its own.
  std::optional<Regex> whole_word;
  QList<Rect> kept;
  for (const Rect& hit : hits) {
    const QString* word = word_text_at(hit, all_words, text);
    if (word != nullptr && !stands_alone_in(*word, text)) {
      if (!whole_word) whole_word = whole_word_regex(text);
      if (!whole_word->search(*word)) continue;
    }
    kept.append(hit);
  }
  return kept;
}

PatternTable build_active_patterns(const PageContext& context) {
  PatternTable patterns;
  for (const QString& key : context.enabled_types) {
    if (const Regex* builtin = PII_PATTERNS().find(key)) patterns.set(key, *builtin);
    if (key == u"dob" && context.config.dob_min_age != DEFAULT_DOB_MIN_AGE) {
      patterns.set(key, build_dob_pattern(context.config.dob_min_age));
    }
  }
  for (const auto& [name, pattern] : context.config.custom_patterns) patterns.set(name, pattern);
  return patterns;
}

QList<std::pair<QString, QString>> pattern_values(const QString& stored, const PatternTable& patterns) {
  const QString text = textutil::as_read(stored);
  QList<std::pair<QString, QString>> out;
  for (const auto& [key, pattern] : patterns) {
    if (!may_match(pattern, text)) continue;
    for (const textutil::Regex::Match& m : pattern.find_all(text)) {
      const QString matched = matched_value(m);
      if (key == u"credit_card" && !luhn_check(decimal_digits(matched))) continue;
      out.append({key, matched});
    }
  }
  return out;
}

bool luhn_check(const QString& digits) {
  const QList<uint> code_points = digits.toUcs4();
  int total = 0;
  int position = 0;
  for (auto it = code_points.crbegin(); it != code_points.crend(); ++it, ++position) {
    int value = QChar::digitValue(static_cast<char32_t>(*it));
    if (position % 2 == 1) {
      value *= 2;
      if (value > 9) value -= 9;
    }
    total += value;
  }
  return total % 10 == 0;
}

QList<PatternFind> find_pattern_values(const PatternTable& patterns, const QString& text, bool is_ocr_page,
                                      int page_number) {
  QList<PatternFind> found;
  // On text read by OCR, the same patterns run again over the readings with the program's
  // confusions undone (ocr_confusions.h). A reading has the text's length, so a value it
  // yields is taken from the text as read, at the same offsets: that is what the page's
  // words hold and where the box goes.
  const QStringList readings = is_ocr_page ? ocr_readings(text) : QStringList();
  for (const auto& [key, pattern] : patterns) {
    const QString label = display_label(key);
    trace_block pattern_span(QStringLiteral("pattern_") + key, u"regex", {{"page", page_number}});
    QSet<std::pair<qsizetype, qsizetype>> found_at;
    if (may_match(pattern, text)) {
      for (const Regex::Match& m : pattern.find_all(text)) {
        const QString value = matched_value(m);
        if (key == u"credit_card" && !luhn_check(decimal_digits(value))) continue;
        found.append(PatternFind{key, label, value});
        found_at.insert(value_span(m));
      }
    }
    for (const QString& reading : readings) {
      if (!may_match(pattern, reading)) continue;
      for (const Regex::Match& m : pattern.find_all(reading)) {
        const std::pair<qsizetype, qsizetype> at = value_span(m);
        if (found_at.contains(at)) continue;
        if (key == u"credit_card" && !luhn_check(decimal_digits(matched_value(m)))) continue;
        found_at.insert(at);
        found.append(PatternFind{key, label, text.mid(at.first, at.second - at.first)});
      }
    }
  }
  return found;
}

QList<RedactionCandidate> place_pattern_finds(const QList<PatternFind>& finds, int page_number,
                                              const std::function<QList<Rect>(const QString&)>& locate,
                                              OrderedTable<int>& unplaced) {
  // Each distinct text is located once, however many matches produced it.
  QHash<QString, QList<Rect>> rect_cache;
  {
    trace_block batch_span(u"batch_search_for", u"search", {{"finds", finds.size()}});
    for (const PatternFind& f : finds) {
      if (!rect_cache.contains(f.text)) rect_cache.insert(f.text, locate(f.text));
    }
  }
  QList<RedactionCandidate> candidates;
  // A value the page text holds but no box covers stays on the page: say so, per type.
  for (const PatternFind& f : finds) {
    const QList<Rect>& rects = rect_cache[f.text];
    if (rects.isEmpty()) {
      const int* counted = unplaced.find(f.label);
      unplaced.set(f.label, (counted != nullptr ? *counted : 0) + 1);
      continue;
    }
    candidates.append(RedactionCandidate{
        .label = f.label,
        .matched_text = f.text,
        .page = page_number,
        .rects = rects,
        .confidence = is_context_pattern(f.key) ? 0.9 : 1.0,
        .source = QStringLiteral("regex"),
        .type_key = f.key,
    });
  }
  return candidates;
}

QList<RedactionCandidate> RegexProcessor::detect(const pdf_backend::Page& page, const PageContext& context) {
  last_failures_ = {};
  if (!context.config.regex_detection) return {};
  const int page_number = page.number();
  trace_block detect_span(u"regex_processor", u"detect", {{"page", page_number}});

  const TextFinds* ahead = context.found_ahead;
  OrderedTable<int> unplaced;
  QList<RedactionCandidate> candidates;
  if (ahead != nullptr && ahead->placed) {
    // Placed ahead, in this very text.
    candidates = *ahead->placed;
    unplaced = ahead->unplaced;
  } else {
    const QList<PatternFind> preliminary =
        ahead != nullptr ? ahead->patterns
                         : find_pattern_values(build_active_patterns(context), context.text, context.is_ocr_page,
                                               page_number);
    // The trace records the length of a located text, never the text.
    const QStringList ocr_words = context.is_ocr_page ? normalized_words(context.words) : QStringList();
    const auto locate = [&](const QString& text) -> QList<Rect> {
      if (context.is_ocr_page) {
        trace_block walk_span(u"word_walk", u"search", {{"text_length", text.size()}});
        QList<Rect> rects = walk(context.words, ocr_words, text);
        if (rects.isEmpty()) rects = walk_glued(context.words, ocr_words, text);
        return rects;
      }
      if (ahead != nullptr) {
        if (const auto located = ahead->located.constFind(text); located != ahead->located.cend()) {
          return *located;  // located ahead, in this very text
        }
      }
      trace_block search_span(u"search_for", u"search", {{"text_length", text.size()}});
      return find_text_rects(page, text, context.textpage, &context.words);
    };
    candidates = place_pattern_finds(preliminary, page_number, locate, unplaced);
  }
  for (const auto& [label, count] : unplaced) {
    const QString message = QStringLiteral("%1 %2 match(es) could not be placed on the page");
    last_failures_.append(DetectorFailure{name(), page_number, message.arg(QString::number(count), label)});
  }
  return candidates;
}

}  // namespace redactor
