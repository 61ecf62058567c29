#include "textutil/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Unicode data comes from two places. Character categories (printable test) come from Qt,
// whose tables are Unicode 14.0, the same version as the rules were defined against. Case
// mappings come from ICU (already loaded by Qt), because Qt has neither full case folding
// nor the final-sigma context; ICU's results equal the reference for every code point
// assigned in Unicode 14.0.
namespace textutil {
namespace {

// Decodes the code point at `i` (a surrogate pair counts as one) and advances `i`.
char32_t next_code_point(const QString& s, qsizetype& i) {
  const char16_t hi = s.at(i).unicode();
  ++i;
  if (QChar::isHighSurrogate(hi) && i < s.size() && QChar::isLowSurrogate(s.at(i).unicode())) {
    return QChar::surrogateToUcs4(hi, s.at(i++).unicode());
  }
  return hi;
}

// Decodes the code point that ends just before `i` and moves `i` back over it.
char32_t previous_code_point(const QString& s, qsizetype& i) {
  const char16_t lo = s.at(--i).unicode();
  if (QChar::isLowSurrogate(lo) && i > 0 && QChar::isHighSurrogate(s.at(i - 1).unicode())) {
    return QChar::surrogateToUcs4(s.at(--i).unicode(), lo);
  }
  return lo;
}

std::vector<char32_t> code_points(const QString& s) {
  std::vector<char32_t> out;
  out.reserve(static_cast<size_t>(s.size()));
  for (qsizetype i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

bool contains(const std::vector<char32_t>& set, char32_t c) {
  for (char32_t m : set) {
    if (m == c) return true;
  }
  return false;
}

qsizetype strip_left_end(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && is_space(s.at(i))) ++i;
  return i;
}

qsizetype strip_right_end(const QString& s, qsizetype start) {
  qsizetype j = s.size();
  while (j > start && is_space(s.at(j - 1))) --j;
  return j;
}

qsizetype strip_left_end(const QString& s, const std::vector<char32_t>& set) {
  qsizetype i = 0;
  while (i < s.size()) {
    qsizetype next = i;
    if (!contains(set, next_code_point(s, next))) break;
    i = next;
  }
  return i;
}

qsizetype strip_right_end(const QString& s, qsizetype start, const std::vector<char32_t>& set) {
  qsizetype j = s.size();
  while (j > start) {
    qsizetype prev = j;
    if (!contains(set, previous_code_point(s, prev))) break;
    j = prev;
  }
  return j;
}

bool is_line_break(char16_t c) {
  switch (c) {
    case 0x0a: case 0x0b: case 0x0c: case 0x0d:
    case 0x1c: case 0x1d: case 0x1e:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// The case mappings below change nothing in ASCII but the 26 letters of one case, which
// they turn into the other. Letters from `first` to first + 25 flip case; nothing when
// the text holds anything beyond ASCII. Text with no such letter comes back shared.
std::optional<QString> map_ascii_case(const QString& s, char16_t first) {
  qsizetype change = -1;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c >= 0x80) return std::nullopt;
    if (change < 0 && c >= first && c <= first + 25) change = i;
  }
  if (change < 0) return s;
  QString out = s;
  char16_t* data = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype i = change; i < out.size(); ++i) {
    if (data[i] >= first && data[i] <= first + 25) data[i] ^= 0x20;
  }
  return out;
}

// Runs one of ICU's whole-string case mappings, after the ASCII shortcut (`ascii_first`
// as map_ascii_case takes it). The output is at most three times the input for every
// mapping ICU has, so one pass normally suffices; a retry covers the rest.
template <typename Mapping>
QString map_case(const QString& s, char16_t ascii_first, Mapping mapping) {
  if (s.isEmpty()) return s;
  if (std::optional<QString> ascii = map_ascii_case(s, ascii_first)) return *std::move(ascii);
  const auto* src = reinterpret_cast<const UChar*>(s.constData());
  const auto length = static_cast<int32_t>(s.size());
  QString out(s.size() * 3, Qt::Uninitialized);
  UErrorCode error = U_ZERO_ERROR;
  int32_t written = mapping(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            src, length, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(written);
    error = U_ZERO_ERROR;
    written = mapping(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), src,
                      length, &error);
  }
  if (U_FAILURE(error)) throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(error));
  out.resize(written);
  return out;
}

void append_hex(QString& out, char prefix, unsigned value, int width) {
  out += QLatin1Char('\\');
  out += QLatin1Char(prefix);
  out += QString::number(value, 16).rightJustified(width, QLatin1Char('0'));
}

