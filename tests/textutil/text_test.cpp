/*
 * Checks the text and number helpers against tables of inputs and expected results: whitespace,
 * stripping and splitting, code point handling, case mapping, quoted forms, rounding and number
 * formatting. Tests declare a small case struct, fill an array and loop over it, often adding the
 * input's quoted form to the failure message because many inputs hold invisible characters. Two
 * tests work by sweep instead: one compares whitespace over the whole code point range, the other
 * reads back thousands of formatted random doubles. The tests share no data of their own; the one
 * that changes ICU's process-wide default locale puts it back before it checks anything.
 */
#include "textutil/text.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <stdexcept>

// Expected values are Python 3.11's results for the same calls.
// Failure messages show texts in their quoted form.
static void PrintTo(const QString& s, std::ostream* os) { *os << textutil::repr(s).toStdString(); }

namespace textutil {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(TextWhitespace, IsExactlyTheDocumentedSet) {
  // The set is written out again as plain ranges, so that a slip in is_space's own definition
  // cannot hide in the expected value.
  const auto documented = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
  };
  // The sweep includes the surrogates 0xd800 to 0xdfff, which must not count as space. ASSERT
  // stops at the first mismatch, where EXPECT could print up to a million failures.
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    ASSERT_EQ(is_space(c), documented(c)) << std::hex << static_cast<unsigned>(c);
    // The QChar overload sees one UTF-16 unit. Without this bound the cast would cut 0x10020 down
    // to 0x20, a space, and the comparison with documented(0x10020) would fail.
    if (c < 0x10000) {
      ASSERT_EQ(is_space(QChar(static_cast<char16_t>(c))), documented(c));
    }
  }
  // Neighbours that other definitions of whitespace include.
  EXPECT_FALSE(is_space(U'\u200b'));
  EXPECT_FALSE(is_space(U'\u180e'));
  EXPECT_FALSE(is_space(U'\ufeff'));
}

// One input drives all three functions, so a row also shows that lstrip leaves the right end alone
// and rstrip the left. In the third row 0x1c and 0x85 go from the left, 0xa0 and 0x3000 from the
// right, and the space between a and b stays.
TEST(TextStrip, RemovesPythonWhitespaceOnly) {
  struct Case {
    QString in;
    QString both;
    QString left;
    QString right;
  };
  const Case cases[] = {
      {u""_s, u""_s, u""_s, u""_s},
      {u" \t\n "_s, u""_s, u""_s, u""_s},
      {u"\u001c\u0085a b\u00a0\u3000"_s, u"a b"_s, u"a b\u00a0\u3000"_s, u"\u001c\u0085a b"_s},
      {u"\u200ba\u200b"_s, u"\u200ba\u200b"_s, u"\u200ba\u200b"_s, u"\u200ba\u200b"_s},
      {u"\u001f x \u2029"_s, u"x"_s, u"x \u2029"_s, u"\u001f x"_s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip(c.in), c.both) << repr(c.in).toStdString();
    EXPECT_EQ(lstrip(c.in), c.left) << repr(c.in).toStdString();
    EXPECT_EQ(rstrip(c.in), c.right) << repr(c.in).toStdString();
  }
}

// The second argument is a set of characters, not a prefix or suffix: with x and y in the set,
// "xyhixyx" loses "xy" in front and all of "xyx" behind.
TEST(TextStrip, CharsAreCodePoints) {
  EXPECT_EQ(strip(u"xyhixyx"_s, u"xy"_s), u"hi"_s);
  EXPECT_EQ(lstrip(u"xyhixyx"_s, u"xy"_s), u"hixyx"_s);
  EXPECT_EQ(rstrip(u"xyhixyx"_s, u"xy"_s), u"xyhi"_s);
  // An empty set strips nothing; it does not fall back to whitespace as the call without a set
  // does.
  EXPECT_EQ(strip(u"  hi  "_s, u""_s), u"  hi  "_s);
  EXPECT_EQ(strip(u"\U0001F600a\U0001F600"_s, u"\U0001F600"_s), u"a"_s);
  // A lone high surrogate in `chars` is not half of the pair in the text.
  const QString lone(QChar(0xd83d));
  EXPECT_EQ(strip(u"\U0001F600a\U0001F600"_s, lone), u"\U0001F600a\U0001F600"_s);
  // An unpaired surrogate in the text is a code point of its own, so here it does match the set
  // and is removed.
  EXPECT_EQ(rstrip(u"a"_s + lone, lone), u"a"_s);
}

