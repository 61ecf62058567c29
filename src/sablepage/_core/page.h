#pragma once

#include "sablepage/_core/annotation.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/_core/rect.h"
#include "sablepage/_core/text_box.h"
#include "sablepage/_core/ocr_language.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace sablepage {

class MinerSession;
class TextIndex;
class ContentRewrite;
struct PageImages;
struct PlacedImageText;
struct PlacedImagesReading;

// Where a page's text comes from: its content streams (the default), or OCR of the page
// rendered at `dpi` in `ocr_language`.
struct TextSource {
  bool ocr = false;
  QString ocr_language = QString(DEFAULT_OCR_LANGUAGE);  // ignored unless ocr
  int dpi = 300;                             // ignored unless ocr
};

// One word of a page, the shape in which words leave the library: a span of the page's
// text box with its white space stripped, never empty.
struct Word {
  double x0, y0, x1, y1;  // the whole span's rectangle, top-down page coordinates
  QString word;
  int block_no;           // the span's block_id, as its producer numbered it
  int line_no;            // the span's line_id, likewise
  int word_no;            // 0, 1, 2, ... over the whole page
  int angle = 0;          // the span's writing direction as displayed (TextSpan::angle)

  friend bool operator==(const Word&, const Word&) = default;
};

// A text box's plain text as read (textutil/as_read.h), as Page::extract_text gives it.
QString text_as_read(const TextBox& box);
// A text box's words, as Page::get_words gives them.
QList<Word> words_in(const TextBox& box);

// A rendered page's raw pixels: rows from top to bottom, `stride` bytes each.
struct PixmapData {
  QByteArray samples;
  int width;
  int height;
  int stride;
  bool alpha;

  friend bool operator==(const PixmapData&, const PixmapData&) = default;
};

// One form-field widget of a page.
struct FormWidget {
  // The code under which the backend reports text fields.
  static constexpr int BACKEND_TYPE_TEXT = 7;

  int xref;                      // object number of the field dictionary, 0 for a direct one
  int field_type;                // 1 text, 2 button, 3 choice, 4 signature, 0 other
  std::optional<QString> value;  // absent when the field's value is empty
  Rect rect;                     // top-down, in the unrotated page box

  friend bool operator==(const FormWidget&, const FormWidget&) = default;
};

// The OCR text-page marker: carries a page's OCR text and the settings it was made with.
struct OCRTextPage {
  explicit OCRTextPage(TextBox text_box, QString ocr_language = QString(DEFAULT_OCR_LANGUAGE), int dpi = 300)
      : text_box(std::move(text_box)), ocr_language(std::move(ocr_language)), dpi(dpi) {}
  TextBox text_box;
  QString ocr_language;
  int dpi;
};

// One page of an open document: its page object, zero-based number and (when it
// belongs to a Document) the shared PDF and the bytes it was read from.
//
// A Document makes a new Page on every index access; a Page's text caches and pending
// redactions belong to that object alone, while the parsed-page cache is shared by all
// pages of the document. A Page must not be used from two threads at once.
class Page {
 public:
  // `source_bytes` are the bytes the PDF object was read from (the file as read at open,
  // or the decrypted serialisation of an encrypted file); absent when it was built or
  // changed in memory. The parsed-page cache is made from them.
  explicit Page(QPDFObjectHandle page, int page_num, PdfPtr pdf = nullptr,
                std::optional<QString> source_path = std::nullopt,
                std::optional<QByteArray> source_bytes = std::nullopt);

  int number() const { return page_num_; }

  // The page's /MediaBox in PDF user space (bottom-up), inherited from the page tree
  // when the page has none; read afresh on every call.
  Rect rect() const;

  // The page's rotation in degrees, inherited from the page tree, reduced modulo 360
  // (-90 gives 270). Values that are not multiples of 90 are returned as they are.
  int rotation() const;

  QPDFObjectHandle pikepdf_page() const { return page_; }
  const PdfPtr& pikepdf_pdf() const { return pdf_; }

