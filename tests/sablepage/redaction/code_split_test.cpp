// Glyph capture and glyph removal split shown strings into codes by one rule, the text
// engine's: a CMap with one- and two-byte codes, codes its tree does not map, and a Type 0
// font whose descendant is a simple font. The glyph-count check passes, and exactly the
// glyphs under the box leave the page.

#include "redaction_fixtures.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/redaction/internal/glyph_index.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "sablepage/text/miner/font.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

using namespace redaction_fixtures;
using sablepage::Document;
using sablepage::miner::ShownCode;
using QOH = QPDFObjectHandle;

// A Type 0 font whose embedded CMap declares one-byte codes <00>-<7F> and two-byte codes
// <8140>-<FEFE>, but maps only <20>-<7E> and <8140>-<814F>, each code to the CID of its
// own value. Its /ToUnicode gives ASCII for the one-byte codes and "Жук" for <8141>-<8143>.
QOH mixed_cmap_font(QPDF& pdf) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Test-Mixed def /CMapType 1 def\n"
      "2 begincodespacerange <00> <7F> <8140> <FEFE> endcodespacerange\n"
      "2 begincidrange <20> <7E> 32 <8140> <814F> 33088 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test-UCS def /CMapType 2 def\n"
      "2 begincodespacerange <00> <7F> <8140> <FEFE> endcodespacerange\n"
      "1 beginbfrange <20> <7E> <0020> endbfrange\n"
      "3 beginbfchar <8141> <0416> <8142> <0443> <8143> <043A> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  QOH encoding = QOH::newStream(&pdf, cmap);
  encoding.getDict().replaceKey("/Type", QOH::newName("/CMap"));
  QOH descendant = QOH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDToGIDMap /Identity "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 "
      "/FontDescriptor << /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1040] "
      "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >> >>");
  QOH font = QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /Arial >>");
  font.replaceKey("/Encoding", encoding);
  font.replaceKey("/ToUnicode", QOH::newStream(&pdf, to_unicode));
  font.replaceKey("/DescendantFonts", QOH::newArray({pdf.makeIndirectObject(descendant)}));
  return pdf.makeIndirectObject(font);
}

