#pragma once

#include <QString>

#include <array>

// Advance widths of the standard Helvetica font, for sizing replacement text: the PDF
// library fits text into redaction boxes with them, and the page canvas sizes its
// on-screen preview of the same text, so both agree on where a replacement text ends.
// This is the one part of the backend layer that the PDF library itself may call.
namespace pdf_backend {

// Helvetica's advance widths, in thousandths of the font size, for the printable ASCII
// code points U+0020 to U+007E (index = code point - 0x20), as the Adobe core font
// metrics give them (U+0027 is quotesingle, U+0060 is grave).
extern const std::array<int, 95> HELVETICA_WIDTHS;

// The width counted for a code point that WinAnsiEncoding lacks (control characters,
// most of Unicode): fitted text draws it as "?", whose width this is.
inline constexpr int DEFAULT_CHAR_WIDTH = 556;

// The width of the glyph that fitted text, drawn in WinAnsi-encoded Helvetica, shows for
// one code point: the table above for printable ASCII, Helvetica's width of the WinAnsi
// glyph for the rest of the encoding ("É" is 667, "€" 556), DEFAULT_CHAR_WIDTH otherwise.
int char_width(char32_t code_point);

// The advance width in points of `text` set in Helvetica at `font_size`: the sum of the
// code points' widths (code points, not UTF-16 units or bytes), without kerning or
// spacing. An empty text gives 0.0; the size is not checked (a negative size gives a
// negative width). Reads only constant data, so it may run on any thread.
double text_width(const QString& text, double font_size);

}  // namespace pdf_backend
