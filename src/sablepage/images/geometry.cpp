#include "sablepage/images/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace sablepage {

namespace {

// How far a mapped edge may lie past a pixel boundary and still count as on it: the
// rounding noise of inverting a matrix, far below any area a viewer could show.
constexpr double EDGE_TOLERANCE = 1e-7;

}  // namespace

ObjectKey xobj_identity(QPDFObjectHandle xobject) {
  const QPDFObjGen id = xobject.getObjGen();
  if (id.getObj() != 0 || id.getGen() != 0) return {id, 0};
  static std::atomic<std::uint64_t> next_serial{1};
  return {id, next_serial.fetch_add(1)};
}

std::optional<PixelBox> page_rect_to_image_pixels(const std::array<double, 4>& redact_rect, const Matrix6& ctm,
                                                  int img_width, int img_height) {
  const auto& [a, b, c, d, e, f] = ctm;
  const double det = a * d - b * c;
  if (std::abs(det) < 1e-10) return std::nullopt;
  const double inv_a = d / det, inv_b = -b / det, inv_c = -c / det, inv_d = a / det;
  const double inv_e = (c * f - d * e) / det, inv_f = (b * e - a * f) / det;

  const auto& [x0, y0, x1, y1] = redact_rect;
  const double xs[4] = {x0, x1, x0, x1};
  const double ys[4] = {y0, y0, y1, y1};
  double min_ix = INFINITY, max_ix = -INFINITY, min_iy = INFINITY, max_iy = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const double ix = xs[i] * inv_a + ys[i] * inv_c + inv_e;
    const double iy = xs[i] * inv_b + ys[i] * inv_d + inv_f;
    min_ix = std::min(min_ix, ix);
    max_ix = std::max(max_ix, ix);
    min_iy = std::min(min_iy, iy);
    max_iy = std::max(max_iy, iy);
  }
  const double w = img_width, h = img_height;
  // Clamped in floating point first, so that far-away rectangles cannot overflow an int.
  const double left = std::clamp(std::floor(min_ix * w + EDGE_TOLERANCE), 0.0, w);
  const double right = std::clamp(std::ceil(max_ix * w - EDGE_TOLERANCE), 0.0, w);
  const double top = std::clamp(std::floor((1.0 - max_iy) * h + EDGE_TOLERANCE), 0.0, h);
  const double bottom = std::clamp(std::ceil((1.0 - min_iy) * h - EDGE_TOLERANCE), 0.0, h);
  // NaN (a rectangle of NaNs or infinities) fails these tests too.
  if (!(left < right) || !(top < bottom)) return std::nullopt;
  return PixelBox{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};
}

std::array<double, 4> ctm_to_page_bbox(const Matrix6& ctm) {
  const auto& [a, b, c, d, e, f] = ctm;
  const double xs[4] = {e, a + e, c + e, a + c + e};
  const double ys[4] = {f, b + f, d + f, b + d + f};
  return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
          *std::max_element(ys, ys + 4)};
}

bool rects_overlap(double x0a, double y0a, double x1a, double y1a, double x0b, double y0b, double x1b, double y1b) {
  return x0a < x1b && x1a > x0b && y0a < y1b && y1a > y0b;
}

}  // namespace sablepage
