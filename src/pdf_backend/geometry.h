#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace sablepage {
class Rect;
}

// The backend layer's own value types: rectangles, affine matrices, rendered pages, the
// redaction modes and the word record. They depend on no PDF library, so everything above
// the backend can use them without pulling the library in.
//
// All of them are immutable values: fields are read through accessors (or are plain data of
// a record that is copied to change), and every operation returns a new value.
namespace pdf_backend {

class Matrix;

// Inverting a matrix whose determinant is exactly zero.
class SingularMatrixError : public std::runtime_error {
 public:
  SingularMatrixError() : std::runtime_error("Matrix is singular and cannot be inverted") {}
};

// An axis-aligned rectangle in points. Page rectangles that cross the backend's boundary are
// in the page as displayed (top-down, /Rotate applied, origin at the displayed top-left
// corner: see page.h), but nothing here depends on the direction of y.
//
// Unlike the PDF library's rectangle, construction stores the four numbers exactly as given:
// reversed corners are kept, and `is_valid()` is how a caller finds out. Multiplying by a
// matrix always yields ordered corners.
class Rect {
 public:
  constexpr Rect(double x0, double y0, double x1, double y1) : x0_(x0), y0_(y0), x1_(x1), y1_(y1) {}

  constexpr double x0() const { return x0_; }
  constexpr double y0() const { return y0_; }
  constexpr double x1() const { return x1_; }
  constexpr double y1() const { return y1_; }

  // Plain differences: negative when the corners are reversed.
  constexpr double width() const { return x1_ - x0_; }
  constexpr double height() const { return y1_ - y0_; }
  // Zero or negative width or height.
  constexpr bool is_empty() const { return width() <= 0 || height() <= 0; }
  // Corners in order; a zero width or height still counts as valid.
  constexpr bool is_valid() const { return x0_ <= x1_ && y0_ <= y1_; }

  // Takes `ratio` x height off the top and again off the bottom; x is untouched. The ratio
  // is not checked: above 0.5 the result has y0 > y1, below 0 it grows.
  Rect shrink(double ratio) const;
  // Strict overlap: rectangles that only touch along an edge or at a corner do not intersect.
  bool intersects(const Rect& other) const;

  // The four fields in the order x0, y0, x1, y1 (also: auto [x0, y0, x1, y1] = rect).
  template <std::size_t I>
  constexpr double get() const {
    static_assert(I < 4);
    if constexpr (I == 0) return x0_;
    else if constexpr (I == 1) return y0_;
    else if constexpr (I == 2) return x1_;
    else return y1_;
  }

  // Conversions at the boundary to the PDF library, field by field. The library orders
  // reversed corners, so to_spg() of a reversed rectangle comes back ordered.
  static Rect from_spg(const sablepage::Rect& r);
  sablepage::Rect to_spg() const;

  // "Rect(x0=1.0, y0=2.0, x1=3.0, y1=4.0)".
  QString to_string() const;

  // Numbers compare by value, so -0.0 equals 0.0.
  friend constexpr bool operator==(const Rect&, const Rect&) = default;

 private:
  double x0_, y0_, x1_, y1_;
};

// The bounding box of the four corners mapped by `m`: always ordered, the exact image for
// scales, translations and quarter turns, the enclosing box otherwise.
Rect operator*(const Rect& r, const Matrix& m);

// A 2-D affine transformation in the PDF convention: rows (a, b, 0), (c, d, 0), (e, f, 1);
// a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
class Matrix {
 public:
  // The scale (sx, 0, 0, sy, 0, 0); Matrix(1, 1) is the identity.
  constexpr Matrix(double sx, double sy) : a_(sx), b_(0.0), c_(0.0), d_(sy), e_(0.0), f_(0.0) {}
  // Any matrix, in the order a, b, c, d, e, f.
  static constexpr Matrix from_values(double a, double b, double c, double d, double e, double f) {
    Matrix m(a, d);
    m.b_ = b;
    m.c_ = c;
    m.e_ = e;
    m.f_ = f;
    return m;
  }

  constexpr double a() const { return a_; }
  constexpr double b() const { return b_; }
  constexpr double c() const { return c_; }
  constexpr double d() const { return d_; }
  constexpr double e() const { return e_; }
  constexpr double f() const { return f_; }

  // The inverse. Throws SingularMatrixError when the determinant is exactly zero (no
  // tolerance: any non-zero determinant is inverted).
  Matrix operator~() const;

  // "Matrix(a=1.0, b=0.0, ...)".
  QString to_string() const;

  friend constexpr bool operator==(const Matrix&, const Matrix&) = default;

 private:
  double a_, b_, c_, d_, e_, f_;
};

// The row-vector product m1 × m2: mapping by the product is mapping by m1, then by m2.
Matrix operator*(const Matrix& m1, const Matrix& m2);

// A rendered page: rows top first, `stride` bytes each; 3 bytes per pixel (RGB), or 4 (RGBA)
// when `alpha` is set.
struct Pixmap {
  QByteArray samples;
  int width;
  int height;
  int stride;
  bool alpha;

  friend bool operator==(const Pixmap&, const Pixmap&) = default;
};

// The `images` and `graphics` arguments of applying a page's redactions.
inline constexpr int REDACT_IMAGE_NONE = 0;
inline constexpr int REDACT_IMAGE_REMOVE = 1;  // has no effect of its own: treated like NONE
inline constexpr int REDACT_IMAGE_PIXELS = 2;
inline constexpr int REDACT_LINE_ART_NONE = 0;

// One word of a page (or of recognised text), in reading order line by line. The box is in
// the page as displayed (top-down); `text` is never blank and carries no surrounding white space;
// `word_no` counts the words of the whole page (or image) from 0.
struct Word {
  double x0;
  double y0;
  double x1;
  double y1;
  QString text;
  int block_no;
  int line_no;
  int word_no;
  // The writing direction of the word on the page as displayed, in degrees counter-clockwise
  // from left to right: 0 for upright text, 90 for text reading upwards, 270 downwards, 180
  // upside down, anything else for text at an angle. Words recognised on a scanned page
  // carry the direction their lines run in on it; those of placed images are given 0.
  int angle = 0;

  friend bool operator==(const Word&, const Word&) = default;
};

std::size_t qHash(const Rect& r, std::size_t seed = 0) noexcept;
std::size_t qHash(const Matrix& m, std::size_t seed = 0) noexcept;
std::size_t qHash(const Pixmap& p, std::size_t seed = 0) noexcept;

}  // namespace pdf_backend

template <>
struct std::tuple_size<pdf_backend::Rect> : std::integral_constant<std::size_t, 4> {};
template <std::size_t I>
struct std::tuple_element<I, pdf_backend::Rect> {
  using type = double;
};
template <>
struct std::hash<pdf_backend::Rect> {
  std::size_t operator()(const pdf_backend::Rect& r) const noexcept { return pdf_backend::qHash(r); }
};
template <>
struct std::hash<pdf_backend::Matrix> {
  std::size_t operator()(const pdf_backend::Matrix& m) const noexcept { return pdf_backend::qHash(m); }
};
template <>
struct std::hash<pdf_backend::Pixmap> {
  std::size_t operator()(const pdf_backend::Pixmap& p) const noexcept { return pdf_backend::qHash(p); }
};