  // The document's cache of parsed pages. Throws std::runtime_error
  // "Page has no parent PDF reference" for a page built without a document.
  std::shared_ptr<MinerSession> miner_session() const;

  // "Page(n, rect=Rect(...))".
  QString to_string() const;

  // --- text ---
  //
  // All text members read one text box per source and keep it for the life of this Page
  // object: a box read before the page was edited (redactions applied, overlays drawn)
  // is still the one returned afterwards. Only a new Page reads edited content. Failures
  // of extraction or OCR reach the caller and leave nothing cached.
  //
  // The text box keeps each glyph's own text; every other member gives the text as a person
  // reads it (textutil/as_read.h: ligatures as their letters, a run of blanks as one), which
  // is what detection, search and the check of a written output all compare.

  // The page's positioned text, each glyph's text as its producer mapped it; empty for a
  // page without a document.
  TextBox extract_text_box(const TextSource& source = {}) const;
  // Reads the native text box from the document's cache of parsed pages, as the document
  // was opened, and keeps it, unless one is kept already: for a caller that reads the
  // pages of a document while it edits other pages, and wants each page's text as the
  // file has it, not a parse of the edited document. Returns the kept box (an empty one for
  // a page without a document). `as_read`, when given, is text_as_read() of that box as the
  // cache holds it, worked out elsewhere: kept with the box, so it is not worked out again.
  TextBox keep_opened_text(const std::optional<QString>& as_read = std::nullopt) const;
  // The text box's plain text, as read.
  QString extract_text(const TextSource& source = {}) const;
  // get_words() when `kind` is exactly "words", else extract_text().
  std::variant<QString, QList<Word>> get_text(const QString& kind = {}, const TextSource& source = {}) const;
  // The spans that are not white space, in line order, numbered 0, 1, 2, ... over the page;
  // their texts as read (words_in).
  QList<Word> get_words(const TextSource& source = {}) const;
  // The texts of the non-white-space spans that overlap `rect` (top-down; touching edges
  // do not count), unstripped, joined by one space, as read.
  QString get_textbox(const Rect& rect, const TextSource& source = {}) const;
  // The rectangles (top-down) of every occurrence of `text`, ignoring case and
  // differences of white space: those of the first occurrence, then the second, ...; a
  // rectangle found again (the same occurrence in another reading of the same glyphs) once.
  // Span rectangles are shrunk vertically by `shrink_ratio` (DEFAULT_SHRINK_RATIO when
  // absent; 0.0 for none).
  QList<Rect> search_for(const QString& text, const TextSource& source = {},
                         std::optional<double> shrink_ratio = std::nullopt) const;
  // The text box made ready for searching (text/extraction/search.h), built once per source
  // like the box.
  std::shared_ptr<const TextIndex> text_index(const TextSource& source = {}) const;
  // Lets go of the text indexes built so far; a later search builds them again from the
  // kept text boxes, with the same results.
  void release_text_indexes() const;
  // What the page keeps of its text (its text boxes, texts and search indexes), taken out of
  // it for the caller to let go of where it likes, on any thread. A later read works the
  // text out again, from the document as it is then.
  struct KeptText {
    std::optional<TextBox> text_box;
    std::optional<QString> text;
    QHash<QPair<QString, int>, TextBox> ocr_text_boxes;
    std::shared_ptr<const TextIndex> text_index;
    QHash<QPair<QString, int>, std::shared_ptr<const TextIndex>> ocr_text_indexes;
  };
  KeptText take_kept_text() const;
  // True when the native text box has no line at all (a line of white space counts).
  bool is_image_only() const;
  // The marked-content sequences with /ActualText that the page's content streams leave
  // open, each once, as a phrase such as "the marked content /Span in the Form XObject
  // /Fm1" (CapturedPage::open_marked of the page as the document was opened). Such a
  // sequence's text stands for everything its stream draws after it, so a copy of the
  // page gives little of what it shows. Empty for a page without a document.
  QStringList unclosed_marked_content() const;

