#include "redactor/processors/internal/spatial_processor.h"

#include "redactor/internal/ocr_confusions.h"
#include "redactor/tracing.h"
#include "sablepage/text/ocr/ocr.h"
#include "textutil/text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

namespace redactor {

namespace {

using pdf_backend::Rect;
using pdf_backend::Word;
using textutil::Regex;

constexpr double MAX_RIGHT_DISTANCE = 200.0;  // width of the zone right of a label
constexpr double MAX_RIGHT_GAP = 40.0;        // largest gap inside a value right of a label
constexpr qsizetype MAX_RIGHT_WORDS = 6;
constexpr double RIGHT_ZONE_SLACK = 5.0;      // the right zone reaches this far above and below
constexpr double MAX_BELOW_DISTANCE = 60.0;   // height of the zone below a label
constexpr double MIN_BELOW_WIDTH = 80.0;
constexpr double HORIZONTAL_MARGIN = 30.0;    // widening of the zone below on each side
constexpr double LINE_TOLERANCE = 3.0;        // centres closer than this share a line
constexpr double LABEL_CONFIDENCE = 0.85;
constexpr double NAME_ABOVE_ADDRESS_CONFIDENCE = 0.8;

// Rows of these types obey the enabled types; the other rows always run.
bool is_known_type(const QString& key) {
  static const QSet<QString> known{"ssn", "ein", "phone", "email", "dob", "credit_card", "routing_number",
                                   "passport", "name", "address"};
  return known.contains(key);
}

// Whole capitalised words that are no name when they are the whole value of a "name" label.
bool is_name_stopword(const QString& value) {
  static const QSet<QString> stopwords{
      "Above",  "Add",      "Adjusted", "After",   "All",      "Also",    "Amount",   "Any",     "Attach",
      "Before", "Below",    "Both",     "Check",   "Credit",   "Deduction", "Due",    "Each",    "Enter",
      "Every",  "Exemption", "Federal", "File",    "Filing",   "First",   "Form",     "From",    "Head",
      "Here",   "Income",   "Into",     "Itemized", "Just",    "Last",    "Line",     "Many",    "Married",
      "Most",   "Much",     "New",      "Next",    "Not",      "Number",  "Old",      "Only",    "Other",
      "Over",   "Page",     "Payment",  "Refund",  "Return",   "Same",    "Schedule", "Section", "See",
      "Single", "Some",     "Standard", "State",   "Status",   "Subtract", "Such",    "Tax",     "That",
      "The",    "There",    "These",    "This",    "Those",    "Total",   "Under",    "Use",     "Wages",
      "What",   "When",     "Where",    "Which",   "With",     "Yes",     "Your"};
  return stopwords.contains(value);
}

// The street suffixes that end an address line, in lower case; the longest is "boulevard".
constexpr std::string_view STREET_SUFFIXES[] = {
    "street", "avenue", "road", "boulevard", "drive", "lane", "way", "court", "place", "circle",
    "trail",  "highway", "parkway", "terrace", "st", "ave", "rd", "blvd", "dr", "ln",
    "ct",     "pl",     "cir",    "trl",      "hwy", "pkwy", "ter"};
constexpr qsizetype LONGEST_STREET_SUFFIX = 9;

// A word of at most nine lower-case ASCII letters as one number, five bits a letter: two
// words give the same number only if they are the same.
constexpr std::uint64_t letters_key(std::string_view word) {
  std::uint64_t key = 0;
  for (const char c : word) key = key << 5 | static_cast<std::uint64_t>(c - 'a' + 1);
  return key;
}

// In ascending order, for a binary search: every word of a page is looked up.
constexpr std::array<std::uint64_t, std::size(STREET_SUFFIXES)> STREET_SUFFIX_KEYS = [] {
  std::array<std::uint64_t, std::size(STREET_SUFFIXES)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = letters_key(STREET_SUFFIXES[i]);
  std::sort(keys.begin(), keys.end());
  return keys;
}();

// The letters that start a suffix, and those that end one, one bit each ('a' the lowest).
constexpr std::uint32_t suffix_letters(bool last) {
  std::uint32_t letters = 0;
  for (const std::string_view suffix : STREET_SUFFIXES) letters |= 1U << ((last ? suffix.back() : suffix.front()) - 'a');
  return letters;
}
constexpr std::uint32_t STREET_SUFFIX_FIRST_LETTERS = suffix_letters(false);
constexpr std::uint32_t STREET_SUFFIX_LAST_LETTERS = suffix_letters(true);

// The lower-case ASCII letter that `c` is when case is ignored as the program's patterns
// ignore it (textutil/regex.h): an ASCII letter, and also U+017F (long s) for "s", U+212A
// (Kelvin sign) for "k", U+0130 and U+0131 (dotted and dotless I) for "i"; 0 for any other
// character. No other character, in or beyond the Basic Multilingual Plane, matches an ASCII
// letter caselessly, and a lone surrogate matches none.
char caseless_ascii_letter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c);
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c | 0x20);
  switch (c) {
    case 0x017F: return 's';
    case 0x212A: return 'k';
    case 0x0130:
    case 0x0131: return 'i';
    default: return 0;
  }
}

}  // namespace

