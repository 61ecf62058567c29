// The worker records in CBOR: the codec that the prefetch and the page-OCR tasks use to
// carry text boxes, captures, placed-image text and recognised pages between processes.

#include "sablepage/text/parallel/worker_records.h"

#include "sablepage/text/parallel/internal/prefetch.h"

#include "sablepage/_core/objects.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/content/instructions.h"
#include "sablepage/text/ocr/image_ocr.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"
#include "textutil/text.h"

#include <QCborArray>
#include <QCborMap>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace sablepage {

namespace prefetch_internal {

QCborArray array_of(const QCborValue& value, qsizetype size) {
  if (!value.isArray()) throw RecordFormatError("expected an array");
  QCborArray array = value.toArray();
  if (size >= 0 && array.size() != size) throw RecordFormatError("an array of the wrong length");
  return array;
}

int page_number_from(const QCborValue& value) {
  if (!value.isInteger() || value.toInteger() < INT_MIN || value.toInteger() > INT_MAX) {
    throw RecordFormatError("expected a page number");
  }
  return static_cast<int>(value.toInteger());
}

}  // namespace prefetch_internal

using prefetch_internal::array_of;
using prefetch_internal::page_number_from;

namespace {

// --- numbers and texts in CBOR -----------------------------------------------------------
//
// A page's records hold thousands of glyphs and spans, so they are not one CBOR item each:
// the numbers of a list of records go into one typed array of little-endian binary64
// values (RFC 8746, tag 86), exact for every double and for integers up to 2^53, and their
// texts into one byte string of UTF-16 code units, little-endian, which keeps every text
// exactly (lone surrogates included, which UTF-8 cannot carry). Each record's numbers end
// with the length of its text.

constexpr QCborTag FLOAT64_LE_ARRAY{86};

class NumberWriter {
 public:
  // Room for `count` numbers; more still fit.
  explicit NumberWriter(qsizetype count) { values_.reserve(static_cast<size_t>(count)); }
  void add(double v) { values_.push_back(v); }
  void add(const Rect& r) {
    values_.push_back(r.x0());
    values_.push_back(r.y0());
    values_.push_back(r.x1());
    values_.push_back(r.y1());
  }
  QCborValue value() const {
    QByteArray bytes(static_cast<qsizetype>(8 * values_.size()), Qt::Uninitialized);
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
      // An empty vector's data() may be null, which memcpy must not be given.
      if (!values_.empty()) std::memcpy(bytes.data(), values_.data(), 8 * values_.size());
    } else {
      for (size_t i = 0; i < values_.size(); ++i) {
        quint64 bits;
        std::memcpy(&bits, &values_[i], 8);
        qToLittleEndian<quint64>(bits, bytes.data() + 8 * i);
      }
    }
    return QCborValue(FLOAT64_LE_ARRAY, bytes);
  }

 private:
  std::vector<double> values_;
};

// Reads records of `stride` numbers each: every record is checked to be whole before its
// numbers are read.
class NumberReader {
 public:
  NumberReader(const QCborValue& value, qsizetype stride) : stride_(stride) {
    if (!value.isTag() || value.tag() != FLOAT64_LE_ARRAY || !value.taggedValue().isByteArray()) {
      throw RecordFormatError("expected an array of numbers");
    }
    bytes_ = value.taggedValue().toByteArray();
    if (bytes_.size() % (8 * stride) != 0) throw RecordFormatError("an array of numbers of the wrong length");
    records_ = bytes_.size() / (8 * stride);
  }
  qsizetype records() const { return records_; }

  // Moves to the next record; throws when there is none.
  void next_record() {
    if (record_ >= records_) throw RecordFormatError("an array of numbers too short");
    at_ = bytes_.constData() + 8 * stride_ * record_++;
  }
  // The numbers of the current record, in order.
  double real() {
    quint64 bits = qFromLittleEndian<quint64>(at_);
    at_ += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  int integer() {
    const double v = real();
    if (!(v >= INT_MIN && v <= INT_MAX) || v != std::trunc(v)) throw RecordFormatError("expected a whole number");
    return static_cast<int>(v);
  }
  Rect rect() {
    const double x0 = real(), y0 = real(), x1 = real(), y1 = real();
    return Rect(x0, y0, x1, y1);
  }

 private:
  QByteArray bytes_;
  qsizetype stride_;
  qsizetype records_ = 0;
  qsizetype record_ = 0;
  const char* at_ = nullptr;
};

class TextWriter {
 public:
  // Appends `text`; its length goes into `numbers`.
  void add(const QString& text, NumberWriter& numbers) {
    texts_.append(text);
    numbers.add(static_cast<double>(text.size()));
  }
  QCborValue value() const {
    QByteArray units(2 * texts_.size(), Qt::Uninitialized);
    qToLittleEndian<quint16>(texts_.utf16(), texts_.size(), units.data());
    return QCborValue(units);
  }

