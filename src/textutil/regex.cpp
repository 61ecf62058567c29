#include "textutil/regex.h"
#include "textutil/regex_testing.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace textutil {
namespace {

// The whitespace set of is_space() as class items, and the complement of that set over
// all code points (surrogates excluded, which PCRE2 forbids in ranges).
const QString SPACE_ITEMS = QStringLiteral(
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}");
const QString NON_SPACE_ITEMS = QStringLiteral(
    "\\x{0}-\\x{8}\\x{e}-\\x{1b}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}"
    "\\x{1681}-\\x{1fff}\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}"
    "\\x{2060}-\\x{2fff}\\x{3001}-\\x{d7ff}\\x{e000}-\\x{10ffff}");

// Letters that match each other case-insensitively in the reference behaviour but lie in
// different PCRE2 case-folding sets (all other case equivalences agree).
constexpr char32_t CASE_GROUPS[][4] = {
    {0x49, 0x69, 0x130, 0x131},  // I i İ ı
    {0x390, 0x1fd3, 0, 0},       // ΐ, two encodings
    {0x3b0, 0x1fe3, 0, 0},       // ΰ, two encodings
    {0xfb05, 0xfb06, 0, 0},      // ligatures ſt, st
};

const char32_t* case_group_of(char32_t c) {
  for (const auto& group : CASE_GROUPS) {
    for (char32_t member : group) {
      if (member != 0 && member == c) return group;
    }
  }
  return nullptr;
}

QString code_point_item(char32_t c) {
  return QStringLiteral("\\x{") + QString::number(c, 16) + QLatin1Char('}');
}

QString case_group_class(const char32_t* group) {
  QString out = QStringLiteral("[");
  for (int k = 0; k < 4 && group[k] != 0; ++k) out += code_point_item(group[k]);
  return out + QLatin1Char(']');
}

bool is_hex(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool is_ascii_letter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Rewrites a pattern into the PCRE2 pattern that behaves as documented in regex.h. It
// tokenises just enough of the syntax (escapes, classes, \Q...\E, comments, group openers
// and inline flags) to know where each \s stands and which parts are case-insensitive;
// anything it does not understand is copied unchanged for PCRE2 to accept or reject.
class Translator {
 public:
  Translator(const QString& pattern, Regex::Flags flags)
      : p_(pattern),
        mode_{flags.testFlag(Regex::IgnoreCase), flags.testFlag(Regex::Verbose),
              flags.testFlag(Regex::Multiline)} {
    out_.reserve(pattern.size() + 16);
    while (i_ < p_.size()) step();
  }

  QString out() const { return out_; }
  // The index in the given pattern that produced output position `k`.
  qsizetype origin(qsizetype k) const {
    return k >= 0 && k < origin_.size() ? origin_[k] : p_.size();
  }
  // Whether the pattern ended in extended mode (so a comment may run to its end) or inside
  // \Q with no \E; wrapping the pattern in a group has to close these first.
  bool ends_extended() const { return mode_.extended; }
  bool ends_quoted() const { return ends_quoted_; }

 private:
  struct Mode {
    bool caseless;
    bool extended;
    bool multiline;
  };

  QChar at(qsizetype k) const { return k < p_.size() ? p_.at(k) : QChar(); }

  void put(const QString& text, qsizetype from) {
    out_ += text;
    for (qsizetype k = 0; k < text.size(); ++k) origin_.append(from);
  }

  void copy(qsizetype count) {
    count = std::min(count, p_.size() - i_);
    out_ += QStringView(p_).sliced(i_, count);
    for (qsizetype k = 0; k < count; ++k) origin_.append(i_ + k);
    i_ += count;
  }

  // Copies up to and including the next `close` found at or after `from`, or to the end.
  void copy_through(QChar close, qsizetype from) {
    const qsizetype hit = p_.indexOf(close, from);
    copy((hit < 0 ? p_.size() : hit + 1) - i_);
  }

  // The code point at i_ (a surrogate pair counts as one) and its length.
  std::pair<char32_t, qsizetype> code_point_at(qsizetype k) const {
    const QChar c = p_.at(k);
    if (c.isHighSurrogate() && at(k + 1).isLowSurrogate()) {
      return {QChar::surrogateToUcs4(c, p_.at(k + 1)), 2};
    }
    return {c.unicode(), 1};
  }

  void push_group(Mode inner) {
    stack_.push_back(mode_);
    mode_ = inner;
  }

  void step() {
    const QChar c = p_.at(i_);
    if (c == QLatin1Char('\\')) {
      escape_outside_class();
    } else if (c == QLatin1Char('[')) {
      char_class();
    } else if (c == QLatin1Char('(')) {
      group_open();
    } else if (c == QLatin1Char(')')) {
      if (!stack_.empty()) {
        mode_ = stack_.back();
        stack_.pop_back();
      }
      copy(1);
    } else if (c == QLatin1Char('#') && mode_.extended) {
      copy_through(QLatin1Char('\n'), i_);
    } else if (c == QLatin1Char('{')) {
      open_brace();
    } else if (c == QLatin1Char('^') && mode_.multiline) {
      // PCRE2's multiline "^" does not match after a newline that ends the text.
      put(QStringLiteral("(?<![^\\n])"), i_);
      ++i_;
    } else {
      const auto [cp, length] = code_point_at(i_);
      literal(cp, length);
    }
  }

  // A literal code point outside a class, spanning `length` pattern characters.
  void literal(char32_t cp, qsizetype length) {
    if (const char32_t* group = mode_.caseless ? case_group_of(cp) : nullptr) {
      put(case_group_class(group), i_);
      i_ += length;
    } else {
      copy(length);
    }
  }

  // "{,n}" means "{0,n}"; PCRE2 before 10.43 would read it as literal text.
  void open_brace() {
    qsizetype k = i_ + 1;
    if (at(k) == QLatin1Char(',')) {
      ++k;
      const qsizetype digits = k;
      while (is_digit(at(k))) ++k;
      if (k > digits && at(k) == QLatin1Char('}')) {
        put(QStringLiteral("{0,") + p_.sliced(digits, k - digits) + QLatin1Char('}'), i_);
        i_ = k + 1;
        return;
      }
    }
    copy(1);
  }

  // Reads hex digits of \x, \u or \U at i_ (which points at the backslash). Returns the
  // code point and the length of the escape, or nothing when it is not a complete one.
  std::optional<std::pair<char32_t, qsizetype>> hex_escape() const {
    const QChar kind = at(i_ + 1);
    qsizetype k = i_ + 2;
    qsizetype first = k, last = k;
    if (kind == QLatin1Char('x') && at(k) == QLatin1Char('{')) {
      first = k + 1;
      last = p_.indexOf(QLatin1Char('}'), first);
      if (last < 0) return std::nullopt;
      k = last + 1;
    } else {
      const qsizetype width = kind == QLatin1Char('x') ? 2 : kind == QLatin1Char('u') ? 4 : 8;
      while (k - first < width && is_hex(at(k))) ++k;
      if (kind != QLatin1Char('x') && k - first != width) return std::nullopt;
      last = k;
    }
    bool ok = false;
    const uint value = first == last ? 0 : p_.sliced(first, last - first).toUInt(&ok, 16);
    if (first != last && (!ok || value > 0x10ffff)) return std::nullopt;
    return std::pair<char32_t, qsizetype>{value, k - i_};
  }

  // A \x, \u or \U escape: the code point it names, with \u and \U spelled as PCRE2's \x{}.
  std::optional<char32_t> code_point_escape(bool in_class) {
    const auto parsed = hex_escape();
    if (!parsed) {
      copy(2);
      return std::nullopt;
    }
    const auto [value, length] = *parsed;
    const char32_t* group = mode_.caseless && !in_class ? case_group_of(value) : nullptr;
    if (group) {
      put(case_group_class(group), i_);
      i_ += length;
    } else if (at(i_ + 1) == QLatin1Char('x')) {
      copy(length);
    } else {
      put(code_point_item(value), i_);
      i_ += length;
    }
    return value;
  }

  // Escapes that take a name or number: \p{..} \pL \k<..> \g{..} \g-1 \N{..} \o{..}.
  // Copies the whole escape and returns true, or returns false for any other escape.
  bool named_escape() {
    const QChar kind = at(i_ + 1);
    const QChar open = at(i_ + 2);
    const QChar close = open == QLatin1Char('{')   ? QLatin1Char('}')
                        : open == QLatin1Char('<')  ? QLatin1Char('>')
                        : open == QLatin1Char('\'') ? QLatin1Char('\'')
                                                    : QChar();
    if (kind == QLatin1Char('p') || kind == QLatin1Char('P')) {
      if (open == QLatin1Char('{')) copy_through(close, i_ + 3);
      else copy(3);
      return true;
    }
    if (kind == QLatin1Char('k') || kind == QLatin1Char('g')) {
      if (!close.isNull()) {
        copy_through(close, i_ + 3);
      } else {
        qsizetype k = i_ + 2;
        if (at(k) == QLatin1Char('-') || at(k) == QLatin1Char('+')) ++k;
        while (is_digit(at(k))) ++k;
        copy(k - i_);
      }
      return true;
    }
    if ((kind == QLatin1Char('N') || kind == QLatin1Char('o')) && open == QLatin1Char('{')) {
      copy_through(close, i_ + 3);
      return true;
    }
    return false;
  }

  void quoted_literal() {
    const qsizetype end = p_.indexOf(QStringLiteral("\\E"), i_ + 2);
    if (end < 0) {
      ends_quoted_ = true;
      copy(p_.size() - i_);
    } else {
      copy(end + 2 - i_);
    }
  }

  void escape_outside_class() {
    const QChar e = at(i_ + 1);
    if (e == QLatin1Char('s')) {
      put(QLatin1Char('[') + SPACE_ITEMS + QLatin1Char(']'), i_);
      i_ += 2;
    } else if (e == QLatin1Char('S')) {
      put(QStringLiteral("[^") + SPACE_ITEMS + QLatin1Char(']'), i_);
      i_ += 2;
    } else if (e == QLatin1Char('Q')) {
      quoted_literal();
    } else if (e == QLatin1Char('x') || e == QLatin1Char('u') || e == QLatin1Char('U')) {
      code_point_escape(false);
    } else if (named_escape()) {
      // copied as is
    } else if (e == QLatin1Char('c')) {
      copy(3);
    } else if (e.isHighSurrogate()) {
      copy(3);
    } else {
      copy(2);  // \\, \d, \b, \1, \. and the rest; a trailing "\" is left for PCRE2
    }
  }

  // One item of a class at i_. Returns the code point when the item is a single
  // character (so it may be a range end), nothing for \d, \p{..}, \s and the like.
  std::optional<char32_t> class_item() {
    const QChar c = p_.at(i_);
    if (c != QLatin1Char('\\')) {
      const auto [cp, length] = code_point_at(i_);
      copy(length);
      return cp;
    }
    const QChar e = at(i_ + 1);
    if (e.isNull()) {
      copy(1);
      return std::nullopt;
    }
    if (e == QLatin1Char('s') || e == QLatin1Char('S')) {
      put(e == QLatin1Char('s') ? SPACE_ITEMS : NON_SPACE_ITEMS, i_);
      i_ += 2;
      return std::nullopt;
    }
    if (e == QLatin1Char('x') || e == QLatin1Char('u') || e == QLatin1Char('U')) return code_point_escape(true);
    if (e == QLatin1Char('Q')) {
      quoted_literal();
      return std::nullopt;
    }
    if (named_escape()) return std::nullopt;
    if (e.isHighSurrogate()) {
      const auto [cp, length] = code_point_at(i_ + 1);
      copy(1 + length);
      return cp;
    }
    static const std::map<char16_t, char32_t> NAMED = {
        {u'n', 0x0a}, {u't', 0x09}, {u'r', 0x0d}, {u'f', 0x0c}, {u'a', 0x07}, {u'e', 0x1b}, {u'b', 0x08}};
    if (const auto named = NAMED.find(e.unicode()); named != NAMED.end()) {
      copy(2);
      return named->second;
    }
    if (is_digit(e)) {  // octal inside a class
      qsizetype k = i_ + 1;
      char32_t value = 0;
      while (k < i_ + 4 && at(k) >= QLatin1Char('0') && at(k) <= QLatin1Char('7')) {
        value = value * 8 + (at(k++).unicode() - u'0');
      }
      copy(std::max<qsizetype>(k - i_, 2));
      return value;
    }
    if (e == QLatin1Char('c')) {
      const char32_t value = at(i_ + 2).toUpper().unicode() ^ 0x40;
      copy(3);
      return value;
    }
    copy(2);
    if (is_ascii_letter(e)) return std::nullopt;  // \d \w \h \v \R ...
    return e.unicode();                           // \] \- \\ and other escaped punctuation
  }

  void char_class() {
    copy(1);  // [
    if (at(i_) == QLatin1Char('^')) copy(1);
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool first = true;
    while (i_ < p_.size()) {
      const QChar c = p_.at(i_);
      if (c == QLatin1Char(']') && !first) {
        if (mode_.caseless) put(case_additions(ranges), i_);
        copy(1);
        return;
      }
      first = false;
      if (c == QLatin1Char('[') && QStringLiteral(":.=").contains(at(i_ + 1))) {  // [:alpha:]
        const qsizetype end = p_.indexOf(QString(at(i_ + 1)) + QLatin1Char(']'), i_ + 2);
        if (end >= 0) {
          copy(end + 2 - i_);
          continue;
        }
      }
      const std::optional<char32_t> low = class_item();
      if (!low) continue;
      if (at(i_) == QLatin1Char('-') && i_ + 1 < p_.size() && at(i_ + 1) != QLatin1Char(']')) {
        copy(1);
        const std::optional<char32_t> high = class_item();
        ranges.emplace_back(*low, high ? *high : *low);
      } else {
        ranges.emplace_back(*low, *low);
      }
    }
  }

  // The members of the extra case groups that a caseless class must gain because it holds
  // another member of the same group.
  static QString case_additions(const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    const auto covered = [&](char32_t c) {
      for (const auto& [low, high] : ranges) {
        if (c >= low && c <= high) return true;
      }
      return false;
    };
    QString out;
    for (const auto& group : CASE_GROUPS) {
      bool any = false;
      for (char32_t member : group) any = any || (member != 0 && covered(member));
      if (!any) continue;
      for (char32_t member : group) {
        if (member != 0 && !covered(member)) out += code_point_item(member);
      }
    }
    return out;
  }

  void group_open() {
    const QChar next = at(i_ + 1);
    if (next == QLatin1Char('*')) {  // (*VERB) or (*alpha_assertion: ...)
      qsizetype k = i_ + 2;
      while (at(k).isLower() || at(k) == QLatin1Char('_')) ++k;
      if (k > i_ + 2 && at(k) == QLatin1Char(':')) {
        push_group(mode_);
        copy(k + 1 - i_);
      } else {
        copy_through(QLatin1Char(')'), i_ + 2);
      }
      return;
    }
    if (next != QLatin1Char('?')) {
      push_group(mode_);
      copy(1);
      return;
    }
    const qsizetype k = i_ + 2;
    const QChar kind = at(k);
    const QChar after = at(k + 1);
    if (kind == QLatin1Char('#')) {
      copy_through(QLatin1Char(')'), k);
    } else if (kind == QLatin1Char('<') && (after == QLatin1Char('=') || after == QLatin1Char('!'))) {
      push_group(mode_);
      copy(4);
    } else if (kind == QLatin1Char('<') || (kind == QLatin1Char('P') && after == QLatin1Char('<'))) {
      push_group(mode_);
      copy_through(QLatin1Char('>'), k);
    } else if (kind == QLatin1Char('P')) {  // (?P=name) (?P>name)
      copy_through(QLatin1Char(')'), k);
    } else if (kind == QLatin1Char('\'')) {
      push_group(mode_);
      copy_through(QLatin1Char('\''), k + 1);
    } else if (kind == QLatin1Char('(')) {  // conditional group
      push_group(mode_);
      copy(2);
      if (after != QLatin1Char('?') && after != QLatin1Char('*')) copy_through(QLatin1Char(')'), k);
    } else if (kind == QLatin1Char('C') || kind == QLatin1Char('R') || kind == QLatin1Char('&') ||
               kind == QLatin1Char('+') || is_digit(kind) || (kind == QLatin1Char('-') && is_digit(after))) {
      copy_through(QLatin1Char(')'), k);  // callout, recursion, subroutine call
    } else if (is_ascii_letter(kind) || kind == QLatin1Char('^') || kind == QLatin1Char('-')) {
      inline_flags(k);
    } else {
      push_group(mode_);  // (?: (?= (?! (?> (?| and anything PCRE2 will reject
      copy(2);
    }
  }

  // (?flags) or (?flags:...) starting with the flag letters at `k`.
  void inline_flags(qsizetype k) {
    qsizetype end = k;
    while (is_ascii_letter(at(end)) || at(end) == QLatin1Char('^') || at(end) == QLatin1Char('-')) ++end;
    const QChar close = at(end);
    if (close != QLatin1Char(')') && close != QLatin1Char(':')) {
      push_group(mode_);
      copy(2);
      return;
    }
    Mode inner = mode_;
    bool on = true;
    QString kept;
    for (qsizetype j = k; j < end; ++j) {
      const QChar f = p_.at(j);
      if (f == QLatin1Char('u')) continue;  // Unicode matching is always on
      kept += f;
      if (f == QLatin1Char('^')) {
        inner = Mode{false, false, false};
      } else if (f == QLatin1Char('-')) {
        on = false;
      } else if (f == QLatin1Char('i')) {
        inner.caseless = on;
      } else if (f == QLatin1Char('x')) {
        inner.extended = on;
      } else if (f == QLatin1Char('m')) {
        inner.multiline = on;
      }
    }
    const bool empty = kept.isEmpty() || kept == QLatin1String("-");
    if (close == QLatin1Char(')')) {
      if (!empty) put(QStringLiteral("(?") + kept + QLatin1Char(')'), i_);
      mode_ = inner;
    } else {
      put(QStringLiteral("(?") + (empty ? QString() : kept) + QLatin1Char(':'), i_);
      push_group(inner);
    }
    i_ = end + 1;
  }

  const QString& p_;
  qsizetype i_ = 0;
  Mode mode_;
  std::vector<Mode> stack_;
  QString out_;
  QList<qsizetype> origin_;
  bool ends_quoted_ = false;
};

QRegularExpression::PatternOptions options_for(Regex::Flags flags) {
  QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
  if (flags.testFlag(Regex::IgnoreCase)) options |= QRegularExpression::CaseInsensitiveOption;
  if (flags.testFlag(Regex::Multiline)) options |= QRegularExpression::MultilineOption;
  if (flags.testFlag(Regex::DotAll)) options |= QRegularExpression::DotMatchesEverythingOption;
  if (flags.testFlag(Regex::Verbose)) options |= QRegularExpression::ExtendedPatternSyntaxOption;
  return options;
}

// PCRE2 refuses a subject with a lone surrogate. Replacing each by U+FFFD keeps every
// offset, so matches found in the copy hold for the original.
QString matchable(const QString& text) {
  if (text.isValidUtf16()) return text;
  QString copy = text;
  QChar* data = copy.data();
  for (qsizetype k = 0; k < copy.size(); ++k) {
    if (data[k].isHighSurrogate() && k + 1 < copy.size() && data[k + 1].isLowSurrogate()) {
      ++k;
    } else if (data[k].isSurrogate()) {
      data[k] = QChar::ReplacementCharacter;
    }
  }
  return copy;
}

constexpr auto MATCH_OPTIONS = QRegularExpression::DontCheckSubjectStringMatchOption;

// Whether every character of `text` is ASCII. Over such a subject a pattern without POSIX
// classes matches alike with and without Unicode properties: they classify the ASCII
// characters (\d \w \b, caseless letters) just as the ASCII tables do, and a subject without
// other characters never asks about the rest. Matching without them costs a third to a fifth.
bool is_ascii(const QString& text) {
  const auto* data = reinterpret_cast<const char*>(text.constData());
  const std::size_t bytes = static_cast<std::size_t>(text.size()) * sizeof(char16_t);
  // Four characters at a time: any bit above the low seven of each marks a non-ASCII one.
  constexpr std::uint64_t NON_ASCII = 0xff80'ff80'ff80'ff80u;
  std::uint64_t seen = 0;
  std::size_t k = 0;
  for (; k + sizeof(seen) <= bytes; k += sizeof(seen)) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, data + k, sizeof(chunk));
    seen |= chunk;
  }
  for (; k < bytes; k += sizeof(char16_t)) {
    char16_t c = 0;
    std::memcpy(&c, data + k, sizeof(c));
    seen |= c;
  }
  return (seen & NON_ASCII) == 0;
}

