#include "redactor/redaction_targets.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
  const char16_t* text;
  const char16_t* key;
};

// Texts that already have single blanks only take a shorter way to their key than texts whose
// white space must be collapsed; both must give the key the rule defines.
TEST(RedactionTargets, KeysCollapseWhiteSpaceAndFoldCase) {
  const KeyCase cases[] = {
      {u"Jane Doe", u"jane doe"},
      {u"  Jane Doe", u"jane doe"},
      {u"Jane Doe  ", u"jane doe"},
      {u"Jane   Doe", u"jane doe"},
      {u"Jane\tDoe", u"jane doe"},
      {u"Jane\u00a0Doe", u"jane doe"},
      {u"Jane \nDoe", u"jane doe"},
      {u"Großmann", u"grossmann"},
      {u"123-45-6789", u"123-45-6789"},
      {u" ", u""},
      {u"", u""},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(redactor::target_key(QString::fromUtf16(c.text)), QString::fromUtf16(c.key))
        << QString::fromUtf16(c.text).toStdString();
  }
}

TEST(RedactionTargets, FirstSpellingOfEachKeyStaysUnlessExcluded) {
  const QStringList out = redactor::redaction_targets(
      {QStringLiteral(" Jane  Doe "), QStringLiteral("jane doe"), QString(), QStringLiteral("GROSSMANN"),
       QStringLiteral("John Roe"), QStringLiteral("  ")},
      {QStringLiteral("großmann")});
  EXPECT_EQ(out, (QStringList{QStringLiteral("Jane  Doe"), QStringLiteral("John Roe")}));
}

}  // namespace
