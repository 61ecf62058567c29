#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace sablepage::miner {

// Text of a glyph name listed in the Adobe Glyph List ("A" -> "A", "fi" -> "\uFB01");
// absent for a name the list does not have. Only the list itself: the "uniXXXX" and
// "uXXXX" forms are understood by name2unicode (encoding.h).
std::optional<QString> glyph_list_text(std::string_view name);

// Text of a glyph name listed in the TeX glyph list, the Adobe Glyph List's extension for
// the names of TeX's fonts ("squaresolid", "angbracketleft"); absent for any other name.
std::optional<QString> tex_glyph_list_text(std::string_view name);

}  // namespace sablepage::miner