std::atomic<bool> ascii_matching{true};

// Whether `pattern` may hold a POSIX class: "[:", letters, ":]" (or "[." / "[=" forms).
bool has_posix_class(const QString& pattern) {
  for (qsizetype at = pattern.indexOf(u'['); at >= 0; at = pattern.indexOf(u'[', at + 1)) {
    const QChar kind = at + 1 < pattern.size() ? pattern[at + 1] : QChar();
    if (kind != u':' && kind != u'.' && kind != u'=') continue;
    qsizetype k = at + 2;
    if (k < pattern.size() && pattern[k] == u'^') ++k;
    while (k < pattern.size() && pattern[k].unicode() < 0x80 && pattern[k].isLetter()) ++k;
    if (k + 1 < pattern.size() && pattern[k] == kind && pattern[k + 1] == u']') return true;
  }
  return false;
}

// A text as PCRE2 is given it (matchable), and whether it is all ASCII.
struct Subject {
  explicit Subject(const QString& text) : ascii(is_ascii(text)), text(ascii ? text : matchable(text)) {}
  bool ascii;
  QString text;
};

}  // namespace

namespace testing {

void use_ascii_matching(bool on) { ascii_matching.store(on, std::memory_order_relaxed); }

}  // namespace testing

struct Regex::Impl {
  QString pattern;
  Flags flags;
  QRegularExpression re;
  QString error;
  QStringList names;
  int captures = 0;
  QString anchored_pattern;  // the rewritten pattern wrapped for full_match()