 private:
  QString texts_;
};

class TextReader {
 public:
  explicit TextReader(const QCborValue& value) {
    if (!value.isByteArray()) throw RecordFormatError("expected texts");
    units_ = value.toByteArray();
    if (units_.size() % 2 != 0) throw RecordFormatError("texts of an odd number of bytes");
  }
  // The next text, of the length that `numbers` gives.
  QString next(NumberReader& numbers) {
    const int length = numbers.integer();
    if (length < 0 || length > (units_.size() - at_) / 2) throw RecordFormatError("texts too short");
    QString text(length, Qt::Uninitialized);
    qFromLittleEndian<quint16>(units_.constData() + at_, length, text.data());
    at_ += 2 * qsizetype(length);
    return text;
  }
  void check_end() const {
    if (at_ != units_.size()) throw RecordFormatError("texts left over");
  }

 private:
  QByteArray units_;
  qsizetype at_ = 0;
};

// One text on its own, as the same UTF-16 code units.
QCborValue single_text(const QString& text) {
  QByteArray units(2 * text.size(), Qt::Uninitialized);
  qToLittleEndian<quint16>(text.utf16(), text.size(), units.data());
  return QCborValue(units);
}

QString single_text_from(const QCborValue& value) {
  if (!value.isByteArray()) throw RecordFormatError("expected a text");
  const QByteArray units = value.toByteArray();
  if (units.size() % 2 != 0) throw RecordFormatError("a text of an odd number of bytes");
  QString text(units.size() / 2, Qt::Uninitialized);
  qFromLittleEndian<quint16>(units.constData(), text.size(), text.data());
  return text;
}


QCborArray placed_list(const QList<PlacedImageText>& placed) {
  QCborArray out;
  for (const PlacedImageText& p : placed) out.append(to_cbor(p));
  return out;
}

QList<PlacedImageText> placed_list_from(const QCborValue& value) {
  QList<PlacedImageText> out;
  for (const QCborValue& item : array_of(value, -1)) out.append(placed_image_text_from_cbor(item));
  return out;
}

}  // namespace

// --- records ---------------------------------------------------------------------------------

QCborValue to_cbor(const TextBox& text_box) {
  qsizetype spans = 0;
  for (const TextLine& line : text_box.lines) spans += line.spans.size();
  NumberWriter line_sizes(text_box.lines.size()), numbers(8 * spans);
  TextWriter texts;
  for (const TextLine& line : text_box.lines) {
    line_sizes.add(static_cast<double>(line.spans.size()));
    for (const TextSpan& span : line.spans) {
      numbers.add(span.rect);
      numbers.add(span.block_id);
      numbers.add(span.line_id);
      numbers.add(span.angle);
      texts.add(span.text, numbers);
    }
  }
  return QCborArray{line_sizes.value(), numbers.value(), texts.value()};
}

TextBox text_box_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  NumberReader line_sizes(parts[0], 1);
  NumberReader numbers(parts[1], 8);
  TextReader texts(parts[2]);
  TextBox box;
  box.lines.reserve(line_sizes.records());
  qsizetype left = numbers.records();
  for (qsizetype l = 0; l < line_sizes.records(); ++l) {
    line_sizes.next_record();
    const int count = line_sizes.integer();
    if (count < 0 || count > left) throw RecordFormatError("more spans than the text box has");
    left -= count;
    TextLine line;
    line.spans.reserve(count);
    for (int s = 0; s < count; ++s) {
      numbers.next_record();
      const Rect rect = numbers.rect();
      const int block_id = numbers.integer();
      const int line_id = numbers.integer();
      const int angle = numbers.integer();
      line.spans.append(TextSpan{texts.next(numbers), rect, block_id, line_id, angle});
    }
    box.lines.append(std::move(line));
  }
  if (left != 0) throw RecordFormatError("spans outside every line");
  texts.check_end();
  return box;
}

QCborValue to_cbor(const CapturedPage& captured) {
  NumberWriter glyphs(7 * captured.glyphs.size()), scrub(static_cast<qsizetype>(captured.scrub_objids.size()));
  for (const CapturedGlyph& g : captured.glyphs) {
    glyphs.add(g.stream_objid ? double(*g.stream_objid) : std::numeric_limits<double>::quiet_NaN());
    glyphs.add(g.local_index);
    glyphs.add(g.bbox);
    glyphs.add(g.width_1k);
  }
  for (int objid : captured.scrub_objids) scrub.add(objid);
  QCborArray open;
  for (const OpenMarkedContent& o : captured.open_marked) open.append(QCborArray{single_text(o.tag), single_text(o.form)});
  return QCborArray{glyphs.value(), scrub.value(), open};
}

