#include "sablepage/text/miner/font.h"

#include "sablepage/text/miner/font_program.h"
#include "support/font_programs.h"
#include "support/processes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace sablepage::miner;

namespace {

// Expected numbers below are what the reference text engine gives for the same dictionaries,
// except for a named font without /Widths: the reference gives it zero widths (its glyphs
// pile up without area), we measure it with the nearest standard font's, as viewers draw it.

// Font dictionaries written as PDF source inside one empty document; stream() makes a
// stream and returns the reference to write into a dictionary.
class FontTest : public ::testing::Test {
 protected:
  FontTest() { pdf_.emptyPDF(); }

  std::string stream(const std::string& data, const std::string& dict_entries = {}) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf_, data);
    if (!dict_entries.empty())
      for (auto& [key, value] : QPDFObjectHandle::parse("<<" + dict_entries + ">>").ditems()) s.getDict().replaceKey(key, value);
    return std::to_string(s.getObjectID()) + " 0 R";
  }

  QPDFObjectHandle object(const std::string& source) {
    return pdf_.makeIndirectObject(QPDFObjectHandle::parse(&pdf_, source));
  }

  std::shared_ptr<Font> font(const std::string& dict) { return manager_.get_font(object(dict)); }

  QPDF pdf_;
  ResourceManager manager_;
};

// A code's text, which the glyphs that show it read from their font's table of its byte
// codes: the table must give what the font maps.
QString text(const std::shared_ptr<Font>& f, int code) {
  EXPECT_EQ(f->text_of(code), f->to_unichr(code)) << "code " << code;
  return f->to_unichr(code).value_or(QStringLiteral("<none>"));
}

struct CodeCase {
  int code;
  double width;
  const char16_t* text;  // nullptr: no text
};

void expect_codes(const std::shared_ptr<Font>& f, const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_NEAR(f->char_width(c.code), c.width, 1e-9);
    EXPECT_EQ(f->text_of(c.code), f->to_unichr(c.code));
    if (c.text) {
      EXPECT_EQ(text(f, c.code), QString::fromUtf16(c.text));
    } else {
      EXPECT_FALSE(f->to_unichr(c.code).has_value());
    }
  }
}