  mutable std::once_flag anchored_once;
  mutable QRegularExpression anchored;
  // The same two patterns without Unicode properties, for ASCII subjects (is_ascii); each
  // compiled on its first such subject, and left invalid (so unused) should that fail.
  mutable std::once_flag ascii_once;
  mutable QRegularExpression ascii;
  mutable std::once_flag ascii_anchored_once;
  mutable QRegularExpression ascii_anchored;

  const QRegularExpression& anchored_re() const {
    std::call_once(anchored_once, [this] { anchored = compiled(anchored_pattern, re.patternOptions()); });
    return anchored;
  }

  // The pattern to match `subject` with: `unicode`, or its ASCII twin when that will do.
  const QRegularExpression& for_subject(bool ascii_subject, const QRegularExpression& unicode,
                                        std::once_flag& once, QRegularExpression& twin) const {
    if (!ascii_subject || !ascii_matching.load(std::memory_order_relaxed)) return unicode;
    std::call_once(once, [&] {
      // Caseless, [:upper:] and [:lower:] take only their own case with Unicode properties
      // but every letter without: patterns with POSIX classes keep the Unicode matching.
      if (has_posix_class(unicode.pattern())) return;
      twin = compiled(unicode.pattern(),
                      unicode.patternOptions() & ~QRegularExpression::UseUnicodePropertiesOption);
    });
    return !twin.pattern().isEmpty() && twin.isValid() ? twin : unicode;
  }

