// The geometry types of the PDF layers, one table each: the rectangle (the PDF library's,
// which puts each axis in order when it is made, and the façade's, which keeps the four
// numbers as given) and the matrix (the library's six numbers and the façade's class). A row
// is one operation on both where both have it, with what each must give.

#include "pdf_backend/geometry.h"

#include "sablepage/_core/rect.h"
#include "sablepage/images/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

namespace {

using Facade = pdf_backend::Rect;
using Library = sablepage::Rect;
using pdf_backend::Matrix;
using Corners = std::array<double, 4>;
using Six = std::array<double, 6>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

template <typename R>
Corners corners(const R& r) {
  return {r.x0(), r.y0(), r.x1(), r.y1()};
}

// Through structured bindings rather than the accessors.
template <typename R>
Corners unpacked(const R& r) {
  // The binding compiles only while R offers exactly four elements, so it also pins their number
  // and, with corners that all differ, their order.
  const auto [x0, y0, x1, y1] = r;
  return {x0, y0, x1, y1};
}

Six values(const Matrix& m) { return {m.a(), m.b(), m.c(), m.d(), m.e(), m.f()}; }

// Equal within a few units in the last place; NaN matches NaN.
template <std::size_t N>
void expect_numbers(const std::array<double, N>& got, const std::array<double, N>& expected, double tolerance = 0) {
  for (std::size_t i = 0; i < N; ++i) {
    // NaN has to be handled first: it equals nothing, itself included, so either comparison below
    // would fail even when both sides are NaN.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "number " << i;
    } else if (tolerance > 0) {
      // The tolerance is absolute because a result that should be 0 can come out as 1e-16, which
      // is far more than a few units in the last place away from 0.
      EXPECT_NEAR(got[i], expected[i], tolerance) << "number " << i;
    } else {
      EXPECT_DOUBLE_EQ(got[i], expected[i]) << "number " << i;
    }
  }
}

// One side of a row: what the operation gave, and what it must give. Absent where that
// rectangle has no such operation.
template <typename T>
struct Outcome {
  T got, expected;
};

