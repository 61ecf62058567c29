#pragma once

#include "sablepage/content/instructions.h"
#include "sablepage/geometry/matrix.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace sablepage {

// How a walk treats numbers that are not what the operators call for.
enum class WalkNumbers {
  // A "cm" with fewer than six operands, or one that is not a number, changes nothing; so
  // does a Form's /Matrix with fewer than six items or any item that is not a number
  // (form_matrix). For walks that must get through damaged content.
  Lenient,
  // A "cm" or a Form's /Matrix with other than six items changes nothing; one of six items
  // with an item that is not a number throws std::runtime_error. For probes whose caller
  // takes any failure as "cannot tell".
  Strict,
};

// The six numbers of a "cm" under `numbers`, or absent when the instruction changes
// nothing (strict mode throws instead where it says so).
std::optional<Matrix> cm_operands(const ContentInstruction& instruction, WalkNumbers numbers);

// The matrix that a Form XObject drawn under `ctm` starts with: its /Matrix composed onto
// `ctm` (see WalkNumbers for a /Matrix that is not six numbers).
Matrix form_ctm(QPDFObjectHandle form, const Matrix& ctm, WalkNumbers numbers);

// The current transformation matrix of a walk over one content stream: "q" saves it, "Q"
// restores the last saved one (a "Q" without a "q" changes nothing) and "cm" composes its
// six numbers onto it. Every walk that places images, and the backend's probes, follow
// their stream with this one class, and enter a Form XObject with a new walker over
// form_ctm() of the Form.
//
// A walk that keeps more of the graphics state (a fill colour, the text state) keeps it in
// `State`: "q" saves it with the matrix and "Q" restores it with the matrix, while the walk
// sets it from the operators that follow() leaves to it. Past `max_saved` saves, a "q" saves
// nothing, as the text engine that captures glyphs does too.
template <class State = std::monostate>
class GraphicsStateWalker {
 public:
  explicit GraphicsStateWalker(const Matrix& base = MATRIX_IDENTITY, WalkNumbers numbers = WalkNumbers::Lenient,
                               State state = State(),
                               std::size_t max_saved = std::numeric_limits<std::size_t>::max())
      : ctm_(base), state_(std::move(state)), numbers_(numbers), max_saved_(max_saved) {}

  const Matrix& ctm() const { return ctm_; }
  State& state() { return state_; }
  const State& state() const { return state_; }
  // How many saved states a "Q" could restore now: 0 outside every q/Q pair.
  std::size_t depth() const { return saved_.size(); }

  // Follows `instruction` when it is "q", "Q" or "cm" and returns true; false for any
  // other instruction, which it leaves to the caller.
  bool follow(const ContentInstruction& instruction) {
    const std::string& op = instruction.op;
    if (op == "q") {
      if (saved_.size() < max_saved_) saved_.emplace_back(ctm_, state_);
    } else if (op == "Q") {
      if (!saved_.empty()) {
        std::tie(ctm_, state_) = std::move(saved_.back());
        saved_.pop_back();
      }
    } else if (op == "cm") {
      if (const std::optional<Matrix> m = cm_operands(instruction, numbers_)) ctm_ = mult_matrix(*m, ctm_);
    } else {
      return false;
    }
    return true;
  }

  // The matrix that a Form XObject drawn here starts with.
  Matrix form_ctm(QPDFObjectHandle form) const { return sablepage::form_ctm(form, ctm_, numbers_); }

 private:
  Matrix ctm_;
  State state_;
  WalkNumbers numbers_;
  std::size_t max_saved_;
  std::vector<std::pair<Matrix, State>> saved_;
};

}  // namespace sablepage
