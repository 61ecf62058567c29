#pragma once

#include "pdf_backend/geometry.h"
#include "sablepage/_core/ocr_language.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sablepage {
struct OCRTextPage;
class ContentRewrite;
}

namespace pdf_backend {

// The OCR text page: what a page returns for its OCR reading. Callers above the backend
// treat it as an opaque token and hand it back through the `textpage` argument of the
// reading operations, where it selects the page's recognised words instead of its text
// layer; a null pointer selects the text layer. Only its language and resolution are read:
// a token of one page handed to another page makes that page read its own OCR text.
using OCRTextPage = sablepage::OCRTextPage;

// The resolutions (dots per inch) that OCR accepts; anything else fails every page.
inline constexpr int MIN_OCR_DPI = 70;
inline constexpr int MAX_OCR_DPI = 1200;

// A colour: red, green and blue, each from 0.0 to 1.0. Passed on unchecked.
using Color = std::array<double, 3>;

// A redaction box and the colour it is painted in, as Page::add_redact_annots queues it.
struct QueuedRedaction {
  Rect rect;
  Color fill;
};

// A rectangle that the page's own content fills (Form XObjects are not entered).
struct Drawing {
  QString type = QStringLiteral("f");  // always "f"
  std::array<double, 3> fill{};        // the fill colour in force, not clamped
  Rect rect{0, 0, 0, 0};               // top-down, ordered corners

  friend bool operator==(const Drawing&, const Drawing&) = default;
};

// One form-field widget. Field type 7 marks a text field, the only code readers test; the
// other codes differ between the direct reading of the annotation array (2 button, 5 choice,
// 6 signature) and the PDF library's fallback list (2 button, 3 choice, 4 signature).
struct WidgetRecord {
  Rect rect{0, 0, 0, 0};                // top-down, ordered corners
  int field_type = 0;
  std::optional<QString> field_value;   // absent when the value is empty
  // The widget's object number; for one written into the page's /Annots directly,
  // annotation_ref_of_position() of its place there (0 in the library's fallback list).
  int xref = 0;
  // The other texts the field stores or shows, in this order: its rich-text value with its
  // tags blanked and its default value, each when not empty; the texts its /Opt offers (a
  // choice field's options, both parts of an [export, shown] pair; a button's export
  // values); its button captions (/MK /CA, /RC, /AC); its field's tooltip (/TU) and export
  // name (/TM); a button's state names without their
  // slash (its /AS, the states of its /AP, the state its value names; /Off left out); what a
  // signature dictionary says of its signer; the text its appearances and button icons draw
  // (with the words recognised in their images) when it is not the value or one of the texts
  // before. Each entry is read for what it holds, whatever its type (a stream, an array, a
  // dictionary). Absent for records of the library's fallback list: read it with
  // residual_values.value_or(QStringList()).
  std::optional<QStringList> residual_values;
  // Images its appearances and icons draw that could not be decoded or recognised, and
  // streams that could not be read (the text of those read is among the texts above).
  int unread_drawings = 0;
  // Entries it stores that could not be read whole, each as a phrase ("the /RV entry").
  QStringList unread_entries{};
  // Its /Parent chain runs on past MAX_FIELD_ANCESTORS (forms.h): what it inherits from beyond (its
  // value, its type) was not read.
  bool inheritance_cut = false;
  // What its appearances draw, when that is not its value (it shows a value that the field
  // lacks or stores otherwise).
  std::optional<QString> shown_text = std::nullopt;