// A Type 0 font whose descendant is standard Helvetica, a simple font: the text engine
// reads its strings one byte per code, whatever its /Encoding says.
QOH simple_descendant_font(QPDF& pdf) {
  QOH font = QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H >>");
  font.replaceKey("/DescendantFonts",
                  QOH::newArray({pdf.makeIndirectObject(
                      QOH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"))}));
  return pdf.makeIndirectObject(font);
}

TEST(CodeSplit, RemovalSplitsAsTheFontsOwnCMapDoes) {
  QPDF pdf;
  pdf.emptyPDF();
  sablepage::miner::ResourceManager fonts;
  const sablepage::CodeSpace mixed = sablepage::CodeSpace::of_font(fonts.get_font(mixed_cmap_font(pdf)));
  const sablepage::CodeSpace simple = sablepage::CodeSpace::of_font(fonts.get_font(simple_descendant_font(pdf)));
  constexpr int UNREAD = ShownCode::UNREAD;
  struct Case {
    const char* name;
    const sablepage::CodeSpace& codes;
    std::string bytes;
    std::vector<ShownCode> expected;
    int glyphs;
  } cases[] = {
      {"one- and two-byte codes", mixed, "A\x81\x41" "B", {{0, 1, 'A'}, {1, 2, 0x8141}, {3, 1, 'B'}}, 3},
      // 0x80 starts no code; <8150> lies in the code space but the CMap maps nothing to it.
      {"unmapped bytes", mixed, "A\x80\x81\x50" "B", {{0, 1, 'A'}, {1, 1, UNREAD}, {2, 2, UNREAD}, {4, 1, 'B'}}, 2},
      {"string ends inside a code", mixed, "A\x81", {{0, 1, 'A'}}, 1},
      {"simple descendant", simple, std::string("\x00\x41" "B", 3), {{0, 1, 0}, {1, 1, 'A'}, {2, 1, 'B'}}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.codes.split(c.bytes), c.expected) << c.name;
    EXPECT_EQ(c.codes.count(c.bytes), c.glyphs) << c.name;
  }
}

struct RedactCase {
  const char* name;
  QOH (*make_font)(QPDF&);
  QByteArray shown;  // the string operand, in hex
  int first, count;  // the captured glyphs under the box
  QString removed;
  QStringList kept;
};

void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class CodeSplitRedaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(CodeSplitRedaction, GlyphCountsAgreeAndOnlyTheBoxedGlyphsGo) {
  const RedactCase& c = GetParam();
  PdfBuilder b;
  const int page = b.add_page();
  const QByteArray helv = b.font_resource(page, "Helvetica");
  b.page_resources(page).getKey("/Font").replaceKey("/FT", c.make_font(b.qpdf()));
  b.add_raw_content(page, "BT " + helv + " 12 Tf 72 720 Td (Invoice) Tj ET\nBT /FT 12 Tf 72 700 Td <" + c.shown +
                              "> Tj ET");
  const QByteArray bytes = b.bytes();
  const sablepage::CapturedPage before = sablepage::capture_page_glyphs(bytes, 0);

  QTemporaryDir dir;
  const QString in = dir.filePath("in.pdf"), out = dir.filePath("out.pdf");
  QFile file(in);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
  file.close();
  ASSERT_TRUE(our_text(in, 0).contains(c.removed));
  {
    Document doc = Document::open(in);
    sablepage::Page p = doc[0];
    // Glyphs 0-6 are "Invoice"; the shown string's glyphs follow.
    p.add_redaction(glyph_rect(bytes, 0, std::nullopt, 7 + c.first, c.count));
    ASSERT_NO_THROW(p.apply_redactions());
    doc.save(out);
  }
  QFile saved(out);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(sablepage::capture_page_glyphs(saved.readAll(), 0).glyphs.size(), before.glyphs.size() - c.count);
  for (const QString& text : {our_text(out, 0), pdftotext(out, 0)}) {
    EXPECT_FALSE(text.contains(c.removed)) << text.toStdString();
  }
  const QString ours = our_text(out, 0);
  for (const QString& word : c.kept) EXPECT_TRUE(ours.contains(word)) << word.toStdString() << ": " << ours.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, CodeSplitRedaction,
    ::testing::Values(
        // "Name: Жук Acct 12 "
        RedactCase{"MixedCMap", mixed_cmap_font, "4E616D653A20814181428143204163637420313220", 6, 3,
                   QStringLiteral("Жук"), {"Name:", "Acct", "12", "Invoice"}},
        RedactCase{"MixedCMapAcrossCodeLengths", mixed_cmap_font, "4E616D653A20814181428143204163637420313220", 7, 7,
                   QStringLiteral("Acct"), {"Name:", "Ж", "12", "Invoice"}},
        RedactCase{"Type0WithSimpleDescendant", simple_descendant_font,
                   QByteArray("Name: John Smith Acct 12").toHex(), 6, 10, QStringLiteral("John Smith"),
                   {"Name:", "Acct", "12", "Invoice"}}),
    [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

TEST(CodeSplitRedaction, BytesTheFontCannotReadStopThePage) {
  // The capture sees no glyph in 0x80 or <8150>, while a viewer may draw one there.
  PdfBuilder b;
  const int page = b.add_page();
  b.font_resource(page, "Helvetica");  // the page's /Font
  b.page_resources(page).getKey("/Font").replaceKey("/FT", mixed_cmap_font(b.qpdf()));
  b.add_raw_content(page, "BT /FT 12 Tf 72 700 Td <4E616D653A20814181428143808150204163637420313220> Tj ET");
  const QByteArray bytes = b.bytes();
  QTemporaryDir dir;
  const QString in = dir.filePath("in.pdf");
  QFile file(in);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
  file.close();
  Document doc = Document::open(in);
  sablepage::Page p = doc[0];
  const QOH before = p.pikepdf_page().getKey("/Contents");
  p.add_redaction(glyph_rect(bytes, 0, std::nullopt, 6, 3));
  try {
    p.apply_redactions();
    FAIL() << "the page was redacted";
  } catch (const sablepage::GlyphAlignmentError& e) {
    EXPECT_STREQ(e.what(), "page stream shows 3 byte(s) that its font maps to no character");
  }
  EXPECT_EQ(p.pending_redactions().size(), 1);
  EXPECT_TRUE(p.pikepdf_page().getKey("/Contents").isSameObjectAs(before));
}

}  // namespace
