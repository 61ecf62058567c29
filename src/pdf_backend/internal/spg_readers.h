#pragma once

#include "pdf_backend/page.h"
#include "sablepage/_core/rect.h"

#include <QList>
#include <QString>

#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

namespace sablepage {
class AppearanceReader;
class Page;
class HiddenContentCache;
}

// Readers of a page's PDF objects that go straight to the object model instead of through
// the library's page operations: the content probes behind Page::has_images,
// has_large_image and get_drawings, and the widget and annotation readers. Internal to the
// backend; they take no lock (the caller holds the document's) and change nothing.
//
// Rectangles come out top-down in the unrotated page, measured from the MediaBox's top left
// corner, the frame in which the library keeps redaction boxes; the page turns them into the
// page as displayed before they leave the backend (page.h).
namespace pdf_backend::spg {

// Form XObjects are entered at most this deep by the content probes.
inline constexpr int MAX_PROBE_DEPTH = 8;

// The PDF-space rectangle (x0, y0, x1, y1), corners in any order, in the top-down frame of
// a page whose MediaBox is `media_box`: x from its left edge, y down from its top edge.
Rect to_page_rect(const sablepage::Rect& media_box, double x0, double y0, double x1, double y1);

// The page's resources, its own or inherited from the page tree; null when it has none.
QPDFObjectHandle page_resources(const sablepage::Page& page);

// Whether `resources` (a resource dictionary, or null) lists an image XObject, directly or
// in the resources of the Form XObjects it lists, or lists a Form whose content draws an
// inline image. Listing is enough: the content need not draw it. Read failures propagate.
bool resources_have_image(QPDFObjectHandle resources, int depth = 0);

// Whether the page has a raster image: its resources_have_image, or an inline image of
// its own content (a scan is often drawn that way). Read failures propagate.
bool page_has_image(const sablepage::Page& page);

// Whether a single image (an image XObject or an inline image) is drawn over at least
// `threshold` of the page's MediaBox area, measured by the bounding box of its placement.
// Read failures propagate.
bool page_has_large_image(const sablepage::Page& page, double threshold);

// How the drawings of images that cannot be decoded were read from the rendered page.
struct ImagesReading {
  bool done = false;                // the page's placed images were read
  std::optional<QString> failure{};  // why those drawings were not read from the render
};

// What the library could not read of the page, each as a phrase for a warning: Forms
// nested past the depth that the readers enter, images that cannot be decoded (unless
// `images` says that their drawings were read from the rendered page), content that is
// drawn but not read (sablepage/text/extraction/hidden_content.h: undecodable content streams, text
// in tiling patterns, soft masks and Type 3 glyph procedures), and the number of
// characters whose font maps them to no text (neither its dictionaries nor its embedded
// program). Empty when everything was read; a page that cannot be inspected at all gives
// one phrase saying so.
// `hidden`, when given, keeps what was learnt of the resources the document's pages share.
// `drawn_images_absent`: page_has_image has said no of the page as it stands.
QStringList unread_content(const sablepage::Page& page, const ImagesReading& images = {},
                           sablepage::HiddenContentCache* hidden = nullptr, bool drawn_images_absent = false);

// Every rectangle ("re") that the page's own content fills, with the fill colour set by
// rg, g, sc or scn in force at the fill, in painting order. Read failures propagate.
QList<Drawing> parse_filled_rects(const sablepage::Page& page);

// The page's form widgets read from its /Annots; when the page has no /Annots or they
// cannot be read, the library's own enumeration of the form's field tree instead. Only a
// failure of that enumeration reaches the caller. Appearances are read through `appearances`.
QList<WidgetRecord> enumerate_page_widgets(const sablepage::Page& page, sablepage::AppearanceReader& appearances);

// The page's text-bearing annotations other than widgets and popups, and those whose
// appearances draw what was not read; an empty list when the annotations cannot be read.
// Never fails.
QList<TextAnnotation> enumerate_text_annotations(const sablepage::Page& page,
                                                 sablepage::AppearanceReader& appearances);

// `rich_text` with every markup tag ("<" up to the next ">") replaced by one blank.
QString strip_rich_text(const QString& rich_text);

}  // namespace pdf_backend::spg
