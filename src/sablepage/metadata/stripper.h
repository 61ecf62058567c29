#pragma once

#include "sablepage/_core/pdf.h"

#include <qpdf/QPDF.hh>

#include <memory>

namespace sablepage {

class Document;

// Removes document metadata: the trailer's /Info dictionary and the catalog's XMP
// /Metadata stream. Metadata streams of pages, images and forms stay.
class MetadataStripper {
 public:
  // Copies of `doc` (which stays unchanged) without /Info and XMP, without /Info, or
  // without XMP. The copy keeps the source path; the caller owns it.
  static Document strip_all(const Document& doc);
  static Document strip_standard(const Document& doc);
  static Document strip_xmp(const Document& doc);

  // Removes both from `pdf` itself and returns it.
  static QPDF& strip_all_inplace(QPDF& pdf);
};

// A complete, independent copy of `pdf`, made by writing it to memory and reading it back.
PdfPtr copy_pdf(QPDF& pdf);
// Removes a non-empty trailer /Info.
void strip_standard(QPDF& pdf);
// Removes the catalog's /Metadata.
void strip_xmp(QPDF& pdf);

}  // namespace sablepage
