/*
 * Does the arithmetic, text form and hashing of the rectangle, matrix and pixmap values. Both text
 * forms go through fields_text, and the rectangle and matrix hashes through hash_values, so each
 * rule is kept in one place. Operations return new values and leave their operands alone.
 */
#include "pdf_backend/geometry.h"

#include "sablepage/_core/rect.h"
#include "textutil/text.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>

namespace pdf_backend {

namespace {

// Adding 0.0 turns -0.0 into 0.0, so that equal values hash alike.
std::size_t hash_values(std::size_t seed, std::initializer_list<double> values) {
  // Each result seeds the next, so the order of the values counts as well as the values.
  for (double v : values) seed = qHashMulti(seed, v + 0.0);
  return seed;
}

QString fields_text(const char* type, std::initializer_list<std::pair<const char*, double>> fields) {
  QStringList parts;
  for (const auto& [name, value] : fields) {
    parts << QString::fromLatin1(name) + u'=' + textutil::format_general(value);
  }
  return QString::fromLatin1(type) + u'(' + parts.join(QStringLiteral(", ")) + u')';
}

}  // namespace

Rect Rect::shrink(double ratio) const {
  // With y from 0 to 10 and a ratio of 0.2 the margin is 2, giving 2 to 8. Reversed corners make
  // the margin negative, so they too move towards each other.
  const double margin = height() * ratio;
  return Rect(x0_, y0_ + margin, x1_, y1_ - margin);
}

bool Rect::intersects(const Rect& other) const {
  // Expects ordered corners. A rectangle of zero width strictly inside another still counts as
  // intersecting.
  return x0_ < other.x1_ && x1_ > other.x0_ && y0_ < other.y1_ && y1_ > other.y0_;
}

Rect Rect::from_spg(const sablepage::Rect& r) { return Rect(r.x0(), r.y0(), r.x1(), r.y1()); }

sablepage::Rect Rect::to_spg() const { return sablepage::Rect(x0_, y0_, x1_, y1_); }

QString Rect::to_string() const {
  return fields_text("Rect", {{"x0", x0_}, {"y0", y0_}, {"x1", x1_}, {"y1", y1_}});
}

Rect operator*(const Rect& r, const Matrix& m) {
  // All four corners are mapped because a turn changes which ones are extreme: under (0, 1, -1, 0,
  // 0, 0), Rect(0, 0, 2, 1) becomes Rect(-1, 0, 0, 2).
  const std::array<std::pair<double, double>, 4> corners{
      {{r.x0(), r.y0()}, {r.x1(), r.y0()}, {r.x1(), r.y1()}, {r.x0(), r.y1()}}};
  std::array<double, 4> xs{}, ys{};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const auto [cx, cy] = corners[i];
    xs[i] = m.a() * cx + m.c() * cy + m.e();
    ys[i] = m.b() * cx + m.d() * cy + m.f();
  }
  return Rect(*std::min_element(xs.begin(), xs.end()), *std::min_element(ys.begin(), ys.end()),
              *std::max_element(xs.begin(), xs.end()), *std::max_element(ys.begin(), ys.end()));
}

Matrix Matrix::operator~() const {
  const double det = a_ * d_ - b_ * c_;
  if (det == 0.0) throw SingularMatrixError();
  const double inv_det = 1.0 / det;
  // The last two terms undo the translation in the inverted scale: a = d = 2, e = 10 gives a
  // determinant of 4, then a = d = 0.5 and e = -5.
  return from_values(d_ * inv_det, -b_ * inv_det, -c_ * inv_det, a_ * inv_det, (c_ * f_ - d_ * e_) * inv_det,
                     (b_ * e_ - a_ * f_) * inv_det);
}

QString Matrix::to_string() const {
  return fields_text("Matrix", {{"a", a_}, {"b", b_}, {"c", c_}, {"d", d_}, {"e", e_}, {"f", f_}});
}

Matrix operator*(const Matrix& m1, const Matrix& m2) {
  // The translation of m1 passes through m2, so order matters: moving by 10 and then doubling
  // gives e = 20, doubling first gives e = 10.
  return Matrix::from_values(m1.a() * m2.a() + m1.b() * m2.c(), m1.a() * m2.b() + m1.b() * m2.d(),
                             m1.c() * m2.a() + m1.d() * m2.c(), m1.c() * m2.b() + m1.d() * m2.d(),
                             m1.e() * m2.a() + m1.f() * m2.c() + m2.e(), m1.e() * m2.b() + m1.f() * m2.d() + m2.f());
}

std::size_t qHash(const Rect& r, std::size_t seed) noexcept { return hash_values(seed, {r.x0(), r.y0(), r.x1(), r.y1()}); }

std::size_t qHash(const Matrix& m, std::size_t seed) noexcept {
  return hash_values(seed, {m.a(), m.b(), m.c(), m.d(), m.e(), m.f()});
}

std::size_t qHash(const Pixmap& p, std::size_t seed) noexcept {
  // Hashes the whole sample buffer, so the cost grows with the image.
  return qHashMulti(seed, p.samples, p.width, p.height, p.stride, p.alpha);
}

}  // namespace pdf_backend
