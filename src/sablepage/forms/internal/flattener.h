#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <optional>

// Form appearance flattening: copies the normal appearance of every widget annotation of a
// page into the page's own content, so that a renderer that does not draw form fields
// (or a form that asks viewers to regenerate its appearances) still shows the values.
//
// It works on the qpdf document directly and is meant for a private copy of a page that
// is about to be rendered: the source document is never flattened. The widgets stay in
// /Annots and /AcroForm is not touched.
namespace sablepage {

// Whether the document has form fields: /AcroForm with a non-empty /Fields. Throws
// std::runtime_error when /AcroForm is not a dictionary or /Fields is a number or a boolean.
bool pdf_needs_form_flatten(QPDF& pdf);

// Appends to page `page_num` (from 0) one block per widget with a drawable normal
// appearance, in /Annots order: "q <transform> cm", the appearance's decoded content, "Q".
// The page's existing content is kept in front (re-serialised, not wrapped in q/Q) and
// everything becomes one new content stream. The appearances' /Font, /ColorSpace and
// /ExtGState resources join the page's resources; a name that the page (or an earlier
// widget) already uses for another object is never overwritten: the appearance's resource
// is added under a fresh name and its content is rewritten to use it. Other resource
// categories of an appearance (XObjects, patterns, shadings) do not reach the page.
//
// Returns true when the content was replaced, false when the page has no widget to draw
// (then nothing changes). An appearance whose data cannot be decoded draws nothing and is
// passed over. Throws std::out_of_range for a page number outside the document; errors
// reading the page's content propagate.
bool flatten_page_forms(QPDF& pdf, int page_num);

// The appearance stream to draw for a widget: /N of `ap` when it is a stream, else the
// entry of /N named by the widget's own /V ("/Yes" for a name or the text "Yes").
std::optional<QPDFObjectHandle> resolve_ap_stream(QPDFObjectHandle annot, QPDFObjectHandle ap);

// The transform (sx, 0, 0, sy, e, f) that maps the appearance's /BBox onto the widget's
// /Rect, corners taken in the order the arrays give them (no /Matrix, no normalising).
// Absent when either array is not four numbers or the box has no width or height.
std::optional<std::array<double, 6>> bbox_to_rect_transform(QPDFObjectHandle bbox, QPDFObjectHandle rect);

}  // namespace sablepage
