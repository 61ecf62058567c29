#pragma once

#include "sablepage/content/instructions.h"
#include "sablepage/geometry/matrix.h"

#include <vector>

namespace sablepage {

// The current transformation matrix of a walk over one content stream: "q" saves it, "Q"
// restores the last saved one (a "Q" without a "q" changes nothing) and "cm" composes its
// six numbers onto it (a "cm" with fewer than six operands, or one that is not a number,
// changes nothing). Every walk that places images follows its stream with this one class,
// and enters a Form XObject with a new walker over mult_matrix(form_matrix(form), ctm()).
class GraphicsStateWalker {
 public:
  explicit GraphicsStateWalker(const Matrix& base = MATRIX_IDENTITY) : ctm_(base) {}

  const Matrix& ctm() const { return ctm_; }

  // Follows `instruction` when it is "q", "Q" or "cm" and returns true; false for any
  // other instruction, which it leaves to the caller.
  bool follow(const ContentInstruction& instruction);

 private:
  Matrix ctm_;
  std::vector<Matrix> saved_;
};

}  // namespace sablepage
