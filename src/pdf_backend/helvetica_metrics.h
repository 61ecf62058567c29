#pragma once

#include <QString>

// Advance widths of the standard Helvetica font, for sizing replacement text: the PDF
// library fits text into redaction boxes with them, and the page canvas sizes its
// on-screen preview of the same text, so both agree on where a replacement text ends.
namespace pdf_backend {

// The advance width in points of `text` set in WinAnsi-encoded Helvetica at `font_size`, as
// fitted replacement text draws it: each character's glyph width from the standard font
// metrics ("É" is 667, "€" 556, a character the encoding lacks counts as the "?" it is
// drawn as), summed without kerning or spacing. An empty text gives 0.0; the size is not
// checked (a negative size gives a negative width). Reads only constant data, so it may
// run on any thread.
double text_width(const QString& text, double font_size);

}  // namespace pdf_backend
