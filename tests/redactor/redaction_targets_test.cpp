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

// A detected text goes to other files only as a whole value of its type: the digits of the
// type's shortest value, and three characters at least.
TEST(CarriedWhole, FragmentsOfAValueStayWhereTheyWereFound) {
  struct Case {
    const char* type;
    const char* text;
    bool carried;
  };
  const Case cases[] = {
      {"ssn", "457-55-5462", true},   {"ssn", "457", false},          {"ssn", "55", false},
      {"ssn", "457555462", true},     {"ein", "12-3456789", true},    {"ein", "12", false},
      {"credit_card", "4111 1111 1111 1111", true}, {"credit_card", "4111", false},
      {"phone", "555-201-4477", true}, {"phone", "201-4477", false},  {"name", "Jo", false},
      {"name", "Jane Roe", true},     {"email", "a@b.io", true},      {"", "Quillfeather", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactor::carried_whole(QString::fromUtf8(c.type), QString::fromUtf8(c.text)), c.carried)
        << c.type << " " << c.text;
  }
}

// Finds that are whole but not a value of their type on their own stay with their file: a
// find over lines (the year of a date caught with the address under it), titles alone and the
// words of printed labels.
TEST(CarriedWhole, FindsThatAreNoValueOfTheirOwnStayWhereTheyWereFound) {
  struct Case {
    const char* type;
    const char* text;
    bool carried;
  };
  const Case cases[] = {
      {"address", "2025\n\nEFRAIN DUFFIELD\n905 Clifton Avenue", false},
      {"address", "2025\n905 Clifton Avenue", false},
      {"address", "905 Clifton Avenue", true},
      {"address", "Springfield, IL 62704", true},
      {"name", "Mr. Smith\nAccount Number", false},
      {"name", "Jane\r\nRoe", false},
      {"dob", "March 3,\n1980", false},
      {"dob", "March 3, 1980", true},
      {"my_pattern", "Case 7\nfollows", true},  // a pattern of the user's own is carried as it matched
      {"name", "Prof. Dr", false},
      {"name", "Prof. Dr.", false},
      {"name", "Mr.", false},
      {"name", "Dr. Ada Quill", true},
      {"name", "Social", false},
      {"name", "Last Name", false},
      {"name", "LAST NAME:", false},
      {"name", "Date of Birth", false},
      {"name", "Social Security Number", false},
      {"name", "Efrain Duffield", true},
      {"name", "Social Duffield", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactor::carried_whole(QString::fromUtf8(c.type), QString::fromUtf8(c.text)), c.carried)
        << c.type << " " << c.text;
  }
}

}  // namespace
