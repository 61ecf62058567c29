#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <array>

// The one affine matrix of the library: content streams, glyph capture, glyph removal,
// image placement and the backend's probes all compose matrices with these functions, so
// that a box computed on one side agrees with the other to the last bit. (The façade's
// Rect keeps its own rules; see pdf_backend/geometry.h.)
namespace sablepage {

// A 2x3 affine matrix (a, b, c, d, e, f), as in PDF.
using Matrix = std::array<double, 6>;
inline constexpr Matrix MATRIX_IDENTITY{1, 0, 0, 1, 0, 0};

// m1 applied first, then m0: the matrix of "m1 cm" on a current matrix m0. The arithmetic
// is written out in the order the reference text engine uses.
inline Matrix mult_matrix(const Matrix& m1, const Matrix& m0) {
  const auto& [a1, b1, c1, d1, e1, f1] = m1;
  const auto& [a0, b0, c0, d0, e0, f0] = m0;
  return {a0 * a1 + c0 * b1, b0 * a1 + d0 * b1, a0 * c1 + c0 * d1,
          b0 * c1 + d0 * d1, a0 * e1 + c0 * f1 + e0, b0 * e1 + d0 * f1 + f0};
}

// A Form XObject's /Matrix, from the stream or its dictionary; the identity when it is
// missing, has fewer than six items or any item that is not a number, or cannot be read.
Matrix form_matrix(QPDFObjectHandle xobject);

}  // namespace sablepage