  // The page's form-field widgets, in the order the document's field enumeration lists
  // them, with rectangles top-down from the MediaBox's top-left corner. Empty for a page
  // without a document. Nothing is kept between calls.
  QList<FormWidget> widgets() const;

  // --- redaction queue, overlays and fitted text (defined in redaction/page_redaction.cpp) ---
  //
  // Rectangles are top-down in the unrotated page (origin at the MediaBox's top-left
  // corner), whatever the page's /Rotate. Every drawing rewrites the page's content as one
  // new stream. Pending redactions belong to this Page object: queue and apply them on the
  // same object. The drawing members apply pending redactions first (with image redaction),
  // so that no box or text drawn here is ever covered or counted by a later redaction.

  // Queues a redaction of `rect`, painted in `color`. Nothing is validated.
  void add_redaction(const Rect& rect, const RgbColor& color = {0.0, 0.0, 0.0});
  // The queued redactions, in the order they were added.
  const QList<RedactionAnnotation>& pending_redactions() const { return pending_redactions_; }
  // Removes the text under the queued rectangles (and, with `redact_images`, burns them
  // into the images under them and drops the inline images under them), paints the boxes
  // and empties the queue. Nothing queued: no effect.
  // Throws std::runtime_error "Cannot apply redactions without parent PDF reference" for a
  // page without a document, GlyphAlignmentError when the page's glyphs cannot be matched
  // with its capture; on failure the queue is kept. Returns the images blanked whole.
  BlankedImages apply_redactions(bool redact_images = true);
  // apply_redactions, with the page's new content left to the returned rewrite where the
  // page allows it (redaction/redactor.h, rewrite_content_later) and its content was parsed
  // ahead (MinerSession::parse_content_ahead): run it on any thread; the page takes its
  // content at finish_redactions(), which apply_redactions and the drawing members call
  // first. Null where the redactions were applied at once instead, their blanked images
  // added to `blanked`. The queue is emptied either way.
  std::shared_ptr<ContentRewrite> apply_redactions_later(bool redact_images, BlankedImages& blanked);
  // Gives the page the content of its pending rewrite, if any, and returns the images that
  // blanked; throws what working it out threw. No pending rewrite: no effect.
  BlankedImages finish_redactions();
  // Paints filled boxes in one content rewrite. No rectangles: no effect. Throws
  // std::runtime_error "Cannot draw overlay without parent PDF reference" without a document.
  void draw_rect_overlay(const Rect& rect, const RgbColor& color);
  void draw_rects_overlay(const QList<Rect>& rects, const RgbColor& color);
  // Draws `text` in Helvetica (WinAnsi; characters outside it show as "?"), as large as
  // fits 80% of the box's height and its width, centred after a 2-point left padding, with
  // the baseline on the box's middle line. Throws std::runtime_error "Cannot draw text
  // without parent PDF reference" without a document (also for an empty text).
  void draw_text_fitted(const Rect& rect, const QString& text, const RgbColor& color);

 private:
  QList<RedactionAnnotation> pending_redactions_;
  std::shared_ptr<ContentRewrite> pending_rewrite_;
  // --- end of redaction queue, overlays and fitted text ---

 public:
  // --- OCR, images and rendering (defined in text/ocr/page_ocr.cpp, text/ocr/page_render.cpp
  // and redaction/image_audit.cpp) ---
  //
  // OCR text is read through the text members above with TextSource::ocr; it comes from
  // TesseractOCR (text/ocr/ocr.h) and is kept per (language, dpi) like the native text box.