// A run of whitespace is one separator and leading whitespace is dropped, even when maxsplit is 0.
// Once the splits are used up the rest is kept as it stands, trailing spaces included: "  a b  c
// " with 1 gives "a" and "b  c  ". A maxsplit of -1 sets no limit.
TEST(TextSplit, WhitespaceRunsWithMaxsplit) {
  struct Case {
    QString in;
    int maxsplit;
    QStringList out;
  };
  const Case cases[] = {
      {u"  a b  c  "_s, -1, {"a", "b", "c"}},
      {u"  a b  c  "_s, 1, {"a", "b  c  "}},
      {u"  a b  c  "_s, 0, {"a b  c  "}},
      {u"  a b  c  "_s, 5, {"a", "b", "c"}},
      {u""_s, -1, {}},
      {u"   "_s, 0, {}},
      {u"a\u001cb\u200bc\u0085d"_s, -1, {"a", u"b\u200bc"_s, "d"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.in, c.maxsplit), c.out) << repr(c.in).toStdString() << " " << c.maxsplit;
  }
}

// With a separator each occurrence cuts, so neighbouring ones leave empty pieces, and an empty
// text gives one empty piece where the whitespace form gives none. Matches are taken from the left
// without overlap: "aaa" cut at "aa" is "" and "a".
TEST(TextSplit, SeparatorKeepsEmptyPieces) {
  struct Case {
    QString in;
    QString sep;
    int maxsplit;
    QStringList out;
  };
  const Case cases[] = {
      {u"a,b,,c,"_s, u","_s, -1, {"a", "b", "", "c", ""}},
      {u"a,b,,c,"_s, u","_s, 2, {"a", "b", ",c,"}},
      {u"a,b"_s, u","_s, 0, {"a,b"}},
      {u""_s, u","_s, -1, {""}},
      {u"aaa"_s, u"aa"_s, -1, {"", "a"}},
      {u"a  b"_s, u" "_s, -1, {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.in, c.sep, c.maxsplit), c.out) << repr(c.in).toStdString();
  }
  // An empty separator marks no place to cut, so it is refused with an exception instead of
  // returning the text whole.
  EXPECT_THROW(split(u"abc"_s, QString()), std::invalid_argument);
}

