#include "redactor/patterns.h"

#include "textutil/text.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <string_view>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace redactor {

namespace {

using textutil::Regex;

// Pattern fragments, exactly as the patterns are written; the composed patterns are joined from
// them without separators.
constexpr QStringView SSN = uR"re(\b\d{3}[- ]\d{2}[- ]\d{4}\b)re";
constexpr QStringView MASKED_SSN = uR"re((?<!\w)[*Xx]{3}[- ][*Xx]{2}[- ]\d{4}\b)re";
constexpr QStringView VALID_EIN_PREFIX =
    uR"re((?:1[0-6]|2[0-7]|3\d|4[0-8]|5\d|6[0-8]|7[1-7]|8[0-8]|9[0-2]|9[45]|98|99))re";
constexpr QStringView PHONE = uR"re((?:\+?1[ \t.-]?)?(?:\(\d{3}\)|\d{3})[ \t.\-]\d{3}[ \t.\-]\d{4}\b)re";
constexpr QStringView EIN_TAIL = uR"re(-\d{7}\b)re";
constexpr QStringView EMAIL_USER = uR"re(\b[A-Za-z0-9._%+\-]+)re";
constexpr QStringView EMAIL_AT = u"@";
constexpr QStringView EMAIL_HOST = uR"re([A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re";
constexpr QStringView CREDIT_CARD =
    uR"re(\b(?:\d{4}[ \t\-]){3}\d{4}\b|\b\d{4}[ \t\-]\d{6}[ \t\-]\d{5}\b|\b\d{13,16}\b)re";
constexpr QStringView ROUTING = uR"re((?i)(?:routing|aba|aba\s+routing|routing\s+number|rtn)[:\s#]*(\d{9})\b)re";
constexpr QStringView PASSPORT =
    uR"re((?i)(?:passport|travel\s+doc(?:ument)?|passport\s+no\.?)[:\s#]*([A-Z]\d{8})\b)re";
constexpr QStringView ITIN = uR"re(\b9\d{2}[- ][78]\d[- ]\d{4}\b)re";
constexpr QStringView A_NUMBER =
    uR"re((?i)(?:alien\s+registration(?:\s+(?:number|no\.?|#))?|a[- ]?number|uscis\s*#?|a#)[:\s]*(A?\d{7,9})\b)re";
constexpr QStringView USCIS_RECEIPT =
    uR"re((?i)(?:receipt\s+(?:number|no\.?|#)|case\s+(?:number|no\.?|#)|uscis\s+receipt)[:\s]*([A-Z]{3}\d{10})\b)re";
constexpr QStringView PTIN =
    uR"re((?i)(?:preparer\s+(?:tax\s+)?identification|ptin|preparer\s+tin)[:\s#]*(P\d{8})\b)re";

constexpr QStringView NAME_TITLE =
    uR"re(\b(?i:Mr\.?|Mrs\.?|Ms\.?|Miss|Dr\.?|Prof\.?|Rev\.?|Atty\.?|Esq\.?|Jr\.?|Sr\.?)\s+[A-Z])re";
constexpr QStringView NAME_TITLED_REST = uR"re([a-zA-Z'\-]{1,}(?:\s+[A-Z][a-zA-Z'\-]{1,}){0,2}\b)re";
constexpr QStringView NAME_LABEL_VALUE_EXCLUSIONS =
    uR"re((?:Account[ \t]+Number|Release[ \t]+Number|Processing[ \t]+Date|Special[ \t]+Instructions|Client[ \t]+Code)\b)re";
constexpr QStringView NAME_LABEL =
    uR"re((?i:(?:Ship\s+to|Bill\s+to|Sold\s+to|From|Buyer|Seller|Customer|Client|Patient|Taxpayer|Account\s+Holder|Recipient|Addressee|Prepared\s+by|Prepared\s+for|Filed\s+by|Attn\.?|Attention)[: \t]*(?:\r?\n[ \t]*){1,2}))re";
constexpr QStringView NAME_LABEL_TAIL =
    uR"re()([A-Z][a-z]{1,20}(?:[ \t]+[A-Z][a-z'.]{0,20}){1,2}|[A-Z]{2,20}(?:[ \t]+[A-Z]{2,20}){1,2}))re";

constexpr QStringView STREET_SUFFIXES =
    uR"re((?:Street|Avenue|Road|Boulevard|Drive|Lane|Way|Court|Place|Circle|Trail|Highway|Parkway|Terrace|St|Ave|Rd|Blvd|Dr|Ln|Ct|Pl|Cir|Trl|Hwy|Pkwy|Ter|Suite|Apartment|Unit|Floor|Ste|Apt|Fl))re";
constexpr QStringView ADDRESS_STREET_HEAD = uR"re((?<![-\d])\b\d{2,5}\s+(?:[A-Za-z0-9'\-]+\s+){1,5})re";
constexpr QStringView ADDRESS_STREET_TAIL = uR"re(\.?\b)re";
constexpr QStringView ADDRESS_POBOX_HEAD = uR"re(\bP\.?\s*O\.?\s*)re";
constexpr QStringView ADDRESS_POBOX_TAIL = uR"re(Box\s+\d{1,6}\b)re";
constexpr QStringView ADDRESS_CITY = uR"re(\b[A-Za-z][A-Za-z ]{2,25},?)re";
constexpr QStringView ADDRESS_STATE_ZIP = uR"re([ \t]+[A-Z]{2}[ \t]+\d{5}(?:-\d{4})?\b)re";

constexpr QStringView MONTH_NUM = uR"re((?:0?[1-9]|1[0-2]))re";
constexpr QStringView DAY = uR"re((?:0?[1-9]|[12]\d|3[01]))re";
constexpr QStringView MONTHS =
    uR"re((?:January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec))re";

QString cat(std::initializer_list<QStringView> parts) {
  QString out;
  for (QStringView p : parts) out += p;
  return out;
}

QString ein() { return cat({uR"re(\b)re", VALID_EIN_PREFIX, EIN_TAIL}); }

QString email() { return cat({EMAIL_USER, EMAIL_AT, EMAIL_HOST}); }

QString name_label_context_part() {
  return cat({NAME_LABEL, u"(?!", NAME_LABEL_VALUE_EXCLUSIONS, NAME_LABEL_TAIL});
}

QString name() { return cat({NAME_TITLE, NAME_TITLED_REST, u"|", name_label_context_part()}); }

QString address_street() { return cat({ADDRESS_STREET_HEAD, STREET_SUFFIXES, ADDRESS_STREET_TAIL}); }

QString address() {
  return cat({address_street(), u"|", ADDRESS_POBOX_HEAD, ADDRESS_POBOX_TAIL, u"|", ADDRESS_CITY, ADDRESS_STATE_ZIP});
}

// The years of one century from its first year up to `ceiling` (inclusive), as alternation
// parts: whole decades as the century, the decade digit and "\d", then the last decade as a digit range.
QStringList century_parts(int century, int ceiling) {
  const int offset = ceiling - century * 100;
  const int tens = offset / 10;
  const int units = offset % 10;
  const QString prefix = QString::number(century);
  QStringList parts;
  for (int d = 0; d < tens; ++d) parts << prefix + QString::number(d) + QStringLiteral(R"re(\d)re");
  if (units == 9) {
    parts << prefix + QString::number(tens) + QStringLiteral(R"re(\d)re");
  } else {
    parts << prefix + QString::number(tens) + QStringLiteral("[0-") + QString::number(units) + u']';
  }
  return parts;
}

// The alternation of the four-digit years from 1900 up to the ceiling `year` - `min_age`.
// A ceiling in the 2000s keeps the whole 1900s as one part; a ceiling in the 1900s lists
// exactly the years up to it; later ceilings take every year to 2099, earlier ones none.
QString dob_year_re(int min_age, int year) {
  const int ceiling = year - min_age;
  QStringList parts;
  if (ceiling < 1900) {
    parts << QStringLiteral("(?!)");
  } else if (ceiling < 2000) {
    parts = century_parts(19, ceiling);
  } else {
    parts << QStringLiteral(R"re(19\d{2})re");
    parts << century_parts(20, std::min(ceiling, 2099));
  }
  return QStringLiteral("(?:") + parts.join(u'|') + u')';
}

// A date's numeric form after its month: "/", "-" or "." around the day, then the year.
QString dob_numeric_tail(const QString& year_re) {
  return cat({uR"re([/\-.])re", DAY, uR"re([/\-.])re", year_re});
}

QString dob_body(const QString& year_re) {
  return cat({uR"re(\b(?:)re", MONTH_NUM, dob_numeric_tail(year_re), u"|",
              MONTHS, uR"re(\.?\s+)re", DAY, uR"re(,?\s+)re", year_re, u"|",
              DAY, uR"re(\s+)re", MONTHS, uR"re(\.?\s+)re", year_re, uR"re()\b)re"});
}

// Plain scans that answer quick tests below over a text of ASCII characters alone, for a
// fraction of their cost: those tests begin at most letters, digits or at every space, and
// try long lists of words there. Over ASCII the patterns read \s as is_space, \w as
// [A-Za-z0-9_], \d as [0-9] and letters caselessly as ASCII letters; other texts go through
// the quick tests themselves.
namespace plain {

bool is_word(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}
bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool is_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }
// textutil::is_space over an ASCII character.
bool is_white(QChar c) {
  const char16_t u = c.unicode();
  return u == u' ' || (u >= 0x09 && u <= 0x0d) || (u >= 0x1c && u <= 0x1f);
}
char16_t lowered(QChar c) {
  const char16_t u = c.unicode();
  return u >= u'A' && u <= u'Z' ? u | 0x20 : u;
}

// Where `word` (lower case; a space in it stands for a run of white space, as "\s+")
// ends when it is read caselessly from `at`, or -1.
qsizetype read_word(QStringView text, qsizetype at, std::u16string_view word) {
  for (const char16_t w : word) {
    if (w == u' ') {
      if (at >= text.size() || !is_white(text[at])) return -1;
      while (at < text.size() && is_white(text[at])) ++at;
      continue;
    }
    if (at >= text.size() || lowered(text[at]) != w) return -1;
    ++at;
  }
  return at;
}

// Whether `word`, read as read_word() reads it, ends right before `end`. Its words are
// letters, so reading it backwards takes the same runs of white space as reading it forwards.
bool word_ends_at(QStringView text, qsizetype end, std::u16string_view word) {
  qsizetype at = end;
  for (auto w = word.rbegin(); w != word.rend(); ++w) {
    if (*w == u' ') {
      if (at == 0 || !is_white(text[at - 1])) return false;
      while (at > 0 && is_white(text[at - 1])) --at;
      continue;
    }
    if (at == 0 || lowered(text[at - 1]) != *w) return false;
    --at;
  }
  return true;
}

// The words of a list by their first letter (or their last; lower case), so that a place is
// tried only against the words that may start (or end) there.
template <size_t N, bool BY_LAST = false>
struct ByLetter {
  explicit constexpr ByLetter(const std::u16string_view (&words)[N]) {
    for (const std::u16string_view word : words) {
      auto& list = lists[static_cast<size_t>((BY_LAST ? word.back() : word.front()) - u'a')];
      list.words[list.size++] = word;
    }
  }
  struct List {
    std::array<std::u16string_view, N> words{};
    size_t size = 0;
  };
  // The words that start (or end) with `c` caselessly; none for a character that is no ASCII letter.
  std::span<const std::u16string_view> with(QChar c) const {
    const char16_t lower = lowered(c);
    if (lower < u'a' || lower > u'z') return {};
    const List& list = lists[static_cast<size_t>(lower - u'a')];
    return {list.words.data(), list.size};
  }
  std::array<List, 26> lists{};
};

// Whether a word character ends at `at`: the end of the text or a character other than \w.
bool word_ends(QStringView text, qsizetype at) { return at >= text.size() || !is_word(text[at]); }

constexpr std::u16string_view TITLES[] = {u"mr", u"mrs", u"ms", u"miss", u"dr", u"prof", u"rev", u"atty", u"esq", u"jr", u"sr"};
constexpr std::u16string_view TITLES_WITH_DOT[] = {u"mr", u"mrs", u"ms", u"dr", u"prof", u"rev", u"atty", u"esq", u"jr", u"sr"};
constexpr std::u16string_view PARTY_LABELS[] = {
    u"ship to", u"bill to", u"sold to", u"from", u"buyer", u"seller", u"customer", u"client", u"patient",
    u"taxpayer", u"account holder", u"recipient", u"addressee", u"prepared by", u"prepared for", u"filed by",
    u"attn", u"attention"};
constexpr ByLetter TITLES_BY_LETTER(TITLES);
constexpr ByLetter TITLES_WITH_DOT_BY_LETTER(TITLES_WITH_DOT);
constexpr ByLetter<std::size(PARTY_LABELS), true> PARTY_LABELS_BY_LAST_LETTER(PARTY_LABELS);

// NAME_TITLE (a title, "." or not, white space, a capital) or NAME_LABEL (a party label,
// "." after "Attn" or not, ":", spaces and tabs, a line end). A party label is looked for
// before each line end: what lies between the two is the run of ":", spaces and tabs before
// the line end, whole, since a label ends in a letter.
bool name_quick_test(QStringView text) {
  const qsizetype n = text.size();
  const auto capital_follows = [&](qsizetype at) {
    if (at >= n || !is_white(text[at])) return false;
    while (at < n && is_white(text[at])) ++at;
    return at < n && text[at] >= u'A' && text[at] <= u'Z';
  };
  for (qsizetype p = 0; p < n; ++p) {
    if (!is_letter(text[p]) || (p > 0 && is_word(text[p - 1]))) continue;
    for (const std::u16string_view title : TITLES_BY_LETTER.with(text[p])) {
      const qsizetype end = read_word(text, p, title);
      if (end >= 0 && capital_follows(end)) return true;
    }
    for (const std::u16string_view title : TITLES_WITH_DOT_BY_LETTER.with(text[p])) {
      const qsizetype end = read_word(text, p, title);
      if (end >= 0 && end < n && text[end] == u'.' && capital_follows(end + 1)) return true;
    }
  }
  for (qsizetype k = 0; k < n; ++k) {
    if (text[k] != u'\n') continue;
    qsizetype end = k > 0 && text[k - 1] == u'\r' ? k - 1 : k;
    while (end > 0 && (is_blank(text[end - 1]) || text[end - 1] == u':')) --end;
    if (end == 0) continue;
    for (const std::u16string_view label : PARTY_LABELS_BY_LAST_LETTER.with(text[end - 1])) {
      if (word_ends_at(text, end, label)) return true;
    }
    if (text[end - 1] == u'.' && word_ends_at(text, end - 1, u"attn")) return true;
  }
  return false;
}

constexpr std::u16string_view STREET_WORDS[] = {
    u"street", u"avenue", u"road", u"boulevard", u"drive", u"lane", u"way", u"court", u"place", u"circle",
    u"trail", u"highway", u"parkway", u"terrace", u"st", u"ave", u"rd", u"blvd", u"dr", u"ln", u"ct", u"pl",
    u"cir", u"trl", u"hwy", u"pkwy", u"ter", u"suite", u"apartment", u"unit", u"floor", u"ste", u"apt", u"fl"};
constexpr ByLetter STREET_WORDS_BY_LETTER(STREET_WORDS);
constexpr size_t SHORTEST_STREET_WORD = 2, LONGEST_STREET_WORD = 9;

// The address quick test, caseless: white space and a street word ending a word, "Box",
// white space and one to six digits ending a word, or a space or tab, two letters, spaces or
// tabs and five digits ending a word (a "-" after them ends it too). A street word is letters
// alone, so it is the whole run of letters after the white space.
bool address_quick_test(QStringView text) {
  const qsizetype n = text.size();
  for (qsizetype p = 0; p < n; ++p) {
    if (is_white(text[p])) {
      qsizetype letters = 0;
      while (p + 1 + letters < n && is_letter(text[p + 1 + letters])) ++letters;
      if (letters >= qsizetype{SHORTEST_STREET_WORD} && letters <= qsizetype{LONGEST_STREET_WORD} &&
          word_ends(text, p + 1 + letters)) {
        for (const std::u16string_view street : STREET_WORDS_BY_LETTER.with(text[p + 1])) {
          if (std::ssize(street) == letters && read_word(text, p + 1, street) >= 0) return true;
        }
      }
      if (is_blank(text[p]) && letters == 2 && p + 3 < n && is_blank(text[p + 3])) {
        qsizetype at = p + 3;
        while (at < n && is_blank(text[at])) ++at;
        qsizetype digits = 0;
        while (digits < 5 && at + digits < n && is_digit(text[at + digits])) ++digits;
        if (digits == 5 && word_ends(text, at + 5)) return true;
      }
    }
    if ((text[p].unicode() | 0x20) != u'b') continue;
    if (const qsizetype end = read_word(text, p, u"box "); end >= 0) {
      qsizetype digits = 0;
      while (end + digits < n && is_digit(text[end + digits])) ++digits;
      if (digits >= 1 && digits <= 6 && word_ends(text, end + digits)) return true;
    }
  }
  return false;
}

// The card quick test: four digits, a space, tab or "-" and four digits, or thirteen digits.
bool card_quick_test(QStringView text) {
  const qsizetype n = text.size();
  qsizetype run = 0;  // the digits right before p
  for (qsizetype p = 0; p < n; ++p) {
    if (is_digit(text[p])) {
      if (++run >= 13) return true;
      continue;
    }
    if (run >= 4 && (is_blank(text[p]) || text[p] == u'-') && p + 4 < n && is_digit(text[p + 1]) &&
        is_digit(text[p + 2]) && is_digit(text[p + 3]) && is_digit(text[p + 4])) {
      return true;
    }
    run = 0;
  }
  return false;
}

constexpr std::u16string_view MONTH_NAMES[] = {
    u"january", u"february", u"march", u"april", u"may", u"june", u"july", u"august", u"september", u"october",
    u"november", u"december", u"jan", u"feb", u"mar", u"apr", u"jun", u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
constexpr ByLetter<std::size(MONTH_NAMES), true> MONTHS_BY_LAST_LETTER(MONTH_NAMES);

// What every text the date quick test finds something in holds, whatever its latest year:
// "/", "-" or "." with one or two digits (the day), "/", "-" or "." and "19" or "20" (a year
// from 1900 on begins so), or a month name, "." or not, and white space. Where this holds,
// the quick test itself decides.
bool date_quick_test_may_pass(QStringView text) {
  const qsizetype n = text.size();
  const auto is_separator = [](QChar c) { return c == u'/' || c == u'-' || c == u'.'; };
  for (qsizetype p = 0; p < n; ++p) {
    const QChar c = text[p];
    if (is_separator(c)) {
      qsizetype at = p + 1;
      while (at < n && at < p + 3 && is_digit(text[at])) ++at;
      if (at > p + 1 && at + 2 < n && is_separator(text[at]) &&
          ((text[at + 1] == u'1' && text[at + 2] == u'9') || (text[at + 1] == u'2' && text[at + 2] == u'0'))) {
        return true;
      }
    } else if (is_white(c) && p > 0) {
      for (const qsizetype end : {p, text[p - 1] == u'.' ? p - 1 : qsizetype{0}}) {
        if (end == 0) continue;
        for (const std::u16string_view month : MONTHS_BY_LAST_LETTER.with(text[end - 1])) {
          if (word_ends_at(text, end, month)) return true;
        }
      }
    }
  }
  return false;
}

bool is_ascii(QStringView text) {
  // Without an early way out, so that it compiles to wide instructions.
  char16_t all = 0;
  for (const QChar c : text) all |= c.unicode();
  return all < 0x80;
}

std::atomic<bool> enabled{true};

}  // namespace plain

// Quick tests of the built-in patterns, by pattern text and flags. Each finds something in
// every text in which its pattern finds a match: it is made, for each alternative of the
// pattern, of a part that every match of that alternative holds, taken with the pattern's
// flags (so it reads its characters as the pattern does). Over a text where the quick test
// finds nothing the pattern itself need not run: it would find nothing either. Most pages
// hold no value of most types, and the quick tests cost a small part of the patterns.
class QuickTests {
 public:
  static QuickTests& instance() {
    static auto* tests = new QuickTests();  // never destroyed, like the patterns it serves
    return *tests;
  }

