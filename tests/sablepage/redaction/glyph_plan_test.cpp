// The pure halves of glyph removal: which captured glyphs a plan takes, how one
// text-showing instruction is rebuilt without them, and how shown strings split into codes.

#include "sablepage/redaction/internal/glyph_index.h"
#include "sablepage/redaction/redactor.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sablepage;
using QOH = QPDFObjectHandle;
// Stands in the place of a stream's object number and marks glyphs drawn by the page's own
// content.
constexpr std::nullopt_t PAGE = std::nullopt;
// The same empty value in a list of widths: this glyph stays. A number in its place means that the
// glyph goes and had that width.
constexpr std::nullopt_t KEEP = std::nullopt;

// Every box is 6 wide and runs from y 100 to 112, so the centre is at (x + 3, 106). The rectangles
// in the plan tests are chosen around that point.
CapturedGlyph glyph(std::optional<int> objid, int index, double x, double width_1k = 500) {
  return {objid, index, Rect(x, 100, x + 6, 112), width_1k};
}

// ---- plan ----

TEST(CenterInRect, EdgesAndCornersCountAsInside) {
  // The box has its centre at (5, 5) in each case, and the bounds are inclusive. Corners given in
  // reverse are not swapped, so such a rectangle holds nothing.
  struct Case {
    std::array<double, 4> bbox, rect;
    bool inside;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, true},     // centre well inside
      {{0, 0, 10, 10}, {5, 0, 20, 20}, true},     // centre on the left edge
      {{0, 0, 10, 10}, {5, 5, 20, 20}, true},     // on the corner
      {{0, 0, 10, 10}, {5.01, 0, 20, 20}, false},  // box overlaps, centre outside
      {{0, 0, 10, 10}, {5, 0, 5, 20}, true},      // zero width
      {{0, 0, 10, 10}, {20, 0, 0, 20}, false},    // reversed: contains nothing
  };
  for (const Case& c : cases) EXPECT_EQ(center_in_rect(c.bbox, c.rect), c.inside);
}

TEST(RemovalPlan, SelectsByCentreAndCountsEveryStream) {
  // Form 7 is drawn twice, at x 20 and 30 and again at 200 and 210, with the same local indexes.
  // Both drawings share one key per glyph, because they come from the same stream.
  const QList<CapturedGlyph> captured{glyph(PAGE, 0, 0),      glyph(PAGE, 1, 10), glyph(7, 0, 20), glyph(7, 1, 30),
                                      glyph(7, 0, 200, 0.0),  glyph(7, 1, 210),   glyph(9, 0, 400), glyph(PAGE, 2, 40)};
  // The first rectangle holds only the centre 13, the second only 203. The neighbours at 3, 23 and
  // 213 stay outside.
  const std::vector<std::array<double, 4>> rects{{9, 90, 14, 120}, {195, 90, 205, 120}};
  const RemovalPlan plan = build_removal_plan(captured, rects);
  // Page glyph 1 (centre 13) and the second drawing of form 7's glyph 0 (width 0.0).
  EXPECT_EQ(plan.remove, (std::map<GlyphKey, double>{{{PAGE, 1}, 500}, {{7, 0}, 0.0}}));
  // Counts are glyphs per stream, not drawings: form 7 has four captured glyphs but counts 2.
  // Streams that lose nothing, such as 9, are counted as well.
  EXPECT_EQ(plan.counts, (std::map<std::optional<int>, int>{{PAGE, 3}, {7, 2}, {9, 1}}));
  // The page loses a glyph too but has no object number, so it does not appear here.
  EXPECT_EQ(plan.affected_objids(), std::set<int>{7});
}

