#pragma once

#include "sablepage/content/instructions.h"
#include "sablepage/geometry/matrix.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace sablepage {

// The current transformation matrix of a walk over one content stream: "q" saves it, "Q"
// restores the last saved one (a "Q" without a "q" changes nothing) and "cm" composes its
// six numbers onto it (a "cm" with fewer than six operands, or one that is not a number,
// changes nothing). Every walk that follows the graphics state of a stream does it with
// this one class, and enters a Form XObject with a new walker over
// mult_matrix(form_matrix(form), ctm()).
//
// A walk that keeps more of the graphics state than the matrix (the text state, say)
// derives from it and keeps that state in save_state() and restore_state(), which run
// exactly when the matrix is saved and restored. Past `max_saved` saves, a "q" saves
// nothing (and calls no hook), as the text engine that captures glyphs does too.
class GraphicsStateWalker {
 public:
  explicit GraphicsStateWalker(const Matrix& base = MATRIX_IDENTITY,
                               std::size_t max_saved = std::numeric_limits<std::size_t>::max())
      : ctm_(base), max_saved_(max_saved) {}
  virtual ~GraphicsStateWalker() = default;

  const Matrix& ctm() const { return ctm_; }
  // How many saved states a "Q" could restore now: 0 outside every q/Q pair.
  std::size_t depth() const { return saved_.size(); }

  // Follows `instruction` when it is "q", "Q" or "cm" and returns true; false for any
  // other instruction, which it leaves to the caller.
  bool follow(const ContentInstruction& instruction);

 protected:
  // Called after "q" saved the matrix and after "Q" restored it.
  virtual void save_state() {}
  virtual void restore_state() {}

 private:
  Matrix ctm_;
  std::size_t max_saved_;
  std::vector<Matrix> saved_;
};

}  // namespace sablepage
