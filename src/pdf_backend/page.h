#pragma once

#include "pdf_backend/geometry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace sablepage {
struct OCRTextPage;
}

namespace pdf_backend {

// The OCR text page: what a page returns for its OCR reading. Callers above the backend
// treat it as an opaque token and hand it back through the `textpage` argument of the
// reading operations, where it selects the page's recognised words instead of its text
// layer; a null pointer selects the text layer.
using OCRTextPage = sablepage::OCRTextPage;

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
  int xref = 0;                         // 0 for an annotation written into the array directly
  // The field's rich-text value with its tags blanked and its default value, each when not
  // empty, in that order. Absent for records of the library's fallback list: read it with
  // residual_values.value_or(QStringList()).
  std::optional<QStringList> residual_values;

  friend bool operator==(const WidgetRecord&, const WidgetRecord&) = default;
};

// An annotation, other than a widget or a popup, that carries at least one non-blank text.
struct TextAnnotation {
  int xref = 0;
  QString subtype;                      // "/FreeText", slash included
  Rect rect{0, 0, 0, 0};                // all zero when it has no usable /Rect
  // Kind to text, in the order "contents", "rc", "title", "uri", each only when present and
  // not blank; the texts are not trimmed.
  QList<std::pair<QString, QString>> texts;
  int popup_xref = 0;

  friend bool operator==(const TextAnnotation&, const TextAnnotation&) = default;
};

// The text recognised in one placement of a raster image: its lines joined by line feeds
// (each line its words joined by blanks) and its words in top-down page coordinates.
struct PlacedImageText {
  QString text;
  QList<Word> words;

  friend bool operator==(const PlacedImageText&, const PlacedImageText&) = default;
};

// The backend's handle of one page of an open document. Callers receive it from whoever
// opened the document and only read it through the operations below.
//
// The operations are virtual so that the detection code can be exercised against a page
// made up in a test; this base class answers every one of them with
// std::logic_error("not available"). Reading operations may be called from several threads;
// those that go through text extraction, search or OCR take the backend's process-wide lock.
class Page {
 public:
  Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  virtual ~Page();

  // The page's 0-based index in its document.
  virtual int number() const;

  // Every occurrence of `text`, in text order: a rectangle per line an occurrence runs over,
  // not shrunk. Case is ignored (both sides lower-cased) and so are white-space runs: in the
  // page text each run of blanks, tabs, line feeds, carriage returns, form feeds and
  // vertical tabs counts as one blank; in `text` each white-space run becomes one blank and
  // white space at both ends is dropped. Empty or blank `text` gives an empty list. `quads`
  // is accepted and ignored. Errors of the page's text extraction propagate.
  virtual QList<Rect> search_for(const QString& text, bool quads = false,
                                 const OCRTextPage* textpage = nullptr) const;
  // The page's words (the OCR words when `textpage` is an OCR text page).
  virtual QList<Word> get_text_words(const OCRTextPage* textpage = nullptr) const;
  // The page's whole text (the OCR text when `textpage` is an OCR text page).
  virtual QString get_text(const OCRTextPage* textpage = nullptr) const;
  // The text-layer spans that overlap `rect` with a positive area, not blank, joined by
  // single blanks in extraction order; never OCR.
  virtual QString get_textbox(const Rect& rect) const;
  // Filled rectangles of the page's own content streams, in content order. Never fails:
  // any error gives an empty list.
  virtual QList<Drawing> get_drawings() const;
  // Form widgets of field type /Tx, /Btn, /Ch or /Sig, in annotation-array order.
  virtual QList<WidgetRecord> widgets() const;
  // Text-bearing annotations in annotation-array order; an empty list when reading fails.
  virtual QList<TextAnnotation> text_annotations() const;
  // Whether the page's resources name a raster image (Form XObjects followed to depth 8);
  // true also when the inspection fails.
  virtual bool has_images() const;
  // The text of every placement of a raster image on the page in which at least one word
  // was recognised. Images too small, undecodable or failing recognition are skipped.
  virtual QList<PlacedImageText> ocr_placed_images(const QString& language = QStringLiteral("eng")) const;
};

}  // namespace pdf_backend