bool is_street_suffix(const QString& word) {
  // Trailing "." and "," go first; then a line end may follow the suffix and one "." after
  // it, as at the end of a text: the word is the suffix, "<suffix>.", "<suffix>\n" or
  // "<suffix>.\n".
  qsizetype end = word.size();
  while (end > 0 && (word[end - 1] == u'.' || word[end - 1] == u',')) --end;
  if (end > 0 && word[end - 1] == u'\n') {
    --end;
    if (end > 0 && word[end - 1] == u'.') --end;
  }
  if (end < 2 || end > LONGEST_STREET_SUFFIX) return false;
  // A word whose first or last letter starts or ends no suffix is none: most words go here.
  const auto in = [](std::uint32_t letters, QChar c) {
    const char letter = caseless_ascii_letter(c.unicode());
    return letter != 0 && (letters >> (letter - 'a') & 1) != 0;
  };
  if (!in(STREET_SUFFIX_FIRST_LETTERS, word[0]) || !in(STREET_SUFFIX_LAST_LETTERS, word[end - 1])) return false;
  std::uint64_t key = 0;
  for (qsizetype k = 0; k < end; ++k) {
    const char letter = caseless_ascii_letter(word[k].unicode());
    if (letter == 0) return false;
    key = key << 5 | static_cast<std::uint64_t>(letter - 'a' + 1);
  }
  return std::binary_search(STREET_SUFFIX_KEYS.begin(), STREET_SUFFIX_KEYS.end(), key);
}

namespace {

const Regex& allcaps_name_re() {
  static const Regex re(QStringLiteral(R"re(^[A-Z]{2,20}(?:\s+[A-Z]{2,20}){1,2}$)re"));
  return re;
}

// Where `text` ends once its trailing ":" characters, then its trailing "#", then its
// trailing "." are left out.
qsizetype end_before_marks(QStringView text) {
  qsizetype end = text.size();
  for (const char16_t c : {u':', u'#', u'.'}) {
    while (end > 0 && text[end - 1] == c) --end;
  }
  return end;
}

// A page word, or a label phrase's token, as the two are compared: lower case, then trailing
// ":" characters removed, then trailing "#", then trailing "." ("SS#:" -> "ss", "No:#." ->
// "no:#", a lone "#" -> "").
QString normalize_label_token(const QString& text) {
  // ASCII, as most words are: lower-casing keeps every character in its place, so the marks
  // are found in the word as given, and a word that needs no change is shared, not copied.
  if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
    const qsizetype end = end_before_marks(text);
    const auto is_upper = [](QChar c) { return c >= u'A' && c <= u'Z'; };
    if (std::none_of(text.cbegin(), text.cbegin() + end, is_upper)) return end == text.size() ? text : text.left(end);
    QString lowered(end, Qt::Uninitialized);
    std::transform(text.cbegin(), text.cbegin() + end, lowered.begin(),
                   [&](QChar c) { return is_upper(c) ? QChar(c.unicode() | 0x20) : c; });
    return lowered;
  }
  QString t = textutil::lower(text);
  const qsizetype end = end_before_marks(t);
  if (end < t.size()) t.truncate(end);
  return t;
}

double centre_y(const Word& w) { return (w.y0 + w.y1) / 2; }

// Which reading of a page read twice by OCR a word belongs to (sablepage::TesseractOCR): 0 or 1.
int ocr_reading_of(const Word& w) { return w.block_no >= sablepage::SECOND_READING_FIRST_BLOCK ? 1 : 0; }

