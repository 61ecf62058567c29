#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// Every place of a written PDF where one of `values` can still be read, one line each
// ("pdftotext: <value>", "object 12 0 string: <value>", "object 7 0 stream: <value>",
// "object 7 0 stream strings: <value>" for the string operands of a stream, "object 7 0
// stream text strings: <value>" for those decoded as text strings,
// "trailer name: <value>"); empty when none is left.
//
// It looks from outside, the way a person or a tool would: the text that pdftotext gives
// (blanks ignored, so a value the layout splits is still caught), and every object of the
// file as qpdf reads it: strings (text strings decoded from PDFDocEncoding or UTF-16), names,
// and each stream's fully decoded data (its raw data when a filter cannot be decoded), both
// as bytes and through the strings its tokens hold (hex strings and escapes resolved, and
// each also decoded as a text string, UTF-16 after a byte-order mark, as marked content
// writes its /ActualText), and an image's encoded bytes too (a JPEG's EXIF and comment
// segments), inline images' with their general-purpose filters undone. Bytes are read as
// Latin-1, UTF-8 and UTF-16 of either byte order.
// An object that is written but no longer referenced counts too.
QStringList planted_values_found(const QString& pdf, const QStringList& values);

}  // namespace testsupport
