/*
 * Checks the Regex wrapper against Python's matching rules: whitespace, Unicode classes, case
 * folding, empty matches, anchors, groups, escaping, error positions, broken surrogates and use
 * from several threads. Most tests hand a table of pattern, text and expected hits to check(),
 * which compiles the pattern through find_all() and compares offsets and matched text. The others
 * call the Regex methods directly, where start positions, optional results or exceptions matter.
 */
#include "textutil/regex.h"
#include "textutil/text.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// Expected values are Python 3.11's `re` results for the same pattern and text (offsets
// converted to UTF-16 indexes where the text leaves the BMP).
// Failure messages show texts in their quoted form.
static void PrintTo(const QString& s, std::ostream* os) { *os << textutil::repr(s).toStdString(); }

namespace textutil {
namespace {

using namespace Qt::Literals::StringLiterals;

// One expected match. Offsets are UTF-16 indexes with end exclusive, so a character outside the
// BMP spans two.
struct Hit {
  qsizetype start, end;
  QString text;
  bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& h, std::ostream* os) {
  *os << "(" << h.start << "," << h.end << " " << repr(h.text).toStdString() << ")";
}

// Drops the capture groups, leaving what the tables compare.
std::vector<Hit> hits(const QList<Regex::Match>& matches) {
  std::vector<Hit> out;
  for (const auto& m : matches) out.push_back({m.start, m.end, m.text});
  return out;
}

std::vector<Hit> find_all(const QString& pattern, const QString& text, Regex::Flags flags = Regex::NoFlags) {
  const Regex re(pattern, flags);
  // Does not stop the test: an invalid pattern is reported with its error, and the empty result
  // then also fails the comparison.
  EXPECT_TRUE(re.is_valid()) << pattern.toStdString() << ": " << re.error_string().toStdString();
  return hits(re.find_all(text));
}

struct Case {
  QString pattern;
  QString text;
  std::vector<Hit> expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(find_all(c.pattern, c.text), c.expected)
        << "pattern " << repr(c.pattern).toStdString() << " on " << repr(c.text).toStdString();
  }
}

// Sweeps the BMP and takes is_space() as the reference, so the pattern class and the text
// functions cannot drift apart. Six spellings are tried because \s and \S are handled inside and
// outside classes, and negated.
TEST(RegexWhitespace, BackslashSIsTheTextRulesSet) {
  const Regex space(u"\\s"_s), non_space(u"\\S"_s), in_class(u"[\\s]"_s), negated(u"[^\\s]"_s),
      complement_in_class(u"[\\S]"_s), negated_complement(u"[^\\S]"_s);
  for (char32_t c = 0; c < 0x10000; ++c) {
    // Surrogates are not characters by themselves; LoneSurrogatesDoNotStopMatching covers them.
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const QString s(QChar(static_cast<char16_t>(c)));
    const bool ws = is_space(c);
    // ASSERT ends the sweep at the first mismatch instead of reporting thousands, and the code
    // point is printed in hex.
    ASSERT_EQ(space.full_match(s).has_value(), ws) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(in_class.full_match(s).has_value(), ws) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(negated_complement.full_match(s).has_value(), ws) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(non_space.full_match(s).has_value(), !ws) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(negated.full_match(s).has_value(), !ws) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(complement_in_class.full_match(s).has_value(), !ws) << std::hex << static_cast<unsigned>(c);
  }
  // A character outside the BMP is two code units, so a full match succeeds only if the pair is
  // taken as one character.
  EXPECT_TRUE(non_space.full_match(u"\U0001F600"_s));
  EXPECT_TRUE(complement_in_class.full_match(u"\U0010FFFD"_s));
}

TEST(RegexWhitespace, InPatterns) {
  // In the first case the zero width space at 7, U+180E at 13 and U+FEFF at 15 are missing from
  // the hits, since they do not count as whitespace.
  check({
      {u"\\s"_s, u"a\u00a0b\u001fc\u0085d\u200be\u001cf\u3000g\u180eh\ufeffi"_s,
       {{1, 2, u"\u00a0"_s}, {3, 4, u"\u001f"_s}, {5, 6, u"\u0085"_s}, {9, 10, u"\u001c"_s}, {11, 12, u"\u3000"_s}}},
      {u"[\\s\\d]+"_s, u"ab 12\u00a0\u0663x"_s, {{2, 7, u" 12\u00a0\u0663"_s}}},
      {u"[^\\s]+"_s, u"ab 12\u00a0x\u001cy"_s, {{0, 2, u"ab"_s}, {3, 5, u"12"_s}, {6, 7, u"x"_s}, {8, 9, u"y"_s}}},
      {u"[^\\S\\d]+"_s, u" 1 \t2"_s, {{0, 1, u" "_s}, {2, 4, u" \t"_s}}},
      // An escaped backslash followed by "s" is not \s ...
      {u"\\\\s"_s, u"a\\sb s"_s, {{1, 3, u"\\s"_s}}},
      {u"[\\\\s]+"_s, u"ss\\ x"_s, {{0, 3, u"ss\\"_s}}},
      // ... but an escaped backslash followed by \s is.
      {u"\\\\\\s"_s, u"a\\ b\\s"_s, {{1, 3, u"\\ "_s}}},
      // A class that begins with "]" holds it literally.
      {u"[]\\s]+"_s, u"a] ]b"_s, {{1, 4, u"] ]"_s}}},
      // \s inside a look-behind and a verbose comment that holds brackets.
      {u"(?<=\\s)\\w+"_s, u"a\u001cbc d"_s, {{2, 4, u"bc"_s}, {5, 6, u"d"_s}}},
      {u"(?x) a \\s b  # comment [ with ( brackets"_s, u"a b ab a\tb"_s, {{0, 3, u"a b"_s}, {7, 10, u"a\tb"_s}}},
  });
}

TEST(RegexUnicode, DigitsWordsAndDot) {
  // The fraction counts as a word character but not as a digit, the dot stops only at a line feed,
  // and {,2} means zero to two, which also yields an empty match at the end.
  check({
      {u"\\d+"_s, u"12 ١٢ ½ ²"_s, {{0, 2, u"12"_s}, {3, 5, u"١٢"_s}}},
      {u"\\w+"_s, u"naïve x_y ½"_s, {{0, 5, u"naïve"_s}, {6, 9, u"x_y"_s}, {10, 11, u"½"_s}}},
      {u"\\bé\\b"_s, u"é aé é"_s, {{0, 1, u"é"_s}, {5, 6, u"é"_s}}},
      {u"."_s, u"a\nb\r\u2028"_s, {{0, 1, u"a"_s}, {2, 3, u"b"_s}, {3, 4, u"\r"_s}, {4, 5, u"\u2028"_s}}},
      {u"\\U0001F600"_s, u"x\U0001F600y"_s, {{1, 3, u"\U0001F600"_s}}},
      {u"\\u00e9+"_s, u"ééé e"_s, {{0, 3, u"ééé"_s}}},
      {u"(?u)\\w+"_s, u"naïve x"_s, {{0, 5, u"naïve"_s}, {6, 7, u"x"_s}}},
      {u"a{,2}"_s, u"aaaaa"_s, {{0, 2, u"aa"_s}, {2, 4, u"aa"_s}, {4, 5, u"a"_s}, {5, 5, u""_s}}},
  });
  EXPECT_EQ(find_all(u"."_s, u"a\nb"_s, Regex::DotAll).size(), 3u);
}

TEST(RegexUnicode, MultilineAnchorsSeeOnlyLineFeed) {
  // A carriage return does not end a line: in the second case "cd" is followed by \r, so $ fails
  // there. The first case also expects an empty match after the final line feed, at 4.
  check({
      {u"(?m)^"_s, u"a\nb\n"_s, {{0, 0, u""_s}, {2, 2, u""_s}, {4, 4, u""_s}}},
      {u"(?m)^\\w+$"_s, u"ab\ncd\r\nef"_s, {{0, 2, u"ab"_s}, {7, 9, u"ef"_s}}},
      {u"(?m)^\\w+"_s, u"ab\u2028cd\u0085ef"_s, {{0, 2, u"ab"_s}}},
      {u"\\w+$"_s, u"ab\ncd\n"_s, {{3, 5, u"cd"_s}}},
  });
  EXPECT_EQ(find_all(u"^x"_s, u"x\nx"_s, Regex::Multiline).size(), 2u);
}

TEST(RegexIgnoreCase, UnicodeSimpleFolding) {
  // Simple folding maps one character to one character, so "SS" does not match the sharp s and
  // "Straße" gives no hit. Both Turkish i's count as partners of plain i.
  check({
      {u"(?i)straSSe"_s, u"STRASSE strasse Straße"_s, {{0, 7, u"STRASSE"_s}, {8, 15, u"strasse"_s}}},
      {u"(?i)σ"_s, u"Σσς"_s, {{0, 1, u"Σ"_s}, {1, 2, u"σ"_s}, {2, 3, u"ς"_s}}},
      {u"(?i)ΣΑΣ"_s, u"σας"_s, {{0, 3, u"σας"_s}}},
      {u"(?i)é"_s, u"ÉéE"_s, {{0, 1, u"É"_s}, {1, 2, u"é"_s}}},
      // The letters whose case partner is ASCII, including the two Turkish i's.
      {u"(?i)[A-Z]+"_s, u"ıİkK\u212aſ1"_s, {{0, 6, u"ıİkK\u212aſ"_s}}},
      {u"(?i)[h-j]+"_s, u"HIJıİ"_s, {{0, 5, u"HIJıİ"_s}}},
      {u"(?i)i"_s, u"iIıİ"_s, {{0, 1, u"i"_s}, {1, 2, u"I"_s}, {2, 3, u"ı"_s}, {3, 4, u"İ"_s}}},
      {u"(?i)\\u0130"_s, u"iIıİ"_s, {{0, 1, u"i"_s}, {1, 2, u"I"_s}, {2, 3, u"ı"_s}, {3, 4, u"İ"_s}}},
      {u"(?i)[^i]"_s, u"iIıİx"_s, {{4, 5, u"x"_s}}},
      {u"(?i)\u0390"_s, u"\u0390\u1fd3"_s, {{0, 1, u"\u0390"_s}, {1, 2, u"\u1fd3"_s}}},
      // Only the scoped group ignores case.
      {u"(?i:ı)x"_s, u"IxiXix"_s, {{0, 2, u"Ix"_s}, {4, 6, u"ix"_s}}},
      {u"(?i:a)I"_s, u"AIaiAı"_s, {{0, 2, u"AI"_s}}},
  });
  // The third hit is the Kelvin sign, which folds to k.
  EXPECT_EQ(find_all(u"K"_s, u"kK\u212a"_s, Regex::IgnoreCase).size(), 3u);
  EXPECT_EQ(find_all(u"i"_s, u"iIıİ"_s, Regex::IgnoreCase).size(), 4u);
  EXPECT_EQ(find_all(u"i"_s, u"iIıİ"_s).size(), 1u);
}

TEST(RegexFindAll, EmptyMatchesAsPython) {
  // An empty match may directly follow a non-empty one: x* on "axbxx" takes 1 to 2 and then
  // matches empty at 2.
  check({
      {u"x*"_s, u"axbxx"_s, {{0, 0, u""_s}, {1, 2, u"x"_s}, {2, 2, u""_s}, {3, 5, u"xx"_s}, {5, 5, u""_s}}},
      {u"\\b|:+"_s, u"a::bc"_s, {{0, 0, u""_s}, {1, 1, u""_s}, {1, 3, u"::"_s}, {3, 3, u""_s}, {5, 5, u""_s}}},
      {u"(?=a)|a"_s, u"aaa"_s,
       {{0, 0, u""_s}, {0, 1, u"a"_s}, {1, 1, u""_s}, {1, 2, u"a"_s}, {2, 2, u""_s}, {2, 3, u"a"_s}}},
      {u"\\s*"_s, u"a  b"_s, {{0, 0, u""_s}, {1, 3, u"  "_s}, {3, 3, u""_s}, {4, 4, u""_s}}},
      // Never inside a surrogate pair.
      {u""_s, u"a\U0001F600b"_s, {{0, 0, u""_s}, {1, 1, u""_s}, {3, 3, u""_s}, {4, 4, u""_s}}},
  });
  const Regex x(u"x*"_s);
  // The x is replaced once and the empty match right after it once more, hence the two dashes
  // between b and d.
  EXPECT_EQ(x.sub(u"-"_s, u"abxd"_s), u"-a-b--d-"_s);
  EXPECT_EQ(Regex(u"\\s+"_s).sub(u" "_s, u"  a \u001f\t b "_s), u" a b "_s);
  EXPECT_EQ(Regex(u"[0-9]"_s).sub(u"\\1$0"_s, u"a1"_s), u"a\\1$0"_s);  // literal replacement
  // The search starts at 2, but offsets still count from the beginning of the text.
  EXPECT_EQ(hits(x.find_all(u"xaxx"_s, 2)), (std::vector<Hit>{{2, 4, u"xx"_s}, {4, 4, u""_s}}));
}

TEST(RegexModes, SearchMatchAndFullMatch) {
  const Regex alt(u"a|ab"_s);
  EXPECT_EQ(alt.search(u"xab"_s)->start, 1);
  EXPECT_FALSE(alt.match(u"xab"_s));
  EXPECT_EQ(alt.match(u"abab"_s)->end, 1);  // first alternative wins, not the longest
  EXPECT_FALSE(alt.full_match(u"abab"_s));
  EXPECT_EQ(alt.full_match(u"ab"_s)->text, u"ab"_s);  // backtracks into the second alternative

  const Regex b(u"b"_s);
  // match() is tied to the given position, while search() may move on from it.
  EXPECT_EQ(b.match(u"ab"_s, 1)->start, 1);
  EXPECT_FALSE(b.match(u"ab"_s, 0));
  EXPECT_FALSE(b.search(u"ab"_s, 2));
  EXPECT_FALSE(b.search(u"ab"_s, 3));
  // A pattern made from a null string is the valid empty pattern, unlike a default-constructed
  // Regex, which is invalid.
  EXPECT_EQ(Regex(QString()).search(u"ab"_s, 5)->start, 2);  // clamped to the end, as Python does
  EXPECT_EQ(b.search(u"ab"_s, -5)->start, 1);
  EXPECT_EQ(b.search(u"\U0001F600b"_s)->start, 2);  // UTF-16 index
  // A start position does not cut the text: look-behind sees before it, "^" does not move.
  EXPECT_TRUE(Regex(u"(?<=a)b"_s).search(u"ab"_s, 1));
  // The anchor still means the real start of the text, and \b still sees the "a" before position
  // 1.
  EXPECT_FALSE(Regex(u"^b"_s).search(u"ab"_s, 1));
  EXPECT_FALSE(Regex(u"\\bb"_s).match(u"ab"_s, 1));

  // Python's "$" also matches before a final newline; a full match must not.
  EXPECT_TRUE(Regex(u"a$"_s).search(u"a\n"_s));
  EXPECT_FALSE(Regex(u"a$"_s).full_match(u"a\n"_s));
  // Wrapping for a full match survives a trailing comment and an open \Q.
  EXPECT_TRUE(Regex(u"a  # trailing"_s, Regex::Verbose).full_match(u"a"_s));
  // The added grouping must enclose both alternatives, and its closing part must not be swallowed
  // by the comment.
  EXPECT_TRUE(Regex(u"(?x)a|b  # trailing"_s).full_match(u"b"_s));
  EXPECT_TRUE(Regex(u"\\Qa.b"_s).full_match(u"a.b"_s));
  // The dot after \Q is literal, so any other character in its place must fail.
  EXPECT_FALSE(Regex(u"\\Qa.b"_s).full_match(u"axb"_s));
}

TEST(RegexGroups, NumberedAndNamed) {
  const Regex re(u"(a)(b)?"_s);
  EXPECT_EQ(re.capture_count(), 2);
  const auto m = re.search(u"xa"_s);
  ASSERT_TRUE(m);
  // The optional group took no part, so its text is null and its offsets are -1; asking for a
  // number outside 0 to 2 throws.
  EXPECT_EQ(m->groups, QStringList({u"a"_s, QString()}));
  EXPECT_EQ(m->group(0), u"a"_s);
  EXPECT_EQ(m->group(1), u"a"_s);
  EXPECT_EQ(m->group_start(1), 1);
  EXPECT_EQ(m->group_end(1), 2);
  EXPECT_EQ(m->group_start(2), -1);
  EXPECT_EQ(m->group_end(2), -1);
  EXPECT_THROW(m->group(3), std::out_of_range);
  EXPECT_THROW(m->group_start(-1), std::out_of_range);

  const Regex named(u"(?P<word>\\w+)\\s(?P=word)"_s);
  const auto all = named.find_all(u"the the cat cat dog"_s);
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].group(u"word"_s), u"the"_s);
  EXPECT_EQ(all[1].group(u"word"_s), u"cat"_s);
  // The second match begins after "the the ", which is 8 characters long.
  EXPECT_EQ(all[1].group_start(1), 8);
  EXPECT_THROW(all[0].group(u"nope"_s), std::out_of_range);
  EXPECT_THROW(all[0].group(QString()), std::out_of_range);
}