// Which words of the page a zone, a line or a run holds, by their positions in the page's
// list: the words are read where they lie, never copied.
using Picked = std::vector<qsizetype>;

// The texts of the picked words joined by single spaces. The text is a value the run keeps
// after its page: it has storage of its own, since a page's word texts share one block of
// the page's, which one kept word would hold for the whole run.
QString words_to_text(const QList<Word>& words, const Picked& picked) {
  if (picked.size() == 1) return QString(words[picked[0]].text.constData(), words[picked[0]].text.size());
  qsizetype size = picked.empty() ? 0 : std::ssize(picked) - 1;
  for (const qsizetype i : picked) size += words[i].text.size();
  QString out;
  out.reserve(size);
  for (size_t k = 0; k < picked.size(); ++k) {
    if (k > 0) out += u' ';
    out += words[picked[k]].text;
  }
  return out;
}

// The union of the boxes of words[index(0)] .. words[index(count - 1)]; none for no words.
template <typename Index>
std::optional<Rect> union_of(const QList<Word>& words, qsizetype count, Index index) {
  if (count == 0) return std::nullopt;
  const Word& w0 = words[index(0)];
  double x0 = w0.x0, y0 = w0.y0, x1 = w0.x1, y1 = w0.y1;
  for (qsizetype k = 0; k < count; ++k) {
    const Word& w = words[index(k)];
    x0 = std::min(x0, w.x0);
    y0 = std::min(y0, w.y0);
    x1 = std::max(x1, w.x1);
    y1 = std::max(y1, w.y1);
  }
  return Rect(x0, y0, x1, y1);
}

// The union of the picked words' boxes; none for no words.
std::optional<Rect> words_to_rect(const QList<Word>& words, const Picked& picked) {
  return union_of(words, std::ssize(picked), [&](qsizetype k) { return picked[static_cast<size_t>(k)]; });
}

// std::stable_sort, which takes a buffer from the heap each time: the few words of a zone or
// a line are sorted in place, by insertion, which keeps equal ones in their order too, so that
// the two give the same order wherever `less` orders the words at all: where each of them is
// `comparable` (no coordinate it compares is NaN).
template <typename Less, typename Comparable>
void stable_sort_picked(Picked& picked, Less less, Comparable comparable) {
  constexpr size_t FEW = 24;
  if (picked.size() > FEW || !std::all_of(picked.begin(), picked.end(), comparable)) {
    std::stable_sort(picked.begin(), picked.end(), less);
    return;
  }
  for (size_t i = 1; i < picked.size(); ++i) {
    const qsizetype moved = picked[i];
    size_t at = i;
    for (; at > 0 && less(moved, picked[at - 1]); --at) picked[at] = picked[at - 1];
    picked[at] = moved;
  }
}

void sort_by_x0(const QList<Word>& words, Picked& picked) {
  stable_sort_picked(
      picked, [&](qsizetype a, qsizetype b) { return words[a].x0 < words[b].x0; },
      [&](qsizetype i) { return !std::isnan(words[i].x0); });
}

// Already sorted words into lines: a word joins the last line when its centre is within the
// tolerance of that line's mean centre, else it starts a new one. Each line is then sorted
// left to right.
std::vector<Picked> form_lines(const QList<Word>& words, const Picked& sorted) {
  std::vector<Picked> lines;
  double line_sum = 0;  // of the last line's centres, added in its order: their mean is the line's
  for (const qsizetype i : sorted) {
    const double centre = centre_y(words[i]);
    if (!lines.empty() && std::abs(centre - line_sum / static_cast<double>(lines.back().size())) < LINE_TOLERANCE) {
      lines.back().push_back(i);
      line_sum += centre;
    } else {
      lines.push_back({i});
      line_sum = centre;
    }
  }
  for (Picked& line : lines) sort_by_x0(words, line);
  return lines;
}

// Lines top to bottom, sorted by (centre, x0) first.
std::vector<Picked> group_words_into_lines(const QList<Word>& words, Picked picked) {
  stable_sort_picked(
      picked,
      [&](qsizetype a, qsizetype b) {
        return std::pair(centre_y(words[a]), words[a].x0) < std::pair(centre_y(words[b]), words[b].x0);
      },
      [&](qsizetype i) { return !std::isnan(centre_y(words[i])) && !std::isnan(words[i].x0); });
  return form_lines(words, picked);
}

