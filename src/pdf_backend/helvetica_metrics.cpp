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

namespace {

// Widths of the WinAnsi glyphs for U+00A0 to U+00FF (U+00A0 is drawn as space, U+00AD as
// hyphen).
constexpr std::array<int, 96> LATIN1_WIDTHS = {
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};

// The characters of WinAnsi codes 0x80 to 0x9F and their glyphs' widths.
struct WinAnsiWidth {
  char32_t code_point;
  int width;
};
constexpr WinAnsiWidth WIN_ANSI_EXTRA_WIDTHS[] = {
    {0x20AC, 556}, {0x201A, 222}, {0x0192, 556}, {0x201E, 333}, {0x2026, 1000}, {0x2020, 556},
    {0x2021, 556}, {0x02C6, 333}, {0x2030, 1000}, {0x0160, 667}, {0x2039, 333}, {0x0152, 1000},
    {0x017D, 611}, {0x2018, 222}, {0x2019, 222}, {0x201C, 333}, {0x201D, 333}, {0x2022, 350},
    {0x2013, 556}, {0x2014, 1000}, {0x02DC, 333}, {0x2122, 1000}, {0x0161, 500}, {0x203A, 333},
    {0x0153, 944}, {0x017E, 500}, {0x0178, 667},
};

}  // namespace

int char_width(char32_t code_point) {
  if (code_point >= 0x20 && code_point <= 0x7e) return HELVETICA_WIDTHS[code_point - 0x20];
  if (code_point >= 0xa0 && code_point <= 0xff) return LATIN1_WIDTHS[code_point - 0xa0];
  for (const WinAnsiWidth& entry : WIN_ANSI_EXTRA_WIDTHS) {
    if (entry.code_point == code_point) return entry.width;
  }
  return DEFAULT_CHAR_WIDTH;
}

double text_width(const QString& text, double font_size) {
  if (text.isEmpty()) return 0.0;
  long long sum = 0;
  for (const char32_t cp : text.toUcs4()) sum += char_width(cp);
  return static_cast<double>(sum) / 1000.0 * font_size;
}

}  // namespace pdf_backend