QChar choose_quote(bool has_single, bool has_double) {
  return (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
}

// "%.*f" of the exact binary value, ties to even, always with a '.' as the decimal point.
// printf would follow the C library's locale, which a window process sets to the user's
// (where it gives "1,50"); to_chars is defined as printf in the "C" locale.
std::string fixed_digits(double x, int precision) {
  // Room for the 309 integral digits of the largest double, a sign, a point and the decimals.
  constexpr int ON_STACK = 24;
  char stack[ON_STACK + 330];
  std::vector<char> heap;
  char* buffer = stack;
  std::size_t size = sizeof stack;
  if (precision > ON_STACK) {
    heap.resize(static_cast<size_t>(precision) + 330);
    buffer = heap.data();
    size = heap.size();
  }
  const auto result = std::to_chars(buffer, buffer + size, x, std::chars_format::fixed, precision);
  return std::string(buffer, result.ptr);
}

// strtod() without the locale, for text made by fixed_digits or digits + "e" + exponent.
// Those never fall below the smallest subnormal, so out of range means too large.
double read_double(const std::string& text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return value;
}

// The exact decimal digits of a non-negative integral double.
std::string integer_digits(double integral) { return fixed_digits(integral, 0); }

// round(x, ndigits) for ndigits < 0: rounds |x| half-even at the 10^-ndigits place. The
// integral part of a double and its fraction are both exact, so the tie test is exact.
double round_to_tens(double x, int ndigits) {
  double integral = 0.0;
  const double fraction = std::modf(std::fabs(x), &integral);
  const auto place = static_cast<size_t>(-ndigits);
  std::string digits = integer_digits(integral);
  if (digits.size() <= place) digits.insert(0, place - digits.size() + 1, '0');
  std::string kept = digits.substr(0, digits.size() - place);
  const std::string rest = digits.substr(digits.size() - place);

  bool round_up = false;
  if (rest[0] > '5') {
    round_up = true;
  } else if (rest[0] == '5') {
    const bool beyond_half = rest.find_first_not_of('0', 1) != std::string::npos || fraction > 0.0;
    round_up = beyond_half || (kept.back() - '0') % 2 == 1;
  }
  if (round_up) {
    size_t k = kept.size();
    while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
    if (k == 0) kept.insert(0, 1, '1');
    else ++kept[k - 1];
  }
  const std::string text = (std::signbit(x) ? "-" : "") + kept + "e" + std::to_string(place);
  const double result = read_double(text);
  if (std::isinf(result)) throw std::overflow_error("rounded value too large to represent");
  return result;
}

// s[from:to], shared with `s` when that is all of it (most texts have nothing to strip).
QString kept_part(const QString& s, qsizetype from, qsizetype to) {
  return from == 0 && to == s.size() ? s : s.sliced(from, to - from);
}

// The UTF-16 index just after the first `count` code points of `s`, or -1 when `s` has no
// more than `count` code points.
qsizetype index_after(const QString& s, qsizetype count) {
  qsizetype i = 0;
  for (qsizetype seen = 0; i < s.size(); ++seen) {
    if (seen == count) return i;
    next_code_point(s, i);
  }
  return -1;
}

}  // namespace

bool is_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

bool is_space(QChar c) { return is_space(static_cast<char32_t>(c.unicode())); }

QString strip(const QString& s) {
  const qsizetype i = strip_left_end(s);
  return kept_part(s, i, strip_right_end(s, i));
}

QString lstrip(const QString& s) { return kept_part(s, strip_left_end(s), s.size()); }

QString rstrip(const QString& s) { return kept_part(s, 0, strip_right_end(s, 0)); }

QString strip(const QString& s, const QString& chars) {
  const auto set = code_points(chars);
  const qsizetype i = strip_left_end(s, set);
  return kept_part(s, i, strip_right_end(s, i, set));
}

QString lstrip(const QString& s, const QString& chars) {
  return kept_part(s, strip_left_end(s, code_points(chars)), s.size());
}

QString rstrip(const QString& s, const QString& chars) {
  return kept_part(s, 0, strip_right_end(s, 0, code_points(chars)));
}

QStringList split(const QString& s, int maxsplit) {
  QStringList out;
  const qsizetype n = s.size();
  qsizetype i = 0;
  long long remaining = maxsplit < 0 ? std::numeric_limits<long long>::max() : maxsplit;
  while (remaining-- > 0) {
    while (i < n && is_space(s.at(i))) ++i;
    if (i == n) break;
    const qsizetype j = i;
    while (i < n && !is_space(s.at(i))) ++i;
    out.append(s.sliced(j, i - j));
  }
  if (i < n) {
    // The split limit was reached: the rest, without its leading whitespace, is one item.
    while (i < n && is_space(s.at(i))) ++i;
    if (i < n) out.append(s.sliced(i));
  }
  return out;
}

QStringList split(const QString& s, const QString& sep, int maxsplit) {
  if (sep.isEmpty()) throw std::invalid_argument("empty separator");
  QStringList out;
  qsizetype start = 0;
  long long remaining = maxsplit < 0 ? std::numeric_limits<long long>::max() : maxsplit;
  while (remaining-- > 0) {
    const qsizetype hit = s.indexOf(sep, start);
    if (hit < 0) break;
    out.append(s.sliced(start, hit - start));
    start = hit + sep.size();
  }
  out.append(s.sliced(start));
  return out;
}

QStringList splitlines(const QString& s, bool keepends) {
  QStringList out;
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    const qsizetype j = i;
    while (i < n && !is_line_break(s.at(i).unicode())) ++i;
    qsizetype eol = i;
    if (i < n) {
      i += (s.at(i) == QLatin1Char('\r') && i + 1 < n && s.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
      if (keepends) eol = i;
    }
    out.append(s.sliced(j, eol - j));
  }
  return out;
}

