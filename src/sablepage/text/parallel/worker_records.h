#pragma once

#include "sablepage/_core/page.h"
#include "sablepage/_core/text_box.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "sablepage/text/extraction/miner_session.h"

#include <QCborValue>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// The records that worker processes send back, and their one codec in CBOR: the
// prefetch's tasks (parallel.h) and the page-OCR tasks of the redaction engine carry
// their results across the process boundary with these.
namespace sablepage {

// What a worker computed for one page: its pass, and the OCR of its placed images, absent
// when that could not be computed.
struct ExtractRecord {
  int page_number = 0;
  TextBox text_box;
  CapturedPage captured;
  std::optional<QList<PlacedImageText>> placed;

  friend bool operator==(const ExtractRecord&, const ExtractRecord&) = default;
};

struct ImageOcrRecord {
  int page_number = 0;
  QList<PlacedImageText> placed;

  friend bool operator==(const ImageOcrRecord&, const ImageOcrRecord&) = default;
};

// What a page-OCR task computed for one page: the page's recognised text and words, or
// the failure that kept the page from being read.
struct OcrPageRecord {
  int page_number = 0;
  QString text;
  QList<Word> words;
  std::optional<QString> error;

  friend bool operator==(const OcrPageRecord&, const OcrPageRecord&) = default;
};

// --- records across the process boundary ---------------------------------------------------
//
// Each converts exactly: decoding an encoding gives a value equal to the original, bit for
// bit in every number and code unit for code unit in every text. Decoding checks the shape
// of what it reads and throws RecordFormatError for anything else.

class RecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

QCborValue to_cbor(const TextBox& text_box);
QCborValue to_cbor(const CapturedPage& captured);
QCborValue to_cbor(const PlacedImageText& placed);
QCborValue to_cbor(const ExtractRecord& record);
QCborValue to_cbor(const ImageOcrRecord& record);
QCborValue to_cbor(const OcrPageRecord& record);

// Appends to `out` the bytes of to_cbor(record).toCbor(), written straight from the record:
// for a sender of one page after another, which keeps one buffer for all of them.
void append_cbor(const ExtractRecord& record, QByteArray& out);

TextBox text_box_from_cbor(const QCborValue& value);
CapturedPage captured_page_from_cbor(const QCborValue& value);
PlacedImageText placed_image_text_from_cbor(const QCborValue& value);
ExtractRecord extract_record_from_cbor(const QCborValue& value);
ImageOcrRecord image_ocr_record_from_cbor(const QCborValue& value);
OcrPageRecord ocr_page_record_from_cbor(const QCborValue& value);

}  // namespace sablepage