  friend bool operator==(const WidgetRecord&, const WidgetRecord&) = default;
};

// How an annotation written into a page's /Annots directly is named where an object number
// would stand: minus one minus its position in the array (the first is -1).
inline constexpr int annotation_ref_of_position(int position) { return -1 - position; }

// An annotation, other than a widget or a popup, that carries at least one non-blank text
// or whose appearances draw something that was not read.
struct TextAnnotation {
  // The annotation's object number; for one written into the page's /Annots directly (it
  // has none), annotation_ref_of_position() of its place in the array.
  int xref = 0;
  QString subtype;                      // "/FreeText", slash included; "None" when it has none
  Rect rect{0, 0, 0, 0};                // all zero when it has no usable /Rect
  // Kind to text, in the order "contents", "rc", "title", "subject", "uri", "appearance" (the
  // text its appearance streams draw), each only when present and not blank; the texts are
  // not trimmed. An entry of another type than a text string (a stream, a dictionary of
  // texts) gives the texts it holds, joined by ", ".
  QList<std::pair<QString, QString>> texts;
  int popup_xref = 0;
  // Images its appearances draw that could not be decoded or recognised, and appearance
  // streams that could not be read (the text of those read is among the texts above). An
  // annotation without texts is listed when this is not 0.
  int unread_drawings = 0;
  // Entries it stores that could not be read whole, each as a phrase ("the /Contents
  // entry"). An annotation without texts is listed when this is not empty.
  QStringList unread_entries{};
  // A widget of no field kind whose /Parent chain runs on past MAX_FIELD_ANCESTORS (forms.h), so that
  // its field type was not found: listed with this set.
  bool inheritance_cut = false;

  friend bool operator==(const TextAnnotation&, const TextAnnotation&) = default;
};

// The text recognised in one placement of a raster image: its lines joined by line feeds
// (each line its words joined by blanks) and its words in the page as displayed.
struct PlacedImageText {
  QString text;
  QList<Word> words;

  friend bool operator==(const PlacedImageText&, const PlacedImageText&) = default;
};

// The raster images a page's resources reach, decoded, and how many could not be decoded.
using EmbeddedImages = std::pair<QList<QImage>, int>;

// The share of the page an image must cover for has_large_image, unless told otherwise.
inline constexpr double LARGE_IMAGE_SHARE = 0.65;

// The new content of a page's redaction, worked out away from its document
// (Page::apply_redactions_later): run() on any thread, once, and the page takes it with
// Page::finish_redactions. Takes no lock: it reads only the file as it was opened.
class PendingContent {
 public:
  explicit PendingContent(std::shared_ptr<sablepage::ContentRewrite> rewrite) : rewrite_(std::move(rewrite)) {}
  void run();

 private:
  std::shared_ptr<sablepage::ContentRewrite> rewrite_;
};

// A page's native text and its words, read together (OpenedPages::read).
struct OpenedText {
  QString text;
  QList<Word> words;
};

// The backend's handle of one page of an open document. A Document hands out one Page per
// page index for its whole life, so rectangles queued through one lookup are applied
// through any later lookup, and a page's text is extracted (and recognised) only once.
//
// Coordinates: one frame. Every rectangle that crosses this interface, either way, is in the
// page as displayed: top-down, in points, /Rotate applied, origin at the displayed top-left
// corner. That holds for text words and spans, search hits, OCR words, placed-image words,
// widgets, annotations and drawings coming up, and for redaction boxes, overlays and
// replacement text going down. Only rect() (the MediaBox as stored) is not a page
// rectangle in this sense. The PDF library keeps widgets, annotations and redaction boxes in
// the unrotated page; the conversion between the two frames happens inside this layer
// alone, where redaction boxes are queued (and so where text is removed and images are
// burnt) and where overlays are drawn, with `derotation_matrix()` (displayed to unrotated).
// Callers never convert: a widget rectangle compared with a search hit, a detection shown
// on the preview or a rectangle drawn by the user and queued for redaction are all in the
// same frame already. On a page without /Rotate the two frames coincide.
//
// Threads. Any operation may be called from any thread. Every operation holds its
// document's own lock, so no two threads ever touch one PDF at once, while pages of other
// documents are read, rendered and recognised meanwhile. Edits should still come from the
// one thread that owns the document: a read on another thread between two edits sees a
// half-edited page.
// Once the document is closed every operation except number() throws SablepageError.
//
// The operations are virtual so that the detection code can be exercised against a page
// made up in a test; this base class answers every one of them with
// std::logic_error("not available").
class Page {
 public:
  Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  virtual ~Page();

  // --- geometry ---

  // The page's 0-based index in its document.
  virtual int number() const;
  // The MediaBox in PDF space (y upwards), corners ordered, not moved to the origin.
  virtual Rect rect() const;
  // /Rotate reduced into 0..359 (-90 gives 270).
  virtual int rotation() const;
  // Maps displayed (rotated) top-down coordinates to top-down page coordinates. For this
  // layer's own use and its tests: nothing above it needs to convert.
  virtual Matrix derotation_matrix() const;

