// The content-stream instruction layer: what a parse yields, and that the writer's
// output parses back to the same instructions, damaged content included; and the walk of
// a stream's graphics state.

#include "sablepage/content/graphics_state.h"
#include "sablepage/content/instructions.h"

#include "redaction_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using sablepage::ContentInstruction;
using sablepage::ContentInstructions;
using sablepage::parse_content;
using sablepage::parse_content_bytes;
using sablepage::unparse_content;
using QOH = QPDFObjectHandle;

// Reduces a parse to its operator names, so a test can compare order and count in one equality. An
// inline image shows up as the single name "BI"; ID and EI appear only when they stand outside an
// image.
std::vector<std::string> ops(const ContentInstructions& instructions) {
  std::vector<std::string> out;
  for (const ContentInstruction& i : instructions) out.push_back(i.op);
  return out;
}

// Joins the operands, as qpdf writes them, with single spaces. The result therefore shows the
// parsed value and not always the source spelling: "+3" comes out as "3".
std::string operands(const ContentInstruction& instruction) {
  std::string out;
  for (QOH o : instruction.operands) out += (out.empty() ? "" : " ") + o.unparse();
  return out;
}

// The name doubles as the suffix of the generated test name, so it must be unique within the suite
// and hold only letters, digits and underscores. The content comes from a plain literal and would
// end at a NUL byte; data with a NUL needs a string built with an explicit length.
struct ParseCase {
  const char* name;
  std::string content;
  std::vector<std::string> ops;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it, a
// failure would dump the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ContentParse : public ::testing::TestWithParam<ParseCase> {};

// The round trip compares instructions instead of text, because the writer normalises spacing and
// drops damaged tokens, so its output may differ from the input. Writing a second time must then
// give identical bytes: the writer's own form is a fixed point.
TEST_P(ContentParse, YieldsTheOperatorsAndWritesBackTheSameInstructions) {
  const ParseCase& c = GetParam();
  const ContentInstructions parsed = parse_content_bytes(c.content);
  EXPECT_EQ(ops(parsed), c.ops);
  const QByteArray written = unparse_content(parsed);
  EXPECT_EQ(parse_content_bytes(written), parsed) << written.toStdString();
  EXPECT_EQ(unparse_content(parse_content_bytes(written)), written);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ContentParse,
    ::testing::Values(
        ParseCase{"Text", "q 1 0 0 1 72 700 cm BT /F1 12 Tf (a\\(b\\)\\\\) Tj [(x) -20.5 (y)] TJ 1 2 (z) \" ET Q",
                  {"q", "cm", "BT", "Tf", "Tj", "TJ", "\"", "ET", "Q"}},
        ParseCase{"InlineImage", "q BI /W 2 /H 1 /BPC 8 /CS /G /D [1 0] ID \x01\xff EI Q", {"q", "BI", "Q"}},
        ParseCase{"InlineImageEndingWithoutSpace", "BI /W 2 /H 1 ID xyEI Q", {"BI", "Q"}},
        // Viewers draw an empty image and read on.
        ParseCase{"InlineImageWithoutData", "BI /W 2 /H 1 /F /DCT ID EI (x) Tj", {"BI", "Tj"}},
        ParseCase{"MarkedContent", "/P << /MCID 3 /ActualText <FEFF0041> /Nested << /A [1 (x)] >> >> BDC EMC",
                  {"BDC", "EMC"}},
        ParseCase{"BinaryString", "<00410042FF0A29> Tj", {"Tj"}},
        ParseCase{"EscapedName", "/A#20B Do", {"Do"}},
        ParseCase{"RealForms", ".5 -.5 5. +3 99999999999999999999 m", {"m"}},
        // Damaged content: stray tokens and operands that no operator takes draw nothing.
        ParseCase{"StrayTokens", "1 2 ) } ] >> re (never closed", {"re"}},
        ParseCase{"TrailingOperands", "q Q 1 2 3", {"q", "Q"}},
        ParseCase{"OddDictionary", "/P << /A 1 /B >> BDC", {"BDC"}},
        ParseCase{"BiWithoutId", "BI /W 1 Tj ET", {"BI", "Tj", "ET"}},
        ParseCase{"StrayImageKeywords", "ID EI q", {"ID", "EI", "q"}},
        ParseCase{"KeywordInsideArray", "[1 foo (x)] TJ", {"TJ"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ContentParse, InlineImageIsOneInstructionWithItsExactData) {
  // The explicit length keeps the leading NUL. A space stands before the inner "EI" but 0xFF
  // follows it, so a parser that checked only the byte in front would end the image too early.
  const std::string data("\x00\x01 EI\xff\n", 7);  // holds "EI" without the delimiters around it
  const ContentInstructions parsed = parse_content_bytes("BI /W 7 /H 1 /BPC 8 /CS /G ID " + data + "\nEI Q");
  ASSERT_EQ(ops(parsed), (std::vector<std::string>{"BI", "Q"}));
  ASSERT_TRUE(parsed[0].is_inline_image());
  EXPECT_EQ(operands(parsed[0]), "/W 7 /H 1 /BPC 8 /CS /G");
  // Only the first seven bytes are compared, which leaves open whether the newline before the
  // closing EI counts as image data.
  EXPECT_EQ(parsed[0].image_data->substr(0, data.size()), data);
  EXPECT_TRUE(unparse_content(parsed).contains(QByteArray::fromStdString(data)));
}

TEST(ContentParse, OperandsKeepTheirValues) {
  // The stray ")" vanishes, but the 1 and 2 before it stay and become operands of the Tj that
  // follows, beside its string.
  const ContentInstructions parsed =
      parse_content_bytes("/P <</MCID 3>> BDC [(a) -250 <0041>] TJ .5 -.5 5. +3 m /A#20B Do 1 2 ) (x) Tj");
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(operands(parsed[0]), "/P << /MCID 3 >>");
  EXPECT_EQ(operands(parsed[1]), "[ (a) -250 <0041> ]");
  EXPECT_EQ(operands(parsed[2]), ".5 -.5 5. 3");
  // The name is compared decoded: "#20" stands for a space.
  EXPECT_EQ(QOH(parsed[3].operands[0]).getName(), "/A B");
  EXPECT_EQ(operands(parsed[4]), "1 2 (x)");
}

TEST(ContentParse, DeepNestingIsDroppedWithoutRecursion) {
  // With 100000 levels, a parser or destructor that used one stack frame per level could overflow
  // the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(ops(parse_content_bytes(deep + " 0 d q")), (std::vector<std::string>{"d", "q"}));
  // The outer levels stay: the dash array and its phase.
  EXPECT_EQ(parse_content_bytes(deep + " 0 d")[0].operands.size(), 2u);
}

TEST(ContentParse, PageStreamsReadAsOneWithoutJoiningTokens) {
  QPDF pdf;
  pdf.emptyPDF();
  QOH page = pdf.makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  EXPECT_TRUE(parse_content(page).empty());  // no /Contents
  // The first stream ends in "cm" with no whitespace and the second starts with "Q"; joined
  // directly they would read as the one token "cmQ". The integer in the array is no stream and is
  // passed over.
  QOH contents = QOH::newArray({QOH::newStream(&pdf, "q 1 0 0 1 0 0 cm"), QOH::newStream(&pdf, "Q\n"),
                                QOH::newInteger(7), QOH::newStream(&pdf, "BT ET")});
  page.replaceKey("/Contents", contents);
  EXPECT_EQ(ops(parse_content(page)), (std::vector<std::string>{"q", "cm", "Q", "BT", "ET"}));

  // Writing back turns the array into one stream, which parse_content also accepts directly in
  // place of a page.
  sablepage::replace_page_content(pdf, page, unparse_content(parse_content(page)));
  ASSERT_TRUE(page.getKey("/Contents").isStream());
  EXPECT_EQ(ops(parse_content(page.getKey("/Contents"))), (std::vector<std::string>{"q", "cm", "Q", "BT", "ET"}));
}

TEST(ContentWrite, NewOperandsUseQpdfsNumberFormatting) {
  const ContentInstructions block{
      ContentInstruction("re", {sablepage::real_operand(72.0), sablepage::real_operand(680.5),
                                sablepage::real_operand(0.1234567), sablepage::real_operand(-500.2)}),
      ContentInstruction("Tj", {QOH::newString("a(b)\\")})};
  // Reals are rounded to six decimals and lose trailing zeros: 0.1234567 becomes 0.123457 and 72.0
  // becomes 72.
  EXPECT_EQ(unparse_content(block), "72 680.5 0.123457 -500.2 re\n(a\\(b\\)\\\\) Tj\n");
}

// A walk that keeps a number beside the matrix, saved and restored with it up to a limit.
TEST(GraphicsStateWalker, SavesTheMatrixAndItsStateUpToItsLimit) {
  // The last two arguments are the starting state, 0, and the limit of two saves.
  sablepage::GraphicsStateWalker<int> walker(sablepage::MATRIX_IDENTITY, sablepage::WalkNumbers::Lenient, 0, 2);
  std::vector<std::size_t> depths;
  std::vector<int> values;
  for (const ContentInstruction& instruction :
       parse_content_bytes("Q q 2 0 0 2 10 20 cm q q q 1 0 0 1 5 5 cm (x) Tj Q Q Q Q Q 1 2 cm")) {
    if (instruction.op == "Tj") {
      // The inner translation is scaled by the outer matrix: 2*5+10 = 20 and 2*5+20 = 30.
      EXPECT_EQ(walker.ctm(), (sablepage::Matrix{2, 0, 0, 2, 20, 30}));
      EXPECT_FALSE(walker.follow(instruction));
    } else {
      EXPECT_TRUE(walker.follow(instruction)) << instruction.op;
    }
    // The count goes up after follow, so a q saves the value from before its own step.
    ++walker.state();
    depths.push_back(walker.depth());
    values.push_back(walker.state());
  }
  // Past two saves a q saves nothing; a Q without a saved state changes nothing; a cm
  // without six numbers is followed but changes nothing.
  EXPECT_EQ(depths, (std::vector<std::size_t>{0, 1, 1, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0}));
  // The two effective saves hold 1 and 3. The first Q after Tj restores 3 and the increment makes
  // it 4; the next restores 1, giving 2. Skipped saves are not counted, so the remaining Qs find
  // nothing to restore and the count just climbs.
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 4, 2, 3, 4, 5, 6}));
  EXPECT_EQ(walker.ctm(), sablepage::MATRIX_IDENTITY);
}

// The graphics-state walker: q/Q/cm with the state a walk keeps beside the matrix, and
// the two ways of treating operands that are not six numbers.
TEST(GraphicsStateWalker, SavesItsStateWithTheMatrixAndReadsNumbersLenientlyOrStrictly) {
  using sablepage::GraphicsStateWalker;
  using sablepage::Matrix;
  using sablepage::WalkNumbers;
  GraphicsStateWalker<int> walker(sablepage::MATRIX_IDENTITY, WalkNumbers::Lenient, 1);
  for (const ContentInstruction& i : parse_content_bytes("q 2 0 0 2 5 5 cm 1 0 0 1 /N 0 cm 1 2 3 cm")) {
    EXPECT_TRUE(walker.follow(i));
  }
  // Changed after the q saved 1, so the Q below has to bring back both the old number and the old
  // matrix.
  walker.state() = 2;
  EXPECT_EQ(walker.ctm(), (Matrix{2, 0, 0, 2, 5, 5}));
  EXPECT_TRUE(walker.follow(ContentInstruction("Q")));
  EXPECT_EQ(walker.ctm(), sablepage::MATRIX_IDENTITY);
  EXPECT_EQ(walker.state(), 1);
  EXPECT_TRUE(walker.follow(ContentInstruction("Q")));  // a Q without a q changes nothing
  EXPECT_FALSE(walker.follow(ContentInstruction("re")));

  // The first cm has six operands, one of them a name; the second has seven numbers. Strict mode
  // throws only for the first kind and ignores a wrong count.
  const ContentInstructions bad = parse_content_bytes("1 0 0 1 /N 0 cm 1 0 0 1 0 0 0 cm");
  GraphicsStateWalker strict(sablepage::MATRIX_IDENTITY, WalkNumbers::Strict);
  EXPECT_TRUE(strict.follow(bad[1]));  // seven operands: nothing changes
  EXPECT_THROW(strict.follow(bad[0]), std::runtime_error);
  GraphicsStateWalker lenient;
  EXPECT_TRUE(lenient.follow(bad[0]));
  EXPECT_EQ(lenient.ctm(), sablepage::MATRIX_IDENTITY);

  QPDFObjectHandle form = QOH::newDictionary();
  form.replaceKey("/Matrix", QOH::parse("[1 0 0 1 /X 0]"));
  // A form's /Matrix follows the same two modes as cm: a non-numeric entry is ignored when lenient
  // and throws when strict.
  EXPECT_EQ(lenient.form_ctm(form), sablepage::MATRIX_IDENTITY);
  EXPECT_THROW(strict.form_ctm(form), std::runtime_error);
  form.replaceKey("/Matrix", QOH::parse("[1 0 0 1 3 4]"));
  EXPECT_EQ(strict.form_ctm(form), (Matrix{1, 0, 0, 1, 3, 4}));
}

TEST(ContentWrite, RealOperandsReadAsQpdfWouldWriteThem) {
  // These values sit where formatting is delicate: negative zero, halves at the sixth decimal,
  // numbers that round to zero or carry into the next integer, and very large magnitudes.
  std::vector<double> values{0.0,       -0.0,       1.0,   -556.0, 0.5,       1e-7,     -1e-7,   5e-7,
                             0.0000015, 0.0000025,  1e20,  -1e300, 1.0000005, 0.9999995, 123456.75};
  // The fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 random(18);
  std::uniform_real_distribution<double> wide(-5000, 5000);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(wide(random));
    // Rounding to tenths adds short decimals, which exercise the trimming of trailing zeros.
    values.push_back(std::round(wide(random) * 10) / 10);
  }
  for (const double v : values) EXPECT_EQ(sablepage::real_operand(v).unparse(), QOH::newReal(v).unparse()) << v;
}

}  // namespace