TEST(RegexEscape, MatchesTheLiteralUnderEveryFlag) {
  QString literal;
  // Covers ASCII from NUL on, including the blanks and the # that verbose mode would skip if they
  // were not escaped.
  for (char16_t c = 0; c < 0x80; ++c) literal += QChar(c);
  literal += u"\u0085\u00a0\u200e\u2028\u2029é\U0001F600\\s\\Q"_s;
  for (const Regex::Flags flags : {Regex::Flags(Regex::NoFlags), Regex::Flags(Regex::Verbose),
                                   Regex::Verbose | Regex::IgnoreCase | Regex::Multiline | Regex::DotAll}) {
    const Regex re(Regex::escape(literal), flags);
    ASSERT_TRUE(re.is_valid()) << re.error_string().toStdString();
    EXPECT_TRUE(re.full_match(literal)) << int(flags);
    // One more character must break the match, which shows that the pattern stands for the literal
    // and nothing longer.
    EXPECT_FALSE(re.full_match(literal + u"x"_s));
  }
  EXPECT_FALSE(Regex(Regex::escape(u"a.b"_s)).search(u"axb"_s));
  // A whole-word search for a literal built at run time.
  const Regex word(u"(?<!\\w)"_s + Regex::escape(u"C.A."_s) + u"(?!\\w)"_s, Regex::IgnoreCase);
  // The second "C.A." is followed by x and is rejected. The look-arounds replace \b, which would
  // demand a word character after the final dot.
  EXPECT_EQ(hits(word.find_all(u"c.a. C.A.x"_s)), (std::vector<Hit>{{0, 4, u"c.a."_s}}));
}

