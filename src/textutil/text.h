#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <string>

// The text rules that the whole program shares: whitespace, stripping and splitting,
// counting, cutting and ordering by code point, case mapping, the printable test and quoted
// form of a text, decimal rounding and formatting of floats, and a count with its noun. They follow the string rules of the language the program's
// behaviour was first defined in (Python 3), not Qt's, wherever the two differ:
//   - whitespace includes U+001C..U+001F and U+0085 (QChar::isSpace() agrees on most of
//     the set, but nobody should have to know where it does not);
//   - lower() applies the final-sigma rule and the full (one-to-many) mappings;
//   - casefold() is full case folding ("ß" -> "ss"), which QString::toCaseFolded is not;
//   - rounding is half-even on the exact binary value of a double.
// Every layer uses these functions instead of re-implementing them.
//
// Text is UTF-16: indexes are QString indexes, and a character outside the Basic
// Multilingual Plane is a surrogate pair. Functions that classify or map characters decode
// pairs; a lone surrogate is treated as the code point of the same value (it has no case,
// is not whitespace and is not printable).
//
// All functions are pure and may be called from any thread.
namespace textutil {

// Python's str.isspace() for one character: bidirectional class WS, B or S, or general
// category Zs. U+200B (zero width space) is not whitespace.
bool is_space(char32_t c);
bool is_space(QChar c);

// str.strip(), lstrip(), rstrip(): remove whitespace (is_space) from the ends.
QString strip(const QString& s);
QString lstrip(const QString& s);
QString rstrip(const QString& s);

// str.strip(chars) and friends: remove the characters (code points) found in `chars` from
// the ends. An empty `chars` removes nothing.
QString strip(const QString& s, const QString& chars);
QString lstrip(const QString& s, const QString& chars);
QString rstrip(const QString& s, const QString& chars);

// str.split() without a separator: the runs of non-whitespace, never an empty item. With
// maxsplit >= 0 at most that many splits are made and the remainder (leading whitespace
// removed, trailing whitespace kept) is the last item; a negative maxsplit means no limit.
QStringList split(const QString& s, int maxsplit = -1);

// str.split(sep): the pieces between occurrences of `sep`, empty pieces kept, so an empty
// `s` gives one empty item. At most `maxsplit` splits when it is >= 0.
// Throws std::invalid_argument when `sep` is empty.
QStringList split(const QString& s, const QString& sep, int maxsplit = -1);

// str.splitlines(): breaks at \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, \x85, U+2028 and
// U+2029. A final line break does not start an empty line; "" gives no lines.
QStringList splitlines(const QString& s, bool keepends = false);

// The number of code points in `text`: a character outside the Basic Multilingual Plane
// counts once.
qsizetype code_point_count(const QString& text);

// The first `count` code points of `text` (all of it when it has fewer); a surrogate pair is
// never split.
QString left_code_points(const QString& text, qsizetype count);

// Ordering by code point, not by UTF-16 unit: the two differ where a character outside the
// Basic Multilingual Plane meets one from U+E000 to U+FFFF. Sorted lists that users read
// (paths, labels, texts) use it.
bool code_point_less(const QString& a, const QString& b);

// str.lower(): full lower-casing (U+0130 becomes "i" + U+0307) with the final-sigma rule:
// a capital sigma preceded by a cased letter (case-ignorable characters between are
// skipped) and not followed by one becomes "ς", otherwise "σ". Not locale-dependent.
QString lower(const QString& s);

// str.upper(): full upper-casing ("ß" -> "SS", "ŉ" -> "ʼN"). Not locale-dependent.
QString upper(const QString& s);

// str.casefold(): full case folding ("ß", "ẞ" -> "ss", "ﬁ" -> "fi", "Σ", "ς" -> "σ").
// Two texts are equal ignoring case when their case folds are equal.
QString casefold(const QString& s);

// str.isprintable(): false for the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and for
// Zs other than the ASCII space. The empty text is printable.
bool is_printable(char32_t c);
bool is_printable(const QString& s);

// repr() of a str: quoted with ' unless the text holds ' and no ", the backslash and the
// quote escaped, \n \r \t by name, any other non-printable character as \xhh, \uhhhh or
// \Uhhhhhhhh (lower-case hex).
QString repr(const QString& s);

// repr() of bytes: b'...' with the same quoting, \n \r \t by name, the bytes below 0x20 and
// from 0x7f on as \xhh.
QString repr(const QByteArray& b);

// round(x, ndigits) for a float: rounds the exact binary value of `x` to `ndigits` decimals
// (negative: to tens, hundreds, ...), ties to even, so round(2.675, 2) == 2.67 (2.675 is
// stored slightly below) and round(2.5, 0) == 2.0. NaN, infinities and zeros come back
// unchanged; the sign of a result that rounds to zero is kept (round(-0.4, 0) == -0.0).
// Throws std::overflow_error when the rounded value is too large for a double.
double round_half_even(double x, int ndigits = 0);

// round(x) for a float: the nearest integer, ties to even (round(0.5) == 0, round(1.5) == 2).
// Throws std::invalid_argument for NaN and std::overflow_error for infinities and values
// outside the range of long long.
long long round_to_int(double x);

// "%.*f" % x: fixed notation, correctly rounded from the exact binary value, ties to even;
// "nan", "inf", "-inf"; a negative zero keeps its sign ("-0.00").
// Throws std::invalid_argument for a negative precision.
QString format_fixed(double x, int precision);
// The same text as bytes, for writers of byte formats (PDF content) that would only convert it.
std::string format_fixed_bytes(double x, int precision);

// str(x) / repr(x) for a float: the shortest text that reads back as the same double.
// Fixed notation with at least one decimal ("1.0", "0.0001", "1234.5") when the decimal
// exponent is from -4 to 15, otherwise scientific with a signed exponent of at least two
// digits ("1e-05", "1e+16", "1.5e+300"); "nan", "inf", "-inf", "-0.0".
QString format_general(double x);

// `n` and `word` as a person reads a count: "1 file", "0 files", "3 files" (an "s" unless
// `n` is 1).
QString counted(qsizetype n, const QString& word);

}  // namespace textutil