// The first left-to-right run of words without a gap wider than `max_gap`.
Picked filter_contiguous_words(const QList<Word>& words, Picked picked, double max_gap) {
  if (picked.size() <= 1) return picked;
  sort_by_x0(words, picked);
  size_t n = 1;
  while (n < picked.size() && words[picked[n]].x0 - words[picked[n - 1]].x1 <= max_gap) ++n;
  picked.resize(n);
  return picked;
}

// std::stable_sort(order, less), skipped where it would keep every position where it is: no
// position's key is NaN (`has_nan`) and none is less than the one before it. Words in reading
// order are sorted already. With a NaN, < orders nothing, and only the sort itself says where
// it leaves each position.
template <typename HasNan, typename Less>
void stable_sort_unless_ordered(std::vector<qsizetype>& order, HasNan has_nan, Less less) {
  if (std::none_of(order.begin(), order.end(), has_nan) && std::is_sorted(order.begin(), order.end(), less)) return;
  std::stable_sort(order.begin(), order.end(), less);
}

// The page's words ordered by vertical centre, so that the words of a zone are found without
// walking the whole page for every label.
class WordIndex {
 public:
  explicit WordIndex(const QList<Word>& words) : words_(words), order_(static_cast<size_t>(words.size())) {
    std::vector<double> centres(order_.size());
    for (size_t i = 0; i < centres.size(); ++i) centres[i] = centre_y(words_[static_cast<qsizetype>(i)]);
    std::iota(order_.begin(), order_.end(), qsizetype{0});
    stable_sort_unless_ordered(
        order_, [&](qsizetype i) { return std::isnan(centres[static_cast<size_t>(i)]); },
        [&](qsizetype a, qsizetype b) { return centres[static_cast<size_t>(a)] < centres[static_cast<size_t>(b)]; });
  }

  const QList<Word>& words() const { return words_; }

  // The words whose centre lies inside `zone` (edges included), in page order.
  Picked in_zone(const Rect& zone) const {
    const auto by_y_low = [&](qsizetype i, double y) { return centre_y(words_[i]) < y; };
    const auto by_y_high = [&](double y, qsizetype i) { return y < centre_y(words_[i]); };
    const auto first = std::lower_bound(order_.begin(), order_.end(), zone.y0(), by_y_low);
    const auto last = std::upper_bound(first, order_.end(), zone.y1(), by_y_high);
    Picked hits;
    for (auto it = first; it != last; ++it) {
      const Word& w = words_[*it];
      const double cx = (w.x0 + w.x1) / 2;
      if (zone.x0() <= cx && cx <= zone.x1()) hits.push_back(*it);
    }
    std::sort(hits.begin(), hits.end());
    return hits;
  }

 private:
  const QList<Word>& words_;
  std::vector<qsizetype> order_;
};

// One label phrase of the table, split into normalised tokens.
struct Keyword {
  qsizetype row;
  QStringList tokens;
};

struct KeywordIndex {
  QList<Keyword> keywords;                      // in table order: row by row, phrase by phrase
  QHash<QString, QList<qsizetype>> by_first;    // first token -> positions in `keywords`
};

// The label phrases indexed by their first token, so that one pass over the page's words
// finds every phrase.
const KeywordIndex& keyword_index() {
  static const KeywordIndex index = [] {
    KeywordIndex ix;
    const QList<LabelConfig>& rows = SPATIAL_LABELS();
    for (qsizetype row = 0; row < rows.size(); ++row) {
      for (const QString& phrase : rows[row].keywords) {
        QStringList tokens = textutil::split(textutil::lower(phrase));
        for (QString& t : tokens) t = normalize_label_token(t);
        if (!tokens.isEmpty()) ix.by_first[tokens[0]].append(ix.keywords.size());
        ix.keywords.append(Keyword{row, tokens});
      }
    }
    return ix;
  }();
  return index;
}

constexpr qsizetype LONGEST_PLAIN_WORD = 32;

// Whether the token of `text` (normalize_label_token) is a phrase's first token; told without
// a copy of the text for a word of at most LONGEST_PLAIN_WORD ASCII characters, as most are.
bool starts_a_phrase(const QString& text) {
  if (text.size() > LONGEST_PLAIN_WORD ||
      std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; })) {
    return keyword_index().by_first.contains(normalize_label_token(text));
  }
  // As normalize_label_token does it over ASCII: the marks at the end go, the rest is lowered.
  const qsizetype end = end_before_marks(text);
  std::array<char16_t, LONGEST_PLAIN_WORD> lowered{};
  for (qsizetype k = 0; k < end; ++k) {
    const char16_t c = text[k].unicode();
    lowered[static_cast<size_t>(k)] = c >= u'A' && c <= u'Z' ? c | 0x20 : c;
  }
  return keyword_index().by_first.contains(QString::fromRawData(reinterpret_cast<const QChar*>(lowered.data()), end));
}

