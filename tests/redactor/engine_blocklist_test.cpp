// Rectangle conversion and the "Don't Redact" list tests.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using pdf_backend::Rect;
using redactor::normalize_for_blocklist;
using redactor::text_in_blocklist_exact;
using redactor::text_matches_blocklist;

namespace {

TEST(ShrinkRect, KeepsTheMiddleAcrossTheLine) {
  EXPECT_EQ(redactor::shrink_rect(Rect(10, 100, 50, 120)), Rect(10, 105, 50, 115));
  EXPECT_EQ(redactor::shrink_rect(Rect(10, 100, 50, 120), 0), Rect(10, 100, 50, 120));
  // Text running up or down the page is trimmed across its line, in x; a box of text at an
  // angle (about square) keeps its ends.
  EXPECT_EQ(redactor::shrink_rect(Rect(100, 10, 120, 50)), Rect(105, 10, 115, 50));
  EXPECT_EQ(redactor::shrink_rect(Rect(100, 10, 130, 50)), Rect(100, 10, 130, 50));
}

TEST(ShrinkRect, AcrossTheLineOfTheTextsDirection) {
  // A two-letter word of text running down the page is wider than long, yet only its width
  // is trimmed: the glyphs at its ends keep their centres inside.
  const Rect short_word(677, 204, 688, 214);
  // The box is 11 wide and 10 high, so a quarter is 2.75 in x or 2.5 in y: 90 degrees gives 677 +
  // 2.75 = 679.75, 0 degrees gives 204 + 2.5 = 206.5. Full turns drop out, so 450 acts as 90; the
  // slanted angles 45 and 300 leave the box whole.
  const std::pair<int, Rect> cases[] = {
      {0, Rect(677, 206.5, 688, 211.5)},   {180, Rect(677, 206.5, 688, 211.5)}, {-180, Rect(677, 206.5, 688, 211.5)},
      {90, Rect(679.75, 204, 685.25, 214)}, {270, Rect(679.75, 204, 685.25, 214)}, {-90, Rect(679.75, 204, 685.25, 214)},
      {450, Rect(679.75, 204, 685.25, 214)}, {45, short_word},                   {300, short_word},
  };
  for (const auto& [angle, expected] : cases) {
    SCOPED_TRACE(angle);
    EXPECT_EQ(redactor::shrink_across_line(short_word, angle), expected);
  }
}

TEST(NormalizeForBlocklist, LowerCasesAndCollapsesWhiteSpace) {
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("  John\tSMITH\n ")), QStringLiteral("john smith"));
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("A\u00a0B\u2003C")), QStringLiteral("a b c"));
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("   \n")), QString());
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("STRASSE")), QStringLiteral("strasse"));
  // Lower-casing does not fold the sharp s into "ss", so the two spellings stay different entries.
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("Stra\u00dfe")), QStringLiteral("stra\u00dfe"));
}

struct ListCase {
  const char* text;
  QStringList list;
  bool covered;  // by text_matches_blocklist
  bool exact;    // by text_in_blocklist_exact
};

// Covering compares whole words in both directions: "john" covers "John Smith" and the reverse,
// but not "Johnson". An underscore or an accented letter belongs to its word, so "john" misses
// "john_smith". An exact match needs the whole normalised text, and the full stop of "ACME Corp."
// is enough to break it.
TEST(Blocklist, WholeWordsEitherWayOrExactly) {
  const QList<ListCase> cases = {
      {"Johnson", {"John"}, false, false},
      {"John Smith", {"john"}, true, false},
      {"John", {"John Smith"}, true, false},
      {"John", {"John Smith Junior"}, true, false},
      {"(555) 123-4567", {"555"}, true, false},
      {"5556 123", {"555"}, false, false},
      {"john_smith", {"john"}, false, false},
      {"ACME Corp.", {"acme corp"}, true, false},
      {"(john smith).", {"John Smith"}, true, false},
      {"  JOHN   smith ", {"john smith"}, true, true},
      {"STRASSE", {"stra\u00dfe"}, false, false},
      {"", {""}, true, false},
      {"   ", {"x", " "}, true, false},
      {"x", {""}, false, false},
      {"anything", {}, false, false},
      {"caf\u00e9 noir", {"caf"}, false, false},
  };
  for (const ListCase& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_matches_blocklist(text, c.list), c.covered);
    // A list normalised beforehand must give the same answer as the raw one.
    EXPECT_EQ(text_matches_blocklist(text, redactor::normalize_blocklist(c.list)), c.covered);
    EXPECT_EQ(text_in_blocklist_exact(text, c.list), c.exact);
    EXPECT_EQ(text_in_blocklist_exact(text, redactor::normalize_blocklist(c.list)), c.exact);
  }
}

TEST(Blocklist, ASetIsTakenAsNormalisedAlready) {
  // The text becomes "john smith" but the set's entries are compared as they stand, so this one is
  // missed. Callers must normalise the entries of a set first; a QStringList is normalised by the
  // call.
  const QSet<QString> raw{QStringLiteral("John Smith")};
  EXPECT_FALSE(text_matches_blocklist(QStringLiteral("John Smith"), raw));
  EXPECT_FALSE(text_in_blocklist_exact(QStringLiteral("John Smith"), raw));
  EXPECT_TRUE(text_matches_blocklist(QStringLiteral("John Smith"), QStringList{"John Smith"}));
}

}  // namespace