// The third argument names streams to empty entirely. It takes effect only when there is at least
// one rectangle, wherever that lies.
TEST(RemovalPlan, ScrubsWholeStreamsOnlyWhenThePageHasARectangle) {
  const QList<CapturedGlyph> captured{glyph(PAGE, 0, 0), glyph(5, 0, 20), glyph(5, 1, 30)};
  const RemovalPlan none = build_removal_plan(captured, {}, {5});
  EXPECT_TRUE(none.remove.empty());
  EXPECT_EQ(none.counts, (std::map<std::optional<int>, int>{{PAGE, 1}, {5, 2}}));

  // No centre is near this rectangle, yet both glyphs of stream 5 go, each with its own width,
  // while the page's glyph stays.
  const RemovalPlan far = build_removal_plan(captured, {{500, 500, 510, 510}}, {5});
  EXPECT_EQ(far.remove, (std::map<GlyphKey, double>{{{5, 0}, 500}, {{5, 1}, 500}}));
  // Stream 5 is named but drew nothing on this page, so there is nothing to remove and it is not
  // reported as affected.
  EXPECT_TRUE(build_removal_plan({glyph(PAGE, 0, 0)}, {{500, 500, 510, 510}}, {5}).affected_objids().empty());
}

TEST(RemovalPlan, SelectsWhatTheRectanglesSelectOneByOne) {
  // Rectangles of every kind (thin, tall, reversed, empty, unbounded, NaN) over glyphs
  // spread across and beyond them: a glyph is taken exactly when some rectangle holds its centre.
  std::mt19937 random(18);
  std::uniform_real_distribution<double> at(-50, 850), size(0, 120);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so the last two hold nothing. The infinite one takes every
  // glyph whose centre has an x from 100 to 120.
  std::vector<std::array<double, 4>> rects{{10, 10, 10, 10}, {300, 400, 200, 500}, {0, 600, 612, 600},
                                           {100, -inf, 120, inf}, {nan, 0, 50, 50}, {0, nan, 50, 50}};
  for (int i = 0; i < 40; ++i) {
    const double x = at(random), y = at(random);
    rects.push_back({x, y, x + size(random), y + size(random) / 10});
  }
  QList<CapturedGlyph> captured;
  // Each glyph has its own local index, so no two share a key and the maps compare glyph by glyph.
  for (int i = 0; i < 5000; ++i) {
    const double x = at(random), y = at(random);
    captured.append({PAGE, i, Rect(x, y, x + size(random) / 20, y + size(random) / 10), 500});
  }
  captured.append({PAGE, 5000, Rect(5, 5, 15, 15), 500});  // centred on the point-sized rectangle

  // The expected answer comes from the plain definition, every glyph against every rectangle with
  // center_in_rect, whose edge cases have a test of their own above.
  std::map<GlyphKey, double> expected;
  for (const CapturedGlyph& g : captured) {
    const std::array<double, 4> bbox{g.bbox.x0(), g.bbox.y0(), g.bbox.x1(), g.bbox.y1()};
    for (const auto& rect : rects) {
      if (center_in_rect(bbox, rect)) {
        expected[{g.stream_objid, g.local_index}] = g.width_1k;
        break;
      }
    }
  }
  // Guards against an empty comparison: two maps with hardly anything in them would agree too
  // easily.
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(build_removal_plan(captured, rects).remove, expected);
  // One rectangle, and rectangles that all hold nothing.
  EXPECT_EQ(build_removal_plan(captured, {{5, 5, 15, 15}}).remove.count({PAGE, 5000}), 1u);
  EXPECT_TRUE(build_removal_plan(captured, {{20, 0, 10, 900}, {nan, nan, nan, nan}}).remove.empty());
}

// ---- one instruction ----

// The operands of the first instruction of `content`.
std::vector<QOH> operands_of(const char* content) { return parse_content_bytes(content).at(0).operands; }

std::string text(const std::vector<QOH>& operands) {
  std::string out;
  for (QOH o : operands) out += (out.empty() ? "" : " ") + o.unparse();
  return out;
}

// `widths` has one entry for each whole code in the instruction's strings, in order, and none for
// a leftover partial code or for the numbers between strings.
struct RebuildCase {
  const char* name;
  const char* instruction;
  std::vector<std::optional<double>> widths;
  CodeSpace codes;
  const char* expected;  // the new operands, or "" when unchanged
  bool any, all;
};

