// Walking streams without their planned glyphs, and carrying a plan out over a page and
// the Form XObjects it draws, shared Forms and the glyph-count check included.

#include "redaction_fixtures.h"

#include "sablepage/_core/pdf.h"
#include "sablepage/redaction/internal/glyph_index.h"
#include "sablepage/redaction/redactor.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace sablepage;
using QOH = QPDFObjectHandle;
constexpr std::nullopt_t PAGE = std::nullopt;

// ---- one stream ----

// Resources for the walks: a simple and a composite font, a named property list, a Form
// XObject and a direct dictionary under /XObject.
struct Resources {
  QPDF pdf;
  QOH dict;
  int form = 0;
  Resources() {
    pdf.emptyPDF();
    dict = QOH::parse(
        "<< /Font << /F1 << /Subtype /Type1 /BaseFont /Helvetica >> /T0 << /Subtype /Type0 /Encoding /Identity-H >> >>"
        " /Properties << /MC0 << /Alt (secret) /Lang (en) >> >> /XObject << /Direct << /Subtype /Form >> >> >>");
    QOH fm = QOH::newStream(&pdf, "");
    fm.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    dict.getKey("/XObject").replaceKey("/Fm", fm);
    form = fm.getObjectID();
  }
};

struct WalkCase {
  const char* name;
  const char* content;
  std::map<int, double> remove;  // local index -> width, page content
  bool mark_form;                // /Fm loses glyphs on this page
  const char* expected;          // the content afterwards; "" when unchanged
  int count;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RedactStream : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RedactStream, RemovesPlannedGlyphsAndStripsWhatEnclosesThem) {
  const WalkCase& c = GetParam();
  Resources r;
  std::map<GlyphKey, double> remove;
  for (const auto& [index, width] : c.remove) remove[{PAGE, index}] = width;
  const std::set<int> marks = c.mark_form ? std::set<int>{r.form} : std::set<int>{};

  ContentInstructions instructions = parse_content_bytes(c.content);
  const auto [changed, count] = redact_instructions(instructions, PAGE, remove, r.dict, marks);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(changed, *c.expected != '\0');
  EXPECT_EQ(instructions, parse_content_bytes(*c.expected ? c.expected : c.content))
      << unparse_content(instructions).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactStream,
    ::testing::Values(
        WalkCase{"NoText", "q 1 0 0 1 0 0 cm /Fm Do Q", {}, false, "", 0},
        WalkCase{"AllKeptInMarkedContent", "/P <</Alt (x)>> BDC BT /F1 12 Tf (AB) Tj ET EMC", {}, false, "", 2},
        WalkCase{"EmptyShows", "BT /F1 12 Tf () Tj [-250] TJ ET", {}, false, "", 0},
        WalkCase{"CompositeFontCodes", "BT /T0 12 Tf <0041004200> Tj ET", {}, false, "", 2},
        // The font of a text operator follows q/Q like the graphics state: after Q the
        // composite font chosen before the q is in force again ...
        WalkCase{"FontRestoredByQ", "/T0 12 Tf q /F1 12 Tf Q BT <01410142> Tj ET", {}, false, "", 2},
        // ... and a font chosen inside q ... Q is gone after it (the bytes decide: one byte each).
        WalkCase{"FontEndsWithQ", "q BT /T0 12 Tf ET Q BT <01410142> Tj ET", {}, false, "", 4},
        WalkCase{"AllGlyphsOfTj", "BT /F1 12 Tf (AB) Tj ET", {{0, 500}, {1, 500}}, false, "BT /F1 12 Tf [ -1000 ] TJ ET", 2},
        WalkCase{"MiddleGlyph", "BT /F1 12 Tf (ABC) Tj ET", {{1, 556}}, false, "BT /F1 12 Tf [(A) -556 (C)] TJ ET",
                 3},
        WalkCase{"CountsAcrossInstructions", "BT /F1 12 Tf (AB) Tj (CD) Tj ET", {{2, 500}}, false,
                 "BT /F1 12 Tf (AB) Tj [-500 (D)] TJ ET", 4},
        WalkCase{"QuoteAllRemoved", "BT /F1 12 Tf (AB) ' ET", {{0, 1}, {1, 1}}, false, "BT /F1 12 Tf T* [ -2 ] TJ ET", 2},
        // The double quote's character spacing of 2 at size 10 adds 200 to the kerning.
        WalkCase{"DoubleQuoteOneRemoved", "BT /F1 10 Tf 1 2 (XYZ) \" ET", {{1, 500}}, false,
                 "BT /F1 10 Tf 1 Tw 2 Tc T* [(X) -700 (Z)] TJ ET", 3},
        // A removed space gives back its width, the character spacing and the word spacing.
        WalkCase{"SpacingGivenBack", "BT /F1 10 Tf 2 Tc 5 Tw (A B) Tj ET", {{1, 278}}, false,
                 "BT /F1 10 Tf 2 Tc 5 Tw [(A) -978 (B)] TJ ET", 3},
        WalkCase{"SpacingEndsWithQ", "BT /F1 10 Tf q 2 Tc Q (AB) Tj ET", {{0, 667}}, false,
                 "BT /F1 10 Tf q 2 Tc Q [-667 (B)] TJ ET", 2},
        WalkCase{"EnclosingSequencesStripped",
                 "/Span <</ActualText (AB) /MCID 0>> BDC /P <</Alt (x) /E (y)>> BDC BT /F1 12 Tf (AB) Tj ET EMC EMC",
                 {{0, 600}}, false,
                 "/Span <</MCID 0>> BDC /P << >> BDC BT /F1 12 Tf [-600 (B)] TJ ET EMC EMC", 2},
        WalkCase{"InnerBmcClosesFirst", "/P <</Alt (x)>> BDC /X BMC BT /F1 12 Tf (A) Tj ET EMC BT (B) Tj ET EMC",
                 {{1, 500}}, false, "/P << >> BDC /X BMC BT /F1 12 Tf (A) Tj ET EMC BT [-500] TJ ET EMC", 2},
        WalkCase{"KeptSequenceKeepsItsText",
                 "/P <</Alt (kept)>> BDC BT /F1 12 Tf (A) Tj ET EMC /P <</Alt (x)>> BDC BT (B) Tj ET EMC", {{1, 500}},
                 false, "/P <</Alt (kept)>> BDC BT /F1 12 Tf (A) Tj ET EMC /P << >> BDC BT [-500] TJ ET EMC", 2},
        WalkCase{"UnclosedSequence", "/P <</Alt (x)>> BDC BT /F1 12 Tf (A) Tj ET", {{0, 500}}, false,
                 "/P << >> BDC BT /F1 12 Tf [-500] TJ ET", 1},
        WalkCase{"SurplusEmc", "EMC BT /F1 12 Tf (A) Tj ET", {}, false, "", 1},
        // A show whose glyphs leave no advance goes: what follows it moves up, the sequence
        // that enclosed it included, and a quote after it still becomes three instructions.
        WalkCase{"VanishedShowInSequence", "/P <</Alt (x)>> BDC BT /F1 12 Tf (A) Tj (B) Tj ET EMC /Q BMC EMC",
                 {{0, 0.1}}, false, "/P << >> BDC BT /F1 12 Tf (B) Tj ET EMC /Q BMC EMC", 2},
        WalkCase{"QuoteAfterVanishedShow", "BT /F1 12 Tf (A) Tj 1 2 (BC) \" (D) Tj ET", {{0, 0.1}, {1, 500}}, false,
                 "BT /F1 12 Tf 1 Tw 2 Tc T* [-666.7 (C)] TJ (D) Tj ET", 4},
        WalkCase{"DoOfAffectedForm", "/P <</Alt (x)>> BDC /Fm Do EMC", {}, true, "/P << >> BDC /Fm Do EMC", 0},
        WalkCase{"DoOutsideSequences", "/Fm Do", {}, true, "", 0},
        WalkCase{"DoOfDirectObject", "/P <</Alt (x)>> BDC /Direct Do /Nothing Do EMC", {}, true, "", 0}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(RedactStream, NamedPropertyListLosesItsTextsInPlace) {
  Resources r;
  ContentInstructions instructions = parse_content_bytes("/P /MC0 BDC /Fm Do EMC");
  const auto [changed, count] = redact_instructions(instructions, PAGE, {}, r.dict, {r.form});
  EXPECT_FALSE(changed);  // the stream's bytes stay
  EXPECT_EQ(r.dict.getKey("/Properties").getKey("/MC0").unparse(), "<< /Lang (en) >>");
}

// ---- plans over pages and Forms ----

using redaction_fixtures::PdfBuilder;

std::string content_of(QOH page_or_stream) { return unparse_content(parse_content(page_or_stream)).toStdString(); }
std::string normal(const char* content) { return unparse_content(parse_content_bytes(content)).toStdString(); }

RemovalPlan plan(std::map<GlyphKey, double> remove, std::map<std::optional<int>, int> counts) {
  return RemovalPlan{std::move(remove), std::move(counts)};
}

// A builder whose first page has Helvetica as /F1.
struct Doc {
  PdfBuilder b;
  int p0 = b.add_page();
  QByteArray f1 = b.font_resource(p0, "Helvetica");
  PdfPtr pdf;
  QOH page(int i) { return pdf->qpdf().getAllPages().at(static_cast<std::size_t>(i)); }
  void open() { pdf = open_pdf_memory(b.bytes()); }
};

TEST(ApplyRemovalPlan, PageStreamsBecomeOneNewStream) {
  Doc d;
  QPDF& q = d.b.qpdf();
  d.b.page_dict(d.p0).replaceKey("/Contents", QOH::newArray({QOH::newStream(&q, "BT /F1 12 Tf 72 700 Td"),
                                                              QOH::newStream(&q, "(AB) Tj"),
                                                              QOH::newStream(&q, "ET")}));
  d.open();
  apply_removal_plan(d.pdf, d.page(0), plan({{{PAGE, 1}, 556}}, {{PAGE, 2}}));
  ASSERT_TRUE(d.page(0).getKey("/Contents").isStream());
  EXPECT_EQ(content_of(d.page(0)), normal("BT /F1 12 Tf 72 700 Td [(A) -556] TJ ET"));
}

TEST(ApplyRemovalPlan, PageCountMismatchStopsBeforeAnyChange) {
  Doc d;
  d.b.add_raw_content(d.p0, "BT /F1 12 Tf (AB) Tj ET");
  d.open();
  const QPDFObjGen before = d.page(0).getKey("/Contents").getObjGen();
  try {
    apply_removal_plan(d.pdf, d.page(0), plan({{{PAGE, 0}, 556}}, {{PAGE, 1}}));
    FAIL() << "no error";
  } catch (const GlyphAlignmentError& e) {
    EXPECT_STREQ(e.what(), "page stream glyph count mismatch: qpdf=2 pdfminer=1");
  }
  EXPECT_EQ(d.page(0).getKey("/Contents").getObjGen(), before);
}

TEST(ApplyRemovalPlan, SecondPlanOnTheSamePageMeetsTheRewrittenContent) {
  Doc d;
  d.b.add_raw_content(d.p0, "BT /F1 12 Tf (AB) Tj ET");
  d.open();
  apply_removal_plan(d.pdf, d.page(0), plan({{{PAGE, 0}, 556}}, {{PAGE, 2}}));
  EXPECT_THROW(apply_removal_plan(d.pdf, d.page(0), plan({{{PAGE, 1}, 556}}, {{PAGE, 2}})), GlyphAlignmentError);
}

TEST(ApplyRemovalPlan, SharedFormLosesTheGlyphsOfEveryPage) {
  Doc d;
  const int p1 = d.b.add_page();
  QOH form = d.b.add_form(d.b.page_resources(d.p0), "Fm", "BT /F1 12 Tf (ABC) Tj ET", QOH::newNull());
  d.b.page_resources(p1).replaceKey("/XObject", d.b.page_resources(d.p0).getKey("/XObject"));
  d.b.page_resources(p1).replaceKey("/Font", d.b.page_resources(d.p0).getKey("/Font"));
  d.b.add_raw_content(d.p0, "/Fm Do");
  d.b.add_raw_content(p1, "/Fm Do");
  d.open();
  const int fm = form.getObjectID();
  // The text lies in the Form only: the page's own count is 0 and has no entry.
  apply_removal_plan(d.pdf, d.page(0), plan({{{fm, 0}, 500}}, {{fm, 3}}));
  QOH stream = d.pdf->qpdf().getObjectByID(fm, 0);
  EXPECT_EQ(content_of(stream), normal("BT /F1 12 Tf [-500 (BC)] TJ ET"));
  apply_removal_plan(d.pdf, d.page(1), plan({{{fm, 2}, 500}}, {{fm, 3}}));
  EXPECT_EQ(content_of(stream), normal("BT /F1 12 Tf [-500 (B) -500] TJ ET"));
}

TEST(ApplyRemovalPlan, FormsGoInAscendingOrderAndTheFirstMismatchStops) {
  Doc d;
  QOH first = d.b.add_form(d.b.page_resources(d.p0), "A", "BT /F1 12 Tf (AB) Tj ET", QOH::newNull());
  QOH second = d.b.add_form(d.b.page_resources(d.p0), "B", "BT /F1 12 Tf (CDEFG) Tj ET", QOH::newNull());
  d.b.add_raw_content(d.p0, "/A Do /B Do");
  d.open();
  const int a = first.getObjectID(), b = second.getObjectID();
  ASSERT_LT(a, b);
  try {
    apply_removal_plan(d.pdf, d.page(0), plan({{{a, 0}, 1}, {{b, 0}, 1}}, {{a, 2}, {b, 1}}));
    FAIL() << "no error";
  } catch (const GlyphAlignmentError& e) {
    EXPECT_EQ(std::string(e.what()), "XObject " + std::to_string(b) + " glyph count mismatch: qpdf=5 pdfminer=1");
  }
  EXPECT_EQ(content_of(d.pdf->qpdf().getObjectByID(a, 0)), normal("BT /F1 12 Tf [-1 (B)] TJ ET"));
}

TEST(ApplyRemovalPlan, FormWithoutResourcesUsesThePagesFonts) {
  Doc d;
  d.b.page_resources(d.p0).getKey("/Font").replaceKey("/T0",
                                                       QOH::parse("<< /Subtype /Type0 /Encoding /Identity-H >>"));
  QOH form = d.b.add_form(d.b.page_resources(d.p0), "Fm", "BT /T0 12 Tf <01410142> Tj ET", QOH::newNull());
  d.b.add_raw_content(d.p0, "/Fm Do");
  d.open();
  const int fm = form.getObjectID();
  apply_removal_plan(d.pdf, d.page(0), plan({{{fm, 1}, 700}}, {{fm, 2}}));
  EXPECT_EQ(content_of(d.pdf->qpdf().getObjectByID(fm, 0)), normal("BT /T0 12 Tf [<0141> -700] TJ ET"));
}

TEST(ApplyRemovalPlan, RebuiltSharedFormKeepsWhatEarlierPagesChanged) {
  // Form F draws form G inside a sequence with an alternate text, shows (AB) and two inline
  // images. Page 0 removes a glyph of F and one of G (marking F's sequence), drops the image
  // it cannot decode and burns the other; page 1 removes F's other glyph. F rebuilt for
  // page 1 keeps all of page 0's changes.
  Doc d;
  const int p1 = d.b.add_page();
  QOH resources = d.b.page_resources(d.p0);
  QOH g = d.b.add_form(resources, "G", "BT /F1 12 Tf (CD) Tj ET", QOH::newNull());
  QOH form_resources = QOH::newDictionary();
  form_resources.replaceKey("/Font", resources.getKey("/Font"));
  form_resources.replaceKey("/XObject", QOH::newDictionary());
  form_resources.getKey("/XObject").replaceKey("/G", g);
  QOH f = d.b.add_form(resources, "F",
                   "/P <</Alt (secret)>> BDC /G Do EMC BT /F1 12 Tf (AB) Tj ET "
                   "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /Nowhere ID x EI Q "
                   "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q",
                   form_resources);
  d.b.page_resources(p1).replaceKey("/XObject", resources.getKey("/XObject"));
  d.b.add_raw_content(d.p0, "/F Do");
  d.b.add_raw_content(p1, "/F Do");
  d.open();
  const int fid = f.getObjectID(), gid = g.getObjectID();

  apply_removal_plan(d.pdf, d.page(0), plan({{{fid, 0}, 500}, {{gid, 0}, 500}}, {{fid, 2}, {gid, 2}}));
  ContentInstructions page0 = parse_content(d.page(0));
  redact_images_on_page(d.pdf, d.page(0), {{0, 0, 5, 5}}, {{0, 0, 0}}, page0);
  QOH stream = d.pdf->qpdf().getObjectByID(fid, 0);
  const std::string after_page0 = content_of(stream);
  EXPECT_EQ(after_page0.find("secret"), std::string::npos);
  EXPECT_EQ(after_page0.find("Nowhere"), std::string::npos);
  EXPECT_EQ(after_page0.find("ID x"), std::string::npos);
  auto inline_images = [](const ContentInstructions& content) {
    std::vector<ContentInstruction> out;
    std::copy_if(content.begin(), content.end(), std::back_inserter(out), [](const ContentInstruction& i) {
      return i.is_inline_image();
    });
    return out;
  };
  const std::vector<ContentInstruction> burnt = inline_images(parse_content(stream));
  ASSERT_EQ(burnt.size(), 1u);

  apply_removal_plan(d.pdf, d.page(1), plan({{{fid, 1}, 500}}, {{fid, 2}}));
  ContentInstructions rebuilt = parse_content(stream);
  EXPECT_EQ(inline_images(rebuilt), burnt);
  std::erase_if(rebuilt, [](const ContentInstruction& i) { return i.is_inline_image(); });
  EXPECT_EQ(unparse_content(rebuilt).toStdString(),
            normal("/P << >> BDC /G Do EMC BT /F1 12 Tf [-1000] TJ ET q 10 0 0 10 0 0 cm Q q 10 0 0 10 0 0 cm Q"));
}

}  // namespace