// The rectangles of every occurrence of every phrase, by the phrase's position in the index:
// consecutive words whose normalised texts equal the phrase's tokens, in page order. A word's
// token is made only where a phrase starts, and then once for every phrase that starts there.
QList<QList<Rect>> find_keywords(const QList<Word>& words) {
  const KeywordIndex& ix = keyword_index();
  QList<QList<Rect>> found(ix.keywords.size());
  const qsizetype n_words = words.size();
  std::vector<std::optional<QString>> made(static_cast<size_t>(n_words));
  const auto token = [&](qsizetype i) -> const QString& {
    std::optional<QString>& t = made[static_cast<size_t>(i)];
    if (!t) t = normalize_label_token(words[i].text);
    return *t;
  };
  for (qsizetype i = 0; i < n_words; ++i) {
    if (!starts_a_phrase(words[i].text)) continue;
    const auto it = ix.by_first.constFind(token(i));
    if (it == ix.by_first.cend()) continue;
    for (qsizetype k : *it) {
      const QStringList& tokens = ix.keywords[k].tokens;
      const qsizetype n = tokens.size();
      if (i + n > n_words) continue;
      bool same = true;
      for (qsizetype j = 1; j < n && same; ++j) same = token(i + j) == tokens[j];
      if (!same) continue;
      found[k].append(*union_of(words, n, [&](qsizetype j) { return i + j; }));
    }
  }
  return found;
}

// Whether `value` passes the label's pattern; on words read by OCR, also after undoing the
// program's confusions (ocr_confusions.h).
bool passes_value_pattern(const QString& value, const LabelConfig& config, bool read_by_ocr) {
  if (!config.value_pattern || config.value_pattern->match(value)) return true;
  if (!read_by_ocr) return false;
  const QStringList readings = ocr_readings(value);
  return std::any_of(readings.begin(), readings.end(),
                     [&](const QString& reading) { return config.value_pattern->match(reading).has_value(); });
}

// The value test of one group of words.
std::optional<RedactionCandidate> try_zone_words(const QList<Word>& words, const Picked& zone_words,
                                                 const LabelConfig& config, int page_number, bool read_by_ocr) {
  if (zone_words.empty()) return std::nullopt;
  const QString value = textutil::strip(words_to_text(words, zone_words));
  if (value.size() < config.min_value_len || value.size() > config.max_value_len) return std::nullopt;
  if (!passes_value_pattern(value, config, read_by_ocr)) return std::nullopt;
  if (config.pii_type == u"name" && is_name_stopword(value)) return std::nullopt;
  const std::optional<Rect> rect = words_to_rect(words, zone_words);
  if (!rect) return std::nullopt;
  return RedactionCandidate{.label = config.display_label,
                            .matched_text = value,
                            .page = page_number,
                            .rects = {*rect},
                            .confidence = LABEL_CONFIDENCE,
                            .source = QStringLiteral("spatial"),
                            .type_key = config.pii_type};
}

// The value of one label occurrence: right of the label on its line, else the first line
// below it that passes the test.
std::optional<RedactionCandidate> search_near_label(const WordIndex& words, const Rect& label,
                                                    const LabelConfig& config, int page_number,
                                                    bool read_by_ocr) {
  const Rect right_zone(label.x1(), label.y0() - RIGHT_ZONE_SLACK, label.x1() + MAX_RIGHT_DISTANCE,
                        label.y1() + RIGHT_ZONE_SLACK);
  const double extent = std::max(label.x1() - label.x0(), MIN_BELOW_WIDTH);
  const Rect below_zone(label.x0() - HORIZONTAL_MARGIN, label.y1(), label.x0() + extent + HORIZONTAL_MARGIN,
                        label.y1() + MAX_BELOW_DISTANCE);

  const QList<Word>& all = words.words();
  Picked right = filter_contiguous_words(all, words.in_zone(right_zone), MAX_RIGHT_GAP);
  if (std::ssize(right) > MAX_RIGHT_WORDS) right.resize(MAX_RIGHT_WORDS);
  if (auto found = try_zone_words(all, right, config, page_number, read_by_ocr)) return found;

  Picked below = words.in_zone(below_zone);
  if (below.empty()) return std::nullopt;
  for (const Picked& line : group_words_into_lines(all, std::move(below))) {
    if (auto found = try_zone_words(all, line, config, page_number, read_by_ocr)) return found;
  }
  return std::nullopt;
}