// Expanding \s makes the compiled pattern longer, so the error offset has to be mapped back. In
// \s\s[z-a] the two escapes take 0 to 3 and the bracket is at 4, which puts the a of the bad range
// at 7.
TEST(RegexErrors, InvalidPatternReportsWhereInTheGivenText) {
  struct Bad {
    QString pattern;
    const char* position;  // in the pattern as given, before \s was expanded
  };
  const Bad cases[] = {
      {u"a\\s("_s, "at position 4"},
      {u"\\s\\s[z-a]"_s, "at position 7"},
      {u"[\\s"_s, "at position 3"},
      {u"a)"_s, "at position 1"},
      {u"(?<=a+)b"_s, "at position 0"},
  };
  for (const Bad& c : cases) {
    const Regex re(c.pattern);
    EXPECT_FALSE(re.is_valid()) << c.pattern.toStdString();
    EXPECT_TRUE(re.error_string().endsWith(QLatin1String(c.position))) << re.error_string().toStdString();
    EXPECT_EQ(re.pattern(), c.pattern);
    // An invalid pattern acts as one that matches nothing: no hit, an empty list, and the text
    // returned unchanged by sub().
    EXPECT_FALSE(re.search(u"a("_s));
    EXPECT_TRUE(re.find_all(u"a("_s).isEmpty());
    EXPECT_EQ(re.sub(u"x"_s, u"a("_s), u"a("_s);
  }
  const Regex none;
  EXPECT_FALSE(none.is_valid());
  EXPECT_FALSE(none.error_string().isEmpty());
  EXPECT_FALSE(none.full_match(QString()));
  EXPECT_TRUE(Regex(u"a"_s).error_string().isEmpty());
}

