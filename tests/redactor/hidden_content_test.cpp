// Content that a viewer shows or a copy gives, away from the plain text-showing operators
// of a page: under a filter the generalized decoding leaves alone, behind /ActualText,
// inside a tiling pattern, a soft mask or a Type 3 glyph, and written in vertical mode.
// Each run ends in an output where no planted value can be read, or with a warning on the
// page that names what was not read: never in silent success over a readable value.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "support/leaks.h"
#include "support/raw_pdf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::one_page_objects;
using testsupport::raw_pdf;
using testsupport::raw_stream;

namespace {

const QString SSN = QStringLiteral("457-55-5462");
const QByteArray HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const QByteArray INVOICE = "BT /F1 12 Tf 20 150 Td (Invoice for services) Tj ET\n";

// RunLength encoding in literal runs only, which every decoder reads.
QByteArray run_length(const QByteArray& data) {
  QByteArray out;
  for (qsizetype at = 0; at < data.size(); at += 128) {
    const QByteArray run = data.mid(at, 128);
    out.append(char(run.size() - 1));
    out.append(run);
  }
  out.append(char(128));
  return out;
}

// A text string's UTF-16BE code units in hexadecimal, without the byte-order mark.
QByteArray utf16_hex(const QString& text) {
  QByteArray out;
  for (const QChar c : text) out += QByteArray::number(c.unicode() | 0x10000, 16).mid(1);
  return out;
}

class HiddenContent : public ::testing::Test {
 protected:
  QString write(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("in%1.pdf").arg(++files_));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) throw std::runtime_error("cannot write");
    return path;
  }

  // The run redacted the values away and kept the invoice line; with `ocr`, neither can
  // OCR of the rendered output read them.
  static void expect_clean(const AuditResult& result, const QStringList& values, bool ocr = false) {
    EXPECT_GE(result.total_redactions, 1);
    EXPECT_EQ(testsupport::planted_values_found(result.output_file, values), QStringList());
    EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("Invoice"))) << result.output_file.toStdString();
    if (!ocr) return;
    const QString read = enginetest::squeezed(enginetest::ocr(enginetest::render(result.output_file, 150)));
    EXPECT_TRUE(read.contains(QStringLiteral("Invoice"))) << read.toStdString();
    for (const QString& value : values) EXPECT_FALSE(read.contains(enginetest::squeezed(value))) << read.toStdString();
  }

  QTemporaryDir dir_;
  int files_ = 0;
  RedactionEngine engine_{redactor::load_config_from(QString(), QString())};
};

}  // namespace

// Content under RunLength, alone or behind another filter, on the page or in a Form, is read
// and redacted; the rewritten stream is stored in a filter every reader decodes.
TEST_F(HiddenContent, ContentUnderRunLengthIsRedacted) {
  const QByteArray line = "BT /F1 12 Tf 20 100 Td (SSN " + SSN.toLatin1() + ") Tj ET";
  const QByteArray page = INVOICE + line;
  struct Case {
    const char* name;
    QList<QByteArray> objects;
  };
  const Case cases[] = {
      {"page content", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                        "/Resources << /Font << /F1 5 0 R >> >> >>",
                        raw_stream("/Filter /RunLengthDecode", run_length(page)), HELVETICA}},
      {"filter array", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                        "/Resources << /Font << /F1 5 0 R >> >> >>",
                        raw_stream("/Filter [/ASCIIHexDecode /RunLengthDecode]", run_length(page).toHex() + ">"),
                        HELVETICA}},
      {"form", one_page_objects(INVOICE + "/Fm Do", "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                                {HELVETICA, raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] "
                                                       "/Resources << /Font << /F1 5 0 R >> >> /Filter /RunLengthDecode",
                                                       run_length(line))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditResult result = engine_.process_pdf(write(raw_pdf(c.objects)));
    expect_clean(result, {SSN}, true);
    EXPECT_EQ(result.warnings, QStringList());
    // The label beside the value stays: the rewritten stream decodes.
    EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(QStringLiteral("SSN")));
  }
}

