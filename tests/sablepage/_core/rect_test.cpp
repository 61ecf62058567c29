/*
 * Pins down the arithmetic of Rect: corner ordering, overlap and containment, resizing, printing
 * and hashing. Construction puts the smaller coordinate first on each axis, and the later tests
 * lean on that, since resizing can make edges cross. Expected values are mostly written as Rects,
 * so they are ordered too.
 */
#include "sablepage/_core/rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using sablepage::Rect;

namespace {

// Compares with a tolerance of a few units in the last place; a NaN coordinate would fail here.
void expect_rect(const Rect& r, double x0, double y0, double x1, double y1) {
  EXPECT_DOUBLE_EQ(r.x0(), x0);
  EXPECT_DOUBLE_EQ(r.y0(), y0);
  EXPECT_DOUBLE_EQ(r.x1(), x1);
  EXPECT_DOUBLE_EQ(r.y1(), y1);
}

}  // namespace

TEST(Rect, ConstructionOrdersEachAxisOnItsOwn) {
  expect_rect(Rect(10, 20, 0, 5), 0, 5, 10, 20);
  expect_rect(Rect(0, 20, 10, 5), 0, 5, 10, 20);
  const Rect flat(0, 5, 10, 5);
  EXPECT_TRUE(flat.is_empty());
  EXPECT_TRUE(flat.is_valid());
  EXPECT_EQ(flat.area(), 0);
}

TEST(Rect, NanPassesThroughAndIsTheOnlyInvalidCase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rect r(5, nan, 1, 2);
  // The x pair is still swapped although y holds a NaN.
  EXPECT_EQ(r.x0(), 1);
  EXPECT_EQ(r.x1(), 5);
  EXPECT_TRUE(std::isnan(r.y0()));
  EXPECT_FALSE(r.is_valid());
  EXPECT_TRUE(Rect(3, 3, 1, 1).is_valid());
}

TEST(Rect, EdgeContactIsNoIntersection) {
  // The two share the edge x = 10: points on it belong to both, yet there is no overlap.
  const Rect a(0, 0, 10, 10), b(10, 0, 20, 10);
  EXPECT_FALSE(a.intersects(b));
  EXPECT_FALSE(a.intersection(b).has_value());
  EXPECT_TRUE(a.contains_point(10, 5));
  EXPECT_TRUE(b.contains_point(10, 5));
  const auto overlap = a.intersection(Rect(5, 5, 15, 15));
  ASSERT_TRUE(overlap.has_value());
  EXPECT_EQ(*overlap, Rect(5, 5, 10, 10));
}

TEST(Rect, MergeAndContainment) {
  const Rect a(0, 0, 10, 10), b(-5, 2, 3, 30);
  EXPECT_TRUE(a.contains_rect(a));
  EXPECT_EQ(a.merge(a), a);
  EXPECT_EQ(a.merge(b), b.merge(a));
  EXPECT_EQ(a.merge(b), Rect(-5, 0, 10, 30));
  EXPECT_FALSE(a.contains_rect(b));
}

TEST(Rect, ShrinkIsVerticalAndKeepsTheCentre) {
  const Rect r(0, 0, 100, 20);
  struct Case {
    double ratio;
    Rect expected;
  };
  // The ratio times the height moves each horizontal edge: 0.15 * 20 = 3 gives 3 to 17. Above 0.5
  // the edges cross and are reordered, so 0.75 gives 15 and 5, read as 5 to 15.
  const Case cases[] = {
      {0.15, Rect(0, 3, 100, 17)}, {0.5, Rect(0, 10, 100, 10)},  {0.75, Rect(0, 5, 100, 15)},
      {1.0, Rect(0, 0, 100, 20)},  {0.0, Rect(0, 0, 100, 20)},   {-0.5, Rect(0, -10, 100, 30)},
  };
  for (const Case& c : cases) {
    const Rect s = r.shrink(c.ratio);
    expect_rect(s, c.expected.x0(), c.expected.y0(), c.expected.x1(), c.expected.y1());
  }
}

TEST(Rect, ScalePadAndUnpacking) {
  EXPECT_EQ(Rect(1, 2, 3, 4).scale(-1, 1), Rect(-3, 2, -1, 4));
  // Padding by -6 moves the x edges to 6 and 4, which are then swapped.
  EXPECT_EQ(Rect(0, 0, 10, 10).pad(-6, 0), Rect(4, 0, 6, 10));
  EXPECT_EQ(Rect(0, 0, 10, 10).pad(1, 2), Rect(-1, -2, 11, 12));
  const auto [x0, y0, x1, y1] = Rect(4, 3, 2, 1);
  EXPECT_EQ(x0, 2);
  EXPECT_EQ(y0, 1);
  EXPECT_EQ(x1, 4);
  EXPECT_EQ(y1, 3);
}

TEST(Rect, PrintableFormRoundsTheBinaryValue) {
  EXPECT_EQ(Rect(1, 2, 3.456, 4).to_string(), QStringLiteral("Rect(1.00, 2.00, 3.46, 4.00)"));
  // 0.125 is exact in binary, so the tie goes to the even digit, 0.12; -0.001 rounds to zero but
  // keeps its sign.
  EXPECT_EQ(Rect(0.125, -0.001, 1, 1).to_string(), QStringLiteral("Rect(0.12, -0.00, 1.00, 1.00)"));
}

TEST(Rect, EqualRectsHashAlike) {
  // Both are equal once ordered, so their hashes must match. Unequal rects may collide, hence no
  // hash check for them.
  EXPECT_EQ(qHash(Rect(1, 2, 3, 4)), qHash(Rect(3, 4, 1, 2)));
  EXPECT_NE(Rect(1, 2, 3, 4), Rect(1, 2, 3, 5));
}
