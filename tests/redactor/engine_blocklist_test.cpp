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

TEST(ShrinkRect, KeepsTheMiddleOfTheHeight) {
  EXPECT_EQ(redactor::shrink_rect(Rect(10, 100, 50, 120)), Rect(10, 105, 50, 115));
  EXPECT_EQ(redactor::shrink_rect(Rect(10, 100, 50, 120), 0), Rect(10, 100, 50, 120));
}

TEST(DisplayRectToPageRect, FollowsTheRealPagesRotation) {
  testsupport::PdfBuilder b;
  for (int rotate : {0, 90, 180, 270}) {
    testsupport::PageOptions options;
    options.rotate = rotate;
    b.add_page(options);
  }
  QTemporaryDir dir;
  const pdf_backend::Document doc = pdf_backend::Document::open(b.save(dir.filePath(QStringLiteral("r.pdf"))));
  constexpr double W = 612, H = 792;
  const Rect r(100, 200, 150, 220);
  const QList<Rect> expected = {r, Rect(200, H - 150, 220, H - 100), Rect(W - 150, H - 220, W - 100, H - 200),
                                Rect(W - 220, 100, W - 200, 150)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(redactor::display_rect_to_page_rect(doc[i], r), expected[i]) << i;
    EXPECT_EQ(redactor::page_rect_to_display_rect(doc[i], expected[i]), r) << i;
  }
  // A page that cannot tell its rotation counts as unrotated.
  const pdf_backend::Page bare;
  EXPECT_EQ(redactor::display_rect_to_page_rect(bare, r), r);
}

TEST(NormalizeForBlocklist, LowerCasesAndCollapsesWhiteSpace) {
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("  John\tSMITH\n ")), QStringLiteral("john smith"));
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("A\u00a0B\u2003C")), QStringLiteral("a b c"));
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("   \n")), QString());
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("STRASSE")), QStringLiteral("strasse"));
  EXPECT_EQ(normalize_for_blocklist(QStringLiteral("Stra\u00dfe")), QStringLiteral("stra\u00dfe"));
}

struct ListCase {
  const char* text;
  QStringList list;
  bool covered;  // by text_matches_blocklist
  bool exact;    // by text_in_blocklist_exact
};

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
    EXPECT_EQ(text_matches_blocklist(text, redactor::normalize_blocklist(c.list)), c.covered);
    EXPECT_EQ(text_in_blocklist_exact(text, c.list), c.exact);
    EXPECT_EQ(text_in_blocklist_exact(text, redactor::normalize_blocklist(c.list)), c.exact);
  }
}

TEST(Blocklist, ASetIsTakenAsNormalisedAlready) {
  const QSet<QString> raw{QStringLiteral("John Smith")};
  EXPECT_FALSE(text_matches_blocklist(QStringLiteral("John Smith"), raw));
  EXPECT_FALSE(text_in_blocklist_exact(QStringLiteral("John Smith"), raw));
  EXPECT_TRUE(text_matches_blocklist(QStringLiteral("John Smith"), QStringList{"John Smith"}));
}

}  // namespace