TEST(TextSplitlines, PythonLineBoundaries) {
  const QString text = u"a\nb\r\nc\rd\u000be\u000cf\u001cg\u001dh\u001ei\u0085j\u2028k\u2029l\u001fm"_s;
  // Thirteen letters make twelve lines: "\r\n" after b is one boundary, not two, and 0x1f between
  // l and m is no boundary although is_space accepts it.
  EXPECT_EQ(splitlines(text),
            QStringList({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", u"l\u001fm"_s}));
  // With true as second argument each line keeps its own ending, so the pieces joined together are
  // the input again.
  EXPECT_EQ(splitlines(u"a\r\nb\n"_s, true), QStringList({"a\r\n", "b\n"}));
  // A final newline ends its line and opens no new one; split at "\n" would give a second, empty
  // piece here.
  EXPECT_EQ(splitlines(u"a\n"_s), QStringList({"a"}));
  EXPECT_EQ(splitlines(u"\n\n"_s), QStringList({"", ""}));
  // The first "\r" ends a line by itself and the "\r\n" after it ends another, so there are two
  // empty lines, not three.
  EXPECT_EQ(splitlines(u"\r\r\n"_s), QStringList({"", ""}));
  EXPECT_EQ(splitlines(u""_s), QStringList());
}

TEST(TextCodePoints, CountAndCutNeverSplitAPair) {
  const QString lone(QChar(0xd83d));  // a high surrogate with no low one after it
  struct Case {
    QString text;
    qsizetype count;
    QString left;
    // Counts the whole text and does not depend on `count`, which is how many code points
    // left_code_points keeps. A `count` beyond the end keeps everything: "abc" cut at 5 is "abc".
    qsizetype code_points;
  };
  const Case cases[] = {
      {u""_s, 0, u""_s, 0},
      {u"abc"_s, 2, u"ab"_s, 3},
      {u"abc"_s, 3, u"abc"_s, 3},
      {u"abc"_s, 5, u"abc"_s, 3},
      {u"abc"_s, 0, u""_s, 3},
      // UTF-16 units would cut the emoji in half or count it twice.
      {u"a\U0001F600b"_s, 2, u"a\U0001F600"_s, 3},
      {u"\U0001F600\U0001F600"_s, 1, u"\U0001F600"_s, 2},
      {u"a\U0001F600"_s, 1, u"a"_s, 2},
      // A lone surrogate counts as one code point of its own.
      {lone + u"b"_s, 1, lone, 2},
      {u"a"_s + lone, 2, u"a"_s + lone, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left_code_points(c.text, c.count), c.left) << repr(c.text).toStdString() << " " << c.count;
    EXPECT_EQ(code_point_count(c.text), c.code_points) << repr(c.text).toStdString();
  }
}

TEST(TextCodePoints, OrderIsByCodePointNotByUtf16Unit) {
  struct Case {
    QString a;
    QString b;
    // The order is strict: equal texts are not less than each other, as a sort comparator
    // requires, and a prefix comes before the longer text.
    bool less;
  };
  const Case cases[] = {
      // U+1F600 is the surrogate pair D83D DE00, which UTF-16 order puts before U+E000..U+FFFF.
      {u"\ufffd"_s, u"\U0001F600"_s, true},
      {u"\U0001F600"_s, u"\ufffd"_s, false},
      {u"\ue000"_s, u"\U0001F600"_s, true},
      {u"x\U0001F600"_s, u"x\uffff"_s, false},
      {u"ab"_s, u"abc"_s, true},
      {u"abc"_s, u"ab"_s, false},
      {u"abc"_s, u"abc"_s, false},
      {u""_s, u"a"_s, true},
      {u""_s, u""_s, false},
      {u"B"_s, u"a"_s, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_point_less(c.a, c.b), c.less) << repr(c.a).toStdString() << " < " << repr(c.b).toStdString();
  }
}

TEST(TextCase, LowerFinalSigmaAndFullMappings) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {u"ΟΔΟΣ"_s, u"οδος"_s},
      {u"Σ"_s, u"σ"_s},
      {u"ΣΑ"_s, u"σα"_s},
      {u"ΑΣΑ"_s, u"ασα"_s},
      {u"ΑΣ."_s, u"ας."_s},
      {u"ΑΣ Σ"_s, u"ας σ"_s},
      {u"Α'Σ"_s, u"α'ς"_s},                  // the apostrophe is case-ignorable
      {u"ΑΣ's"_s, u"ασ's"_s},                // ... so a cased letter after it counts
      {u"ΑΣ\u0301"_s, u"ας\u0301"_s},        // combining accent skipped
      {u"ΑΣ\u0301Α"_s, u"ασ\u0301α"_s},
      {u"\U00010400Σ"_s, u"\U00010428ς"_s},  // cased letter outside the BMP
      {u"ΑΣ\U00010400"_s, u"ασ\U00010428"_s},
      {u"ΑΣ\U0001F600"_s, u"ας\U0001F600"_s},
      {u"İSTANBUL"_s, u"i\u0307stanbul"_s},
      {u"I"_s, u"i"_s},
  };
  for (const Case& c : cases) EXPECT_EQ(lower(c.in), c.out) << repr(c.in).toStdString();
}

// Full mappings may lengthen the text: "straße" has six letters and its capitals seven, and the
// accented iota turns into three code points. Code that calls upper cannot carry positions over
// from input to output.
TEST(TextCase, UpperFullMappings) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {u"straße"_s, u"STRASSE"_s}, {u"ŉ"_s, u"\u02bcN"_s},  {u"ﬁ"_s, u"FI"_s},           {u"ǆ"_s, u"Ǆ"_s},
      {u"ΐ"_s, u"\u0399\u0308\u0301"_s},
      {u"\U00010428"_s, u"\U00010400"_s}, {u"i"_s, u"I"_s}, {u"ﬅ"_s, u"ST"_s},
  };
  for (const Case& c : cases) EXPECT_EQ(upper(c.in), c.out) << repr(c.in).toStdString();
}