  // A quick test, and the plain scan over ASCII texts, if any: one that gives the quick
  // test's answer, or (not `exact`) one that finds something wherever the quick test does,
  // after which the quick test itself answers.
  struct Test {
    Regex regex;
    bool (*ascii_scan)(QStringView) = nullptr;
    bool exact = true;
  };

  const Regex& add(const Regex& pattern, const QString& quick_test, bool (*ascii_scan)(QStringView), bool exact) {
    const Key key{pattern.pattern(), static_cast<int>(pattern.flags())};
    {
      std::shared_lock lock(mutex_);
      if (tests_.contains(key)) return pattern;
    }
    Test test{Regex(quick_test, pattern.flags()), ascii_scan, exact};
    std::unique_lock lock(mutex_);
    tests_.try_emplace(key, std::move(test));
    return pattern;
  }

  const Test* find(const Regex& pattern) {
    const Key key{pattern.pattern(), static_cast<int>(pattern.flags())};
    std::shared_lock lock(mutex_);
    const auto found = tests_.find(key);
    return found == tests_.end() ? nullptr : &found->second;
  }

 private:
  using Key = std::pair<QString, int>;
  std::shared_mutex mutex_;
  std::map<Key, Test> tests_;  // entries are never removed, so a found test stays valid
};

Regex quick_tested(const Regex& pattern, const QString& quick_test, bool (*ascii_scan)(QStringView) = nullptr,
                   bool exact = true) {
  return QuickTests::instance().add(pattern, quick_test, ascii_scan, exact);
}

}  // namespace

