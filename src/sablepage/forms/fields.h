#pragma once

#include "sablepage/_core/rect.h"

#include <QString>

#include <optional>

namespace sablepage {

// One interactive form field, as the document shows it on a page.
struct FormField {
  int xref;                             // object number of the dictionary with the /Rect (0 when direct)
  int field_type;                       // 1 text, 2 button, 3 choice, 4 signature, 0 other
  QString value;                        // the texts /V holds (held_texts), joined by ", "; empty when there is none and for a signature
  Rect rect;                            // /Rect in the page's user space, y growing upwards
  int page_num;                         // zero-based page that shows it; 0 when none is found
  std::optional<QString> label = std::nullopt;  // /TU, else /T

  friend bool operator==(const FormField&, const FormField&) = default;
};

}  // namespace sablepage