  // The OCR text page for (language, dpi): the same text box that extract_text_box gives
  // for that OCR source (recognised at most once per Page and pair). `full` has no effect.
  // Throws OCRError.
  OCRTextPage get_textpage_ocr(int dpi = 300, const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE), bool full = true) const;
  // Takes `text_box` as the page's OCR reading for (language, dpi), in place of recognising
  // it: a reading made of the same page elsewhere (a worker process given the same bytes).
  void keep_ocr_text_box(const QString& ocr_language, int dpi, TextBox text_box) const;
  // Every raster image reachable from the page's resources (Form XObjects followed, inline
  // images included), decoded, with the number of those that could not be decoded: what
  // the file itself stores, for checking a redacted page (redaction/image_audit.h).
  PageImages embedded_images() const;
  // The words inside the raster images that the page draws, one entry per drawing that
  // yielded words, with what could not be read (text/ocr/image_ocr.h: read_placed_images,
  // drawings of images that cannot be decoded read from the page drawn at `render_dpi`):
  // the result that a prefetch stored in the document's cache of parsed pages when there is
  // one (a prefetch stores none for a page that draws such an image), else recognised now
  // and not kept here.
  PlacedImagesReading read_placed_images(const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE), int render_dpi = 300) const;
  // The words of read_placed_images.
  QList<PlacedImageText> ocr_placed_images(const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE), int render_dpi = 300) const;

  // The page as displayed, drawn at `dpi` (text/ocr/render.h), then turned clockwise by a
  // further `rotation` degrees about its centre on a canvas enlarged to hold the whole
  // turned image. Errors of rendering propagate (OCRError when nothing can be drawn).
  QImage render(int dpi = 72, std::optional<int> rotation = std::nullopt) const;
  // The page as displayed in 8-bit RGB, sized trunc(|sx| x displayed width) by
  // trunc(|sy| x displayed height) pixels (at least 1 x 1): one render at the larger
  // scale's integer resolution, resampled only when more than a pixel off that size (so
  // the result may be a pixel off it).
  // A page that cannot be rendered comes back white, with a warning. A size over
  // MAX_RENDER_PIXELS is scaled down evenly to fit it, with a warning. `abandoned` is asked
  // while the page is drawn: once it answers true the drawing stops and
  // RenderAbandonedError (text/ocr/render.h) is thrown instead.
  PixmapData render_pixmap(double sx = 1.0, double sy = 1.0, const std::function<bool()>& abandoned = {}) const;
  // (a, b, c, d, e, f), mapping a displayed top-down point (X, Y) to the top-down point
  // (aX + cY + e, bX + dY + f) of the unrotated page: the identity for /Rotate 0 or a
  // rotation that is not a quarter turn; with W, H the MediaBox's size, 90 gives
  // (0, -1, 1, 0, 0, H), 180 (-1, 0, 0, -1, W, H) and 270 (0, 1, -1, 0, W, 0).
  std::array<double, 6> derotation_matrix() const;
  // --- end of OCR, images and rendering ---

 private:
  // Throws SablepageError when the document was closed.
  void check_open() const;
  TextBox ocr_text_box(const QString& ocr_language, int dpi) const;

  QPDFObjectHandle page_;
  int page_num_;
  PdfPtr pdf_;
  std::optional<QString> source_path_;
  std::optional<QByteArray> source_bytes_;
  mutable std::optional<TextBox> text_box_cache_;
  mutable std::optional<QString> text_cache_;  // the native text box's text()
  mutable QHash<QPair<QString, int>, TextBox> ocr_text_box_cache_;
  mutable std::shared_ptr<const TextIndex> text_index_cache_;
  mutable QHash<QPair<QString, int>, std::shared_ptr<const TextIndex>> ocr_text_index_cache_;
};

// The advance width in points of `text` as Page::draw_text_fitted sets it at `font_size`:
// the widths, from the standard Helvetica metrics, of the WinAnsi glyphs its characters
// become ("?" for a character the encoding lacks), summed without kerning or spacing. An
// empty text gives 0.0; the size is not checked. Reads only constant data (any thread).
double fitted_text_width(const QString& text, double font_size);

}  // namespace sablepage
