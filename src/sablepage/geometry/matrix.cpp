/*
 * Reads the six numbers of a form's /Matrix for code that composes transforms, with the identity
 * in place of whatever cannot be used.
 */
#include "sablepage/geometry/matrix.h"

#include <exception>
#include <vector>

namespace sablepage {

Matrix form_matrix(QPDFObjectHandle xobject) {
  try {
    QPDFObjectHandle matrix = xobject.isStream() ? xobject.getDict().getKey("/Matrix") : xobject.getKey("/Matrix");
    if (!matrix.isArray() || matrix.getArrayNItems() < 6) return MATRIX_IDENTITY;
    std::vector<double> values;
    // Items past the sixth are not used, yet a non-number among them still gives the identity.
    for (QPDFObjectHandle item : matrix.aitems()) {
      if (!item.isNumber()) return MATRIX_IDENTITY;
      values.push_back(item.getNumericValue());
    }
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
  } catch (const std::exception&) {
    return MATRIX_IDENTITY;
  }
}

}  // namespace sablepage
