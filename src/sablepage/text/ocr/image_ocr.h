#pragma once

#include "sablepage/_core/rect.h"
#include "sablepage/images/geometry.h"
#include "sablepage/text/extraction/extraction.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/_core/ocr_language.h"

#include <QImage>
#include <QList>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <vector>

// The text inside the raster images that a page draws, also on pages that carry ordinary
// text, as words in top-down page coordinates, so that personal information inside a
// photo or a pasted scan is found and redacted like the page's own text.
//
// It reads the images as the file stores them, not a rendering of the page: every image
// the content draws (image XObjects, inline images, images inside Form XObjects, at any
// position, scale, rotation or skew) is recognised at its own pixel resolution, and each
// word box is mapped through the image's placement onto the page. Recognitions are kept
// in a process-wide cache keyed by the image's pixels, so an image drawn several times, on
// several pages, or met again later costs one run of the OCR program, and an image whose
// recognition failed is not tried again while its entry is kept. The small images of a page
// (figures, logos, stamps), or of several pages read at once, are read together, in one run
// of the program.
//
// An image that the image codec cannot decode (a colour space or filter it does not know,
// truncated data) is still shown by a viewer as far as Poppler can draw it. read_placed_images
// reads such drawings from a render of the page instead: each drawing's bounding box is cut
// out of the page drawn by Poppler, and its words are mapped back onto the page.
//
// Nothing here fails because of an image: content that cannot be parsed, an image that
// cannot be decoded and a recognition that fails are each logged once as a warning on
// "sablepage.text.image_ocr" and skipped.
namespace sablepage {

class Page;

// The resolution the OCR program is told for a placed image: its pixels are recognised as
// stored, so this is only a hint for its layout heuristics.
inline constexpr int PLACED_IMAGE_DPI = 300;
// Images narrower or lower than this many pixels are never sent to the OCR program.
inline constexpr int MIN_IMAGE_DIMENSION = 40;
// Recognitions kept per process.
inline constexpr int IMAGE_OCR_CACHE_MAX_SIZE = 64;
// An image of at most this many pixels costs the OCR program little more than its start: the
// small images of a page are read together, on montages of at most MONTAGE_MAX_PIXELS.
inline constexpr qint64 SMALL_IMAGE_PIXELS = 512 * 512;
inline constexpr qint64 MONTAGE_MAX_PIXELS = 6'000'000;

// One drawing of a raster image: the decoded image and the matrix in force when it was
// drawn, which maps the image's unit square (origin at its bottom left, v upwards) to the
// page's user space: x = a*u + c*v + e, y = b*u + d*v + f.
struct PlacedImage {
  QImage image;
  Matrix6 ctm;
};

// The drawings of raster images on a page, as collect_page_placements finds them.
struct PagePlacements {
  std::vector<PlacedImage> images;  // the drawings of images that were decoded
  std::vector<Matrix6> undecodable;  // the matrices of drawings of images that could not be
};

// What read_placed_images found in the images a page draws.
struct PlacedImagesReading {
  QList<PlacedImageText> texts;
  // Why the drawings of images that cannot be decoded were not read from a render of the
  // page (the render was refused or failed, or the OCR program failed on it); absent when
  // the page draws no such image or all of them were read.
  std::optional<QString> unread;

  friend bool operator==(const PlacedImagesReading&, const PlacedImagesReading&) = default;
};

// The words of every image the page draws that is at least MIN_IMAGE_DIMENSION pixels on
// each side and yields words, one entry per drawing, in drawing order. Recognition runs at
// the image's own resolution (the OCR program is told 300 dpi). Word rectangles are in
// top-down coordinates of the unrotated page, measured from the MediaBox's left edge and
// top edge as stored; words whose box collapses on the page are left out. Throws OCRError
// for a malformed `ocr_language`, and SablepageError, before recognising anything, when the
// page draws an image that cannot be decoded: such a page is read by read_placed_images.
QList<PlacedImageText> ocr_placed_images(const Page& page, const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE));

// ocr_placed_images of each of `pages` (pages of one document), one entry per page in order,
// with the images of all of them read together (ocr_images_cached), so that the small images
// of several pages share their montages; a word still goes to the image, and the page, that
// holds it. With `sets` (the set of each page, by index), the small images of a page share
// montages with those of its set only, all of them read in one run of the program. A page
// that draws an image that cannot be decoded, which ocr_placed_images refuses, has no entry.
// Throws OCRError for a malformed `ocr_language`.
std::vector<std::optional<QList<PlacedImageText>>> ocr_pages_placed_images(const std::vector<Page>& pages,
                                                                          const QString& ocr_language,
                                                                          const std::vector<int>& sets = {});