bool may_match(const textutil::Regex& pattern, const QString& text) {
  const QuickTests::Test* quick_test = QuickTests::instance().find(pattern);
  if (quick_test == nullptr) return true;
  if (quick_test->ascii_scan != nullptr && plain::enabled.load(std::memory_order_relaxed) && plain::is_ascii(text)) {
    if (!quick_test->ascii_scan(text)) return false;
    if (quick_test->exact) return true;
  }
  return quick_test->regex.search(text).has_value();
}

namespace testing {

void use_plain_quick_tests(bool on) { plain::enabled.store(on, std::memory_order_relaxed); }

}  // namespace testing

int current_year() { return QDate::currentDate().year(); }

// Compiled once per (age, year): the detectors ask for it on every page and form field.
textutil::Regex build_dob_pattern(int min_age, std::optional<int> year) {
  const QString year_re = dob_year_re(min_age, year.value_or(current_year()));
  // Numeric dates hold their tail; the two written forms hold the month and what follows it.
  return quick_tested(Regex::cached(dob_body(year_re), Regex::IgnoreCase),
                      cat({dob_numeric_tail(year_re), u"|", MONTHS, uR"re(\.?\s+)re"}), plain::date_quick_test_may_pass,
                      false);
}

const PatternTable& PII_PATTERNS() {
  static const PatternTable patterns{
      {QStringLiteral("ssn"), Regex(SSN.toString())},
      {QStringLiteral("masked_ssn"), Regex(MASKED_SSN.toString())},
      {QStringLiteral("ein"), quick_tested(Regex(ein()), EIN_TAIL.toString())},
      {QStringLiteral("phone"), Regex(PHONE.toString())},
      {QStringLiteral("email"), quick_tested(Regex(email()), EMAIL_AT.toString())},
      {QStringLiteral("dob"), build_dob_pattern(DEFAULT_DOB_MIN_AGE)},
      // Every card number holds four digits, a separator and four digits, or thirteen digits.
      {QStringLiteral("credit_card"),
       quick_tested(Regex(CREDIT_CARD.toString()), QStringLiteral(R"re(\d{4}[ \t\-]\d{4}|\d{13})re"),
                    plain::card_quick_test)},
      // The labelled values have none: their labels rule out most places as fast as a test would.
      {QStringLiteral("routing_number"), Regex(ROUTING.toString())},
      {QStringLiteral("passport"), Regex(PASSPORT.toString())},
      {QStringLiteral("name"), quick_tested(Regex(name()), cat({NAME_TITLE, u"|", NAME_LABEL}), plain::name_quick_test)},
      // A street line's words end in white space before the suffix.
      {QStringLiteral("address"),
       quick_tested(Regex(address(), Regex::IgnoreCase),
                    cat({uR"re(\s)re", STREET_SUFFIXES, ADDRESS_STREET_TAIL, u"|", ADDRESS_POBOX_TAIL, u"|",
                         ADDRESS_STATE_ZIP}),
                    plain::address_quick_test)},
      {QStringLiteral("itin"), Regex(ITIN.toString())},
      {QStringLiteral("a_number"), Regex(A_NUMBER.toString())},
      {QStringLiteral("uscis_receipt"), Regex(USCIS_RECEIPT.toString())},
      {QStringLiteral("ptin"), Regex(PTIN.toString())},
  };
  return patterns;
}

const OrderedTable<QString>& LABEL_NAMES() {
  static const OrderedTable<QString> labels = table_of(PII_TYPES(), &PiiType::label);
  return labels;
}

}  // namespace redactor
