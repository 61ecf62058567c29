#pragma once

#include "sablepage/_core/rect.h"

#include <array>
#include <cstddef>
#include <functional>
#include <set>

#include <qpdf/QPDFObjGen.hh>

namespace sablepage {

// A DeviceRGB colour: red, green and blue, each meant to lie in 0.0 to 1.0. Nothing
// clamps it; values outside that range are written as they are.
using RgbColor = std::array<double, 3>;

// A pending redaction to be applied to a page.
//
// `rect` is in top-down coordinates of the unrotated page (origin at the top-left corner
// of the MediaBox, y growing downwards), whatever the page's /Rotate. `color` fills the
// painted box. `page_num` (zero-based) lets callers group records by page; applying a
// page's records does not read it. Nothing is validated. Records are values: equal when
// all three fields are, and usable as hash keys.
struct RedactionAnnotation {
  Rect rect;
  RgbColor color;
  int page_num;

  friend bool operator==(const RedactionAnnotation&, const RedactionAnnotation&) = default;
};

std::size_t qHash(const RedactionAnnotation& annotation, std::size_t seed = 0) noexcept;

// The image XObjects that applying redactions replaced whole by a solid image, because
// their pixels could not be edited: images that cannot be decoded, and the images of a
// Form XObject whose content cannot be read, under a redaction rectangle.
using BlankedImages = std::set<QPDFObjGen>;

}  // namespace sablepage

template <>
struct std::hash<sablepage::RedactionAnnotation> {
  std::size_t operator()(const sablepage::RedactionAnnotation& a) const noexcept { return sablepage::qHash(a); }
};
