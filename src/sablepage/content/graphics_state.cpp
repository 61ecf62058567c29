/*
 * Reads the six numbers of a matrix from a "cm" or a Form's /Matrix, leniently or strictly, and
 * composes the Form's onto the matrix it is drawn under.
 */
#include "sablepage/content/graphics_state.h"

#include <stdexcept>

namespace sablepage {

namespace {

double strict_number(QPDFObjectHandle obj) {
  if (!obj.isNumber()) throw std::runtime_error("expected a number");
  return obj.getNumericValue();
}

}  // namespace

std::optional<Matrix> cm_operands(const ContentInstruction& instruction, WalkNumbers numbers) {
  const std::vector<QPDFObjectHandle>& operands = instruction.operands;
  Matrix m;
  if (numbers == WalkNumbers::Strict) {
    if (operands.size() != 6) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) m[i] = strict_number(operands[i]);
    return m;
  }
  // Extra operands are accepted here and the first six used, where strict mode ignores the whole
  // "cm".
  if (operands.size() < 6) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    QPDFObjectHandle operand = operands[i];
    if (!operand.isNumber()) return std::nullopt;
    m[i] = operand.getNumericValue();
  }
  return m;
}

Matrix form_ctm(QPDFObjectHandle form, const Matrix& ctm, WalkNumbers numbers) {
  if (numbers == WalkNumbers::Lenient) return mult_matrix(form_matrix(form), ctm);
  QPDFObjectHandle matrix = (form.isStream() ? form.getDict() : form).getKey("/Matrix");
  // The count is tested before any item is read, so a five-item /Matrix gives back ctm even with a
  // non-number in it.
  if (!matrix.isArray() || matrix.getArrayNItems() != 6) return ctm;
  Matrix m;
  for (int i = 0; i < 6; ++i) m[static_cast<std::size_t>(i)] = strict_number(matrix.getArrayItem(i));
  return mult_matrix(m, ctm);
}

}  // namespace sablepage