TEST_F(FontTest, StandardFontsTakeBuiltInMetricsByExactName) {
  struct Case {
    const char* dict;
    const char* fontname;
    double descent, height;
    std::vector<CodeCase> codes;
  } cases[] = {
      // /Widths is ignored for a standard font; StandardEncoding has no code 128.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /Widths [111 222] >>", "Helvetica", -0.207, 1.156,
       {{65, 0.667, u"A"}, {32, 0.278, u" "}, {128, 0, nullptr}}},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>", "Helvetica-Bold", -0.207, 1.19,
       {{65, 0.722, u"A"}, {128, 0, u"€"}, {200, 0.667, u"È"}}},
      // Symbol's widths are keyed by Greek letters, which StandardEncoding never yields.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "Symbol", 0, 1.303, {{32, 0.25, u" "}, {97, 0, u"a"}}},
      // A subset prefix makes it an ordinary font; without /Widths nor a descriptor it takes
      // the nearest standard font's widths and height.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>", "unknown", -0.207, 1.156,
       {{65, 0.667, u"A"}, {300, 0, nullptr}}},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Verdana,Bold >>", "unknown", -0.207, 1.19, {{65, 0.722, u"A"}}},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /CourierNewPS-BoldMT >>", "unknown", -0.194, 1.06, {{65, 0.6, u"A"}}},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Times,Italic >>", "unknown", -0.217, 1.1, {{65, 0.611, u"A"}}},
      // No font at all (a name no resource answers to): zero widths, nothing drawn.
      {"<< >>", "unknown", 0, 0, {{65, 0, u"A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto f = font(c.dict);
    EXPECT_EQ(f->fontname(), QString::fromLatin1(c.fontname));
    EXPECT_NEAR(f->get_descent(), c.descent, 1e-9);
    EXPECT_NEAR(f->get_height(), c.height, 1e-9);
    EXPECT_FALSE(f->is_multibyte());
    expect_codes(f, c.codes);
  }
}

TEST_F(FontTest, EncodingsAndDifferencesGiveText) {
  struct Case {
    const char* encoding;
    int code;
    const char16_t* text;
  } cases[] = {
      {"/WinAnsiEncoding", 0x80, u"€"},
      {"/WinAnsiEncoding", 0x27, u"'"},
      {"/StandardEncoding", 0x27, u"’"},
      {"/MacRomanEncoding", 0x80, u"Ä"},
      {"/PDFDocEncoding", 0xa0, u"€"},
      {"/NoSuchEncoding", 0x27, u"’"},
      {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /u1F600 /a_b /g123 /Adieresis.sc] >>", 65, u"B"},
      {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /u1F600 /a_b /g123 /Adieresis.sc] >>", 66, u"C"},
      {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /u1F600 /a_b /g123 /Adieresis.sc] >>", 67, u"😀"},
      {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /u1F600 /a_b /g123 /Adieresis.sc] >>", 68, u"ab"},
      // A name without text leaves the base encoding's entry.
      {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /u1F600 /a_b /g123 /Adieresis.sc] >>", 69, u"E"},
      {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /u1F600 /a_b /g123 /Adieresis.sc] >>", 70, u"Ä"},
      // Surrogates are no text; a Differences dictionary without base starts from Standard.
      {"<< /Differences [39 /uniD800 /quotesingle] >>", 39, u"’"},
      {"<< /Differences [39 /uniD800 /quotesingle] >>", 40, u"'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.code));
    auto f = font(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Custom /Encoding ") + c.encoding + " >>");
    EXPECT_EQ(text(f, c.code), QString::fromUtf16(c.text));
  }
}

TEST_F(FontTest, ToUnicodeMapsAsTheReferenceEngineReadsThem) {
  const std::string cmap = stream(R"(/CIDInit /ProcSet findresource begin 12 dict begin begincmap
1 begincodespacerange <00> <FF> endcodespacerange
3 beginbfchar <41> <0058> <42> <D83DDE00> <43> <00> endbfchar
3 beginbfrange <50> <52> [<0061> /B.alt 99] <60> <63> <00FF> <70> <71> <D83DDFFF> endbfrange
1 begincidrange <0030> <0031> 10 endcidrange
2 begincidchar <44> 5 7 <0039> endcidchar
3 beginbfchar <90> <00410042> <91> <D800> <92> <0041DC00> endbfchar
1 beginbfrange <80> <81> <4> endbfrange
endcmap CMapName currentdict /CMap defineresource pop end end)");
  auto f = font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + cmap + " >>");
  expect_codes(f, {
                      {0x41, 0.667, u"X"},           // bfchar; the width follows the mapped text
                      {0x42, 0, u"😀"},              // a surrogate pair
                      {0x43, 0, u""},                // a single byte is no UTF-16: present but empty
                      {0x50, 0.556, u"a"},           // bfrange with an array of a string,
                      {0x51, 0.667, u"B"},           // a glyph name
                      {0x52, 0.5, u"c"},             // and a number
                      {0x60, 0.5, u"ÿ"},             // bfrange with a string counts up,
                      {0x61, 0.667, u"Ā"},           // across a byte boundary,
                      {0x70, 0, u"\U0001F7FF"},
                      {0x71, 0, u"\uE000"},          // and by 32-bit carry, breaking the pair
                      {10, 0.556, u"0"},             // cidrange: CID cid+i gets its code's bytes as text
                      {11, 0.556, u"1"},
                      {0x44, 0.722, u"D"},           // cidchar written "<code> cid" is not taken,
                      {5, 0, nullptr},
                      {7, 0.556, u"9"},              // written "cid <code>" it is
                      {0x90, 0, u"AB"},
                      {0x91, 0, u""},                // lone surrogates vanish
                      {0x92, 0.667, u"A"},
                      {0x80, 0, u""},                // <4> is the single byte 4
                      {0x97, 0, nullptr},            // neither the map nor StandardEncoding has it
                      {0xd0, 1.0, u"—"},             // the encoding answers what the map lacks
                  });

  // A keyword cut off by the end of the data is never read, so its block is lost.
  for (const auto& [data, expected] : {std::pair{"1 beginbfchar <41> <0059> endbfchar", u"A"},
                                       std::pair{"1 beginbfchar <41> <0059> endbfchar\n", u"Y"}}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(text(font("<< /Type /Font /Subtype /Type1 /BaseFont /X /ToUnicode " + stream(data) + " >>"), 0x41),
              QString::fromUtf16(expected));
  }
}

TEST_F(FontTest, SimpleFontWidthsDescriptorAndEmbeddedEncoding) {
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /ABCDEF+Foo /Ascent 800 /Descent 200 /MissingWidth 333 /FontBBox [0 -100 1000 900] >>";
  const std::string header =
      "%!PS-AdobeFont-1.0: Foo\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
      "dup 65 /Aring put\ndup 66 /uni20AC put\ndup 67 /nonsense put\nreadonly def\ncurrentfile eexec\n";
  const std::string program = stream(header + "\x80\x81 binary part", "/Length1 " + std::to_string(header.size()));
  struct Case {
    std::string dict;
    std::vector<CodeCase> codes;
  } cases[] = {
      // /Widths from /FirstChar; other codes take /MissingWidth. A positive /Descent is read as negative.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Foo /FirstChar 65 /Widths [500 600 700] /FontDescriptor " +
           object(descriptor).unparse() + " >>",
       {{64, 0.333, u"@"}, {65, 0.5, u"A"}, {67, 0.7, u"C"}, {68, 0.333, u"D"}}},
      // Without /Widths the nearest standard font (Helvetica) gives the widths of the
      // characters it has; a code without text takes /MissingWidth.
      {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Foo /FirstChar 10 /FontDescriptor " + object(descriptor).unparse() + " >>",
       {{9, 0.333, nullptr}, {10, 0.333, nullptr}, {65, 0.667, u"A"}}},
      // No /Encoding and an embedded Type 1 program: the program's own encoding replaces StandardEncoding.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Foo /FontDescriptor << /FontName /Foo /FontFile " + program + " >> >>",
       {{65, 0.667, u"Å"}, {66, 0, u"€"}, {67, 0, nullptr}, {68, 0, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto f = font(c.dict);
    expect_codes(f, c.codes);
  }
  auto f = font(cases[0].dict);
  EXPECT_EQ(f->fontname(), QStringLiteral("ABCDEF+Foo"));
  EXPECT_NEAR(f->get_descent(), -0.2, 1e-12);
  EXPECT_NEAR(f->get_height(), 1.0, 1e-12);
  EXPECT_EQ(f->decode(QByteArray("\x00\xff", 2)), (std::vector<int>{0, 255}));
}

TEST_F(FontTest, Type3FontMatrixScalesWidthsAndBox) {
  struct Case {
    std::string dict;
    double descent, ascent, height, width;
    std::vector<CodeCase> codes;
  } cases[] = {
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 -10 100 90] /FontMatrix [0.01 0 0 0.02 0 0] /FirstChar 97 /Widths [50 60]"
       " /Encoding << /Differences [97 /x /y] >> /CharProcs << >> >>",
       -0.2, 1.8, 2.0, 1.0, {{97, 0.5, u"x"}, {98, 0.6, u"y"}, {99, 0, u"c"}}},
      // Skewed matrix: hscale a + c, vscale b + d; the descriptor's box and /MissingWidth count.
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 -10 100 90] /FontMatrix [0.002 0.001 0.0005 0.002 0 0] /FirstChar 97"
       " /Widths [50 60] /FontDescriptor << /FontName /T3 /FontBBox [0 -50 500 700] /MissingWidth 77 >> /CharProcs << >> >>",
       -0.15, 2.1, 2.25, 1.25, {{97, 0.125, u"a"}, {32, 0.1925, u" "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto f = font(c.dict);
    EXPECT_NEAR(f->get_descent(), c.descent, 1e-12);
    EXPECT_NEAR(f->get_ascent(), c.ascent, 1e-12);
    EXPECT_NEAR(f->get_height(), c.height, 1e-12);
    EXPECT_NEAR(f->get_width(), c.width, 1e-12);
    expect_codes(f, c.codes);
  }
}

TEST_F(FontTest, IdentityCidFontDecodesPairsAndReadsBothWidthForms) {
  const std::string descendant =
      object("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CIDX /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
             " /Supplement 0 >> /FontDescriptor << /FontName /CIDX /Descent -100 /FontBBox [-10 -100 990 900] >> /DW 500"
             " /W [1 [100 200 300] 10 20 400 5 6 [7] 30.0 [50] 1.5 [60] 40 41 42 43 [44]] >>")
          .unparse();
  auto f = font("<< /Type /Font /Subtype /Type0 /BaseFont /CIDX /Encoding /Identity-H /DescendantFonts [" + descendant +
                "] /ToUnicode /Identity-H >>");
  EXPECT_TRUE(f->is_multibyte());
  EXPECT_FALSE(f->is_vertical());
  EXPECT_EQ(f->fontname(), QStringLiteral("CIDX"));
  // Big-endian pairs; a trailing odd byte is dropped.
  EXPECT_EQ(f->decode(QByteArray("\x00\x01\x00\x41\x12\x34\xff", 7)), (std::vector<int>{1, 0x41, 0x1234}));
  expect_codes(f, {
                      {1, 0.1, u"\u0001"},  // "c [w1 w2 ...]"
                      {3, 0.3, u"\u0003"},
                      {4, 0.5, u"\u0004"},  // /DW
                      {10, 0.4, u"\n"},     // "c1 c2 w"
                      {20, 0.4, u"\u0014"},
                      {21, 0.5, u"\u0015"},
                      {6, 0.007, u"\u0006"},  // the code before an array is the last number seen
                      {5, 0.5, u"\u0005"},
                      {30, 0.05, u"\u001e"},  // a whole real counts as a code
                      {40, 0.042, u"("},
                      {42, 0.5, u"*"},
                      {43, 0.044, u"+"},
                      {0x4e00, 0.5, u"一"},
                  });
  EXPECT_EQ(f->char_disp(1), (std::pair<std::optional<double>, double>{std::nullopt, 0.0}));
}

TEST_F(FontTest, VerticalCidFontTakesW2AndDW2) {
  const std::string w2 = "/W2 [1 [-900 400 800 -800 300 700] 10 12 -500 200 880]";
  struct Case {
    std::string extra;
    int cid;
    double width;
    std::optional<double> vx;
    double vy;
  } cases[] = {
      {w2 + " /DW2 [700 -900]", 1, -0.9, 400, 800},
      {w2 + " /DW2 [700 -900]", 2, -0.8, 300, 700},
      {w2 + " /DW2 [700 -900]", 11, -0.5, 200, 880},
      {w2 + " /DW2 [700 -900]", 3, -0.9, std::nullopt, 700},
      {"", 3, -1.0, std::nullopt, 880},  // default /DW2 [880 -1000]
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra + " cid " + std::to_string(c.cid));
    auto f = font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType0"
                  " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> " +
                  c.extra + " >>] >>");
    EXPECT_TRUE(f->is_vertical());
    EXPECT_NEAR(f->char_width(c.cid), c.width, 1e-12);
    const auto [vx, vy] = f->char_disp(c.cid);
    EXPECT_EQ(vx.has_value(), c.vx.has_value());
    if (vx && c.vx) {
      EXPECT_NEAR(*vx, *c.vx, 1e-12);
    }
    EXPECT_NEAR(vy, c.vy, 1e-12);
  }
}