// GoogleTest finds this by argument type and prints the case's name in messages. Without it the
// parameter would be shown as raw bytes.
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class RebuildTextOp : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(RebuildTextOp, KernsRemovedGlyphsAway) {
  const RebuildCase& c = GetParam();
  const std::vector<QOH> operands = operands_of(c.instruction);
  const RebuiltTextOp rebuilt = rebuild_text_op(operands, c.widths, c.codes);
  // With nothing removed, the result still has to carry the operands as they were, not an empty
  // list.
  EXPECT_EQ(text(rebuilt.operands), *c.expected ? std::string(c.expected) : text(operands));
  EXPECT_EQ(rebuilt.any_removed, c.any);
  EXPECT_EQ(rebuilt.all_removed, c.all);
}

const CodeSpace ONE = CodeSpace::fixed(1), TWO = CodeSpace::fixed(2);
// Bytes up to 7f stand alone and a byte from 80 on starts a pair, so <41800142> splits into 41,
// 8001 and 42.
const CodeSpace MIXED = CodeSpace::from_ranges({{1, {0x00}, {0x7f}}, {2, {0x80, 0x00}, {0xff, 0xff}}});

INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildTextOp,
    ::testing::Values(
        RebuildCase{"Middle", "(XYZ) Tj", {KEEP, 500, KEEP}, ONE, "[ (X) -500 (Z) ]", true, false},
        RebuildCase{"First", "(XYZ) Tj", {500, KEEP, KEEP}, ONE, "[ -500 (YZ) ]", true, false},
        RebuildCase{"Last", "(XYZ) Tj", {KEEP, KEEP, 500}, ONE, "[ (XY) -500 ]", true, false},
        RebuildCase{"MergesExistingKern", "[(AB) -20 (CD)] TJ", {KEEP, 600, KEEP, KEEP}, ONE, "[ (A) -620 (CD) ]",
                    true, false},
        RebuildCase{"SmallKernCarried", "[(AB) 0.3 (CD)] TJ", {KEEP, KEEP, KEEP, 500}, ONE, "[ (ABC) -499.7 ]", true,
                    false},
        RebuildCase{"TinyWidthDropped", "(XYZ) Tj", {KEEP, 0.4, KEEP}, ONE, "[ (XZ) ]", true, false},
        RebuildCase{"RoundsExistingNumbers", "[(A) -123.456 (BC)] TJ", {KEEP, KEEP, 500}, ONE,
                    "[ (A) -123.5 (B) -500 ]", true, false},
        RebuildCase{"HalfPointNeverWritten", "[(A) 0.5 (BC)] TJ", {KEEP, KEEP, 500}, ONE, "[ (AB) -499.5 ]", true,
                    false},
        RebuildCase{"TieToEven", "(AB) Tj", {KEEP, 500.25}, ONE, "[ (A) -500.2 ]", true, false},
        RebuildCase{"TwoByteCodes", "<004100420043> Tj", {KEEP, 600, KEEP}, TWO, "[ <0041> -600 <0043> ]", true,
                    false},
        RebuildCase{"PartialCodeDropped", "<004100420043FF> Tj", {KEEP, 600, KEEP}, TWO, "[ <0041> -600 <0043> ]",
                    true, false},
        RebuildCase{"MixedWidthCodes", "<41800142> Tj", {KEEP, 700, KEEP}, MIXED, "[ (A) -700 (B) ]", true, false},
        RebuildCase{"DoubleQuoteNumbersSkipped", "1 2 (XYZ) \"", {KEEP, 500, KEEP}, ONE, "[ (X) -500 (Z) ]", true,
                    false},
        RebuildCase{"AllRemovedKeepsTheAdvance", "(XY) Tj", {500, 500}, ONE, "[ -1000 ]", true, true},
        RebuildCase{"AllRemovedWithItsKerning", "[(X) 200 (Y)] TJ", {500, 500}, ONE, "[ -800 ]", true, true},
        RebuildCase{"NoneRemoved", "(XY) Tj", {KEEP, KEEP}, ONE, "", false, false},
        RebuildCase{"NoGlyphs", "() Tj", {}, ONE, "", false, false}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

// ---- codes ----

TEST(CodeSpace, CountsWholeCodes) {
  // Only strings hold glyphs. The numbers of a TJ array and the two spacing operands of the
  // double-quote operator add nothing, and a code cut off at the end of a string is not counted.
  struct Case {
    const char* instruction;
    CodeSpace codes;
    int glyphs;
  } cases[] = {
      {"() Tj", ONE, 0},
      {"[-250 100] TJ", ONE, 0},
      {"[(AB) -250 (C)] TJ", ONE, 3},
      {"<0041004200> Tj", TWO, 2},  // five bytes: the odd byte is no glyph
      {"1 2 (XYZ) \"", ONE, 3},
      {"<41800142> Tj", MIXED, 3},
      {"<4180> Tj", MIXED, 1},  // ends inside a two-byte code
  };
  for (const Case& c : cases) EXPECT_EQ(count_glyphs(operands_of(c.instruction), c.codes), c.glyphs) << c.instruction;
}

TEST(CodeSpace, RangesOfOneLengthAreFixedWidth) {
  EXPECT_EQ(CodeSpace::from_ranges({{1, {0x00}, {0xff}}}), CodeSpace::fixed(1));
  // Two ranges that both have two-byte codes reduce to the plain fixed form, so equality does not
  // depend on how the ranges were cut up.
  EXPECT_EQ(CodeSpace::from_ranges({{2, {0x00, 0x00}, {0x7f, 0xff}}, {2, {0x80, 0x00}, {0xff, 0xff}}}),
            CodeSpace::fixed(2));
  // No ranges at all counts as two-byte, not as unknown.
  EXPECT_EQ(CodeSpace::from_ranges({}), CodeSpace::fixed(2));
  // Zero means that there is no single width and the bytes have to be walked code by code.
  EXPECT_EQ(MIXED.fixed_width(), 0);
  // A default CodeSpace is the unknown one. The next test passes it as {} for the hint.
  EXPECT_FALSE(CodeSpace().is_resolved());
}

// A resolved hint wins even against the bytes: (ABCD) with a two-byte hint stays two-byte. Without
// one, the pairs of all strings are judged together, so <0041> and <0042> in one array are enough
// for two-byte, while a single pair is not. First bytes that differ, 00 and then 01, give
// one-byte, and an odd byte at the end does not spoil two good pairs.
TEST(DetectEncoding, HintFirstThenTheBytes) {
  struct Case {
    const char* instruction;
    CodeSpace hint;
    CodeSpace expected;
  } cases[] = {
      {"<0041> Tj", ONE, ONE},
      {"(ABCD) Tj", TWO, TWO},
      {"<00410042> Tj", MIXED, MIXED},
      {"[-250] TJ", {}, ONE},
      {"<0041> Tj", {}, ONE},  // one pair is not enough
      {"<00410042> Tj", {}, TWO},
      {"(ABCD) Tj", {}, ONE},
      {"[<0041> -250 <0042>] TJ", {}, TWO},
      {"<00410193> Tj", {}, ONE},
      {"<004100> Tj", {}, ONE},
      {"<0041004200> Tj", {}, TWO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_encoding(operands_of(c.instruction), c.hint), c.expected) << c.instruction;
  }
}

TEST(FontByteStep, ResolvesSimpleAndCompositeFonts) {
  QPDF pdf;
  pdf.emptyPDF();
  // Builds a CMap stream inside `pdf` and copies the entries of `dict` into its dictionary. The
  // streams belong to `pdf`, which therefore has to outlive the font objects.
  auto cmap_stream = [&](const std::string& program, const char* dict = "<< /Type /CMap >>") {
    QOH s = QOH::newStream(&pdf, program);
    for (const std::string& key : QOH::parse(dict).getKeys()) s.getDict().replaceKey(key, QOH::parse(dict).getKey(key));
    return s;
  };
  QOH fonts = QOH::parse(
      "<< /T1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /TT << /Subtype /TrueType >> "
      "/T3 << /Subtype /Type3 >> /NoSub << /Type /Font >> /ID << /Subtype /Type0 /Encoding /Identity-H >> "
      "/Unknown << /Subtype /Type0 /Encoding /No-Such-CMap >> /Bare << /Subtype /Type0 >> >>");
  // A stream cannot be written inside the text given to QOH::parse, so these fonts are parsed
  // without an encoding and get the stream afterwards.
  fonts.replaceKey("/One", QOH::parse("<< /Subtype /Type0 >>"));
  fonts.getKey("/One").replaceKey("/Encoding", cmap_stream("1 begincodespacerange <00> <FF> endcodespacerange"));
  fonts.replaceKey("/Mixed", QOH::parse("<< /Subtype /Type0 >>"));
  // The <99> stands in a CMap comment and must not be taken for a range bound. What remains is one
  // range of one-byte codes and one of two-byte codes, the same space as MIXED.
  fonts.getKey("/Mixed").replaceKey(
      "/Encoding", cmap_stream("% comment <99>\n2 begincodespacerange\n<00> <7f> <8000> <ffff>\nendcodespacerange"));
  fonts.replaceKey("/Named", QOH::parse("<< /Subtype /Type0 >>"));
  // This program declares no code space range. Only the CMapName in the dictionary says what it
  // is.
  fonts.getKey("/Named").replaceKey("/Encoding", cmap_stream("nothing here", "<< /CMapName /Identity-H >>"));
  QOH resources = QOH::newDictionary();
  resources.replaceKey("/Font", fonts);

  struct Case {
    const char* font;
    CodeSpace expected;
  } cases[] = {
      {"/T1", ONE},        {"/TT", ONE},          {"/T3", ONE},     {"/NoSub", ONE},   {"/ID", TWO},
      {"/Unknown", TWO},   {"/Bare", TWO},        {"/One", ONE},    {"/Mixed", MIXED}, {"/Named", TWO},
      {"/Missing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(font_byte_step(resources, std::string(c.font)), c.expected) << c.font;
  // No font set, no resources and no /Font dictionary all give the unknown space instead of a
  // default width, which as a hint leaves the decision to the bytes.
  EXPECT_FALSE(font_byte_step(resources, std::nullopt).is_resolved());
  EXPECT_FALSE(font_byte_step(QOH::newNull(), std::string("/T1")).is_resolved());
  EXPECT_FALSE(font_byte_step(QOH::newDictionary(), std::string("/T1")).is_resolved());
}

TEST(FontByteStep, ReadsInstalledCMapsWithTheCMapsTheyUse) {
  // 90ms-RKSJ-H mixes one-byte and two-byte codes; B5-V takes its code space from B5-H.
  QOH resources = QOH::parse(
      "<< /Font << /J << /Subtype /Type0 /Encoding /90ms-RKSJ-H >> /V << /Subtype /Type0 /Encoding /B5-V >> >> >>");
  const CodeSpace japanese = font_byte_step(resources, std::string("/J"));
  // An encoding name that cannot be looked up gives two-byte, as /Unknown does in the test above,
  // so that answer here means that the CMap files were not found.
  if (japanese == TWO) GTEST_SKIP() << "poppler-data's CMaps are not installed";
  EXPECT_EQ(japanese.fixed_width(), 0);
  // The bytes split as 41, 81 40 and a1. A fixed width of one would count 4, a fixed width of two
  // would count 2.
  EXPECT_EQ(japanese.count("\x41\x81\x40\xa1"), 3);  // A, a two-byte code, a half-width kana
  const CodeSpace chinese = font_byte_step(resources, std::string("/V"));
  // Here 41 stands alone and a4 40 is a pair. The mixed space has to come through from the CMap
  // that B5-V refers to.
  EXPECT_EQ(chinese.count("\x41\xa4\x40"), 2);
}

}  // namespace
