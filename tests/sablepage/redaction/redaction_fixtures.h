#pragma once

// Fixtures of the redaction tests: fonts that PdfBuilder does not make (embedded composite
// fonts with Identity-H, one-byte and mixed-width CMaps), Form XObjects, locating glyphs
// through the capture, and looking at a saved file from outside (pdftotext, qpdf, pdftoppm)
// and through our own extraction.

#include "sablepage/_core/rect.h"
#include "sablepage/content/instructions.h"
#include "support/pdf_builder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <functional>
#include <optional>
#include <ostream>

namespace redaction_fixtures {

using testsupport::PdfBuilder;

// A font a test can show text with: its resource name on the page, how text becomes the
// bytes of a string operand, and each character's advance in thousandths of an em.
struct ShownFont {
  QByteArray resource;  // "/F1"
  std::function<QByteArray(const QString&)> encode;
  std::function<double(char32_t)> width_1k;
};

// Standard Helvetica, WinAnsi.
ShownFont helvetica(PdfBuilder& builder, int page);

enum class CompositeKind {
  IdentityH,   // two-byte codes that are glyph numbers of the embedded program
  OneByte,     // an embedded CMap whose code space is <00>..<FF>
  MixedWidth,  // an embedded CMap with one-byte codes <00>..<7F> and two-byte codes <8000>..<FFFF>
};
// A Type0 font over the embedded DejaVu Sans (fonts-dejavu-core), with /W widths and a
// /ToUnicode map, added to the page's /Font resources. Characters it cannot show throw.
ShownFont add_composite_font(PdfBuilder& builder, int page, CompositeKind kind);
// False when the DejaVu Sans program is not installed.
bool composite_fonts_available();

// "BT <font> <size> Tf <x> <y> Td <hex string> Tj ET".
QByteArray show(const ShownFont& font, double x, double y, const QString& text, double size = 12);

// The rectangle, top-down in the unrotated page, that covers the captured glyphs
// `first` .. `first + count - 1` of stream `objid` (absent: the page's own content) on
// page `page` of `pdf` (first drawing when a Form is drawn more than once).
sablepage::Rect glyph_rect(const QByteArray& pdf, int page, std::optional<int> objid, int first, int count);

// A rectangle of the capture frame (the page as turned by /Rotate) in the unrotated frame.
sablepage::Rect from_capture_frame(QPDFObjectHandle page, const sablepage::Rect& rect);

// ---- looking at files ----

// pdftotext's text of one page (from 0), or of every page when `page` is absent.
QString pdftotext(const QString& path, std::optional<int> page = std::nullopt);
struct PlacedWord {
  QString text;
  double x0, y0, x1, y1;
};
// pdftotext -bbox's words of one page.
QList<PlacedWord> pdftotext_words(const QString& path, int page);
// Our own extraction of one page of a saved file, through a fresh Document.
QString our_text(const QString& path, int page);
// The file as qpdf --qdf --object-streams=disable writes it: every stream decoded.
QByteArray qdf_dump(const QString& path);
// The colour of the pixel at (x, y) (points, top-down, the page as displayed) of page
// `page` rendered by pdftoppm at 72 dpi.
std::array<int, 3> pixel_at_72dpi(const QString& path, int page, double x, double y);

// Page `page` of the file rendered by pdftoppm at `dpi` (the page as displayed).
QImage render_page(const QString& path, int page, int dpi);

// Words separated by white space.
QStringList words(const QString& text);

}  // namespace redaction_fixtures

namespace sablepage {
// Instructions print as content-stream text in test failures.
inline void PrintTo(const ContentInstruction& instruction, std::ostream* os) {
  *os << unparse_content({instruction}).trimmed().toStdString();
}
}  // namespace sablepage