qsizetype code_point_count(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

QString left_code_points(const QString& text, qsizetype count) {
  const qsizetype end = index_after(text, count);
  return end < 0 ? text : text.left(end);
}

bool code_point_less(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = next_code_point(a, i);
    const char32_t y = next_code_point(b, j);
    if (x != y) return x < y;
  }
  return i == a.size() && j < b.size();
}

QString lower(const QString& s) {
  // The root locale (""), never the process default: a Turkish default locale would map
  // "I" to a dotless i. ICU applies the final-sigma context itself.
  return map_case(s, u'A', [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* error) {
    return u_strToLower(dest, capacity, src, length, "", error);
  });
}

QString upper(const QString& s) {
  return map_case(s, u'a', [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* error) {
    return u_strToUpper(dest, capacity, src, length, "", error);
  });
}

QString casefold(const QString& s) {
  return map_case(s, u'A', [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* error) {
    return u_strFoldCase(dest, capacity, src, length, U_FOLD_CASE_DEFAULT, error);
  });
}

bool is_printable(char32_t c) {
  if (c == 0x20) return true;
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

bool is_printable(const QString& s) {
  for (qsizetype i = 0; i < s.size();) {
    if (!is_printable(next_code_point(s, i))) return false;
  }
  return true;
}

QString repr(const QString& s) {
  const QChar quote = choose_quote(s.contains(QLatin1Char('\'')), s.contains(QLatin1Char('"')));
  QString out;
  out.reserve(s.size() + 2);
  out += quote;
  for (qsizetype i = 0; i < s.size();) {
    const qsizetype start = i;
    const char32_t c = next_code_point(s, i);
    if (c == quote.unicode() || c == U'\\') {
      out += QLatin1Char('\\');
      out += QChar(static_cast<char16_t>(c));
    } else if (c == U'\t') {
      out += QLatin1String("\\t");
    } else if (c == U'\n') {
      out += QLatin1String("\\n");
    } else if (c == U'\r') {
      out += QLatin1String("\\r");
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(out, 'x', c, 2);
    } else if (c < 0x7f || is_printable(c)) {
      out += QStringView(s).sliced(start, i - start);
    } else if (c <= 0xff) {
      append_hex(out, 'x', c, 2);
    } else if (c <= 0xffff) {
      append_hex(out, 'u', c, 4);
    } else {
      append_hex(out, 'U', c, 8);
    }
  }
  out += quote;
  return out;
}

QString repr(const QByteArray& b) {
  const QChar quote = choose_quote(b.contains('\''), b.contains('"'));
  QString out = QStringLiteral("b");
  out += quote;
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == quote.unicode() || c == '\\') {
      out += QLatin1Char('\\');
      out += QLatin1Char(static_cast<char>(c));
    } else if (c == '\t') {
      out += QLatin1String("\\t");
    } else if (c == '\n') {
      out += QLatin1String("\\n");
    } else if (c == '\r') {
      out += QLatin1String("\\r");
    } else if (c < 0x20 || c >= 0x7f) {
      append_hex(out, 'x', c, 2);
    } else {
      out += QLatin1Char(static_cast<char>(c));
    }
  }
  out += quote;
  return out;
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Beyond these the result is known without rounding: every double has fewer than 324
  // significant decimals, and none reaches 10^309.
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;
  if (ndigits < 0) return round_to_tens(x, ndigits);
  // Fixed formatting converts the exact binary value and breaks exact ties to even, which is
  // the decimal rounding wanted here.
  return read_double(fixed_digits(x, ndigits));
}

long long round_to_int(double x) {
  if (std::isnan(x)) throw std::invalid_argument("cannot convert float NaN to integer");
  double rounded = std::round(x);  // halves away from zero ...
  if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);  // ... so redo ties
  // 2^63 is exactly representable; every double below it in magnitude fits a long long.
  constexpr double limit = 9223372036854775808.0;
  if (!(rounded >= -limit && rounded < limit)) throw std::overflow_error("cannot convert float to integer");
  return static_cast<long long>(rounded);
}

std::string format_fixed_bytes(double x, int precision) {
  if (precision < 0) throw std::invalid_argument("negative precision");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  return fixed_digits(x, precision);
}

QString format_fixed(double x, int precision) {
  const std::string text = format_fixed_bytes(x, precision);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString format_general(double x) {
  if (std::isnan(x)) return QStringLiteral("nan");
  if (std::isinf(x)) return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  // Shortest round-trip digits in the form "d.ddde±x" (ties between equally short
  // candidates go to the one nearest the exact value).
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string text(buffer, result.ptr);
  const size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits;
  for (size_t k = negative ? 1 : 0; k < e; ++k) {
    if (text[k] != '.') digits += text[k];
  }
  const int exponent = std::stoi(text.substr(e + 1));

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += '.' + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(std::abs(exponent));
    out += (magnitude.size() < 2 ? "0" : "") + magnitude;
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto point = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= point) {
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + '.' + digits.substr(point);
    }
  }
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString counted(qsizetype n, const QString& word) {
  return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace textutil