// Whether the first character of `text` (a lone surrogate standing for U+FFFD) is a digit.
bool starts_with_digit(const QString& text) {
  if (text.isEmpty()) return false;
  const QChar c = text[0];
  if (!c.isSurrogate()) return QChar::digitValue(c.unicode()) >= 0;
  return c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate() &&
         QChar::digitValue(QChar::surrogateToUcs4(c, text[1])) >= 0;
}

// Two or three words in capitals on the line just above a line that starts with a digit and
// ends with a street suffix. The lines are those that form_lines makes of the words sorted
// by (y0, x0), made of the words' positions: no word is copied.
QList<RedactionCandidate> detect_name_above_address(const QList<Word>& words, int page_number) {
  // A page without a word that may start an address line, or without one that may end it,
  // has no name above an address: most pages need no lines.
  if (std::none_of(words.cbegin(), words.cend(), [](const Word& w) { return starts_with_digit(w.text); }) ||
      std::none_of(words.cbegin(), words.cend(), [](const Word& w) { return is_street_suffix(w.text); })) {
    return {};
  }
  std::vector<qsizetype> order(static_cast<size_t>(words.size()));
  std::iota(order.begin(), order.end(), qsizetype{0});
  stable_sort_unless_ordered(
      order, [&](qsizetype i) { return std::isnan(words[i].y0) || std::isnan(words[i].x0); },
      [&](qsizetype a, qsizetype b) { return std::pair(words[a].y0, words[a].x0) < std::pair(words[b].y0, words[b].x0); });
  const std::vector<Picked> lines = form_lines(words, order);

  QList<RedactionCandidate> out;
  for (size_t i = 1; i < lines.size(); ++i) {
    const Picked& address = lines[i];
    if (!starts_with_digit(words[address.front()].text) || !is_street_suffix(words[address.back()].text)) continue;
    const Picked& above = lines[i - 1];
    const QString name = words_to_text(words, above);
    if (!allcaps_name_re().match(name)) continue;
    const std::optional<Rect> rect = words_to_rect(words, above);
    if (!rect) continue;
    out.append(RedactionCandidate{.label = QStringLiteral("Name"),
                                  .matched_text = name,
                                  .page = page_number,
                                  .rects = {*rect},
                                  .confidence = NAME_ABOVE_ADDRESS_CONFIDENCE,
                                  .source = QStringLiteral("spatial"),
                                  .type_key = QStringLiteral("name")});
  }
  return out;
}

LabelConfig row(const char* type, const char* label, QStringList keywords, const char* pattern,
                Regex::Flags flags = Regex::NoFlags, int min_len = 1) {
  return LabelConfig{QString::fromLatin1(type), QString::fromLatin1(label), std::move(keywords),
                     Regex(QString::fromLatin1(pattern), flags), min_len, 100};
}

}  // namespace

bool operator==(const LabelConfig& a, const LabelConfig& b) {
  const auto same_pattern = [](const std::optional<Regex>& x, const std::optional<Regex>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x || (x->pattern() == y->pattern() && x->flags() == y->flags());
  };
  return a.pii_type == b.pii_type && a.display_label == b.display_label && a.keywords == b.keywords &&
         same_pattern(a.value_pattern, b.value_pattern) && a.min_value_len == b.min_value_len &&
         a.max_value_len == b.max_value_len;
}

