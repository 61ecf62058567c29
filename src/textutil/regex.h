#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// The one regular-expression type of the program: QRegularExpression (PCRE2) with Unicode
// properties, made to match the way the program's patterns were written to behave:
//   - \d is any Unicode decimal digit, \w any Unicode letter or number or the underscore,
//     \b a boundary between such characters and others (PCRE2 with Unicode properties);
//   - \s is the whitespace set of is_space() (U+0009-U+000D, U+001C-U+0020, U+0085, U+00A0,
//     U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and \S its
//     complement, outside and inside character classes; "[^\s]" and "[\S\d]" work as
//     written. Inside a class \S becomes the explicit ranges of the complement, so it can
//     be combined with other items and negated;
//   - case-insensitive matching also treats "i", "I", "ı" (U+0131) and "İ" (U+0130) as one
//     letter, and likewise U+0390/U+1FD3, U+03B0/U+1FE3 and U+FB05/U+FB06, where PCRE2's
//     case-folding sets are narrower (so "(?i)[A-Z]" takes "ı"). This holds for literal
//     letters and for classes and ranges, inside (?i), (?i:...) and with IgnoreCase;
//   - "." matches anything but "\n" (anything at all with DotAll); with Multiline, "^"
//     matches at the start and after every "\n" (also one that ends the text) and "$"
//     before every "\n" and at the end; no other character is a line break;
//   - the Python spellings that PCRE2 lacks are accepted: \uXXXX, \UXXXXXXXX, "{,n}" and
//     the redundant inline flag "u". (?P<name>...), (?P=name) are PCRE2 syntax already.
// Everything else is PCRE2 syntax, which user-supplied patterns are written in: \Z, \v
// and \h keep their PCRE2 meanings, for instance.
//
// A Regex is immutable once built; copies share the compiled pattern, and a const Regex
// may be used from several threads at once. Offsets are QString indexes. A subject with a
// lone surrogate is matched as if it were U+FFFD (so it never matches \s or a letter),
// while the match texts still come from the subject as given.
namespace textutil {

class Regex {
 public:
  enum Flag { NoFlags = 0, IgnoreCase = 1, Multiline = 2, DotAll = 4, Verbose = 8 };
  Q_DECLARE_FLAGS(Flags, Flag)

  // One match. Group 0 is the whole match; groups 1..n are the capturing groups in the
  // order of their opening parentheses.
  struct Match {
    qsizetype start = -1, end = -1;
    QString text;        // group 0
    QStringList groups;  // groups 1..n; "" for a group that did not take part
    // (start, end) of groups 0..n, (-1, -1) for a group that did not take part.
    QList<std::pair<qsizetype, qsizetype>> spans;
    // The name of each group 0..n, "" for an unnamed one.
    QStringList names;

    // The text of group n (0 = whole match), "" when it did not take part.
    // Throws std::out_of_range for a group the pattern does not have.
    QString group(int n) const;
    // The text of the named group. Throws std::out_of_range for an unknown name.
    QString group(const QString& name) const;
    // The offsets of group n, -1 when it did not take part. Throw like group(int).
    qsizetype group_start(int n) const;
    qsizetype group_end(int n) const;

    bool operator==(const Match&) const = default;
  };

  Regex() = default;  // invalid, matches nothing
  // Compiles `pattern` once (see above for the rewriting). An invalid pattern gives an
  // invalid Regex whose error_string() says why; it matches nothing.
  explicit Regex(const QString& pattern, Flags flags = NoFlags);

  bool is_valid() const;
  // PCRE2's description of the error and its position in the pattern as given, as in
  // "missing closing parenthesis at position 3". Empty when valid.
  QString error_string() const;
  QString pattern() const;  // the pattern as given (before rewriting)
  Flags flags() const;
  int capture_count() const;  // the number of capturing groups; 0 when invalid

  // The first match at `pos` or after it. Look-behind sees the text before `pos`, and "^"
  // still means the start of the text (or of a line with Multiline). A `pos` outside the
  // text is moved to its nearer end, here and in match() and find_all().
  std::optional<Match> search(const QString& text, qsizetype pos = 0) const;
  // A match that starts exactly at `pos`.
  std::optional<Match> match(const QString& text, qsizetype pos = 0) const;
  // A match of the whole text (backtracking into alternatives until the end is reached).
  std::optional<Match> full_match(const QString& text) const;
  // All non-overlapping matches from `pos` on, left to right. An empty match is reported,
  // and the next match may then start at the same place only if it is not empty
  // (so "x*" over "axb" gives "", "x", "", "" at 0, 1, 2, 3).
  QList<Match> find_all(const QString& text, qsizetype pos = 0) const;
  // Every match of find_all() replaced by `replacement_literal` (taken as is: no group
  // references). An invalid Regex returns `text` unchanged.
  QString sub(const QString& replacement_literal, const QString& text) const;

  // A pattern that matches `literal` and nothing else, under any flags (Verbose included).
  static QString escape(const QString& literal);

  // The Regex for (pattern, flags), compiled on first use and kept for the life of the
  // process. Thread-safe; meant for patterns built at run time inside loops.
  static const Regex& cached(const QString& pattern, Flags flags = NoFlags);

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Regex::Flags)

}  // namespace textutil
