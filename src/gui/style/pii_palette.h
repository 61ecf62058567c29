#pragma once

#include <QString>
#include <array>

#include "gui/style/theme.h"

// One colour per PII type, in a light and a dark variant: the swatch shown beside the type's
// name in the review panels is the colour painted over that type's hits on the page. The
// variant follows the theme's cached mode at each call. Window thread only.
namespace gui {

struct PaletteEntry {
  const char* type_key;
  const char* light;  // "#" and six lower-case hexadecimal digits
  const char* dark;   // brighter, to stay legible on the dark surfaces
};

// The 17 PII type keys in the program's order.
inline constexpr std::array<PaletteEntry, 17> PII_PALETTE{{
    {"name", "#0d9488", "#2dd4bf"},
    {"address", "#84cc16", "#a3e635"},
    {"phone", "#8b5cf6", "#a78bfa"},
    {"email", "#3b82f6", "#60a5fa"},
    {"ssn", "#e63946", "#ff6b75"},
    {"masked_ssn", "#d33b49", "#ff8a93"},
    {"dob", "#ec4899", "#f472b6"},
    {"passport", "#6366f1", "#818cf8"},
    {"dln", "#a855f7", "#c084fc"},
    {"credit_card", "#f59e0b", "#fbbf24"},
    {"account_number", "#eab308", "#facc15"},
    {"routing_number", "#14b8a6", "#5eead4"},
    {"ein", "#f97316", "#fb923c"},
    {"itin", "#ea580c", "#fb923c"},
    {"ptin", "#d97706", "#f59e0b"},
    {"a_number", "#10b981", "#34d399"},
    {"uscis_receipt", "#06b6d4", "#22d3ee"},
}};

// For a type key the palette lacks: the brand red.
inline constexpr PaletteEntry DEFAULT_PII_COLOR{"", "#e63946", "#ff6b75"};

// The type's colour string for the current mode.
QString swatch_hex(const QString& type_key);

// The type's swatch as (r, g, b) with `alpha` clamped to 0..255.
Rgba overlay_rgba(const QString& type_key, int alpha);

// "#rrggbb" (any number of leading "#", either letter case; characters after the sixth are
// ignored) as (r, g, b) with alpha 255. Throws std::invalid_argument when a two-character
// piece is missing or not hexadecimal.
Rgba hex_to_rgb(const QString& value);

}  // namespace gui
