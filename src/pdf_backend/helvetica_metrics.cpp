#include "pdf_backend/helvetica_metrics.h"

#include <QList>

namespace pdf_backend {

const std::array<int, 95> HELVETICA_WIDTHS = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space to /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P to _
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` to o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // p to ~
};

int char_width(char32_t code_point) {
  if (code_point >= 0x20 && code_point <= 0x7e) return HELVETICA_WIDTHS[code_point - 0x20];
  return DEFAULT_CHAR_WIDTH;
}

double text_width(const QString& text, double font_size) {
  if (text.isEmpty()) return 0.0;
  long long sum = 0;
  for (const char32_t cp : text.toUcs4()) sum += char_width(cp);
  return static_cast<double>(sum) / 1000.0 * font_size;
}

}  // namespace pdf_backend