// A TrueType program holding only a format-4 'cmap': 'A'-'B' -> glyphs 1-2 by delta,
// 'a'-'b' through the glyph array, 0xFFFF -> glyph 0.
QByteArray tiny_truetype() {
  QByteArray b;
  auto u16 = [&](int v) { b.append(char((v >> 8) & 0xff)).append(char(v & 0xff)); };
  auto u32 = [&](quint32 v) { u16(int(v >> 16)); u16(int(v & 0xffff)); };
  u32(0x00010000), u16(1), u16(16), u16(0), u16(0);   // sfnt header, one table
  b.append("cmap"), u32(0), u32(28), u32(0);          // table record
  u16(0), u16(1), u16(3), u16(1), u32(12);            // cmap header, one subtable at +12
  u16(4), u16(0), u16(0), u16(6), u16(4), u16(1), u16(2);  // format 4, three segments
  u16(0x42), u16(0x62), u16(0xffff), u16(0);          // end codes, pad
  u16(0x41), u16(0x61), u16(0xffff);                  // start codes
  u16(0x10000 - 0x40), u16(0), u16(1);                // deltas
  u16(0), u16(6), u16(0);                             // range offsets (from the array's start, as read)
  u16(5), u16(6);                                     // glyph array
  return b;
}

TEST_F(FontTest, AdobeIdentityWithoutToUnicodeReadsTheEmbeddedTrueTypeCmap) {
  const QByteArray ttf = tiny_truetype();
  auto f = font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2"
                " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /FontDescriptor << /FontName /Tiny /FontFile2 " +
                stream(ttf.toStdString()) + " >> >>] >>");
  EXPECT_EQ(text(f, 1), QStringLiteral("A"));
  EXPECT_EQ(text(f, 2), QStringLiteral("B"));
  EXPECT_EQ(text(f, 5), QStringLiteral("a"));
  EXPECT_EQ(text(f, 6), QStringLiteral("b"));
  EXPECT_EQ(text(f, 0), QString(QChar(0xffff)));
  EXPECT_FALSE(f->to_unichr(3).has_value());
}