// Folding ignores position, so all sigmas become the ordinary small one: "ΣΑΣ" folds to "σασ",
// where lower would end it with the final form. Both the small and the capital sharp s fold to
// "ss".
TEST(TextCase, CasefoldIsFullFolding) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {u"Straße"_s, u"strasse"_s}, {u"ẞ"_s, u"ss"_s},    {u"ﬁ"_s, u"fi"_s},
      {u"ΣΑΣ"_s, u"σασ"_s},        {u"ς"_s, u"σ"_s},     {u"İ"_s, u"i\u0307"_s},
      {u"\U00010400"_s, u"\U00010428"_s},            {u"ǅ"_s, u"ǆ"_s},
      {u"ﬅ"_s, u"st"_s},           {u"ΐ"_s, u"ι\u0308\u0301"_s},
  };
  for (const Case& c : cases) EXPECT_EQ(casefold(c.in), c.out) << repr(c.in).toStdString();
}

TEST(TextCase, AsciiTextMapsAsTheFullMappingsMapIt) {
  // Every ASCII character alone (mapped directly) and beside a letter beyond ASCII (mapped
  // by ICU); a text that needs no change is the same text.
  for (char16_t c = 0; c < 0x80; ++c) {
    const QString one(QChar{c});
    const QString mixed = one + u"\u00e9"_s;
    // The first unit is enough to compare, because an ASCII character maps to exactly one unit in
    // all three functions and the added letter comes after it.
    EXPECT_EQ(lower(one), lower(mixed).first(1)) << int(c);
    EXPECT_EQ(upper(one), upper(mixed).first(1)) << int(c);
    EXPECT_EQ(casefold(one), casefold(mixed).first(1)) << int(c);
  }
  EXPECT_EQ(lower(u"SSN: 123-45-6789 Verified"_s), u"ssn: 123-45-6789 verified"_s);
  // The characters { | } ~ follow z directly in ASCII. A letter range one step too wide would turn
  // { (0x7b) into [ (0x5b).
  EXPECT_EQ(upper(u"a-z {|}~ A"_s), u"A-Z {|}~ A"_s);
  EXPECT_EQ(casefold(u"Page 3"_s), u"page 3"_s);
  const QString plain = QString::fromLatin1("already lower");
  // Compares the buffers and not the letters: an equal copy in new memory would fail here.
  EXPECT_TRUE(lower(plain).isSharedWith(plain));
}

TEST(TextCase, IndependentOfTheDefaultLocale) {
  UErrorCode error = U_ZERO_ERROR;
  // The name is copied because it is needed after the default has changed, and the returned
  // pointer belongs to ICU.
  const QByteArray previous = uloc_getDefault();
  uloc_setDefault("tr_TR", &error);
  ASSERT_TRUE(U_SUCCESS(error));
  const QString lowered = lower(u"I"_s);
  const QString uppered = upper(u"i"_s);
  // The old locale comes back before the results are checked, so later tests in the same process
  // do not run under Turkish rules.
  uloc_setDefault(previous.constData(), &error);
  EXPECT_EQ(lowered, u"i"_s);
  EXPECT_EQ(uppered, u"I"_s);
}

TEST(TextPrintable, Categories) {
  struct Case {
    char32_t c;
    bool printable;
  };
  // ASCII space is the one separator that counts as printable; 0x3000 and 0xa0 do not. Controls,
  // format characters, private use, unassigned code points such as 0x378 and surrogates are
  // refused too.
  const Case cases[] = {
      {U' ', true},       {U'a', true},       {U'é', true},       {0x1F600, true},  {0x3000, false},
      {U'\t', false},     {0x7f, false},      {0xa0, false},      {0xad, false},    {0x200b, false},
      {0x2028, false},    {0x2029, false},    {0xe000, false},    {0x378, false},   {0xd800, false},
      {0xe0001, false},   {0x10ffff, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_printable(c.c), c.printable) << std::hex << static_cast<unsigned>(c.c);
  // Holds for the empty text because no character in it fails.
  EXPECT_TRUE(is_printable(QString()));
  EXPECT_TRUE(is_printable(u"a b\U0001F600"_s));  // the pair is decoded, not two surrogates
  EXPECT_FALSE(is_printable(u"a\tb"_s));
  EXPECT_FALSE(is_printable(QString(QChar(0xd83d))));
}

TEST(TextRepr, QuotesAndEscapesLikePython) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {u"abc"_s, u"'abc'"_s},
      {u"it's"_s, u"\"it's\""_s},
      {u"say \"hi\""_s, u"'say \"hi\"'"_s},
      {u"it's \"x\""_s, u"'it\\'s \"x\"'"_s},
      {u"a\\b"_s, u"'a\\\\b'"_s},
      {u"\t\n\r"_s, u"'\\t\\n\\r'"_s},
      {QString(QChar(0)) + u"\u001f\u007f"_s, u"'\\x00\\x1f\\x7f'"_s},
      {u"\u001c"_s, u"'\\x1c'"_s},
      {u"\u0085\u00a0\u00ad"_s, u"'\\x85\\xa0\\xad'"_s},
      {u"é"_s, u"'é'"_s},
      {u"\u200b\u2028\u3000"_s, u"'\\u200b\\u2028\\u3000'"_s},
      {u"\U000E0001"_s, u"'\\U000e0001'"_s},
      {u"\U0001F600"_s, u"'\U0001F600'"_s},
      {QString(QChar(0xd800)), u"'\\ud800'"_s},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(c.in), c.out);
}

