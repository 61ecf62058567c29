#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sablepage::miner {

// Width of one glyph of a standard font, keyed by the (single, BMP) character it shows.
struct StandardWidth {
  char16_t ch;
  std::int16_t width;  // glyph units
};

// Built-in metrics of a standard font, used in place of the file's own descriptor and
// widths when a simple font's /BaseFont is exactly one of these names.
struct StandardFontMetrics {
  const char* base_font;  // the name looked up ("Helvetica", "Arial,Bold", ...)
  const char* font_name;  // the name the font then reports ("Helvetica-Bold" for "Arial,Bold")
  double ascent;
  double descent;  // 0 for Symbol and ZapfDingbats, whose metrics give none
  double bbox[4];
  int flags;
  const StandardWidth* widths;
  std::size_t width_count;
};

// The metrics for a /BaseFont, matched exactly (case and subset prefix included);
// null when the name is not a known standard font.
const StandardFontMetrics* standard_font_metrics(std::string_view base_font);

}  // namespace sablepage::miner
