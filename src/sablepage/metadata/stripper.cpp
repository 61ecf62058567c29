#include "sablepage/metadata/stripper.h"

#include "sablepage/_core/document.h"


namespace sablepage {

PdfPtr copy_pdf(QPDF& pdf) { return open_pdf_memory(serialise_pdf(pdf)); }

void strip_standard(QPDF& pdf) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (trailer.hasKey("/Info") && !(info.isDictionary() && info.getKeys().empty())) trailer.removeKey("/Info");
}

void strip_xmp(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  if (root.hasKey("/Metadata")) root.removeKey("/Metadata");
}

namespace {

Document stripped_copy(const Document& doc, bool standard, bool xmp) {
  PdfPtr copy = copy_pdf(doc.pikepdf_obj()->qpdf());
  if (standard) strip_standard(copy->qpdf());
  if (xmp) strip_xmp(copy->qpdf());
  return Document(std::move(copy), doc.source_path());
}

}  // namespace

Document MetadataStripper::strip_all(const Document& doc) { return stripped_copy(doc, true, true); }
Document MetadataStripper::strip_standard(const Document& doc) { return stripped_copy(doc, true, false); }
Document MetadataStripper::strip_xmp(const Document& doc) { return stripped_copy(doc, false, true); }

QPDF& MetadataStripper::strip_all_inplace(QPDF& pdf) {
  sablepage::strip_standard(pdf);
  sablepage::strip_xmp(pdf);
  return pdf;
}

// --- Document member: stripping metadata ---

void Document::strip_metadata() { MetadataStripper::strip_all_inplace(qpdf()); }

}  // namespace sablepage