  const QRegularExpression& pattern_for(const Subject& subject) const {
    return for_subject(subject.ascii, re, ascii_once, ascii);
  }

  const QRegularExpression& anchored_for(const Subject& subject) const {
    return for_subject(subject.ascii, anchored_re(), ascii_anchored_once, ascii_anchored);
  }

  static QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options) {
    QRegularExpression out(pattern, options);
    out.optimize();
    return out;
  }

  Match make_match(const QRegularExpressionMatch& m, const QString& text) const {
    Match out;
    out.start = m.capturedStart(0);
    out.end = m.capturedEnd(0);
    out.text = text.sliced(out.start, out.end - out.start);
    out.names = names;
    out.spans.reserve(captures + 1);
    out.spans.append({out.start, out.end});
    out.groups.reserve(captures);
    for (int n = 1; n <= captures; ++n) {
      const qsizetype start = m.capturedStart(n);
      if (start < 0) {
        out.spans.append({-1, -1});
        out.groups.append(QString());
      } else {
        const qsizetype end = m.capturedEnd(n);
        out.spans.append({start, end});
        out.groups.append(text.sliced(start, end - start));
      }
    }
    return out;
  }
};

Regex::Regex(const QString& pattern, Flags flags) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = pattern;
  impl->flags = flags;
  const Translator translated(pattern, flags);
  impl->re = QRegularExpression(translated.out(), options_for(flags));
  impl->re.optimize();  // compile now, so that matching from several threads only reads
  if (impl->re.isValid()) {
    impl->captures = impl->re.captureCount();
    impl->names = impl->re.namedCaptureGroups();
    QString body = translated.out();
    if (translated.ends_quoted()) body += QStringLiteral("\\E");
    if (translated.ends_extended()) body += QLatin1Char('\n');  // ends a trailing comment
    impl->anchored_pattern = QStringLiteral("\\A(?:") + body + QStringLiteral(")\\z");
  } else {
    impl->error = impl->re.errorString() + QStringLiteral(" at position ") +
                  QString::number(translated.origin(impl->re.patternErrorOffset()));
  }
  impl_ = std::move(impl);
}