TEST(TextRepr, Bytes) {
  EXPECT_EQ(repr(QByteArray("it's")), u"b\"it's\""_s);
  // The length 4 is given because the constructor would otherwise stop at the zero byte and the
  // test would see only "a". Bytes above 0x7f are escaped by value, never shown as letters.
  EXPECT_EQ(repr(QByteArray("a\0\xff\\", 4)), u"b'a\\x00\\xff\\\\'"_s);
  EXPECT_EQ(repr(QByteArray("say \"x\" it's")), u"b'say \"x\" it\\'s'"_s);
  EXPECT_EQ(repr(QByteArray("\t\n\r\x7f~")), u"b'\\t\\n\\r\\x7f~'"_s);
  EXPECT_EQ(repr(QByteArray()), u"b''"_s);
}

// A tie exists only where the stored binary value lies exactly halfway. 0.125 does and goes to the
// even 0.12, 0.375 to the even 0.38; 0.05 is stored slightly above and goes up to 0.1.
TEST(TextRounding, HalfEvenOnTheExactBinaryValue) {
  struct Case {
    double x;
    // Negative values round to the left of the point: at -2, 1250 lies halfway between 1200 and
    // 1300 and goes to 1200, whose hundreds digit is even, while 51 is past half and gives 100.
    int ndigits;
    double out;
  };
  // The last rows test the limits. 5e-324 is under half a unit at 323 places and gives 0, but
  // survives at 324; 400 places are more than 1.5 needs, so it returns unchanged; at -400 the
  // result is 0.
  const Case cases[] = {
      {2.675, 2, 2.67},  // stored just below 2.675
      {0.285, 2, 0.28},   {0.125, 2, 0.12},  {0.375, 2, 0.38}, {0.05, 1, 0.1},
      {0.5, 0, 0.0},      {1.5, 0, 2.0},     {2.5, 0, 2.0},    {999.5, 0, 1000.0},
      {1.0000000000000002, 15, 1.0},
      {1234.0, -2, 1200.0}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {-1250.0, -2, -1200.0},
      {50.0, -2, 0.0},    {51.0, -2, 100.0}, {9.5, -1, 10.0},  {15.0, -1, 20.0}, {25.0, -1, 20.0},
      {12345.6789, -1, 12350.0}, {1e300, -300, 1e300},
      {5e-324, 323, 0.0}, {5e-324, 324, 5e-324}, {1.5, 400, 1.5}, {123.0, -400, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_half_even(c.x, c.ndigits), c.out) << c.x << " " << c.ndigits;
  }
  // Zeros keep the sign of the input.
  EXPECT_TRUE(std::signbit(round_half_even(-0.5)));
  // signbit is needed because -0.0 == 0.0, so EXPECT_EQ would accept either sign.
  EXPECT_TRUE(std::signbit(round_half_even(-0.4)));
  EXPECT_TRUE(std::signbit(round_half_even(-40.0, -2)));
  EXPECT_FALSE(std::signbit(round_half_even(0.5)));
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
  EXPECT_EQ(round_half_even(-INFINITY, 2), -INFINITY);
  // Rounded to its leading digit the largest double becomes 2e308, which no double can hold, so
  // the call throws instead of returning infinity.
  EXPECT_THROW(round_half_even(1.7976931348623157e308, -308), std::overflow_error);
}

