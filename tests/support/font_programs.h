#pragma once
// Embedded font programs built in code, for fonts whose codes only their program gives
// text: a PDF font without /ToUnicode whose /Encoding (or none) leaves the codes shown
// without glyph names.

#include "support/pdf_builder.h"

#include <QByteArray>

#include <map>

namespace testsupport {

// A bare CFF program (what /FontFile3 /Subtype /Type1C holds) named `name`, with one glyph
// per entry of `glyphs` (code -> glyph name) besides .notdef, the codes given in the
// program's own encoding. Its glyphs draw nothing.
QByteArray cff_program(const QByteArray& name, const std::map<int, QByteArray>& glyphs);

// Adds a Type 1 font to the page's /Font resources as /`resource` whose program is
// `program`, embedded as /FontFile3 /Subtype /Type1C, with /Widths of 500 for codes 0 to
// 255 and without /ToUnicode. `encoding` becomes its /Encoding when given (parsed, e.g.
// "<< /Differences [65 /A] >>"); without it the font has none.
void add_cff_font(PdfBuilder& builder, int page, const QByteArray& resource, const QByteArray& program,
                  const QByteArray& encoding = {});

}  // namespace testsupport