// What cannot be read is named on its page: content under a filter no decoder here knows,
// and text drawn where the interpreter does not go (a tiling pattern's cell, a soft mask's
// group, a Type 3 glyph procedure).
TEST_F(HiddenContent, UnreadContentIsNamedOnItsPage) {
  const QByteArray ssn_text = "BT /F1 12 Tf 20 100 Td (SSN " + SSN.toLatin1() + ") Tj ET";
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    const char* warning;
  };
  const Case cases[] = {
      {"undecodable filter",
       one_page_objects(INVOICE + "/Fm Do", "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                        {HELVETICA, raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] "
                                               "/Resources << /Font << /F1 5 0 R >> >> /Filter /JBIG2Decode",
                                               ssn_text)}),
       "Page 1: content stream 6 0 under the filter /JBIG2Decode could not be read"},
      {"image filter on the page's content",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents [4 0 R 6 0 R] "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        raw_stream("", INVOICE), HELVETICA, raw_stream("/Filter /DCTDecode", ssn_text)},
       "Page 1: content stream 6 0 under the filter /DCTDecode could not be read"},
      {"tiling pattern",
       one_page_objects(INVOICE + "/Pattern cs /P0 scn 0 0 300 120 re f",
                        "/Font << /F1 5 0 R >> /Pattern << /P0 6 0 R >>",
                        {HELVETICA, raw_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                               "/BBox [0 0 300 120] /XStep 300 /YStep 120 "
                                               "/Resources << /Font << /F1 5 0 R >> >>",
                                               ssn_text)}),
       "Page 1: text in the tiling pattern /P0 could not be read"},
      // Cells without resources of their own draw through the page's: each is walked once.
      {"many patterns sharing the page's resources",
       one_page_objects(INVOICE + "/Pattern cs /P9 scn 0 0 300 120 re f",
                        "/Font << /F1 5 0 R >> /Pattern << /P0 6 0 R /P1 6 0 R /P2 6 0 R /P3 6 0 R /P4 6 0 R "
                        "/P5 6 0 R /P6 6 0 R /P7 6 0 R /P8 6 0 R /P9 7 0 R >>",
                        {HELVETICA,
                         raw_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                    "/XStep 10 /YStep 10",
                                    "0 0 5 5 re f"),
                         raw_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 120] "
                                    "/XStep 300 /YStep 120",
                                    ssn_text)}),
       "Page 1: text in the tiling pattern /P9 could not be read"},
      {"soft mask",
       one_page_objects(INVOICE + "q /GS0 gs 0 g 0 0 300 120 re f Q",
                        "/Font << /F1 5 0 R >> /ExtGState << /GS0 << /SMask << /S /Luminosity /G 6 0 R >> >> >>",
                        {HELVETICA, raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] "
                                               "/Group << /S /Transparency /CS /DeviceGray >> "
                                               "/Resources << /Font << /F1 5 0 R >> >>",
                                               "1 g " + ssn_text)}),
       "Page 1: text in the soft mask of /GS0 could not be read"},
      {"type 3 glyph",
       one_page_objects(INVOICE + "BT /T3 1 Tf 20 100 Td (a) Tj ET",
                        "/Font << /F1 5 0 R /T3 6 0 R >>",
                        {HELVETICA, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 200 20] /FontMatrix [1 0 0 1 0 0] "
                                    "/CharProcs << /a 7 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
                                    "/LastChar 97 /Widths [200] /Resources << /Font << /F1 5 0 R >> >> >>",
                         raw_stream("", "200 0 d0 " + QByteArray(ssn_text).replace("20 100 Td", "0 5 Td"))}),
       "Page 1: text in a Type 3 glyph procedure of the font /T3 could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditResult result = engine_.process_pdf(write(raw_pdf(c.objects)));
    EXPECT_TRUE(result.warnings.join(u'\n').contains(QLatin1String(c.warning))) << result.warnings.join(u'\n').toStdString();
  }
}

