// Placement geometry: where a placed image lands on the page and which of its pixels lie
// under a page rectangle.

#include "sablepage/images/geometry.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <optional>

namespace {

using namespace sablepage;

// The entries after the sixth matter too: a seventh number is ignored, but a trailing name sends
// form_matrix back to the identity, as do a short array, a name among the six and a value that is
// no array.
TEST(PlacementGeometry, FormMatrixFallsBackToIdentityUnlessSixNumbersLead) {
  struct Case {
    const char* matrix;  // the /Matrix entry; empty for none
    Matrix6 expected;
  };
  const Case cases[] = {
      {"", IDENTITY_CTM},
      {"null", IDENTITY_CTM},
      {"[1 0 0 1 10]", IDENTITY_CTM},
      {"[1 0 /X 1 10 20]", IDENTITY_CTM},
      {"[1 0 0 1 10 20 /X]", IDENTITY_CTM},
      {"12", IDENTITY_CTM},
      {"[1 0 0 1 10 20]", {1, 0, 0, 1, 10, 20}},
      {"[2 0 0 2 1 2 7]", {2, 0, 0, 2, 1, 2}},
  };
  QPDF pdf;
  pdf.emptyPDF();
  for (const Case& c : cases) {
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, "");
    if (*c.matrix) form.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse(c.matrix));
    EXPECT_EQ(form_matrix(form), c.expected) << c.matrix;
  }
}

TEST(PlacementGeometry, PageBoxOfATurnedImageAndStrictOverlap) {
  // The corners of the unit square land on (200, 100), (200, 164), (72, 100) and (72, 164); the
  // box spans their extremes.
  EXPECT_EQ(ctm_to_page_bbox({0, 64, -128, 0, 200, 100}), (std::array<double, 4>{72, 100, 200, 164}));
  EXPECT_FALSE(rects_overlap(0, 0, 10, 10, 10, 0, 20, 10));  // a shared edge is no overlap
  EXPECT_FALSE(rects_overlap(0, 0, 10, 10, 10, 10, 20, 20));
  EXPECT_TRUE(rects_overlap(0, 0, 10, 10, 9.999, 9.999, 20, 20));
}

struct PixelCase {
  const char* name;
  std::array<double, 4> rect;
  Matrix6 ctm;
  // Left, top, right, bottom in image pixels, rows counted from the top, right and bottom
  // exclusive; nullopt when no pixel is covered.
  std::optional<PixelBox> expected;
};

class PagePixels : public ::testing::TestWithParam<PixelCase> {};

// A 256 × 128 image placed at page x 16..144, y 32..96, unless the case turns it.
TEST_P(PagePixels, RectangleMapsToTheWholePixelsItTouches) {
  const PixelCase& c = GetParam();
  EXPECT_EQ(page_rect_to_image_pixels(c.rect, c.ctm, 256, 128), c.expected);
}

// Two pixels per page unit, rows running down from y 96: x 48..80 gives columns (48 - 16) * 2 = 64
// to 128, y 64..48 gives rows (96 - 64) * 2 = 64 to 96.
constexpr Matrix6 PLACED{128, 0, 0, 64, 16, 32};

// In the quarter turn page y picks the column, (116 - 100) / 64 * 256 = 64, and page x the row:
// 168 and 136 lie 0.25 and 0.5 of the way up the image, hence rows 96 and 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagePixels,
    ::testing::Values(
        PixelCase{"ExactPixelEdges", {48, 48, 80, 64}, PLACED, PixelBox{64, 64, 128, 96}},
        PixelCase{"FractionalEdgesRoundOutwards", {48.3, 48.3, 79.7, 63.7}, PLACED, PixelBox{64, 64, 128, 96}},
        PixelCase{"SliverNarrowerThanAPixelKeepsThatPixel", {48, 48, 48.1, 64}, PLACED, PixelBox{64, 64, 65, 96}},
        PixelCase{"CornerOrderDoesNotMatter", {80, 64, 48, 48}, PLACED, PixelBox{64, 64, 128, 96}},
        PixelCase{"CoverClampsToTheImageSize", {0, 0, 1000, 1000}, PLACED, PixelBox{0, 0, 256, 128}},
        PixelCase{"Miss", {300, 300, 400, 400}, PLACED, std::nullopt},
        PixelCase{"OnlyTouchingTheRightEdge", {144, 0, 200, 96}, PLACED, std::nullopt},
        PixelCase{"SingularPlacement", {0, 0, 1000, 1000}, {0, 0, 0, 0, 16, 32}, std::nullopt},
        PixelCase{"QuarterTurnUsesTheMappedBounds", {136, 116, 168, 132}, {0, 64, -128, 0, 200, 100},
                  PixelBox{64, 64, 128, 96}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

TEST(PlacementGeometry, IdentityKeysNameIndirectObjectsAndKeepDirectOnesApart) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle indirect = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  EXPECT_EQ(xobj_identity(indirect), xobj_identity(pdf.getObject(indirect.getObjGen())));
  EXPECT_EQ(xobj_identity(indirect).id, indirect.getObjGen());
  const QPDFObjectHandle direct = QPDFObjectHandle::newDictionary();
  // The same handle yields a new key at each of the two calls, as a direct object has no object
  // number to be recognised by.
  EXPECT_NE(xobj_identity(direct), xobj_identity(direct));
  EXPECT_NE(xobj_identity(direct), xobj_identity(indirect));
}

}  // namespace
