#pragma once

#include "sablepage/_core/pdf.h"

#include <QByteArray>
#include <QStringList>

#include <qpdf/QPDF.hh>

#include <memory>
#include <optional>

namespace sablepage {

class Document;

// What the strip of JPEG metadata did: how many JPEGs it rewrote, and the JPEGs it could not
// read ("image object 12", "an inline image on page 3"), which keep what they store.
struct ImageMetadataReport {
  int rewritten = 0;
  QStringList unreadable;
};

// Removes document metadata wherever the file stores it: the trailer's /Info dictionary,
// every XMP /Metadata stream (the catalog's, and those of pages, images, Form XObjects,
// fonts, ...), and every segment of a JPEG image (XObject or inline) that its decoding does
// not need.
class MetadataStripper {
 public:
  // Copies of `doc` (which stays unchanged) without /Info and any metadata, without /Info,
  // or without XMP. The copy keeps the source path; the caller owns it.
  static Document strip_all(const Document& doc);
  static Document strip_standard(const Document& doc);
  static Document strip_xmp(const Document& doc);

  // Removes /Info, every XMP stream and the JPEG metadata from `pdf` itself and returns it.
  static QPDF& strip_all_inplace(QPDF& pdf);
  // The same, telling which JPEGs could not be cleaned.
  static ImageMetadataReport strip_all_reporting(QPDF& pdf);
};

// A complete, independent copy of `pdf`, made by writing it to memory and reading it back.
PdfPtr copy_pdf(QPDF& pdf);
// Removes a non-empty trailer /Info.
void strip_standard(QPDF& pdf);
// Removes /Metadata from the catalog and from every other object that carries it.
void strip_xmp(QPDF& pdf);
// Rewrites every JPEG (/DCTDecode) stream and every inline JPEG (in the content of pages,
// Form XObjects, appearances, patterns and Type 3 glyphs) with only the segments its
// decoding needs (clean_jpeg_segments); the picture is not decoded or encoded again. A
// stream keeps its filter parameters for /DCTDecode, the filters before it undone; an
// inline image is written in hexadecimal under [/AHx /DCT]. A JPEG that cannot be read is
// left as it is and named in the report.
ImageMetadataReport strip_image_metadata(QPDF& pdf);

// `jpeg` with only the segments its decoding needs (clean_jpeg_segments); absent when
// there is nothing to remove, or when the data is no JPEG a decoder reads.
std::optional<QByteArray> jpeg_without_metadata(const QByteArray& jpeg);

}  // namespace sablepage