TEST_F(FontTest, PredefinedAndEmbeddedCMaps) {
  const std::string japan1 = "/DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>]";
  // Shift-JIS: one byte for ASCII, two for kana and kanji; a lead byte without its pair is skipped.
  auto rksj = font("<< /Type /Font /Subtype /Type0 /Encoding /90ms-RKSJ-H " + japan1 + " >>");
  ASSERT_EQ(rksj->decode(QByteArray("\x82\xa0\x41\x81\x41\x85", 6)), (std::vector<int>{843, 264, 634}))
      << "poppler-data must be installed";
  EXPECT_EQ(text(rksj, 843), QStringLiteral("あ"));
  EXPECT_EQ(text(rksj, 634), QStringLiteral("、"));
  EXPECT_FALSE(rksj->is_vertical());
  EXPECT_TRUE(font("<< /Type /Font /Subtype /Type0 /Encoding /90ms-RKSJ-V " + japan1 + " >>")->is_vertical());
  // The retired UCS-2 name reads through its UTF-16 successor.
  EXPECT_EQ(font("<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UCS2-H " + japan1 + " >>")->decode(QByteArray("\x30\x42", 2)),
            (std::vector<int>{843}));

  // An embedded CMap builds on the one its /UseCMap names, then overrides it.
  const std::string embedded = stream(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom-H def\n"
      "1 begincidrange <8140> <8142> 7000 endcidrange 1 begincidchar <41> 5 endcidchar endcmap end end\n",
      "/Type /CMap /CMapName /Custom-H /UseCMap /90ms-RKSJ-H");
  auto custom = font("<< /Type /Font /Subtype /Type0 /Encoding " + embedded + " " + japan1 + " >>");
  EXPECT_EQ(custom->decode(QByteArray("\x81\x41\x41\x82\xa0", 5)), (std::vector<int>{7001, 5, 843}));

  // Unknown CMap: nothing decodes. Unknown collection: codes without text.
  EXPECT_TRUE(font("<< /Type /Font /Subtype /Type0 /Encoding /NoSuch-H " + japan1 + " >>")->decode("\x00\x41").empty());
  auto unknown = font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType0"
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Nonexistent) >> >>] >>");
  EXPECT_EQ(unknown->decode(QByteArray("\x03\x4b", 2)), (std::vector<int>{843}));
  EXPECT_FALSE(unknown->to_unichr(843).has_value());
}