bool Regex::is_valid() const { return impl_ && impl_->re.isValid(); }

QString Regex::error_string() const {
  return impl_ ? impl_->error : QStringLiteral("no pattern");
}

QString Regex::pattern() const { return impl_ ? impl_->pattern : QString(); }

Regex::Flags Regex::flags() const { return impl_ ? impl_->flags : Flags(NoFlags); }

int Regex::capture_count() const { return impl_ ? impl_->captures : 0; }

std::optional<Regex::Match> Regex::search(const QString& text, qsizetype pos) const {
  pos = std::clamp<qsizetype>(pos, 0, text.size());
  if (!is_valid()) return std::nullopt;
  const Subject subject(text);
  const auto m =
      impl_->pattern_for(subject).match(subject.text, pos, QRegularExpression::NormalMatch, MATCH_OPTIONS);
  if (!m.hasMatch()) return std::nullopt;
  return impl_->make_match(m, text);
}

std::optional<Regex::Match> Regex::match(const QString& text, qsizetype pos) const {
  pos = std::clamp<qsizetype>(pos, 0, text.size());
  if (!is_valid()) return std::nullopt;
  const Subject subject(text);
  const auto m = impl_->pattern_for(subject).match(subject.text, pos, QRegularExpression::NormalMatch,
                                                    MATCH_OPTIONS | QRegularExpression::AnchorAtOffsetMatchOption);
  if (!m.hasMatch()) return std::nullopt;
  return impl_->make_match(m, text);
}