const QList<LabelConfig>& SPATIAL_LABELS() {
  static const QList<LabelConfig> rows{
      row("ssn", "SSN",
          {"social security number", "social security no", "ssn", "ss#", "ss #", "participant tin",
           "taxpayer identification number", "taxpayer id"},
          R"re(^[\d*]{3}[- ]?[\d*]{2}[- ]?\d{4}$)re"),
      row("ein", "EIN",
          {"employer identification number", "employer identification no", "ein", "fein", "tax id number",
           "tax identification number"},
          R"re(^\d{2}-?\d{7}$)re"),
      row("itin", "ITIN", {"itin", "individual taxpayer identification", "individual taxpayer id"},
          R"re(^9\d{2}[- ]?\d{2}[- ]?\d{4}$)re"),
      row("a_number", "Alien Registration Number",
          {"alien registration number", "alien registration no", "a-number", "a number", "a#", "uscis #"},
          R"re(^A?\d{7,9}$)re"),
      row("uscis_receipt", "USCIS Receipt Number", {"receipt number", "case number", "uscis receipt", "receipt no"},
          R"re(^[A-Z]{3}\d{10}$)re"),
      row("account_number", "Account Number",
          {"account number", "account no", "acct no", "account #", "acct #", "acct.", "bank account"},
          R"re(^[\d][\d\-]{3,17}$)re"),
      row("name", "Name",
          {"petitioner", "beneficiary", "applicant", "taxpayer name", "first name", "last name", "full name",
           "printed name", "client name", "patient name", "employee name", "borrower", "co-borrower", "grantor",
           "grantee"},
          R"re(^[A-Z][a-z]{1,20}(?:\s+[A-Z][a-z'.]{0,20}){0,3}$|^[A-Z]{2,20}(?:\s+[A-Z]{2,20}){0,3}$)re"),
      row("dob", "Date of Birth", {"date of birth", "dob", "birth date", "birthdate"},
          R"re(^\d{1,2}[/\-.]\d{1,2}[/\-.]\d{2,4}$|^\w+\.?\s+\d{1,2},?\s+\d{4}$|^\d{1,2}\s+\w+\.?\s+\d{4}$)re"),
      row("passport", "Passport Number", {"passport number", "passport no", "passport #"}, R"re(^[A-Z]\d{8}$)re"),
      row("dln", "Driver's License",
          {"driver's license", "driver license", "dl number", "dl#", "dl #", "license number"},
          R"re(^[A-Z0-9]{4,15}$)re"),
      row("ptin", "PTIN", {"preparer tax identification", "ptin", "preparer tin"}, R"re(^P\d{8}$)re"),
      row("phone", "Phone", {"phone", "telephone", "tel", "mobile", "cell", "fax"},
          R"re(^(?:\+?1[ .-]?)?(?:\(?\d{3}\)?[ .-]?)\d{3}[ .-]?\d{4}$)re"),
      row("email", "Email", {"email", "e-mail", "email address"},
          R"re(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}$)re"),
      row("address", "Address", {"street address", "mailing address", "home address", "address"},
          R"re(^\d{3,5}\s+[A-Za-z]{2,}|^P\.?\s*O\.?\s*Box\s+\d|^[A-Za-z].{2,25},?\s+[A-Z]{2}\s+\d{5}|^[A-Z]{2,}\s+[A-Z]{2}\s+\d{5})re",
          Regex::IgnoreCase, 5),
  };
  return rows;
}

namespace {

// The frame in which words of one writing direction read left to right, top-down like the
// page: labels, zones right of and below a label and lines all work there as on an upright
// page. Exact for quarter turns.
class ReadingFrame {
 public:
  explicit ReadingFrame(int angle) {
    switch (angle) {
      case 0: cos_ = 1, sin_ = 0; break;
      case 90: cos_ = 0, sin_ = 1; break;
      case 180: cos_ = -1, sin_ = 0; break;
      case 270: cos_ = 0, sin_ = -1; break;
      default: {
        const double r = angle * std::numbers::pi / 180.0;
        cos_ = std::cos(r);
        sin_ = std::sin(r);
      }
    }
  }

  Rect from_page(const Rect& r) const { return map(r, cos_, -sin_, sin_, cos_); }
  Rect to_page(const Rect& r) const { return map(r, cos_, sin_, -sin_, cos_); }
  Word from_page(Word w) const {
    const Rect r = from_page(Rect(w.x0, w.y0, w.x1, w.y1));
    w.x0 = r.x0(), w.y0 = r.y0(), w.x1 = r.x1(), w.y1 = r.y1();
    return w;
  }

 private:
  // The bounding box of the corners through (x, y) -> (a x + b y, c x + d y).
  static Rect map(const Rect& r, double a, double b, double c, double d) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (const auto& [x, y] : {std::pair{r.x0(), r.y0()}, {r.x1(), r.y0()}, {r.x0(), r.y1()}, {r.x1(), r.y1()}}) {
      const double px = a * x + b * y, py = c * x + d * y;
      x0 = first ? px : std::min(x0, px);
      y0 = first ? py : std::min(y0, py);
      x1 = first ? px : std::max(x1, px);
      y1 = first ? py : std::max(y1, py);
      first = false;
    }
    return Rect(x0, y0, x1, y1);
  }

