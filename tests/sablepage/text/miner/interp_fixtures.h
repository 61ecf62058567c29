#pragma once

// Building blocks for content-stream fixtures that PdfBuilder does not offer itself:
// Form XObjects, XObject resources and a composite font.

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

// A new Form XObject with /BBox [0 0 1000 1000] drawing `content`. `resources` becomes
// its /Resources unless it is null (then the form has none and uses its invoker's).
QPDFObjectHandle new_form(testsupport::PdfBuilder& builder, const QByteArray& content,
                          QPDFObjectHandle resources, std::optional<std::array<double, 6>> matrix = std::nullopt);

// A resources dictionary holding the page's font `font` under its page resource name.
QPDFObjectHandle font_resources(testsupport::PdfBuilder& builder, int page, const QString& font = "Helvetica");

// Adds /XObject /`name` -> `xobject` to a resources dictionary (a page's, or a form's /Resources).
void put_xobject(QPDFObjectHandle resources, const QByteArray& name, QPDFObjectHandle xobject);
QPDFObjectHandle page_resources(testsupport::PdfBuilder& builder, int page);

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