std::optional<Regex::Match> Regex::full_match(const QString& text) const {
  if (!is_valid()) return std::nullopt;
  const Subject subject(text);
  const auto m =
      impl_->anchored_for(subject).match(subject.text, 0, QRegularExpression::NormalMatch, MATCH_OPTIONS);
  if (!m.hasMatch()) return std::nullopt;
  return impl_->make_match(m, text);
}

QList<Regex::Match> Regex::find_all(const QString& text, qsizetype pos) const {
  QList<Match> out;
  pos = std::clamp<qsizetype>(pos, 0, text.size());
  if (!is_valid()) return out;
  const Subject subject(text);
  // Qt's global iteration retries after an empty match at the same place with a non-empty
  // match only, then moves on by one character (a surrogate pair counts as one).
  auto it =
      impl_->pattern_for(subject).globalMatch(subject.text, pos, QRegularExpression::NormalMatch, MATCH_OPTIONS);
  while (it.hasNext()) out.append(impl_->make_match(it.next(), text));
  return out;
}

QString Regex::sub(const QString& replacement_literal, const QString& text) const {
  const QList<Match> matches = find_all(text);
  if (matches.isEmpty()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype last = 0;
  for (const Match& m : matches) {
    out += QStringView(text).sliced(last, m.start - last);
    out += replacement_literal;
    last = m.end;
  }
  out += QStringView(text).sliced(last);
  return out;
}

QString Regex::escape(const QString& literal) {
  QString out;
  out.reserve(literal.size() * 2);
  for (const QChar c : literal) {
    const char16_t u = c.unicode();
    if (u < 0x80) {
      if (is_ascii_letter(c) || is_digit(c) || u == u'_') {
        out += c;
      } else if (u < 0x20 || u == 0x7f) {
        out += QStringLiteral("\\x{") + QString::number(u, 16) + QLatin1Char('}');
      } else {
        out += QLatin1Char('\\');
        out += c;
      }
    } else if (u == 0x85 || u == 0x200e || u == 0x200f || u == 0x2028 || u == 0x2029) {
      // Pattern white space, which Verbose would skip.
      out += QStringLiteral("\\x{") + QString::number(u, 16) + QLatin1Char('}');
    } else {
      out += c;
    }
  }
  return out;
}

const Regex& Regex::cached(const QString& pattern, Flags flags) {
  static std::shared_mutex mutex;
  // Never destroyed: references handed out must stay valid until the process ends.
  static auto* cache = new std::map<std::pair<QString, int>, std::unique_ptr<const Regex>>();
  const std::pair<QString, int> key{pattern, static_cast<int>(flags)};
  {
    std::shared_lock lock(mutex);
    if (const auto hit = cache->find(key); hit != cache->end()) return *hit->second;
  }
  auto compiled = std::make_unique<const Regex>(pattern, flags);
  std::unique_lock lock(mutex);
  const auto [slot, inserted] = cache->try_emplace(key, std::move(compiled));
  return *slot->second;
}

QString Regex::Match::group(int n) const {
  if (n < 0 || n > groups.size()) throw std::out_of_range("no such group");
  return n == 0 ? text : groups.at(n - 1);
}

QString Regex::Match::group(const QString& name) const {
  const qsizetype n = name.isEmpty() ? -1 : names.indexOf(name);
  if (n < 0) throw std::out_of_range("no such group");
  return group(static_cast<int>(n));
}

qsizetype Regex::Match::group_start(int n) const {
  if (n < 0 || n >= spans.size()) throw std::out_of_range("no such group");
  return spans.at(n).first;
}

qsizetype Regex::Match::group_end(int n) const {
  if (n < 0 || n >= spans.size()) throw std::out_of_range("no such group");
  return spans.at(n).second;
}

}  // namespace textutil
