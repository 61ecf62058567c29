#pragma once

#include "sablepage/text/miner/font.h"

#include <array>
#include <utility>

// The affine arithmetic of the text engine. The operand order of every function is the
// one the reference engine uses, and the arithmetic is written out in the same order,
// so that boxes computed here agree with it to the last bit wherever possible.
namespace sablepage::miner {

using Point = std::pair<double, double>;

// m1 applied first, then m0 (geometry/matrix.h).
using sablepage::mult_matrix;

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
