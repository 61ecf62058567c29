#pragma once

#include "sablepage/_core/pdf.h"

#include <QByteArray>

#include <qpdf/QPDF.hh>

#include <memory>
#include <optional>

namespace sablepage {

class Document;

// Removes document metadata wherever the file stores it: the trailer's /Info dictionary,
// every XMP /Metadata stream (the catalog's, and those of pages, images, Form XObjects,
// fonts, ...), and the metadata segments inside JPEG images.
class MetadataStripper {
 public:
  // Copies of `doc` (which stays unchanged) without /Info and any metadata, without /Info,
  // or without XMP. The copy keeps the source path; the caller owns it.
  static Document strip_all(const Document& doc);
  static Document strip_standard(const Document& doc);
  static Document strip_xmp(const Document& doc);

  // Removes /Info, every XMP stream and the JPEG metadata from `pdf` itself and returns it.
  static QPDF& strip_all_inplace(QPDF& pdf);
};

// A complete, independent copy of `pdf`, made by writing it to memory and reading it back.
PdfPtr copy_pdf(QPDF& pdf);
// Removes a non-empty trailer /Info.
void strip_standard(QPDF& pdf);
// Removes /Metadata from the catalog and from every other object that carries it.
void strip_xmp(QPDF& pdf);
// Rewrites every JPEG (/DCTDecode) stream without its metadata segments (see
// jpeg_without_metadata); the picture is not decoded or encoded again. Returns how many
// streams were rewritten. A JPEG whose segments cannot be followed is left as it is and
// logged on "sablepage.metadata".
int strip_image_metadata(QPDF& pdf);

// The JPEG `jpeg` without what describes the picture instead of drawing it: APP1 (EXIF,
// with its thumbnail, and XMP), APP13 (IPTC and Photoshop data) and COM (comments)
// segments, and anything written after the end-of-image marker. Every other byte stays as
// it was, so the pixels a decoder draws are the same. Absent when there is nothing to
// remove, or when the data is not a JPEG whose segments can be followed.
std::optional<QByteArray> jpeg_without_metadata(const QByteArray& jpeg);

}  // namespace sablepage
