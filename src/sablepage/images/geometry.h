#pragma once

#include "sablepage/geometry/matrix.h"

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

// Where placed images land: the arithmetic that every walk over placed images shares (the
// image redaction, the page image audit and the OCR of images placed on text pages).
//
// A matrix is six numbers (a, b, c, d, e, f) in the PDF convention, mapping (x, y) to
// (a·x + c·y + e, b·x + d·y + f). An image occupies the unit square of the space that the
// current transformation matrix maps onto the page; y = 1 is its top row of pixels.
namespace sablepage {

// ---- placement geometry ------------------------------------------------------------------

// Six numbers (a, b, c, d, e, f) in the PDF convention: the library's one matrix.
using Matrix6 = Matrix;
inline constexpr Matrix6 IDENTITY_CTM = MATRIX_IDENTITY;
// Walks over placed images enter at most this many nested Form XObjects.
inline constexpr int MAX_FORM_DEPTH = 16;

// m2 applied first, then m1 (the matrix of "m2 cm" under a current matrix m1): mult_matrix.
inline Matrix6 matrix_multiply(const Matrix6& m2, const Matrix6& m1) { return mult_matrix(m2, m1); }
// The page-space bounding box of the unit square under `ctm`: where an image lands.
std::array<double, 4> ctm_to_page_bbox(const Matrix6& ctm);
// Strict overlap: rectangles that only share an edge or a corner do not overlap.
bool rects_overlap(double x0a, double y0a, double x1a, double y1a, double x0b, double y0b, double x1b, double y1b);

// Identity of an object for cycle detection across Form XObject recursion: (object
// number, generation) of an indirect object. A direct object (which only a damaged file
// puts where a stream belongs) gets a serial number of its own, so it equals no other key.
struct ObjectKey {
  QPDFObjGen id;
  std::uint64_t direct_serial = 0;

  friend bool operator==(const ObjectKey&, const ObjectKey&) = default;
  friend auto operator<=>(const ObjectKey& a, const ObjectKey& b) {
    if (auto c = a.id.getObj() <=> b.id.getObj(); c != 0) return c;
    if (auto c = a.id.getGen() <=> b.id.getGen(); c != 0) return c;
    return a.direct_serial <=> b.direct_serial;
  }
};
ObjectKey xobj_identity(QPDFObjectHandle xobject);

// A box of whole pixels of a decoded image: columns x0 .. x1 - 1 and rows y0 .. y1 - 1
// (row 0 at the top). Never empty, always inside the image.
struct PixelBox {
  int x0, y0, x1, y1;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The pixels of an image of `img_width` × `img_height` placed with `ctm` that lie under
// the page rectangle `redact_rect` (x0, y0, x1, y1 in user space; corner order does not
// matter). A placement that rotates or skews the image widens the box to the bounding box
// of the mapped rectangle. Edges round outwards (the left and top edge down, the right and
// bottom edge up), so every pixel that the rectangle touches at all is in the box: a
// rectangle narrower than a pixel still yields that pixel. Absent when the rectangle misses
// the image or the placement is singular (|a·d − b·c| < 1e-10).
std::optional<PixelBox> page_rect_to_image_pixels(const std::array<double, 4>& redact_rect, const Matrix6& ctm,
                                                  int img_width, int img_height);

}  // namespace sablepage
