#include "pdf_backend/geometry.h"

#include "sablepage/_core/rect.h"

#include <gtest/gtest.h>

#include <unordered_set>

using pdf_backend::Matrix;
using pdf_backend::Rect;

namespace {

void expect_rect(const Rect& r, double x0, double y0, double x1, double y1) {
  EXPECT_DOUBLE_EQ(r.x0(), x0);
  EXPECT_DOUBLE_EQ(r.y0(), y0);
  EXPECT_DOUBLE_EQ(r.x1(), x1);
  EXPECT_DOUBLE_EQ(r.y1(), y1);
}

void expect_matrix(const Matrix& m, double a, double b, double c, double d, double e, double f) {
  EXPECT_NEAR(m.a(), a, 1e-12);
  EXPECT_NEAR(m.b(), b, 1e-12);
  EXPECT_NEAR(m.c(), c, 1e-12);
  EXPECT_NEAR(m.d(), d, 1e-12);
  EXPECT_NEAR(m.e(), e, 1e-12);
  EXPECT_NEAR(m.f(), f, 1e-12);
}

}  // namespace

TEST(BackendRect, KeepsReversedCornersAndReportsThem) {
  struct Case {
    Rect r;
    double width, height;
    bool empty, valid;
  };
  const Case cases[] = {
      {Rect(10, 20, 30, 60), 20, 40, false, true},
      {Rect(30, 20, 10, 60), -20, 40, true, false},
      {Rect(5, 5, 5, 10), 0, 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r.to_string().toStdString());
    EXPECT_EQ(c.r.width(), c.width);
    EXPECT_EQ(c.r.height(), c.height);
    EXPECT_EQ(c.r.is_empty(), c.empty);
    EXPECT_EQ(c.r.is_valid(), c.valid);
  }
  expect_rect(Rect(30, 20, 10, 60), 30, 20, 10, 60);
  expect_rect(Rect(30, 20, 10, 60) * Matrix(1, 1), 10, 20, 30, 60);
  expect_rect(Rect::from_spg(Rect(30, 20, 10, 60).to_spg()), 10, 20, 30, 60);
}

TEST(BackendRect, ShrinkIsVerticalAndUnchecked) {
  expect_rect(Rect(10, 20, 30, 60).shrink(0.1), 10, 24, 30, 56);
  expect_rect(Rect(0, 0, 10, 40).shrink(0.5), 0, 20, 10, 20);
  expect_rect(Rect(0, 0, 10, 40).shrink(0.75), 0, 30, 10, 10);
}

TEST(BackendRect, IntersectionIsStrict) {
  EXPECT_FALSE(Rect(0, 0, 10, 10).intersects(Rect(10, 0, 20, 10)));
  EXPECT_TRUE(Rect(0, 0, 10, 10).intersects(Rect(9.5, 9.5, 20, 20)));
  EXPECT_TRUE(Rect(5, 2, 5, 8).intersects(Rect(0, 0, 10, 10)));
  EXPECT_TRUE(Rect(0, 0, 10, 10).intersects(Rect(5, 2, 5, 8)));
}

TEST(BackendRect, UnpacksEqualsAndHashesByValue) {
  const auto [x0, y0, x1, y1] = Rect(1, 2, 3, 4);
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array{1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(Rect(0, 0, 1, 1), Rect(0.0, 0.0, 1.0, 1.0));
  EXPECT_EQ(Rect(-0.0, 0, 1, 1), Rect(0, 0, 1, 1));
  const std::unordered_set<Rect> set{Rect(-0.0, 0, 1, 1), Rect(0, 0, 1, 1)};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(Rect(1, 2, 3, 4.5).to_string(), QStringLiteral("Rect(x0=1.0, y0=2.0, x1=3.0, y1=4.5)"));
}

TEST(BackendMatrix, TransformsRectanglesToTheirBoundingBox) {
  expect_rect(Rect(1, 2, 3, 4) * Matrix(2, 3), 2, 6, 6, 12);
  expect_rect(Rect(0, 0, 10, 20) * Matrix::from_values(0, 1, -1, 0, 0, 0), -20, 0, 0, 10);
}

TEST(BackendMatrix, ProductAppliesTheLeftOperandFirst) {
  const Matrix scale(2, 2), move = Matrix::from_values(1, 0, 0, 1, 10, 20);
  expect_matrix(scale * move, 2, 0, 0, 2, 10, 20);
  expect_matrix(move * scale, 2, 0, 0, 2, 20, 40);
  expect_rect(Rect(1, 1, 1, 1) * (scale * move), 12, 22, 12, 22);
}

TEST(BackendMatrix, InverseFailsOnlyForAnExactlyZeroDeterminant) {
  EXPECT_EQ(~Matrix(2, 4), Matrix(0.5, 0.25));
  const Matrix m = Matrix::from_values(2, 1, -1, 3, 5, 7);
  const Matrix identity = m * ~m;
  expect_matrix(identity, 1, 0, 0, 1, 0, 0);
  for (const Matrix& singular : {Matrix(0, 5), Matrix::from_values(1, 2, 2, 4, 0, 0)}) {
    try {
      (void)~singular;
      ADD_FAILURE() << "inverted a singular matrix";
    } catch (const pdf_backend::SingularMatrixError& e) {
      EXPECT_STREQ(e.what(), "Matrix is singular and cannot be inverted");
    }
  }
  EXPECT_NO_THROW((void)~Matrix::from_values(1e-30, 0, 0, 1e-30, 0, 0));
}