TEST_F(FontTest, HostileFontDataStaysBounded) {
  const double slowdown = testsupport::machine_slowdown();
  const auto start = std::chrono::steady_clock::now();
  const std::string huge_tounicode =
      stream("1 begincidrange <00000000> <FFFFFFFF> 0 endcidrange\n"
             "2 beginbfrange <00000000> <FFFFFFFF> <0000> <0000> <FFFF> [<0041>] endbfrange\n" +
             std::string(100000, '[') + " ");
  auto simple = font("<< /Type /Font /Subtype /Type1 /BaseFont /X /ToUnicode " + huge_tounicode + " >>");
  EXPECT_EQ(text(simple, 0), QStringLiteral("A"));  // the array entry overrides
  EXPECT_EQ(text(simple, 1), QStringLiteral("\u0001"));

  // Ranges over every CID, a CMap built on itself, a Type 0 font that is its own descendant.
  QPDFObjectHandle self_cmap = QPDFObjectHandle::newStream(&pdf_, "1 begincidrange <0000> <FFFF> 0 endcidrange\n");
  self_cmap.getDict().replaceKey("/UseCMap", self_cmap);
  QPDFObjectHandle type0 = object("<< /Type /Font /Subtype /Type0 /W [0 2147483647 500] /DW2 [1] /W2 [0 99999999 1 2 3] >>");
  type0.replaceKey("/Encoding", self_cmap);
  type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({type0}));
  auto cid = manager_.get_font(type0);
  EXPECT_EQ(cid->decode(QByteArray("\x12\x34", 2)), (std::vector<int>{0x1234}));
  EXPECT_NEAR(cid->char_width(0x1234), 0.5, 1e-12);
  EXPECT_EQ(cid->char_width(0x7fffffff), 1.0);  // beyond the bounded range: /DW

  // Not a dictionary at all, and a font without anything.
  EXPECT_EQ(manager_.get_font(QPDFObjectHandle::newInteger(3))->fontname(), QStringLiteral("unknown"));
  EXPECT_EQ(text(font("<< >>"), 65), QStringLiteral("A"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5) * slowdown);
}