  double cos_ = 1, sin_ = 0;
};

}  // namespace

QList<RedactionCandidate> SpatialLabelProcessor::detect(const pdf_backend::Page& page, const PageContext& context) {
  if (context.config.spatial_detection && context.found_ahead != nullptr) {
    last_hints_ = context.found_ahead->label_hints;
    return context.found_ahead->labelled;
  }
  return detect_words(context, page.number());
}

QList<RedactionCandidate> SpatialLabelProcessor::detect_words(const PageContext& context, int page_number) {
  last_hints_ = {};
  if (!context.config.spatial_detection) return {};
  trace_block span(u"spatial_processor", u"detect", {{"page", page_number}});

  // Each reading of a page read twice by OCR apart: its words lie over the other's, and a
  // label of one is followed by its own value, not by both readings of it interleaved.
  QList<RedactionCandidate> candidates;
  if (std::any_of(context.words.cbegin(), context.words.cend(),
                  [](const Word& w) { return ocr_reading_of(w) != 0; })) {
    std::map<int, QList<Word>> by_reading;
    for (const Word& w : context.words) by_reading[ocr_reading_of(w)].append(w);
    for (const auto& [reading, words] : by_reading) detect_directions(words, context, page_number, candidates);
    return candidates;
  }
  detect_directions(context.words, context, page_number, candidates);
  return candidates;
}

void SpatialLabelProcessor::detect_directions(const QList<Word>& all_words, const PageContext& context,
                                              int page_number, QList<RedactionCandidate>& candidates) {
  // Each writing direction apart, upright text first, in the frame where it reads left to
  // right; what is found there goes back into the page as displayed.
  if (std::all_of(all_words.cbegin(), all_words.cend(), [](const Word& w) { return w.angle == 0; })) {
    detect_in(all_words, context, page_number, candidates);
    return;
  }
  std::map<int, QList<Word>> by_angle;
  for (const Word& w : all_words) by_angle[w.angle].append(w);
  for (const auto& [angle, words] : by_angle) {
    const qsizetype found_before = candidates.size(), hints_before = last_hints_.size();
    if (angle == 0) {
      detect_in(words, context, page_number, candidates);
      continue;
    }
    const ReadingFrame frame(angle);
    QList<Word> upright;
    upright.reserve(words.size());
    for (const Word& w : words) upright.append(frame.from_page(w));
    detect_in(upright, context, page_number, candidates);
    for (qsizetype i = found_before; i < candidates.size(); ++i) {
      for (Rect& r : candidates[i].rects) r = frame.to_page(r);
    }
    for (qsizetype i = hints_before; i < last_hints_.size(); ++i) {
      std::array<double, 4>& h = last_hints_[i].rect;
      const Rect r = frame.to_page(Rect(h[0], h[1], h[2], h[3]));
      h = {r.x0(), r.y0(), r.x1(), r.y1()};
    }
  }
}

void SpatialLabelProcessor::detect_in(const QList<Word>& words, const PageContext& context, int page_number,
                                      QList<RedactionCandidate>& candidates) {
  if (context.enabled_types.contains(u"name")) candidates += detect_name_above_address(words, page_number);

  const QList<QList<Rect>> occurrences = find_keywords(words);
  const WordIndex index(words);

  const QList<LabelConfig>& rows = SPATIAL_LABELS();
  const QList<Keyword>& keywords = keyword_index().keywords;
  for (qsizetype k = 0; k < keywords.size(); ++k) {
    const LabelConfig& config = rows[keywords[k].row];
    if (is_known_type(config.pii_type) && !context.enabled_types.contains(config.pii_type)) continue;
    for (const Rect& label : occurrences[k]) {
      const std::optional<RedactionCandidate> found = search_near_label(index, label, config, page_number, context.is_ocr_page);
      if (found) candidates.append(*found);
      last_hints_.append(DebugLabelHint{config.display_label, config.pii_type,
                                        {label.x0(), label.y0(), label.x1(), label.y1()}, page_number,
                                        found.has_value(), QStringLiteral("spatial")});
    }
  }
}

}  // namespace redactor