  // --- reading ---

  // The page as displayed, in RGB, about |a| x width by |d| x height pixels of `matrix`
  // (the other entries are not read); a page that cannot be drawn comes back white.
  // `abandoned` is asked while the page is drawn; once it answers true the drawing stops and
  // the library's error for an abandoned render is thrown (nothing is returned).
  virtual Pixmap get_pixmap(const std::optional<Matrix>& matrix = std::nullopt,
                            const std::function<bool()>& abandoned = {}) const;
  // Every occurrence of `text`, in text order: a rectangle per line an occurrence runs over,
  // not shrunk. Case is ignored (both sides lower-cased) and so are white-space runs: in the
  // page text each run of blanks, tabs, line feeds, carriage returns, form feeds and
  // vertical tabs counts as one blank; in `text` each white-space run becomes one blank and
  // white space at both ends is dropped. Empty or blank `text` gives an empty list. `quads`
  // is accepted and ignored. Errors of the page's text extraction propagate.
  virtual QList<Rect> search_for(const QString& text, bool quads = false,
                                 const OCRTextPage* textpage = nullptr) const;
  // Frees what search_for keeps to answer the next search quickly, once the page is
  // searched no more for a while; a later search answers the same. Does nothing here.
  virtual void release_search_index() const;
  // The page's words (the OCR words when `textpage` is an OCR text page).
  virtual QList<Word> get_text_words(const OCRTextPage* textpage = nullptr) const;
  QList<Word> get_words(const OCRTextPage* textpage = nullptr) const { return get_text_words(textpage); }
  // The page's whole text (the OCR text when `textpage` is an OCR text page).
  virtual QString get_text(const OCRTextPage* textpage = nullptr) const;
  // Reads the page's native text as the file has it, whatever edits were made to the
  // document since it was opened, and keeps it for get_text and get_text_words, unless they
  // have read it already: for a run that edits earlier pages before it reads later ones.
  // `text`, when given, is that text as OpenedPages::read gave it, kept with it. Does
  // nothing here.
  virtual void keep_opened_text(const std::optional<QString>& text = std::nullopt) const;
  // What the page keeps of its text, taken out of it for the caller to let go of where it
  // likes, on any thread: for a run whose turn of the page is over, and that never reads it
  // again (a later read reads the edited page). Null here.
  virtual std::shared_ptr<const void> take_kept_text() const;
  // The text-layer spans that overlap `rect` with a positive area, not blank, joined by
  // single blanks in extraction order; never OCR.
  virtual QString get_textbox(const Rect& rect) const;
  // Recognises the page as displayed at `dpi` (MIN_OCR_DPI to MAX_OCR_DPI) in `ocr_language`
  // (once per page, language and resolution) and returns the token that selects that
  // reading. `full` has no effect. Throws OCRError.
  virtual std::shared_ptr<const OCRTextPage> get_textpage_ocr(int dpi = 300,
                                                              const QString& ocr_language = QString(sablepage::DEFAULT_OCR_LANGUAGE),
                                                              bool full = true) const;
  // Takes `reading`, made of this same page elsewhere (a worker process given the document's
  // bytes), as the page's recognition for its language and resolution, and returns the token
  // that selects it, as get_textpage_ocr would without recognising anything.
  virtual std::shared_ptr<const OCRTextPage> adopt_textpage_ocr(const OCRTextPage& reading) const;
  // Filled rectangles of the page's own content streams, in content order. Never fails:
  // any error gives an empty list.
  virtual QList<Drawing> get_drawings() const;
  // Whether the page's resources name a raster image (Form XObjects followed to depth 8),
  // or its content or that of a Form it lists draws an inline image; true also when the
  // inspection fails.
  virtual bool has_images() const;
  // Whether one raster image (inline images included) is drawn over at least `threshold`
  // of the MediaBox's area (each image judged alone, by the bounding box of its placement; one whose decoding
  // parameters are out of range, which no reader can show, is not counted); true also when
  // the inspection fails.
  virtual bool has_large_image(double threshold = LARGE_IMAGE_SHARE) const;
  // Every raster image the page's resources reach (inline images included), decoded.
  virtual EmbeddedImages embedded_images() const;
  // What could not be read of the page (Forms nested too deep, images that cannot be
  // decoded, text in fonts that map to no characters), each as a phrase such as "2
  // image(s) that could not be decoded"; empty when everything was read. Images that cannot
  // be decoded count as read once ocr_placed_images of this page has recognised their
  // drawings on the rendered page (the page keeps the outcome of its last call). A caller
  // that has had has_images() say no of the document as it stands passes
  // `drawn_images_absent`, and the page is not looked through for images again. Never throws.
  virtual QStringList unread_content(bool drawn_images_absent = false) const;
  // Marked content with a text for copying (/ActualText) that its content stream never
  // closes, each as a phrase such as "the marked content /Span in the page's content": its
  // text stands for everything drawn after it there. Both readings were searched; this
  // tells a person why a copy of the page gives so little. Empty when there is none. Never throws.
  virtual QStringList unclosed_marked_content() const;
  // The text of every placement of a raster image on the page in which at least one word
  // was recognised. A placement of an image that cannot be decoded is recognised where the
  // page drawn at `render_dpi` shows it. Images too small or failing recognition are skipped.
  virtual QList<PlacedImageText> ocr_placed_images(const QString& ocr_language = QString(sablepage::DEFAULT_OCR_LANGUAGE),
                                                   int render_dpi = 300) const;

