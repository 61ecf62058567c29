#pragma once

// Building blocks for content-stream fixtures that PdfBuilder does not offer itself: the
// fonts of a page as a form's resources, a small image and composite and Type3 fonts.

#include "support/pdf_builder.h"

#include <QByteArray>

#include <qpdf/QPDFObjectHandle.hh>

#include <QString>

#include <array>
#include <climits>
#include <functional>
#include <map>
#include <optional>

namespace sablepage::miner {
class LTPage;
}

namespace miner_fixtures {

// A resources dictionary holding the page's font `font` under its page resource name.
QPDFObjectHandle font_resources(testsupport::PdfBuilder& builder, int page, const QString& font = "Helvetica");

// A 2x2 grey image XObject.
QPDFObjectHandle new_image(testsupport::PdfBuilder& builder);

// Adds a Type0 font with the encoding `/Identity-H` or `/Identity-V`, no embedded program
// and no /ToUnicode, to the page's /Font resources as /`name`. Its CIDs 1 and 2 are 500
// and 600 units wide, every other CID 1000.
void add_identity_font(testsupport::PdfBuilder& builder, int page, const QByteArray& name, const char* encoding);

// Adds a Type3 font as /`name` whose codes 65 and 66 are 500 and 700 glyph units wide,
// with /FontMatrix [0.002 0 0 0.002 0 0].
void add_type3_font(testsupport::PdfBuilder& builder, int page, const QByteArray& name);

// Corpus files, by path in the corpus, where we read as text characters that the
// reference engine prints as "(cid:N)": their fonts map those codes to nothing, and we
// read them through the font's embedded program as a viewer's text copy does. Nothing
// else may differ on them.
const std::map<QString, const char*>& reference_improvements();

// Whether our text equals the reference's where each "(cid:N)" of the reference's may
// stand for a character we read (one to four UTF-16 units, never white space) or be
// "(cid:N)" itself. With `improved` set, it is set to whether we read any of them.
bool same_or_improved_text(const QString& ours, const QString& reference, bool* improved = nullptr);

// Interprets the pages of the file at `path` (opened with `password`) in order, at most
// `max_pages` of them, with one font cache and one layout device, and hands each finished
// page to `each_page`. The device reads as the reference engine does: no /ActualText, and
// vertical text one character per line. Failures to read the file propagate.
void interpret_file(const QString& path, const char* password,
                    const std::function<void(const sablepage::miner::LTPage&)>& each_page, int max_pages = INT_MAX);

}  // namespace miner_fixtures