TEST(RegexSubject, LoneSurrogatesDoNotStopMatching) {
  const QString text = u"ab"_s + QChar(0xd800) + u"cd"_s;
  // The lone surrogate takes index 2 and is no word character, so the second word starts at 3.
  EXPECT_EQ(find_all(u"\\w+"_s, text), (std::vector<Hit>{{0, 2, u"ab"_s}, {3, 5, u"cd"_s}}));
  const auto dot = Regex(u"."_s).find_all(QString(QChar(0xdc00)));
  ASSERT_EQ(dot.size(), 1);
  EXPECT_EQ(dot[0].text, QString(QChar(0xdc00)));  // the text as given, not a substitute
}

TEST(RegexThreads, SharedPatternAndCache) {
  const QString text = u"123-45-6789 and 987 65 4321, 111-22-3333 "_s.repeated(50);
  const Regex& ssn = Regex::cached(u"\\b\\d{3}[- ]\\d{2}[- ]\\d{4}\\b"_s);
  const auto expected = hits(ssn.find_all(text));
  // Three numbers per repetition times 50.
  ASSERT_EQ(expected.size(), 150u);
  // Threads only count mismatches here, and the total is checked once after they have finished.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        const Regex& same = Regex::cached(u"\\b\\d{3}[- ]\\d{2}[- ]\\d{4}\\b"_s);
        // Comparing addresses shows that the cache hands out one shared object for the same
        // pattern and flags.
        if (&same != &ssn || hits(same.find_all(text)) != expected) ++failures;
        // Alternating the flags makes the threads ask for two different cache entries of the same
        // pattern at the same time.
        const Regex& other = Regex::cached(u"\\d+"_s, Regex::Flags(k % 2 ? Regex::IgnoreCase : Regex::NoFlags));
        if (!other.full_match(u"42"_s)) ++failures;
      }
    });
  }
  // The threads use local variables by reference, so they must end before the count is read and
  // the test returns.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The flags are part of the cache key.
  EXPECT_NE(&Regex::cached(u"\\d+"_s), &Regex::cached(u"\\d+"_s, Regex::IgnoreCase));
}

}  // namespace
}  // namespace textutil
