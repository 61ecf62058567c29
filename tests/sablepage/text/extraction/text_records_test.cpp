/*
 * Pins down how spans, lines and boxes behave as plain values: a line gets its text and bounds
 * from its spans, and a box its text from its lines. Records with equal fields must compare and
 * hash alike. The last test turns to strings placed in a shared block, which must still end in a
 * null and stay independent when one is changed.
 */
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/miner/internal/shared_text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sablepage;

TEST(TextRecords, EmptyBoxAndLine) {
  EXPECT_EQ(TextBox{}.text(), QString());
  EXPECT_TRUE(TextBox{}.all_spans().isEmpty());
  EXPECT_EQ(TextLine{}.text(), QString());
  EXPECT_EQ(TextLine{}.bounds(), Rect(0, 0, 0, 0));
}

TEST(TextRecords, LinesJoinWithLineFeedsAndBoundsIncludeWhitespace) {
  const TextLine first{{TextSpan{"ab", Rect(0, 0, 10, 10), 0, 0}, TextSpan{"\n", Rect(10, 0, 13, 10), 0, 0}}};
  const TextLine second{{TextSpan{"cd", Rect(0, 12, 10, 22), 0, 1}, TextSpan{"\n", Rect(10, 12, 13, 22), 0, 1}}};
  const TextBox box{{first, second}};
  // Each line already ends in its own "\n" span and the join adds another, so "ab\n" and "cd\n"
  // come out with an empty line between them.
  EXPECT_EQ(box.text(), QStringLiteral("ab\n\ncd\n"));
  const QList<TextSpan> spans = box.all_spans();
  ASSERT_EQ(spans.size(), 4);
  EXPECT_EQ(spans[0].text, QStringLiteral("ab"));
  EXPECT_EQ(spans[2].text, QStringLiteral("cd"));
  // The right edge is 13, not 10, because the line feed's box from 10 to 13 counts too.
  EXPECT_EQ(first.bounds(), Rect(0, 0, 13, 10));
  EXPECT_TRUE(is_whitespace_span(spans[1]));
  EXPECT_TRUE(is_whitespace_span(TextSpan{QString(QChar(0x00A0)), Rect(0, 0, 1, 1), 0, 0}));
  EXPECT_FALSE(is_whitespace_span(spans[0]));
}

TEST(TextRecords, EqualFieldsCompareAndHashEqual) {
  const TextSpan a{"x", Rect(1, 2, 3, 4), 1, 2};
  const TextSpan b{"x", Rect(1, 2, 3, 4), 1, 2};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_EQ(qHash(TextBox{{TextLine{{a}}}}), qHash(TextBox{{TextLine{{b}}}}));
}

// A page's words are made over one block of storage: each reads as its own string, and one
// that the block has no room left for gets storage of its own.
TEST(TextRecords, WordsOverOneBlockActAsStringsOfTheirOwn) {
  miner::TextBlock block(8);
  const auto word = [&](QStringView text) {
    return block.text(text.size(), [&](char16_t* out) { std::copy(text.utf16(), text.utf16() + text.size(), out); });
  };
  QString jane = word(u"Jane");  // 5 of the 8 units, its null included
  const QString roe = word(u"Roe");  // 4 more: beyond the block
  const QString none = word(u"");
  EXPECT_EQ(jane, "Jane");
  EXPECT_EQ(roe, "Roe");
  EXPECT_TRUE(none.isEmpty());
  // The callback copies only the characters, so the terminating null has to come from the block.
  for (const QString& w : {jane, roe}) EXPECT_EQ(w.utf16()[w.size()], 0) << w.toStdString();

  const QString before = jane;
  // The copy shares its characters with this string until the append, which needs 14 units and so
  // must move to new storage instead of writing on in the block.
  jane += QStringLiteral(" Q. Public");
  EXPECT_EQ(jane, "Jane Q. Public");
  EXPECT_EQ(before, "Jane");
  EXPECT_EQ(jane.utf16()[jane.size()], 0);
}
