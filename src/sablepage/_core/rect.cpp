/*
 * Arithmetic on axis-aligned rectangles: each operation returns a new Rect and leaves its operands
 * unchanged. Overlap tests are strict while containment tests include the edges, so two rectangles
 * that merely touch do not intersect, yet a point on an edge is contained.
 */
#include "sablepage/_core/rect.h"

#include "textutil/text.h"

#include <QHashFunctions>
#include <algorithm>

namespace sablepage {

Rect Rect::shrink(double ratio) const {
  // The ratio is taken off each end: height 10 with ratio 0.1 moves both edges by 1 and leaves 8.
  const double d = height() * ratio;
  return Rect(x0_, y0_ + d, x1_, y1_ - d);
}

Rect Rect::merge(const Rect& o) const {
  return Rect(std::min(x0_, o.x0_), std::min(y0_, o.y0_), std::max(x1_, o.x1_), std::max(y1_, o.y1_));
}

bool Rect::intersects(const Rect& o) const {
  return x0_ < o.x1_ && x1_ > o.x0_ && y0_ < o.y1_ && y1_ > o.y0_;
}

std::optional<Rect> Rect::intersection(const Rect& o) const {
  // Without this check, disjoint rectangles would yield crossed corners below.
  if (!intersects(o)) return std::nullopt;
  return Rect(std::max(x0_, o.x0_), std::max(y0_, o.y0_), std::min(x1_, o.x1_), std::min(y1_, o.y1_));
}

// Scales about the origin, so the position moves too: x from 10 to 20 becomes 20 to 40 at sx 2.
Rect Rect::scale(double sx, double sy) const { return Rect(x0_ * sx, y0_ * sy, x1_ * sx, y1_ * sy); }

bool Rect::contains_point(double x, double y) const {
  return x0_ <= x && x <= x1_ && y0_ <= y && y <= y1_;
}

bool Rect::contains_rect(const Rect& o) const {
  return x0_ <= o.x0_ && y0_ <= o.y0_ && x1_ >= o.x1_ && y1_ >= o.y1_;
}

Rect Rect::pad(double dx, double dy) const { return Rect(x0_ - dx, y0_ - dy, x1_ + dx, y1_ + dy); }

QString Rect::to_string() const {
  return QStringLiteral("Rect(%1, %2, %3, %4)")
      .arg(textutil::format_fixed(x0_, 2), textutil::format_fixed(y0_, 2), textutil::format_fixed(x1_, 2),
           textutil::format_fixed(y1_, 2));
}

std::size_t qHash(const Rect& r, std::size_t seed) noexcept {
  return qHashMulti(seed, r.x0(), r.y0(), r.x1(), r.y1());
}

}  // namespace sablepage