// The operations run while the table is initialised, and the loop afterwards only compares. An
// exception thrown by an operation therefore ends the test before any row name is traced.
TEST(Rectangles, EachOperationGivesWhatEachRectangleDefines) {
  // `b` reaches past `a` to the left and at the far end of y, so merging takes corners from both:
  // min(0, -5) = -5, min(0, 2) = 0, max(10, 3) = 10, max(10, 30) = 30.
  const Library a(0, 0, 10, 10), b(-5, 2, 3, 30);
  // The point (1, 1) becomes (2, 2) under the scale and (12, 22) after the move. With the product
  // applied in the other order it would be (22, 42), so the row tells the two orders apart.
  const Facade turned_scale_move = Facade(1, 1, 1, 1) * (Matrix(2, 2) * Matrix::from_values(1, 0, 0, 1, 10, 20));
  struct Case {
    const char* what;
    std::optional<Outcome<Corners>> library, facade;
  };
  // Shrinking height 20 by 0.75 takes 15 from each end, giving y 15 and 5, which the library
  // orders to 5 and 15; height 40 loses 30 at each end and the façade keeps 30 and 10. Padding x
  // by -6 turns 0 and 10 into 6 and 4, ordered to 4 and 6. The quarter turn maps (x, y) to (-y,
  // x), so x spans -20 to 0 and y spans 0 to 10.
  const Case cases[] = {
      {"made with x and y reversed", {{corners(Library(10, 20, 0, 5)), {0, 5, 10, 20}}},
       {{corners(Facade(10, 20, 0, 5)), {10, 20, 0, 5}}}},
      {"made with y reversed", {{corners(Library(0, 20, 10, 5)), {0, 5, 10, 20}}},
       {{corners(Facade(0, 20, 10, 5)), {0, 20, 10, 5}}}},
      {"made with x reversed", {{corners(Library(30, 20, 10, 60)), {10, 20, 30, 60}}},
       {{corners(Facade(30, 20, 10, 60)), {30, 20, 10, 60}}}},
      // A NaN compares false and so never causes an exchange.
      {"made with a NaN", {{corners(Library(5, NaN, 1, 2)), {1, NaN, 5, 2}}}, std::nullopt},
      {"reversed corners through the identity matrix", std::nullopt,
       {{corners(Facade(30, 20, 10, 60) * Matrix(1, 1)), {10, 20, 30, 60}}}},
      {"reversed corners through the library's rectangle and back", std::nullopt,
       {{corners(Facade::from_spg(Facade(30, 20, 10, 60).to_spg())), {10, 20, 30, 60}}}},
      {"unpacked", {{unpacked(Library(4, 3, 2, 1)), {2, 1, 4, 3}}}, {{unpacked(Facade(4, 3, 2, 1)), {4, 3, 2, 1}}}},
      {"unpacked in order", {{unpacked(Library(1, 2, 3, 4)), {1, 2, 3, 4}}}, {{unpacked(Facade(1, 2, 3, 4)), {1, 2, 3, 4}}}},
      // Shrinking takes ratio x height off the top and off the bottom: the library's
      // rectangle then orders y again, the façade's keeps what the arithmetic gives.
      {"shrink 0.15", {{corners(Library(0, 0, 100, 20).shrink(0.15)), {0, 3, 100, 17}}},
       {{corners(Facade(0, 0, 100, 20).shrink(0.15)), {0, 3, 100, 17}}}},
      {"shrink 0.1", {{corners(Library(10, 20, 30, 60).shrink(0.1)), {10, 24, 30, 56}}},
       {{corners(Facade(10, 20, 30, 60).shrink(0.1)), {10, 24, 30, 56}}}},
      {"shrink 0.5 to a line at the centre", {{corners(Library(0, 0, 100, 20).shrink(0.5)), {0, 10, 100, 10}}},
       {{corners(Facade(0, 0, 10, 40).shrink(0.5)), {0, 20, 10, 20}}}},
      {"shrink 0.75 past the centre", {{corners(Library(0, 0, 100, 20).shrink(0.75)), {0, 5, 100, 15}}},
       {{corners(Facade(0, 0, 10, 40).shrink(0.75)), {0, 30, 10, 10}}}},
      {"shrink 1.0", {{corners(Library(0, 0, 100, 20).shrink(1.0)), {0, 0, 100, 20}}}, std::nullopt},
      {"shrink 0", {{corners(Library(0, 0, 100, 20).shrink(0.0)), {0, 0, 100, 20}}}, std::nullopt},
      {"shrink by a negative ratio grows", {{corners(Library(0, 0, 100, 20).shrink(-0.5)), {0, -10, 100, 30}}},
       std::nullopt},
      {"overlap", {{corners(a.intersection(Library(5, 5, 15, 15)).value_or(Library(0, 0, 0, 0))), {5, 5, 10, 10}}},
       std::nullopt},
      {"merged with itself", {{corners(a.merge(a)), corners(a)}}, std::nullopt},
      {"merged", {{corners(a.merge(b)), {-5, 0, 10, 30}}}, std::nullopt},
      {"merged the other way round", {{corners(b.merge(a)), {-5, 0, 10, 30}}}, std::nullopt},
      {"scaled by a negative factor", {{corners(Library(1, 2, 3, 4).scale(-1, 1)), {-3, 2, -1, 4}}}, std::nullopt},
      {"padded inwards", {{corners(Library(0, 0, 10, 10).pad(-6, 0)), {4, 0, 6, 10}}}, std::nullopt},
      {"padded outwards", {{corners(Library(0, 0, 10, 10).pad(1, 2)), {-1, -2, 11, 12}}}, std::nullopt},
      {"through a scale", std::nullopt, {{corners(Facade(1, 2, 3, 4) * Matrix(2, 3)), {2, 6, 6, 12}}}},
      {"through a quarter turn", std::nullopt,
       {{corners(Facade(0, 0, 10, 20) * Matrix::from_values(0, 1, -1, 0, 0, 0)), {-20, 0, 0, 10}}}},
      {"a point through a scale, then a move", std::nullopt, {{corners(turned_scale_move), {12, 22, 12, 22}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.library) {
      SCOPED_TRACE("library");
      expect_numbers(c.library->got, c.library->expected);
    }
    if (c.facade) {
      SCOPED_TRACE("façade");
      expect_numbers(c.facade->got, c.facade->expected);
    }
  }

  // Answers that are not rectangles: predicates, sizes, printable forms and hashes.
  const Library edge_left(0, 0, 10, 10), edge_right(10, 0, 20, 10);
  // The two rectangles share the line x = 10 and nothing else. Sharing an edge is expected not to
  // count as intersecting, yet the library's contains_point must take the edge as inside both.
  const Facade facade_left(0, 0, 10, 10), facade_right(10, 0, 20, 10);
  // -0.0 and 0 differ in their bits but compare equal, and equal keys must hash alike. The set is
  // expected to hold one element, which needs equality and hash to treat them as the same.
  const std::unordered_set<Facade> zeros{Facade(-0.0, 0, 1, 1), Facade(0, 0, 1, 1)};
  // Each answer is turned into a QString, so booleans, numbers and printable forms fit one table.
  struct Answer {
    const char* what;
    std::optional<Outcome<QString>> library, facade;
  };
  auto yes = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
  auto num = [](double value) { return QString::number(value); };
  const QString T = QStringLiteral("true"), F = QStringLiteral("false");
  // Where a row checks two answers, their strings are joined, so T + T is "truetrue". The reversed
  // façade rectangle has width 10 - 30 = -20. In the printable forms 0.125 is exact in binary, a
  // tie that goes to the even digit and gives 0.12, while -0.001 keeps its sign as -0.00.
  // Library(3, 4, 1, 2) is ordered to 1, 2, 3, 4 when made, hence the equal hashes.
  const Answer answers[] = {
      {"flat rectangle is empty", {{yes(Library(0, 5, 10, 5).is_empty()), T}}, {{yes(Facade(5, 5, 5, 10).is_empty()), T}}},
      {"flat rectangle is valid", {{yes(Library(0, 5, 10, 5).is_valid()), T}}, {{yes(Facade(5, 5, 5, 10).is_valid()), T}}},
      {"flat rectangle's area", {{num(Library(0, 5, 10, 5).area()), "0"}}, std::nullopt},
      {"flat rectangle's size", std::nullopt,
       {{num(Facade(5, 5, 5, 10).width()) + " " + num(Facade(5, 5, 5, 10).height()), "0 5"}}},
      {"ordered rectangle's size", std::nullopt,
       {{num(Facade(10, 20, 30, 60).width()) + " " + num(Facade(10, 20, 30, 60).height()), "20 40"}}},
      {"ordered rectangle is neither empty nor invalid", std::nullopt,
       {{yes(Facade(10, 20, 30, 60).is_empty()) + " " + yes(Facade(10, 20, 30, 60).is_valid()), "false true"}}},
      {"reversed rectangle's size", std::nullopt,
       {{num(Facade(30, 20, 10, 60).width()) + " " + num(Facade(30, 20, 10, 60).height()), "-20 40"}}},
      {"reversed rectangle is empty and invalid", std::nullopt,
       {{yes(Facade(30, 20, 10, 60).is_empty()) + " " + yes(Facade(30, 20, 10, 60).is_valid()), "true false"}}},
      {"rectangle made reversed is valid", {{yes(Library(3, 3, 1, 1).is_valid()), T}}, std::nullopt},
      {"a NaN is the only invalid rectangle", {{yes(Library(5, NaN, 1, 2).is_valid()), F}}, std::nullopt},
      {"rectangles sharing an edge intersect", {{yes(edge_left.intersects(edge_right)), F}},
       {{yes(facade_left.intersects(facade_right)), F}}},
      {"rectangles sharing an edge have no overlap", {{yes(edge_left.intersection(edge_right).has_value()), F}},
       std::nullopt},
      {"the shared edge is in both", {{yes(edge_left.contains_point(10, 5)) + yes(edge_right.contains_point(10, 5)), T + T}},
       std::nullopt},
      {"rectangles overlapping at a corner intersect", std::nullopt,
       {{yes(facade_left.intersects(Facade(9.5, 9.5, 20, 20))), T}}},
      {"a line inside intersects", std::nullopt, {{yes(Facade(5, 2, 5, 8).intersects(facade_left)), T}}},
      {"a line inside is intersected", std::nullopt, {{yes(facade_left.intersects(Facade(5, 2, 5, 8))), T}}},
      {"contains itself", {{yes(a.contains_rect(a)), T}}, std::nullopt},
      {"contains a larger rectangle", {{yes(a.contains_rect(b)), F}}, std::nullopt},
      {"printable form", {{Library(1, 2, 3.456, 4).to_string(), "Rect(1.00, 2.00, 3.46, 4.00)"}},
       {{Facade(1, 2, 3, 4.5).to_string(), "Rect(x0=1.0, y0=2.0, x1=3.0, y1=4.5)"}}},
      {"printable form rounds the binary value", {{Library(0.125, -0.001, 1, 1).to_string(), "Rect(0.12, -0.00, 1.00, 1.00)"}},
       std::nullopt},
      {"equal rectangles hash alike", {{yes(qHash(Library(1, 2, 3, 4)) == qHash(Library(3, 4, 1, 2))), T}},
       {{num(static_cast<double>(zeros.size())), "1"}}},
      {"integers and reals compare by value", std::nullopt, {{yes(Facade(0, 0, 1, 1) == Facade(0.0, 0.0, 1.0, 1.0)), T}}},
      {"-0 equals 0", std::nullopt, {{yes(Facade(-0.0, 0, 1, 1) == Facade(0, 0, 1, 1)), T}}},
      {"rectangles differing in one number differ", {{yes(Library(1, 2, 3, 4) != Library(1, 2, 3, 5)), T}},
       std::nullopt},
  };
  for (const Answer& c : answers) {
    SCOPED_TRACE(c.what);
    if (c.library) {
      EXPECT_EQ(c.library->got, c.library->expected) << "library";
    }
    if (c.facade) {
      EXPECT_EQ(c.facade->got, c.facade->expected) << "façade";
    }
  }
}

// The six numbers a to f map (x, y) to (a x + c y + e, b x + d y + f). A move made before a scale
// of 2 is scaled too, so 10, 20 becomes 20, 40, while a move made after it stays 10, 20.
TEST(Matrices, ProductsAndInversesOfBothMatrices) {
  // The product applies its first operand first, in both.
  const Six scale{2, 0, 0, 2, 0, 0}, move{1, 0, 0, 1, 10, 20};
  // Shifting last adds 5 to the move: 10 + 5 = 15 and 20 + 5 = 25. Shifting first has the 5
  // doubled before the move: 2 x 5 + 10 = 20 and 2 x 5 + 20 = 30.
  const Six scale_move{2, 0, 0, 2, 10, 20}, shift{1, 0, 0, 1, 5, 5};
  auto facade = [](const Six& m) { return Matrix::from_values(m[0], m[1], m[2], m[3], m[4], m[5]); };
  // The determinant is 2 x 3 - 1 x (-1) = 7, so the inverse is in sevenths, which binary cannot
  // hold exactly; the row using it therefore has a tolerance of 1e-12.
  const Matrix general = Matrix::from_values(2, 1, -1, 3, 5, 7);
  struct Case {
    const char* what;
    std::optional<Outcome<Six>> library, facade;
    double tolerance = 0;  // 0: within a few units in the last place
  };
  const Case cases[] = {
      {"scale, then move", {{sablepage::matrix_multiply(scale, move), {2, 0, 0, 2, 10, 20}}},
       {{values(Matrix(2, 2) * facade(move)), {2, 0, 0, 2, 10, 20}}}},
      {"move, then scale", {{sablepage::matrix_multiply(move, scale), {2, 0, 0, 2, 20, 40}}},
       {{values(facade(move) * Matrix(2, 2)), {2, 0, 0, 2, 20, 40}}}},
      {"scale and move, then shift", {{sablepage::matrix_multiply(scale_move, shift), {2, 0, 0, 2, 15, 25}}},
       {{values(facade(scale_move) * facade(shift)), {2, 0, 0, 2, 15, 25}}}},
      {"shift, then scale and move", {{sablepage::matrix_multiply(shift, scale_move), {2, 0, 0, 2, 20, 30}}},
       {{values(facade(shift) * facade(scale_move)), {2, 0, 0, 2, 20, 30}}}},
      {"inverse of a scale", std::nullopt, {{values(~Matrix(2, 4)), values(Matrix(0.5, 0.25))}}},
      {"a matrix times its inverse", std::nullopt, {{values(general * ~general), {1, 0, 0, 1, 0, 0}}}, 1e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.library) {
      SCOPED_TRACE("library");
      expect_numbers(c.library->got, c.library->expected, c.tolerance);
    }
    if (c.facade) {
      SCOPED_TRACE("façade");
      expect_numbers(c.facade->got, c.facade->expected, c.tolerance);
    }
  }

  // Inverting fails only for an exactly zero determinant.
  for (const Matrix& singular : {Matrix(0, 5), Matrix::from_values(1, 2, 2, 4, 0, 0)}) {
    // Both determinants are exactly zero: 0 x 5 and 1 x 4 - 2 x 2. A try block instead of
    // EXPECT_THROW gives access to the message; an exception of another type leaves the test and
    // fails it.
    try {
      (void)~singular;
      ADD_FAILURE() << "inverted a singular matrix";
    } catch (const pdf_backend::SingularMatrixError& e) {
      EXPECT_STREQ(e.what(), "Matrix is singular and cannot be inverted");
    }
  }
  // The determinant here is 1e-60, tiny but well within double's range, so a check against some
  // small threshold would wrongly refuse this matrix.
  EXPECT_NO_THROW((void)~Matrix::from_values(1e-30, 0, 0, 1e-30, 0, 0));
}

}  // namespace