// Names as a font program gives them, and the text a viewer copies for them.
TEST(GlyphNames, ProgramNamesReadThroughTheGlyphLists) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"minus", u"\u2212"},            // the Adobe Glyph List
      {"uni0041", u"A"},                // its rules for names it does not list
      {"f_i", u"fi"},
      {"squaresolid", u"\u25a0"},      // the TeX glyph list
      {"angbracketleft", u"\u27e8"},
      {"parenleftbigg", u"("},          // size variants of TeX's math extension font
      {"braceleftBig", u"{"},
      {"angbracketrightBigg", u"\u27e9"},
      {"summationtext", u"\u2211"},
      {"integraldisplay", u"\u222b"},
      {"vextendsingle", u"|"},          // and the pieces that lengthen its bars
      {"vextenddouble", u"\u2225"},
      {"a26", nullptr},                 // names a program made up for itself
      {"d127", nullptr},
      {"g12", nullptr},
      {"big", nullptr},
      {"nonsensebig", nullptr},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const std::optional<QString> text = glyph_name_text(name);
    if (expected) {
      EXPECT_EQ(text.value_or(QStringLiteral("<none>")), QString::fromUtf16(expected));
    } else {
      EXPECT_FALSE(text.has_value()) << text->toStdString();
    }
  }
}

