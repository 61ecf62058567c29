#include "sablepage/content/graphics_state.h"

namespace sablepage {

bool GraphicsStateWalker::follow(const ContentInstruction& instruction) {
  const std::string& op = instruction.op;
  if (op == "q") {
    if (saved_.size() < max_saved_) {
      saved_.push_back(ctm_);
      save_state();
    }
  } else if (op == "Q") {
    if (!saved_.empty()) {
      ctm_ = saved_.back();
      saved_.pop_back();
      restore_state();
    }
  } else if (op == "cm") {
    const std::vector<QPDFObjectHandle>& operands = instruction.operands;
    if (operands.size() < 6) return true;
    Matrix m;
    for (std::size_t i = 0; i < 6; ++i) {
      QPDFObjectHandle operand = operands[i];
      if (!operand.isNumber()) return true;
      m[i] = operand.getNumericValue();
    }
    ctm_ = mult_matrix(m, ctm_);
  } else {
    return false;
  }
  return true;
}

}  // namespace sablepage
