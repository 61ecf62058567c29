/*
 * Reads a page dictionary into a PageSetup, leaving the defaults where an attribute is missing or
 * unusable, and derives from its box and rotation the matrix into the layout frame.
 */
#include "sablepage/text/miner/page_setup.h"

#include "sablepage/_core/objects.h"

#include <cmath>

namespace sablepage::miner {

PageSetup PageSetup::read(QPDFObjectHandle page) {
  PageSetup setup;
  setup.page = page;
  if (auto resources = inherited_page_attribute(page, "/Resources")) setup.resources = *resources;
  if (auto media = inherited_page_attribute(page, "/MediaBox")) {
    if (auto box = read_box(*media)) setup.mediabox = {box->x0, box->y0, box->x1, box->y1};
  }
  if (auto rotate = inherited_page_attribute(page, "/Rotate"); rotate && rotate->isNumber()) {
    // A real (90.0) turns the page as the integer does; the fraction is dropped.
    const double value = rotate->getNumericValue();
    // Casting NaN, infinity or a value beyond long long is undefined behaviour, so such a rotation
    // stays 0.
    if (std::isfinite(value) && std::abs(value) < 1e15) {
      const long long r = static_cast<long long>(value) % 360;
      // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270 here.
      setup.rotate = static_cast<int>(r < 0 ? r + 360 : r);
    }
  }
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray()) {
    for (QPDFObjectHandle item : contents.aitems()) {
      if (item.isStream()) setup.contents.push_back(item);
    }
  } else if (contents.isStream()) {
    setup.contents.push_back(contents);
  }
  return setup;
}

Matrix PageSetup::initial_ctm() const {
  const auto [x0, y0, x1, y1] = mediabox;
  switch (rotate) {
    // With box 0 0 612 792, (x, y) goes to (y, 612 - x), so the lower-right corner lands on the
    // origin.
    case 90: return {0, -1, 1, 0, -y0, x1};
    case 180: return {-1, 0, 0, -1, x1, y1};
    case 270: return {0, 1, -1, 0, y1, -x0};
    default: return {1, 0, 0, 1, -x0, -y0};
  }
}

}  // namespace sablepage::miner
