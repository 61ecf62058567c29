#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>

namespace sablepage {

// An immutable axis-aligned rectangle in PDF points.
//
// Construction puts each axis in order on its own (x0 <= x1, y0 <= y1) and does nothing
// else: no rounding, clamping or checks. A NaN coordinate compares false and so never
// causes an exchange; it is the only way to get a rectangle that is not `is_valid()`.
// The type carries no orientation: page rectangles that cross the library's boundary are
// top-down (y grows downwards), while `Page::rect()` and form-field rectangles keep the
// file's bottom-up user space.
class Rect {
 public:
  constexpr Rect(double x0, double y0, double x1, double y1)
      : x0_(x0 > x1 ? x1 : x0), y0_(y0 > y1 ? y1 : y0), x1_(x0 > x1 ? x0 : x1), y1_(y0 > y1 ? y0 : y1) {}

  constexpr double x0() const { return x0_; }
  constexpr double y0() const { return y0_; }
  constexpr double x1() const { return x1_; }
  constexpr double y1() const { return y1_; }

  constexpr double width() const { return x1_ - x0_; }
  constexpr double height() const { return y1_ - y0_; }
  constexpr double area() const { return width() * height(); }
  // Zero width or zero height counts as empty.
  constexpr bool is_empty() const { return width() <= 0 || height() <= 0; }
  constexpr bool is_valid() const { return x0_ <= x1_ && y0_ <= y1_; }

  // Takes `ratio` of the height off the top and again off the bottom; x is untouched.
  Rect shrink(double ratio) const;
  // The smallest rectangle enclosing both.
  Rect merge(const Rect& o) const;
  // Strict overlap: rectangles that only share an edge do not intersect.
  bool intersects(const Rect& o) const;
  std::optional<Rect> intersection(const Rect& o) const;
  Rect scale(double sx, double sy) const;
  // Both containment tests include the border.
  bool contains_point(double x, double y) const;
  bool contains_rect(const Rect& o) const;
  // Grows by dx, dy on each side; negative amounts shrink.
  Rect pad(double dx, double dy) const;

  // "Rect(x0, y0, x1, y1)" with two decimals each, rounded from the exact binary value.
  QString to_string() const;

  friend bool operator==(const Rect&, const Rect&) = default;

  // Unpacking: auto [x0, y0, x1, y1] = rect;
  template <std::size_t I>
  constexpr double get() const {
    static_assert(I < 4);
    if constexpr (I == 0) return x0_;
    else if constexpr (I == 1) return y0_;
    else if constexpr (I == 2) return x1_;
    else return y1_;
  }

 private:
  double x0_, y0_, x1_, y1_;
};

std::size_t qHash(const Rect& r, std::size_t seed = 0) noexcept;

}  // namespace sablepage

template <>
struct std::tuple_size<sablepage::Rect> : std::integral_constant<std::size_t, 4> {};
template <std::size_t I>
struct std::tuple_element<I, sablepage::Rect> {
  using type = double;
};
template <>
struct std::hash<sablepage::Rect> {
  std::size_t operator()(const sablepage::Rect& r) const noexcept { return sablepage::qHash(r); }
};
