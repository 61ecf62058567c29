#pragma once

#include "sablepage/_core/document.h"
#include "sablepage/_core/rect.h"
#include "sablepage/_core/annotation.h"

#include <QList>

// Redactor: accumulate redaction annotations and apply them.
namespace sablepage {

// The colour of a redaction when none is given: black.
inline constexpr RgbColor DEFAULT_COLOR{0.0, 0.0, 0.0};

// Immutable redaction pipeline over a document.
//
// Each mutation method returns a NEW Redactor — the original is unchanged. A pipeline
// collects redaction rectangles page by page and form fields to clear; apply() makes them
// permanent in a new document and leaves the source document as it is. The source is
// held by reference, shared by every pipeline derived from this one, and read only by
// apply(): it must outlive them.
//
//   Document redacted = Redactor(doc).add(0, rect).clear_form_field(xref).apply();
//
// Pipelines take no lock; one that is never changed can be shared freely.
class Redactor {
 public:
  explicit Redactor(const Document& doc) : doc_(&doc) {}

  // The redactions in the order they were added (within one add_all, in the order of its
  // rectangles).
  const QList<RedactionAnnotation>& annotations() const { return annotations_; }

  // Return a new Redactor with an additional redaction annotation. `page_num` counts from
  // 0; `rect` is top-down in the unrotated page. Throws std::invalid_argument for a
  // negative page number; a number past the last page is skipped by apply().
  [[nodiscard]] Redactor add(int page_num, const Rect& rect, const RgbColor& color = DEFAULT_COLOR) const;

  // Return a new Redactor with multiple redaction annotations added, one per rectangle in
  // order, all on `page_num` in `color`. No rectangles: the same contents. Throws
  // std::invalid_argument for a negative page number.
  [[nodiscard]] Redactor add_all(int page_num, const QList<Rect>& rects, const RgbColor& color = DEFAULT_COLOR) const;

  // Return a new Redactor that will also clear the given form field: `xref` is the object
  // number, in the source document, of a field's or a widget's dictionary.
  [[nodiscard]] Redactor clear_form_field(int xref) const;

  // Apply all accumulated redactions and return a new Document.
  //
  // The source is written in full into memory and reopened as an independent copy. The
  // pages are redacted in the order in which their first annotation was added, each with
  // its annotations in the order added, through the page redaction (redactor.h) on a
  // fresh capture of the copy's page; with `redact_images` the rectangles are also burnt
  // into the images under them. Annotations on pages past the last page are skipped. Then
  // each form field is cleared in the copy, in the order added (see internal/form_clearing.h): it
  // is found there by its position in the form, since the rewrite renumbers objects.
  //
  // The result has the source's source path, no source bytes, and is not encrypted. The
  // source document is never changed, and a pipeline can be applied any number of times,
  // each time to the source as it is then. Throws SablepageError for a form field number
  // that names no field or widget of the source; errors of writing, reopening, redacting a
  // page (GlyphAlignmentError among them) and clearing propagate, and no document is
  // returned.
  Document apply(bool redact_images = true) const;

 private:
  Redactor(const Document* doc, QList<RedactionAnnotation> annotations, QList<int> form_xrefs_to_clear)
      : doc_(doc), annotations_(std::move(annotations)), form_xrefs_to_clear_(std::move(form_xrefs_to_clear)) {}

  const Document* doc_;
  QList<RedactionAnnotation> annotations_;
  QList<int> form_xrefs_to_clear_;  // duplicates kept
};

}  // namespace sablepage