CapturedPage captured_page_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  NumberReader glyphs(parts[0], 7);
  NumberReader scrub(parts[1], 1);
  CapturedPage captured;
  captured.glyphs.reserve(glyphs.records());
  for (qsizetype i = 0; i < glyphs.records(); ++i) {
    CapturedGlyph g;
    glyphs.next_record();
    const double objid = glyphs.real();
    if (!std::isnan(objid)) {
      if (!(objid >= INT_MIN && objid <= INT_MAX) || objid != std::trunc(objid)) {
        throw RecordFormatError("expected an object number");
      }
      g.stream_objid = static_cast<int>(objid);
    }
    g.local_index = glyphs.integer();
    g.bbox = glyphs.rect();
    g.width_1k = glyphs.real();
    captured.glyphs.append(g);
  }
  for (qsizetype i = 0; i < scrub.records(); ++i) {
    scrub.next_record();
    captured.scrub_objids.insert(scrub.integer());
  }
  const QCborArray open = array_of(parts[2], -1);
  if (open.size() > CapturedPage::MAX_OPEN_MARKED) throw RecordFormatError("more open sequences than a page keeps");
  for (const QCborValue& item : open) {
    const QCborArray pair = array_of(item, 2);
    captured.open_marked.append(OpenMarkedContent{single_text_from(pair[0]), single_text_from(pair[1])});
  }
  return captured;
}

QCborValue to_cbor(const PlacedImageText& placed) {
  NumberWriter numbers(9 * placed.words.size());
  TextWriter words;
  for (const Word& w : placed.words) {
    for (double v : {w.x0, w.y0, w.x1, w.y1}) numbers.add(v);
    numbers.add(w.block_no);
    numbers.add(w.line_no);
    numbers.add(w.word_no);
    numbers.add(w.angle);
    words.add(w.word, numbers);
  }
  return QCborArray{single_text(placed.text), numbers.value(), words.value()};
}

PlacedImageText placed_image_text_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  PlacedImageText placed;
  placed.text = single_text_from(parts[0]);
  NumberReader numbers(parts[1], 9);
  TextReader words(parts[2]);
  placed.words.reserve(numbers.records());
  for (qsizetype i = 0; i < numbers.records(); ++i) {
    Word w{};
    numbers.next_record();
    w.x0 = numbers.real();
    w.y0 = numbers.real();
    w.x1 = numbers.real();
    w.y1 = numbers.real();
    w.block_no = numbers.integer();
    w.line_no = numbers.integer();
    w.word_no = numbers.integer();
    w.angle = numbers.integer();
    w.word = words.next(numbers);
    placed.words.append(std::move(w));
  }
  words.check_end();
  return placed;
}

QCborValue to_cbor(const ExtractRecord& record) {
  return QCborArray{record.page_number, to_cbor(record.text_box), to_cbor(record.captured),
                    record.placed ? QCborValue(placed_list(*record.placed)) : QCborValue(QCborValue::Null)};
}

ExtractRecord extract_record_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 4);
  ExtractRecord record;
  record.page_number = page_number_from(parts[0]);
  record.text_box = text_box_from_cbor(parts[1]);
  record.captured = captured_page_from_cbor(parts[2]);
  if (!parts[3].isNull()) record.placed = placed_list_from(parts[3]);
  return record;
}

QCborValue to_cbor(const ImageOcrRecord& record) { return QCborArray{record.page_number, placed_list(record.placed)}; }

ImageOcrRecord image_ocr_record_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 2);
  return ImageOcrRecord{page_number_from(parts[0]), placed_list_from(parts[1])};
}

// A recognised page's text and words travel as placed-image text does.
QCborValue to_cbor(const OcrPageRecord& record) {
  return QCborArray{record.page_number, to_cbor(PlacedImageText{record.text, record.words}),
                    record.error ? single_text(*record.error) : QCborValue(QCborValue::Null)};
}

OcrPageRecord ocr_page_record_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  OcrPageRecord record;
  record.page_number = page_number_from(parts[0]);
  PlacedImageText recognised = placed_image_text_from_cbor(parts[1]);
  record.text = std::move(recognised.text);
  record.words = std::move(recognised.words);
  if (!parts[2].isNull()) record.error = single_text_from(parts[2]);
  return record;
}

}  // namespace sablepage