// The text a copy gives is the /ActualText of the marked content that encloses the glyphs,
// whatever the glyphs show: it is searched, the glyphs under a match are removed, and the
// /ActualText goes with them, from an inline property list or a named one alike.
TEST_F(HiddenContent, ActualTextIsSearchedAndRemoved) {
  const QByteArray actual = "(SSN " + SSN.toLatin1() + ")";
  struct Case {
    const char* name;
    QByteArray content;
    QByteArray resources;
  };
  const Case cases[] = {
      {"inline, other glyphs", "/Span << /ActualText " + actual + " >> BDC BT /F1 12 Tf 20 100 Td (Ref 0000000) Tj ET EMC", ""},
      {"inline, the same glyphs with a marked-content id",
       "/Span << /MCID 0 /ActualText " + actual + " >> BDC BT /F1 12 Tf 20 100 Td " + actual + " Tj ET EMC", ""},
      {"named property list", "/Span /MC0 BDC BT /F1 12 Tf 20 100 Td (Ref 0000000) Tj ET EMC",
       "/Properties << /MC0 << /ActualText <FEFF" + utf16_hex(QStringLiteral("SSN ") + SSN) + "> >> >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditResult result = engine_.process_pdf(
        write(raw_pdf(one_page_objects(INVOICE + c.content, "/Font << /F1 5 0 R >> " + c.resources, {HELVETICA}))));
    expect_clean(result, {SSN});
    EXPECT_EQ(result.warnings, QStringList());
  }
}

