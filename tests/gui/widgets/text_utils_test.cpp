/*
 * Checks with a table of cases that truncate() counts the ellipsis within the limit and leaves the
 * text whole when the limit is zero or negative.
 */
#include "gui/widgets/text_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(Truncate, CutsToExactlyTheLimitWithAnEllipsis) {
  // One code point but two UTF-16 units: three of them have a QString size of 6 and still fit a
  // limit of 3.
  const QString emoji = QStringLiteral("\U0001F600");
  struct Case {
    QString text;
    int limit;
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral("abcdef"), 3, QStringLiteral("ab\u2026")},
      {QStringLiteral("abc"), 3, QStringLiteral("abc")},  // at the limit: whole
      {QStringLiteral("abcd"), 1, QStringLiteral("\u2026")},
      {QStringLiteral("abcdef"), 0, QStringLiteral("abcdef")},
      {QStringLiteral("abcdef"), -5, QStringLiteral("abcdef")},
      {QString(), 3, QString()},
      // Code points, not UTF-16 units: the emoji counts once and is never split.
      {emoji + emoji + emoji, 3, emoji + emoji + emoji},
      {emoji + emoji + emoji + emoji, 3, emoji + emoji + QStringLiteral("\u2026")},
      {QStringLiteral("a") + emoji + QStringLiteral("bc"), 3, QStringLiteral("a") + emoji + QStringLiteral("\u2026")},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(gui::truncate(t.text, t.limit), t.expected) << t.text.toStdString() << " / " << t.limit;
  }
}

}  // namespace
