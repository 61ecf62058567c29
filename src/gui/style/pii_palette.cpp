/*
 * Finds the palette colour of a type key for the current mode, with a default for unknown keys,
 * and turns it into channel values for painting.
 */
#include "gui/style/pii_palette.h"

#include <algorithm>
#include <stdexcept>

namespace gui {

QString swatch_hex(const QString& type_key) {
  const auto it = std::find_if(PII_PALETTE.begin(), PII_PALETTE.end(), [&type_key](const PaletteEntry& entry) {
    return type_key == QLatin1String(entry.type_key);
  });
  const PaletteEntry& entry = it != PII_PALETTE.end() ? *it : DEFAULT_PII_COLOR;
  return QString::fromLatin1(is_dark_mode() ? entry.dark : entry.light);
}

Rgba hex_to_rgb(const QString& value) {
  qsizetype start = 0;
  while (start < value.size() && value[start] == QLatin1Char('#')) ++start;
  const auto channel = [&value, start](int index) {
    // mid() shortens at the end of the text: "#12345" gives 18, 52 and 5, while "#1234" leaves the
    // third piece empty and throws. Characters past the sixth digit are ignored.
    const QString piece = value.mid(start + 2 * index, 2);
    const bool hex = std::all_of(piece.begin(), piece.end(),
                                 [](QChar ch) { return QStringView(u"0123456789abcdefABCDEF").contains(ch); });
    if (piece.isEmpty() || !hex) throw std::invalid_argument("invalid colour '" + value.toStdString() + "'");
    return piece.toInt(nullptr, 16);
  };
  return Rgba{channel(0), channel(1), channel(2), 255};
}

Rgba overlay_rgba(const QString& type_key, int alpha) {
  Rgba rgba = hex_to_rgb(swatch_hex(type_key));
  rgba.a = std::clamp(alpha, 0, 255);
  return rgba;
}

}  // namespace gui
