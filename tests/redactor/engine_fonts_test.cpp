// Text whose font maps its codes to nothing in its dictionaries (no /ToUnicode, no glyph
// names in its /Encoding, or no /Encoding at all) but whose embedded program names the
// glyphs, as subset and mathematical fonts of TeX files do: a viewer's text copy reads it,
// so the value it shows must be found and removed, and the page gets no warning.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/font_programs.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

const QString SSN = QStringLiteral("123-45-6789");

// The program's own encoding: digits and the hyphen on control codes, which no standard
// encoding gives any text.
const std::map<int, QByteArray> DIGITS = {{1, "one"}, {2, "two"},   {3, "three"}, {4, "four"},
                                          {5, "five"}, {6, "six"}, {7, "seven"}, {8, "eight"},
                                          {9, "nine"}, {11, "hyphen"}};
const QByteArray SSN_CODES = "<0102030B04050B06070809>";

struct Case {
  const char* name;
  QByteArray program;
  QByteArray encoding;  // the font's /Encoding; empty for none
  bool readable;        // whether a viewer reads the value
};

TEST(EngineFonts, AValueShownOnlyThroughTheFontProgramIsFoundAndRemoved) {
  const QByteArray cff = testsupport::cff_program("ProgramOnly", DIGITS);
  const Case cases[] = {
      {"no /Encoding: the program's own", cff, {}, true},
      // /Differences whose names the glyph list does not know: the glyphs are found by name.
      {"/Differences of names the program alone knows",
       testsupport::cff_program("ProgramOnly", {{1, "uni0031x"}, {2, "uni0032x"}, {3, "uni0033x"}}),
       "<< /Differences [1 /uni0031x /uni0032x /uni0033x] >>", false},
  };
  QTemporaryDir dir;
  RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    const int page = b.add_page();
    b.add_text(page, 72, 700, QStringLiteral("Taxpayer identification"));
    b.add_text(page, 72, 640, QStringLiteral("Kept line of the letter"));
    testsupport::add_cff_font(b, page, "FP", c.program, c.encoding);
    b.add_raw_content(page, "BT /FP 12 Tf 72 670 Td " + SSN_CODES + " Tj ET\n");
    const QString input = b.save(dir.filePath(QStringLiteral("in%1.pdf").arg(n)));
    const AuditResult result = engine.process_pdf(input, {.output_path = dir.filePath(QStringLiteral("out%1.pdf").arg(n++))});
    const QString unmapped_warning = QStringLiteral("whose font maps them to no text");

    if (!c.readable) {
      // Glyph names that mean nothing: the characters stay unread and the page says how many.
      EXPECT_TRUE(result.warnings.join(u'\n').contains(QStringLiteral("Page 1: 11 character(s) ") + unmapped_warning))
          << result.warnings.join(u'\n').toStdString();
      continue;
    }
    // A viewer reads the value: so must we, and then it must be gone.
    ASSERT_TRUE(enginetest::pdftotext(input).contains(SSN));
    EXPECT_TRUE(std::any_of(result.matches.cbegin(), result.matches.cend(),
                            [](const redactor::RedactionMatch& m) { return m.matched_text == SSN; }));
    EXPECT_FALSE(result.warnings.join(u'\n').contains(unmapped_warning)) << result.warnings.join(u'\n').toStdString();
    const QString text = enginetest::pdftotext(result.output_file);
    EXPECT_FALSE(enginetest::squeezed(text).contains(QStringLiteral("45-67"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Kept line of the letter")));
    EXPECT_TRUE(text.contains(QStringLiteral("Taxpayer identification")));
    // None of the value's codes is left in the page's content.
    const QByteArray raw = enginetest::decompressed(result.output_file);
    for (const char* code : {"\\001", "\\002", "\\003", "\\004", "\\013", "<01", "<02"})
      EXPECT_FALSE(raw.contains(code)) << code;
  }
}

}  // namespace