// What reading the images of `page` (a page dictionary) costs, told from its dictionaries
// alone, without decoding an image or parsing its content: when every image that its
// resources reach (through Form XObjects too) has at most SMALL_IMAGE_PIXELS and its content
// draws no inline image, the area those of at least MIN_IMAGE_DIMENSION pixels on each side
// take on a montage (each with a MONTAGE_MIN_GAP margin); absent when it may draw a larger
// image, or one whose size cannot be read so. For a caller that shares montages among pages.
std::optional<qint64> small_images_montage_area(QPDFObjectHandle page);

// Whether ocr_placed_images certainly finds nothing on `page` (a page dictionary), told
// without parsing its content: it draws no inline image, and every image that its resources
// reach (through Form XObjects too) decodes to fewer than MIN_IMAGE_DIMENSION pixels on a
// side. False when one of them cannot be decoded or the resources cannot be read: the full
// search reports that. Only images its dictionary calls too small are decoded.
bool holds_no_image_to_read(QPDFObjectHandle page);

// ocr_placed_images, with the drawings of images that cannot be decoded read from the page
// drawn at `render_dpi` (draw_page: Poppler, else pdftoppm, with their image budget and
// deadline): the bounding box of each such drawing (its unit square under its matrix) is
// cut out of the render and recognised when it is at least MIN_IMAGE_DIMENSION pixels on
// each side, its words following the others in the same frame. When drawing the page or
// recognising a cut-out fails, those drawings are left unread and `unread` says why; the
// words of the decoded images are kept. Throws OCRError only for a malformed `ocr_language`.
PlacedImagesReading read_placed_images(const Page& page, const QString& ocr_language, int render_dpi);

// The drawings of raster images in `page` (a page dictionary) in drawing order, depth
// first: the images of a Form XObject stand at its Do. The page's resources are its own or
// those it inherits from the page tree; a form without /Resources uses those of the content
// that draws it. Forms are entered at most MAX_FORM_DEPTH deep and never inside themselves;
// a form drawn twice is walked twice.
std::vector<PlacedImage> collect_placed_images(QPDFObjectHandle page);
// collect_placed_images, with the drawings of images that could not be decoded kept apart.
PagePlacements collect_page_placements(QPDFObjectHandle page);

// The recognised words of one image in its pixels, or absent when recognition failed,
// through the process-wide cache. The key is the SHA-256 of the image's pixel rows (colour
// indexes for a palette image, so the palette does not count), its pixel format, its size
// and the language; `dpi` is what the OCR program is told about the image.
std::optional<TextBox> ocr_image_cached(const QImage& image, const QString& ocr_language, int dpi = PLACED_IMAGE_DPI);
QString image_ocr_cache_key(const QImage& image, const QString& ocr_language);
// Forgets every image recognition of this process (and nothing else); benchmarks that time
// recognition call it, the program never does.
void clear_image_ocr_cache();
// ocr_image_cached for each of `images`, one result per image, in order: those not in the
// cache that have at most SMALL_IMAGE_PIXELS are read together, on montages of at most
// MONTAGE_MAX_PIXELS that hold images of one of `sets` only (the set of each image, by
// index; images past its end, and all of them without it, are of set 0), montages of at most
// MONTAGE_MAX_PIXELS together in one run of the program (read_image_sets_words), each result
// kept under its own image's key; an image drawn several times is read once. When the
// montages of a run cannot be read, each of their images is read alone, and a failure is
// logged and kept per image as ocr_image_cached does.
std::vector<std::optional<TextBox>> ocr_images_cached(const std::vector<QImage>& images, const QString& ocr_language,
                                                      int dpi = PLACED_IMAGE_DPI, const std::vector<int>& sets = {});

// A word box in image pixels (origin top left, y down) mapped through the placement `ctm`
// to top-down page coordinates relative to the MediaBox's x0 and y1: the axis-aligned
// bounding box of the mapped corners. Absent for an image without pixels or a box that has
// no width or no height on the page.
std::optional<Rect> pixel_rect_to_page_rect(const Rect& pixel_rect, const Matrix6& ctm, int img_width,
                                            int img_height, double mbox_x0, double mbox_y1);

}  // namespace sablepage
