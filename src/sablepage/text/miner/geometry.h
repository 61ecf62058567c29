#pragma once

#include "sablepage/text/miner/font.h"

#include <array>
#include <utility>

// The affine arithmetic of the text engine. The operand order of every function is the
// one the reference engine uses, and the arithmetic is written out in the same order,
// so that boxes computed here agree with it to the last bit wherever possible.
namespace sablepage::miner {

using Point = std::pair<double, double>;

// m1 applied first, then m0: the matrix of "m1 cm" on a current matrix m0.
inline Matrix mult_matrix(const Matrix& m1, const Matrix& m0) {
  const auto& [a1, b1, c1, d1, e1, f1] = m1;
  const auto& [a0, b0, c0, d0, e0, f0] = m0;
  return {a0 * a1 + c0 * b1, b0 * a1 + d0 * b1, a0 * c1 + c0 * d1,
          b0 * c1 + d0 * d1, a0 * e1 + c0 * f1 + e0, b0 * e1 + d0 * f1 + f0};
}

// `m` with its origin moved to the point (x, y) of its own space.
inline Matrix translate_matrix(const Matrix& m, const Point& v) {
  const auto& [a, b, c, d, e, f] = m;
  const auto& [x, y] = v;
  return {a, b, c, d, x * a + y * c + e, x * b + y * d + f};
}

inline Point apply_matrix_pt(const Matrix& m, const Point& v) {
  const auto& [a, b, c, d, e, f] = m;
  const auto& [x, y] = v;
  return {a * x + c * y + e, b * x + d * y + f};
}

}  // namespace sablepage::miner
