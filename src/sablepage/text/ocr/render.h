#pragma once

#include <QByteArray>
#include <QImage>

#include "sablepage/_core/errors.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <optional>

// Page rasters, for page OCR and for the page's own render members (preview, thumbnails).
//
// A page is drawn over its whole MediaBox (never just its CropBox), as displayed (turned by
// its /Rotate), with the values of its form fields but without its other annotations
// (comments, highlights, stamps). A page that is nothing but one opaque 8-bit grey or RGB
// image drawn over its whole MediaBox (a plain scan), unturned, without annotations, whose
// samples fall exactly on the raster's pixels at the resolution asked, is not drawn: its
// decoded image is the raster, on the grid a renderer would draw, with the samples a
// renderer would smooth a little (a sharper scan for OCR), at a fraction of the cost.
// Renderers for every other page, in order:
//   1. Poppler in this process, which draws form widgets itself. A page whose CropBox is no
//      narrower than its MediaBox, of a document unchanged since it was opened, is drawn
//      from one Poppler document per open document, loaded once from the bytes the
//      document was read from: no copy is made per render. Any other page is drawn from a
//      one-page copy. Any failure moves on.
//   2. Poppler's page-to-image tool (pdftoppm) as a child process, reading a one-page copy
//      from a pipe, into whose content the widgets' normal appearances are flattened.
//      Only its absence moves on; its failures propagate.
//   3. The first image XObject of the page's own resources, as stored, turned by /Rotate.
// Decrypted documents and page copies stay in memory and pipes: nothing is written to disk.
namespace sablepage {

class Page;
class Pdf;

namespace workers {
class TaskRegistry;
}

// The most pixels one rendered page may have (about 179 megapixels, over half a gigabyte
// as RGB): beyond it a render is refused instead of exhausting memory.
inline constexpr qint64 MAX_RENDER_PIXELS = 178'956'970;

// Poppler decodes every image a page draws at the size the image declares, however small it
// lands on the page, and cannot stop while it does: a tiny file declaring a 100000 x 100000
// image keeps it busy for minutes. A page whose images (those of its resources, of the
// Forms they draw, and the inline images of its own content and of those Forms' content)
// declare more pixels than this in total is not rendered; neither is a page that draws an
// image whose decoding parameters are out of range (out_of_range_decode_parms).
inline constexpr double MAX_RENDER_IMAGE_PIXELS = 600e6;
// Poppler stops drawing a page after this long, between two operators of its content: this
// much wall time, and as much processor time of the drawing thread (so that a busy machine
// slows a drawing and does not stop it).
inline constexpr int RENDER_DEADLINE_MS = 30'000;
// A drawing in a worker process (render_in_worker) that has not stopped this long after its
// deadline (counted as the pool counts a task's limit: workers/progress_deadline.h) is inside
// one operator that would run on for minutes: its process is killed.
inline constexpr int RENDER_KILL_MARGIN_MS = 5'000;
// The worker task behind render_in_worker.
inline constexpr char RENDER_PAGE_TASK[] = "sablepage.render_page";

// Whether the caller of a render has given it up: asked between the operators of the page's
// content while Poppler draws it, so that a long drawing ends soon after. An empty function
// never gives up.
using RenderAbandoned = std::function<bool()>;

// A drawing that stopped because its caller gave it up. Nothing else is tried.
class RenderAbandonedError : public SablepageError {
 public:
  RenderAbandonedError() : SablepageError("The render was abandoned") {}
};

// The pixels that the images of `page` declare, as counted against MAX_RENDER_IMAGE_PIXELS
// (soft masks included, each image object once).
double declared_image_pixels(QPDFObjectHandle page);

// The page at `dpi` / 72 pixels per point, through the renderers above. Without
// `abandoned` (a render for OCR, which nobody waits on to give it up), Poppler draws in a
// worker process when this program has one (render_in_worker), so that the deadline holds
// whatever one operator of the page does; in a process without worker program (a worker
// itself, whose own pool limits it, or a tool), and with `abandoned`, it draws here. Its size is about
// the displayed page size times dpi / 72; its format may be any. Throws OCRError when
// `dpi` is not positive, when the raster would exceed MAX_RENDER_PIXELS, when the page's
// images exceed MAX_RENDER_IMAGE_PIXELS or declare decoding parameters out of range, or its drawing passed RENDER_DEADLINE_MS (no other
// renderer is tried then: it would take as long), or when no renderer yields an image
// ("Could not extract image from page for OCR"); errors of the
// page-to-image tool other than its absence propagate as std::runtime_error. Throws
// RenderAbandonedError once `abandoned` answers true while Poppler draws. Nothing is
// logged here: callers that paint something else instead report the failure.
QImage render_page_to_image(const Page& page, int dpi, const RenderAbandoned& abandoned = {});

// The page at `dpi` as a renderer draws it: render_page_to_image without its last resort,
// so that the raster always shows what a viewer shows. Throws as render_page_to_image does,
// and OCRError also when no renderer is available.
QImage draw_page(const Page& page, int dpi);

// A plain scan's own image, when it is the page's raster at `dpi` (see above); else nothing.
std::optional<QImage> whole_page_image(const Page& page, int dpi);

// Lets go of the Poppler document kept for `pdf` (and of those of documents closed or
// destroyed since), on the calling thread: freeing a long document's Poppler state takes a
// while, which its closer rather than the next render should spend. A render in progress
// keeps its Poppler document until it ends.
void release_poppler_document(const Pdf* pdf);

// The number of pages the renderer finds in the PDF `bytes` (its page tree as Poppler reads
// it, damaged trees repaired its own way); absent when it cannot open them.
std::optional<int> renderer_page_count(const QByteArray& bytes);

// The first renderer: the image, or nothing when Poppler could not draw the page. Throws
// OCRError when the drawing did not end within `deadline_ms`, RenderAbandonedError when
// `abandoned` answered true meanwhile.
std::optional<QImage> render_with_poppler(const Page& page, int dpi, int deadline_ms = RENDER_DEADLINE_MS,
                                          const RenderAbandoned& abandoned = {});
// The first renderer in a worker process of this program's pools (workers/pool.h), drawing
// a one-page copy of `page`: the image, or nothing when Poppler could not draw the page or
// its process crashed or could not start (the next renderer, a child process as well, is to
// draw it then: never this process). The worker stops between operators at `deadline_ms`,
// and is killed RENDER_KILL_MARGIN_MS later if it has not: either way OCRError. Without a
// worker program (in a worker itself, or a tool): render_with_poppler here.
std::optional<QImage> render_in_worker(const Page& page, int dpi, int deadline_ms = RENDER_DEADLINE_MS);
// Adds RENDER_PAGE_TASK to the tasks that a worker process serves.
void register_render_tasks(workers::TaskRegistry& registry);

// The second renderer: the image, or nothing when pdftoppm is not installed. Throws
// std::runtime_error when it fails, hangs or returns no image.
std::optional<QImage> render_with_pdftoppm(const Page& page, int dpi);
// The third renderer: the first decodable image XObject with a positive size among the
// page dictionary's own /Resources /XObject entries, in name order, as stored (not turned,
// not scaled: `dpi` is unused). Form XObjects are not entered. Throws OCRError "Could not
// extract image from page for OCR" when there is none.
QImage extract_page_image(QPDFObjectHandle page, int dpi);

// True when renders of `page` show form-field widgets: its document has form fields.
bool renders_form_fields(const Page& page);

// A new one-page document holding a copy of `page` (of whatever document owns it) with
// what it draws, saved into memory: the attributes it inherits (/Resources, /Rotate) set on
// the copy, boxes normalised (normalize_render_boxes) and, with `flatten_forms` in a
// document with form fields, the widget appearances flattened into its content. The source
// document is not changed.
QByteArray page_to_single_pdf_bytes(QPDFObjectHandle page, bool flatten_forms);

// How many one-page copies page_to_single_pdf_bytes has built in this process: a page that
// renders from its document's kept Poppler document adds none.
quint64 render_copies_made();
// How many pages Poppler has begun to draw in this process (render_with_poppler); the
// drawings of render_in_worker's workers are theirs.
quint64 pages_drawn_here();

// Sets the first page of `dst_pdf` to `src_page`'s effective MediaBox (its own or inherited,
// corners in order, as reals) and removes its /CropBox, /ArtBox, /BleedBox and /TrimBox, so
// that a renderer draws exactly the MediaBox.
void normalize_render_boxes(QPDFObjectHandle src_page, QPDF& dst_pdf);

}  // namespace sablepage