TEST(TextRounding, ToIntegerHalfEven) {
  struct Case {
    double x;
    long long out;
  };
  // Doubles just below 2^63 lie 1024 apart, so 9.223372036854775e18 is really 9223372036854774784.
  // The lowest long long, -2^63, is an exact double and must still be accepted.
  const Case cases[] = {
      {0.5, 0},  {1.5, 2},   {2.5, 2},   {-0.5, 0}, {-1.5, -2}, {3.7, 4}, {-3.7, -4},
      {1e18, 1000000000000000000LL},     {9.223372036854775e18, 9223372036854774784LL},
      {-9.223372036854775808e18, std::numeric_limits<long long>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(round_to_int(c.x), c.out) << c.x;
  EXPECT_THROW(round_to_int(std::nan("")), std::invalid_argument);
  EXPECT_THROW(round_to_int(INFINITY), std::overflow_error);
  // This is 2^63, one more than the largest long long, so it must be refused before any
  // conversion.
  EXPECT_THROW(round_to_int(9.223372036854775808e18), std::overflow_error);
}

// Digits come from the exact stored value: 0.25 is a true tie and gives "0.2", 0.35 is stored just
// below and gives "0.3". A minus sign stays even when all digits shown are zero, but NaN is
// printed without one.
TEST(TextFormat, FixedTiesToEven) {
  struct Case {
    double x;
    int precision;
    const char* out;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},  {0.375, 2, "0.38"}, {2.675, 2, "2.67"}, {-0.001, 2, "-0.00"},
      {0.5, 0, "0"},       {1.5, 0, "2"},      {2.5, 0, "2"},      {-2.5, 0, "-2"},
      {-0.0, 1, "-0.0"},   {0.05, 1, "0.1"},   {0.25, 1, "0.2"},   {0.35, 1, "0.3"},
      {123.456, 0, "123"}, {1e-7, 10, "0.0000001000"},             {5e-324, 3, "0.000"},
      {1e22, 1, "10000000000000000000000.0"},
      {std::nan(""), 2, "nan"}, {-std::nan(""), 2, "nan"}, {INFINITY, 2, "inf"}, {-INFINITY, 0, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fixed(c.x, c.precision), QLatin1String(c.out)) << c.x;
  EXPECT_THROW(format_fixed(1.0, -1), std::invalid_argument);
}

// Uses the fewest digits that read back as the same double. Plain notation covers 0.0001 up to
// below 1e16 and always shows a decimal point; outside it an exponent of at least two digits
// follows. 12345678901234567 ends in 8 because doubles of that size are 2 apart.
TEST(TextFormat, GeneralIsPythonRepr) {
  struct Case {
    double x;
    const char* out;
  };
  const Case cases[] = {
      {1.0, "1.0"},        {0.1, "0.1"},          {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},    {2.5e-05, "2.5e-05"},  {0.0001, "0.0001"},  {1.2345e-07, "1.2345e-07"},
      {1e15, "1000000000000000.0"},               {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},     {12345678901234567.0, "1.2345678901234568e+16"},
      {1e22, "1e+22"},     {1e100, "1e+100"},     {1.5e300, "1.5e+300"},
      {123456789.123, "123456789.123"},           {100.0, "100.0"},    {-123.0, "-123.0"},
      {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0, "0.0"},        {-0.0, "-0.0"},
      {std::nan(""), "nan"}, {INFINITY, "inf"},  {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_general(c.x), QLatin1String(c.out)) << c.out;
}

TEST(TextFormat, GeneralReadsBackExactly) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(12345);
  for (int k = 0; k < 20000; ++k) {
    const std::uint64_t bits = random();
    double x = 0;
    // Copying the bits spreads the samples over all exponents and both signs; converting the
    // integer to double would give only large whole numbers.
    std::memcpy(&x, &bits, sizeof x);
    // A NaN never equals itself, so it would fail the comparison below; infinities are left out
    // with it.
    if (!std::isfinite(x)) continue;
    const QString text = format_general(x);
    ASSERT_EQ(text.toDouble(), x) << text.toStdString();
  }
}

}  // namespace
}  // namespace textutil