  // --- widgets and annotations ---

  // Form widgets of field type /Tx, /Btn, /Ch or /Sig, in annotation-array order.
  virtual QList<WidgetRecord> widgets() const;
  // Text-bearing annotations in annotation-array order; an empty list when reading fails.
  virtual QList<TextAnnotation> text_annotations() const;

  // --- edits ---

  // Removes the annotations with these object numbers, and those written into the array
  // directly at the positions that annotation_ref_of_position() names, from the page,
  // together with the popup of every text annotation removed. Returns the number of array
  // entries removed. A removed annotation no longer reaches a saved file; one that other
  // objects still reach (the structure tree, the form) is emptied of its appearances and texts.
  virtual int delete_annotations(const QSet<int>& xrefs);
  // Queues a redaction of `rect`, painted in `fill`; nothing changes until apply_redactions.
  virtual void add_redact_annot(const Rect& rect, const Color& fill);
  // add_redact_annot of each of `boxes`, in order.
  virtual void add_redact_annots(const QList<QueuedRedaction>& boxes);
  // Applies every queued redaction in one pass: the text under the rectangles is removed
  // from the content, image pixels under them are burned in with REDACT_IMAGE_PIXELS (any
  // other `images` leaves images alone), and each box is painted. `graphics` has no effect.
  // Nothing queued: nothing happens. On failure the queue is kept.
  virtual void apply_redactions(int images = REDACT_IMAGE_PIXELS, int graphics = REDACT_LINE_ART_NONE);
  // apply_redactions, except that where the page's new content can be worked out from the
  // file as it was opened (its content draws no XObject and no inline image, and the
  // redactions remove glyphs of that content only), that work is handed back, to run on
  // any thread while the document goes on with other pages; everything else the
  // application does is done now. The page takes the content with finish_redactions(), in
  // which the failures of that work are thrown; apply_redactions and the drawing members
  // call it first. Null where everything was done now. Here: apply_redactions, and null.
  virtual std::shared_ptr<PendingContent> apply_redactions_later(int images = REDACT_IMAGE_PIXELS);
  // Gives the page the content of its redactions handed back by apply_redactions_later,
  // working it out here if it has not been. Nothing pending: no effect. Does nothing here.
  virtual void finish_redactions();
  // Paints opaque filled boxes in one rewrite of the page's content.
  virtual void draw_rect_overlay(const Rect& rect, const Color& color);
  virtual void draw_rects_overlay(const QList<Rect>& rects, const Color& color);
  // Writes `text` in Helvetica inside `rect`, as large as fits; nothing for a box without
  // positive width and height.
  virtual void draw_replacement_text(const Rect& rect, const QString& text, const Color& color);
};

}  // namespace pdf_backend
