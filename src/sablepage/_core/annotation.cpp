/*
 * Folds the rectangle, colour channels and page number, the three fields equality compares, into
 * one hash.
 */
#include "sablepage/_core/annotation.h"

#include <QHashFunctions>

namespace sablepage {

std::size_t qHash(const RedactionAnnotation& annotation, std::size_t seed) noexcept {
  const auto& [r, g, b] = annotation.color;
  return qHashMulti(seed, annotation.rect, r, g, b, annotation.page_num);
}

}  // namespace sablepage