// Every viewer draws the glyphs, whatever the /ActualText around them says a copy gives:
// a value drawn under a misleading, empty or nested text, on the page or in a Form, is
// found by the patterns and by the "Also Redact" list, its glyphs are removed, and the
// /ActualText of every sequence around them goes too. A value held by the text of a
// sequence nested inside another's is found as well.
TEST_F(HiddenContent, GlyphsUnderActualTextAreSearchedAsDrawn) {
  const QByteArray value_line = "BT /F1 12 Tf 20 100 Td (SSN: " + SSN.toLatin1() + ") Tj ET";
  const QByteArray misleading = "/Span << /ActualText (Customer number) >> BDC ";
  const QByteArray form_dict = "/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >>";
  struct Case {
    const char* name;
    QList<QByteArray> objects;
  };
  const Case cases[] = {
      {"misleading", one_page_objects(INVOICE + misleading + value_line + " EMC", "/Font << /F1 5 0 R >>", {HELVETICA})},
      {"misleading, in UTF-16",
       one_page_objects(INVOICE + "/Span << /ActualText <FEFF" + utf16_hex(QStringLiteral("Customer number")) + "> >> BDC " +
                            value_line + " EMC",
                        "/Font << /F1 5 0 R >>", {HELVETICA})},
      {"empty", one_page_objects(INVOICE + "/Span << /ActualText () >> BDC " + value_line + " EMC", "/Font << /F1 5 0 R >>",
                                 {HELVETICA})},
      {"nested, the inner without a text",
       one_page_objects(INVOICE + misleading + "/P << /MCID 3 >> BDC " + value_line + " EMC EMC", "/Font << /F1 5 0 R >>",
                        {HELVETICA})},
      {"nested, both with a text",
       one_page_objects(INVOICE + misleading + "/Span << /ActualText (Account) >> BDC " + value_line + " EMC EMC",
                        "/Font << /F1 5 0 R >>", {HELVETICA})},
      {"nested, the value in the inner text",
       one_page_objects(INVOICE + misleading + "/Span << /ActualText (SSN " + SSN.toLatin1() +
                            ") >> BDC BT /F1 12 Tf 20 100 Td (Ref 000) Tj ET EMC EMC",
                        "/Font << /F1 5 0 R >>", {HELVETICA})},
      {"named property list", one_page_objects(INVOICE + "/Span /MC0 BDC " + value_line + " EMC",
                                               "/Font << /F1 5 0 R >> /Properties << /MC0 << /ActualText (Customer number) >> >>",
                                               {HELVETICA})},
      {"around a Form", one_page_objects(INVOICE + misleading + "/Fm Do EMC", "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                                         {HELVETICA, raw_stream(form_dict, value_line)})},
      {"inside a Form", one_page_objects(INVOICE + "/Fm Do", "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                                         {HELVETICA, raw_stream(form_dict, misleading + value_line + " EMC")})},
      {"nested across a Form",
       one_page_objects(INVOICE + "/P << /ActualText (Total) >> BDC /Fm Do EMC",
                        "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                        {HELVETICA, raw_stream(form_dict, misleading + value_line + " EMC")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditResult result = engine_.process_pdf(write(raw_pdf(c.objects)));
    expect_clean(result, {SSN, QStringLiteral("Customer number"), QStringLiteral("Account")});
    EXPECT_EQ(result.warnings, QStringList());
  }

  // A value the user lists, drawn under a misleading text on the page and in a Form.
  const QString listed = QStringLiteral("K7Q-PLUM-44");
  const QByteArray listed_line = "BT /F1 12 Tf 20 100 Td (Ref " + listed.toLatin1() + ") Tj ET";
  for (const QList<QByteArray>& objects :
       {one_page_objects(INVOICE + misleading + listed_line + " EMC", "/Font << /F1 5 0 R >>", {HELVETICA}),
        one_page_objects(INVOICE + "/Fm Do", "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                         {HELVETICA, raw_stream(form_dict, misleading + listed_line + " EMC")})}) {
    const AuditResult result = engine_.process_pdf(write(raw_pdf(objects)), {.manual_texts = {listed}});
    expect_clean(result, {listed, QStringLiteral("Customer number")});
    EXPECT_EQ(result.warnings, QStringList());
  }
}

// Codes that a font maps to no text are named once on their page, also where glyphs beside
// them read otherwise than the /ActualText laid over them.
TEST_F(HiddenContent, CodesWithoutTextBesideActualTextAreCountedOnce) {
  const QByteArray no_map = "<< /Type /Font /Subtype /Type0 /BaseFont /Secret /Encoding /Identity-H /DescendantFonts "
                            "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Secret /CIDSystemInfo << /Registry "
                            "(Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>";
  const AuditResult result = engine_.process_pdf(write(raw_pdf(one_page_objects(
      INVOICE + "BT /F0 12 Tf 20 100 Td <00410042> Tj /F1 12 Tf /Span << /ActualText (Note) >> BDC (SSN: " +
          SSN.toLatin1() + ") Tj EMC ET",
      "/Font << /F1 5 0 R /F0 6 0 R >>", {HELVETICA, no_map}))));
  expect_clean(result, {SSN});
  EXPECT_EQ(result.warnings, QStringList{QStringLiteral(
                                 "Page 1: 2 character(s) whose font maps them to no text could not be read; values "
                                 "shown there are not redacted.")});
}

// An annotation's appearance is drawn by every viewer: a value its glyphs show under a
// misleading /ActualText is found, and the annotation goes.
TEST_F(HiddenContent, GlyphsUnderActualTextInAnAppearanceAreSearched) {
  const QByteArray appearance = "/Span << /ActualText (Customer number) >> BDC BT /F1 10 Tf 2 8 Td (SSN: " +
                                SSN.toLatin1() + ") Tj ET EMC";
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>",
      raw_stream("", INVOICE), HELVETICA,
      "<< /Type /Annot /Subtype /Stamp /Rect [20 40 200 60] /F 4 /AP << /N 7 0 R >> >>",
      raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 180 20] /Resources << /Font << /F1 5 0 R >> >>", appearance)};
  const AuditResult result = engine_.process_pdf(write(raw_pdf(objects)));
  expect_clean(result, {SSN, QStringLiteral("Customer number")});
  EXPECT_EQ(result.warnings, QStringList());
}

// A sequence with /ActualText that its stream never closes ends with the stream: the
// glyphs drawn after it are searched as they are drawn, nothing the invoking stream draws
// after a Form is covered by a sequence the Form left open, and each is named on its page.
TEST_F(HiddenContent, ActualTextLeftOpenIsNamedAndTheGlyphsAfterItSearched) {
  const QByteArray value_line = "BT /F1 12 Tf 20 100 Td (SSN: " + SSN.toLatin1() + ") Tj ET";
  struct Case {
    const char* name;
    QList<QByteArray> objects;
    const char* warning;
  };
  const Case cases[] = {
      {"page content",
       one_page_objects(INVOICE + "/Span << /ActualText (Note) >> BDC BT /F1 12 Tf 20 130 Td (Note) Tj ET " + value_line,
                        "/Font << /F1 5 0 R >>", {HELVETICA}),
       "Page 1: the marked content /Span in the page's content"},
      {"a Form before the value",
       one_page_objects(INVOICE + "/Fm Do " + value_line, "/Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >>",
                        {HELVETICA, raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] "
                                               "/Resources << /Font << /F1 5 0 R >> >>",
                                               "/Span << /ActualText (Note) >> BDC BT /F1 12 Tf 20 130 Td (Note) Tj ET")}),
       "Page 1: the marked content /Span in the Form XObject /Fm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditResult result = engine_.process_pdf(write(raw_pdf(c.objects)));
    expect_clean(result, {SSN});
    EXPECT_TRUE(result.warnings.join(u'\n').contains(QLatin1String(c.warning))) << result.warnings.join(u'\n').toStdString();
    // The glyphs before the value stay: nothing but the value was taken.
    EXPECT_FALSE(testsupport::planted_values_found(result.output_file, {QStringLiteral("Note")}).isEmpty());
  }
}

// Text of a font in vertical writing mode runs down its column: the column reads as one
// line, so a value written down it is found and its glyphs removed.
TEST_F(HiddenContent, VerticalTextIsReadDownItsColumn) {
  // Character codes equal to their Unicode values, which the /ToUnicode map says.
  const QByteArray to_unicode = raw_stream(
      "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def "
          "/CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0020> <007E> "
          "<0020> endbfrange endcmap CMapName currentdict /CMap defineresource pop end end");
  const QByteArray vertical_font =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-V /ToUnicode 7 0 R /DescendantFonts "
      "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /CIDToGIDMap /Identity >>] >>";
  const QByteArray column = "BT /F2 10 Tf 250 190 Td <" + utf16_hex(QStringLiteral("SSN ") + SSN) + "> Tj ET\n" +
                            "BT /F2 10 Tf 270 190 Td <" + utf16_hex(QStringLiteral("Notes")) + "> Tj ET";
  const AuditResult result = engine_.process_pdf(write(raw_pdf(
      one_page_objects(INVOICE + column, "/Font << /F1 5 0 R /F2 6 0 R >>", {HELVETICA, vertical_font, to_unicode}))));
  expect_clean(result, {SSN});
  EXPECT_EQ(result.warnings, QStringList());
  EXPECT_TRUE(enginetest::squeezed(enginetest::pdftotext(result.output_file)).contains(QStringLiteral("Notes")));
}

// Pages that share a font whose glyph procedures show text are each named, though the
// procedures are read once for the document.
TEST_F(HiddenContent, SharedGlyphProceduresAreNamedOnEveryPage) {
  const QByteArray content = INVOICE + "BT /T3 1 Tf 20 100 Td (a) Tj ET";
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources 6 0 R >>",
      raw_stream("", content),
      "<< /Font << /F1 7 0 R /T3 8 0 R >> >>",
      HELVETICA,
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 200 20] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 9 0 R >> "
      "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [200] "
      "/Resources << /Font << /F1 7 0 R >> >> >>",
      raw_stream("", "200 0 d0 BT /F1 12 Tf 0 5 Td (SSN " + SSN.toLatin1() + ") Tj ET"),
  };
  const AuditResult result = engine_.process_pdf(write(raw_pdf(objects)));
  const QString warnings = result.warnings.join(u'\n');
  for (const char* page : {"Page 1: ", "Page 2: "}) {
    EXPECT_TRUE(warnings.contains(QLatin1String(page) + "text in a Type 3 glyph procedure of the font /T3"))
        << warnings.toStdString();
  }
}

// A value on a page that also draws content no decoder here reads cannot be redacted
// there (the page's content cannot be rewritten whole): the run fails, naming the
// stream, and writes nothing.
TEST_F(HiddenContent, ValueBesideUndecodableContentFailsTheRun) {
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents [4 0 R 6 0 R] "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      raw_stream("", INVOICE + "BT /F1 12 Tf 20 100 Td (SSN " + SSN.toLatin1() + ") Tj ET"), HELVETICA,
      raw_stream("/Filter /DCTDecode", "BT /F1 12 Tf 20 50 Td (Notes) Tj ET")};
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("mixed.pdf"));
  QFile file(input);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(raw_pdf(objects));
  file.close();
  try {
    engine_.process_pdf(input);
    ADD_FAILURE() << "reported as redacted";
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(
        QLatin1String("Content stream 6 0 is under the filter /DCTDecode, which cannot be decoded")))
        << e.what();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("mixed.pdf")});
}
