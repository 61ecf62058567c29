#include "textutil/as_read.h"

#include <gtest/gtest.h>

using textutil::as_read;
using textutil::read_with_sources;

namespace {

TEST(AsRead, LigaturesAreTheirLettersAndBlankRunsOneBlank) {
  const struct {
    const char16_t* given;
    const char16_t* read;
  } cases[] = {
      {u"e\uFB00rain", u"effrain"},         {u"du\uFB03eld", u"duffield"},  {u"sco\uFB01eld", u"scofield"},
      {u"\uFB02agsta\uFB00", u"flagstaff"}, {u"wa\uFB04e", u"waffle"},      {u"\uFB05\uFB06", u"stst"},
      {u"(555)  017-6654", u"(555) 017-6654"},
      {u"523   41 7782", u"523 41 7782"},
      // Only blanks collapse: line breaks, tabs and no-break spaces are what they are.
      {u"a \n b", u"a \n b"},               {u"a\t\tb", u"a\t\tb"},         {u"a\u00A0 b", u"a\u00A0 b"},
      {u"", u""},                           {u"plain text", u"plain text"},
  };
  for (const auto& c : cases) {
    const QString given = QString::fromUtf16(c.given);
    SCOPED_TRACE(given.toStdString());
    EXPECT_EQ(as_read(given), QString::fromUtf16(c.read));
    EXPECT_EQ(read_with_sources(given).text, QString::fromUtf16(c.read));
  }
}

// Every character read points back at the character it came from, so that an occurrence in
// the text as read is found in the text as stored: all letters of a ligature at the ligature,
// a run's blank at its first blank.
TEST(AsRead, EachCharacterReadPointsAtItsSource) {
  const textutil::ReadText read = read_with_sources(QString::fromUtf16(u"e\uFB03  x"));
  EXPECT_EQ(read.text, QStringLiteral("effi x"));
  EXPECT_EQ(read.source, (QList<qsizetype>{0, 1, 1, 1, 2, 4}));
  EXPECT_EQ(read_with_sources(QStringLiteral("ab")).source, (QList<qsizetype>{0, 1}));
}

}  // namespace