// Codes that the font's dictionaries leave without text read through its embedded program,
// and only those: what the dictionaries give stays as the reference engine reads it.
TEST_F(FontTest, EmbeddedProgramsGiveTextToCodesTheDictionariesLeaveWithout) {
  // A CFF program whose own encoding puts digits on control codes, as subset and math
  // fonts do, and a letter where StandardEncoding has another.
  const QByteArray cff = testsupport::cff_program(
      "ProgramOnly", {{1, "one"}, {2, "two"}, {11, "hyphen"}, {20, "parenleftbigg"}, {21, "d127"}, {0x41, "S"}});
  const std::string file = stream(cff.toStdString(), "/Subtype /Type1C");
  const std::string descriptor = "/FontDescriptor << /FontName /ProgramOnly /FontFile3 " + file + " >>";
  auto builtin = font("<< /Type /Font /Subtype /Type1 /BaseFont /ProgramOnly " + descriptor + " >>");
  struct Expect {
    int code;
    const char16_t* dictionaries;  // to_unichr; nullptr: none
    const char16_t* program;       // program_text; nullptr: none
  };
  const Expect without_encoding[] = {
      {1, nullptr, u"1"}, {2, nullptr, u"2"}, {11, nullptr, u"-"}, {20, nullptr, u"("},
      {21, nullptr, nullptr},  // a name of the program's own
      {3, nullptr, nullptr},   // a code the program has no glyph for
      {0x41, u"A", u"S"},      // StandardEncoding's text stays; the device never asks the program
  };
  auto check = [](const std::shared_ptr<Font>& f, const Expect& e) {
    SCOPED_TRACE(e.code);
    EXPECT_EQ(f->to_unichr(e.code).value_or(QStringLiteral("<none>")),
              e.dictionaries ? QString::fromUtf16(e.dictionaries) : QStringLiteral("<none>"));
    EXPECT_EQ(f->program_text(e.code).value_or(QStringLiteral("<none>")),
              e.program ? QString::fromUtf16(e.program) : QStringLiteral("<none>"));
  };
  for (const Expect& e : without_encoding) check(builtin, e);

  // /Differences naming a glyph the glyph list does not know: the glyph is found in the
  // program by that name, whatever code the program itself gives it.
  auto differences = font("<< /Type /Font /Subtype /Type1 /BaseFont /ProgramOnly /Encoding << /Differences [5 "
                          "/parenleftbigg /one] >> " + descriptor + " >>");
  for (const Expect& e : {Expect{5, nullptr, u"("}, Expect{6, u"1", nullptr}, Expect{1, nullptr, u"1"}})
    check(differences, e);

  // Programs that cannot be read, and fonts without one, give nothing and fail nothing.
  for (const std::string& broken : {stream("not a font program", "/Subtype /Type1C"),
                                    stream(cff.left(cff.size() / 2).toStdString(), "/Subtype /Type1C"),
                                    stream(std::string(70000, '\xff'), "/Subtype /OpenType")}) {
    auto f = font("<< /Type /Font /Subtype /Type1 /BaseFont /Broken /FontDescriptor << /FontFile3 " + broken + " >> >>");
    EXPECT_FALSE(f->program_text(1).has_value());
  }
  EXPECT_FALSE(font("<< /Type /Font /Subtype /Type1 /BaseFont /None >>")->program_text(1).has_value());
}

// A TrueType program without a Unicode map in the PDF: its 'post' table names the glyphs.
TEST_F(FontTest, TrueTypeGlyphNamesGiveCidsText) {
  QFile ttf(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  ASSERT_TRUE(ttf.open(QIODevice::ReadOnly)) << "fonts-dejavu-core must be installed";
  const std::string file = stream(ttf.readAll().toStdString());
  const std::string cid_font = "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype "
                               "/CIDFontType2 /CIDSystemInfo << /Registry (Test) /Ordering (Names) >> /FontDescriptor "
                               "<< /FontName /DejaVuSans /FontFile2 " + file + " >> ";
  // CIDs are glyphs: the reference engine reads no text, the program's names do.
  auto identity = font(cid_font + ">>] >>");
  int glyph_a = -1;
  for (int cid = 1; cid < 200 && glyph_a < 0; ++cid) {
    EXPECT_FALSE(identity->to_unichr(cid).has_value());
    if (identity->program_text(cid) == QStringLiteral("A")) glyph_a = cid;
  }
  ASSERT_GT(glyph_a, 0);
  EXPECT_EQ(identity->program_text(glyph_a + 1), QStringLiteral("B"));
  // Through a /CIDToGIDMap: CID 2 shows that glyph, CID 3 glyph 0 (.notdef).
  const std::string map = stream(std::string{0, 0, 0, 0, char(glyph_a >> 8), char(glyph_a & 0xff), 0, 0});
  auto mapped = font(cid_font + "/CIDToGIDMap " + map + " >>] >>");
  EXPECT_EQ(mapped->program_text(2), QStringLiteral("A"));
  EXPECT_FALSE(mapped->program_text(3).has_value());
  EXPECT_FALSE(mapped->program_text(glyph_a).has_value());
}

TEST_F(FontTest, FontsAreSharedPerDictionary) {
  QPDFObjectHandle spec = object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  EXPECT_EQ(manager_.get_font(spec), manager_.get_font(spec));
  EXPECT_NE(manager_.get_font(spec), font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle direct = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  EXPECT_EQ(manager_.get_font(direct), manager_.get_font(direct.shallowCopy()));
}

}  // namespace
