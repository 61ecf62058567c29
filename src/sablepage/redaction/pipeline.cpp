/*
 * Builds up redactions by copying: each step makes a new Redactor from the old lists plus the new
 * entry, and no PDF is touched until apply(). apply() turns the field numbers into positions in
 * the source, then writes the source to bytes and reopens them as the copy. Pages are redacted in
 * that copy first, and its form fields are cleared last, through the resulting Document.
 */
#include "sablepage/redaction/pipeline.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/redaction/internal/form_clearing.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/glyph_capture.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sablepage {

namespace {

// apply() compares the number only with the page count before casting it to an unsigned index, so
// a negative one has to be stopped here.
void check_page_num(int page_num) {
  if (page_num < 0) throw std::invalid_argument("Page number must not be negative: " + std::to_string(page_num));
}

}  // namespace

Redactor Redactor::add(int page_num, const Rect& rect, const RgbColor& color) const {
  check_page_num(page_num);
  QList<RedactionAnnotation> annotations = annotations_;
  annotations.append(RedactionAnnotation{rect, color, page_num});
  return Redactor(doc_, std::move(annotations), form_xrefs_to_clear_);
}

Redactor Redactor::add_all(int page_num, const QList<Rect>& rects, const RgbColor& color) const {
  check_page_num(page_num);
  // QList shares its data until it is written to; appending detaches this copy and leaves
  // annotations_ as it was.
  QList<RedactionAnnotation> annotations = annotations_;
  for (const Rect& rect : rects) annotations.append(RedactionAnnotation{rect, color, page_num});
  return Redactor(doc_, std::move(annotations), form_xrefs_to_clear_);
}

Redactor Redactor::clear_form_field(int xref) const {
  QList<int> xrefs = form_xrefs_to_clear_;
  xrefs.append(xref);
  return Redactor(doc_, annotations_, std::move(xrefs));
}

Document Redactor::apply(bool redact_images) const {
  QPDF& source = doc_->pikepdf_obj()->qpdf();
  // The fields are named by object numbers of the source, which the rewrite below may give
  // to other objects; their positions in the form survive it.
  std::vector<FieldPath> fields;
  for (int xref : form_xrefs_to_clear_) {
    // Resolved before the source is written, so a bad number throws before any copy exists.
    std::optional<FieldPath> path = form_field_path(source, xref);
    if (!path) throw SablepageError("Object " + std::to_string(xref) + " is not a form field or widget of the document");
    fields.push_back(std::move(*path));
  }

  const QByteArray bytes = serialise_pdf(source);
  const PdfPtr copy = open_pdf_memory(bytes);
  QPDF& qpdf = copy->qpdf();

  // Pages in the order their first annotation was added.
  std::vector<std::pair<int, QList<RedactionAnnotation>>> groups;
  std::unordered_map<int, std::size_t> group_of_page;
  for (const RedactionAnnotation& annotation : annotations_) {
    // For a page not seen yet, groups.size() is the index its new group is about to take.
    // Annotations on pages 3, 1, 3 give groups for 3 and 1, the first holding two annotations.
    const auto [it, created] = group_of_page.try_emplace(annotation.page_num, groups.size());
    if (created) groups.emplace_back(annotation.page_num, QList<RedactionAnnotation>{});
    groups[it->second].second.append(annotation);
  }
  const std::vector<QPDFObjectHandle> pages = qpdf.getAllPages();
  for (const auto& [page_num, annotations] : groups) {
    if (page_num >= static_cast<int>(pages.size())) continue;
    // Captured from the very bytes the copy was read from, so that stream numbers agree.
    const CapturedPage captured = capture_page_glyphs(bytes, page_num);
    apply_redactions_to_page(copy, pages[static_cast<std::size_t>(page_num)], annotations, captured, redact_images);
  }

  Document redacted(copy, doc_->source_path());
  for (const FieldPath& path : fields) {
    const std::optional<QPDFObjectHandle> field = resolve_form_field_path(qpdf, path);
    // The call below needs an object number, and a direct object has none of its own.
    if (!field || !field->isIndirect()) throw SablepageError("A form field to clear is missing from the redacted copy");
    redacted.clear_form_field(field->getObjectID());
  }
  return redacted;
}

}  // namespace sablepage
