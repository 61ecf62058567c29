// The worker records in CBOR: the codec that the prefetch and the page-OCR tasks use to
// carry text boxes, captures, placed-image text and recognised pages between processes.

#include "sablepage/text/parallel/worker_records.h"

#include "sablepage/text/parallel/internal/prefetch.h"

#include "sablepage/text/miner/internal/shared_text.h"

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
#include <array>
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

// Writes CBOR into a byte buffer in the forms that QCborValue::toCbor gives (shortest heads,
// definite lengths), so that the bytes are those of the value they decode to. The large
// arrays of a record (numbers, texts) are written straight into the buffer, with no value
// built for them first: a page's record crosses to the pipe with one copy.
class CborBytes {
 public:
  explicit CborBytes(QByteArray& out) : out_(out) {}

  void array(qsizetype items) { head(4, quint64(items)); }
  void integer(qint64 v) { v < 0 ? head(1, quint64(-1 - v)) : head(0, quint64(v)); }
  void null() { out_.append(char(0xf6)); }

  // The head of an array of `count` numbers; then records of exactly `count` numbers in
  // all, each written with one record() call.
  void numbers(qsizetype count) {
    head(6, quint64(FLOAT64_LE_ARRAY));
    head(2, quint64(8 * count));
    at_ = grow(8 * count);
  }
  // The numbers of one record, gathered first so that they go into the buffer at once: a
  // write through the buffer's bytes could be any value, and would have each one read again.
  template <std::size_t N>
  void record(const std::array<double, N>& values) {
    qToLittleEndian<quint64>(values.data(), N, at_);
    at_ += 8 * N;
  }

  // The head of a byte string of `units` UTF-16 code units; then texts() of exactly that many.
  void texts(qsizetype units) {
    head(2, quint64(2 * units));
    at_ = grow(2 * units);
  }
  void text(const QString& t) {
    qToLittleEndian<quint16>(t.constData(), t.size(), at_);
    at_ += 2 * t.size();
  }
  // One text on its own.
  void single_text(const QString& t) {
    texts(t.size());
    text(t);
  }

 private:
  void head(quint8 major, quint64 n) {
    char bytes[9];
    int size = 1;
    if (n < 24) {
      bytes[0] = char(major << 5 | n);
    } else if (n <= 0xff) {
      bytes[0] = char(major << 5 | 24);
      bytes[1] = char(n);
      size = 2;
    } else if (n <= 0xffff) {
      bytes[0] = char(major << 5 | 25);
      qToBigEndian<quint16>(quint16(n), bytes + 1);
      size = 3;
    } else if (n <= 0xffffffffu) {
      bytes[0] = char(major << 5 | 26);
      qToBigEndian<quint32>(quint32(n), bytes + 1);
      size = 5;
    } else {
      bytes[0] = char(major << 5 | 27);
      qToBigEndian<quint64>(n, bytes + 1);
      size = 9;
    }
    out_.append(bytes, size);
  }
  char* grow(qsizetype n) {
    const qsizetype at = out_.size();
    out_.resize(at + n);
    return out_.data() + at;
  }

  QByteArray& out_;
  char* at_ = nullptr;
};

void write_text_box(CborBytes& out, const TextBox& text_box) {
  qsizetype spans = 0, units = 0;
  for (const TextLine& line : text_box.lines) {
    spans += line.spans.size();
    for (const TextSpan& span : line.spans) units += span.text.size();
  }
  out.array(3);
  out.numbers(text_box.lines.size());
  for (const TextLine& line : text_box.lines) out.record(std::array{static_cast<double>(line.spans.size())});
  // Each span's numbers end with the length of its text.
  out.numbers(8 * spans);
  for (const TextLine& line : text_box.lines) {
    for (const TextSpan& span : line.spans) {
      const Rect& r = span.rect;
      out.record(std::array{r.x0(), r.y0(), r.x1(), r.y1(), double(span.block_id), double(span.line_id),
                            double(span.angle), static_cast<double>(span.text.size())});
    }
  }
  out.texts(units);
  for (const TextLine& line : text_box.lines) {
    for (const TextSpan& span : line.spans) out.text(span.text);
  }
}

void write_captured_page(CborBytes& out, const CapturedPage& captured) {
  out.array(3);
  out.numbers(7 * captured.glyphs.size());
  for (const CapturedGlyph& g : captured.glyphs) {
    const Rect& r = g.bbox;
    out.record(std::array{g.stream_objid ? double(*g.stream_objid) : std::numeric_limits<double>::quiet_NaN(),
                          double(g.local_index), r.x0(), r.y0(), r.x1(), r.y1(), g.width_1k});
  }
  out.numbers(static_cast<qsizetype>(captured.scrub_objids.size()));
  for (int objid : captured.scrub_objids) out.record(std::array{double(objid)});
  out.array(captured.open_marked.size());
  for (const OpenMarkedContent& o : captured.open_marked) {
    out.array(2);
    out.single_text(o.tag);
    out.single_text(o.form);
  }
}

void write_placed_image_text(CborBytes& out, const PlacedImageText& placed) {
  qsizetype units = 0;
  for (const Word& w : placed.words) units += w.word.size();
  out.array(3);
  out.single_text(placed.text);
  // Each word's numbers end with the length of its text.
  out.numbers(9 * placed.words.size());
  for (const Word& w : placed.words) {
    out.record(std::array{w.x0, w.y0, w.x1, w.y1, double(w.block_no), double(w.line_no), double(w.word_no),
                          double(w.angle), static_cast<double>(w.word.size())});
  }
  out.texts(units);
  for (const Word& w : placed.words) out.text(w.word);
}

void write_extract_record(CborBytes& out, const ExtractRecord& record) {
  out.array(4);
  out.integer(record.page_number);
  write_text_box(out, record.text_box);
  write_captured_page(out, record.captured);
  if (record.placed) {
    out.array(record.placed->size());
    for (const PlacedImageText& p : *record.placed) write_placed_image_text(out, p);
  } else {
    out.null();
  }
}

// The value of what `write` writes.
template <typename Value, typename Write>
QCborValue value_of(const Value& value, Write write) {
  QByteArray bytes;
  CborBytes out(bytes);
  write(out, value);
  return QCborValue::fromCbor(bytes);
}

// `v` as an int when it is a whole number in an int's range; absent otherwise (NaN included).
// Tested by the conversion itself: in range, a number is whole exactly when it converts back
// to itself.
std::optional<int> whole(double v) {
  if (!(v >= INT_MIN && v <= INT_MAX)) return std::nullopt;
  const int i = static_cast<int>(v);
  if (static_cast<double>(i) != v) return std::nullopt;
  return i;
}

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
    const std::optional<int> v = whole(real());
    if (!v) throw RecordFormatError("expected a whole number");
    return *v;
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

// Reads the texts of a list of records, each of the length its numbers give: a page's texts
// of more than one code unit (its words) over one block that they share (miner::TextBlock).
class TextReader {
 public:
  // `count`: how many texts there are at most.
  TextReader(const QCborValue& value, qsizetype count) : units_(units_of(value)), block_(units_.size() / 2 + count) {}
  // The next text, of the length that `numbers` gives.
  QString next(NumberReader& numbers) {
    const int length = numbers.integer();
    if (length < 0 || length > (units_.size() - at_) / 2) throw RecordFormatError("texts too short");
    const char* at = units_.constData() + at_;
    at_ += 2 * qsizetype(length);
    // A text of one code unit (a space between words, a letter) as the extraction keeps it,
    // over static storage: most spans of a page are these.
    if (length == 1) return miner::unit_text(qFromLittleEndian<quint16>(at));
    return block_.text(length, [&](char16_t* out) { qFromLittleEndian<quint16>(at, length, out); });
  }
  void check_end() const {
    if (at_ != units_.size()) throw RecordFormatError("texts left over");
  }

 private:
  static QByteArray units_of(const QCborValue& value) {
    if (!value.isByteArray()) throw RecordFormatError("expected texts");
    QByteArray units = value.toByteArray();
    if (units.size() % 2 != 0) throw RecordFormatError("texts of an odd number of bytes");
    return units;
  }

  QByteArray units_;
  qsizetype at_ = 0;
  miner::TextBlock block_;
};

// One text on its own, as the same UTF-16 code units.
QCborValue single_text(const QString& text) {
  return value_of(text, [](CborBytes& out, const QString& t) { out.single_text(t); });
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

QCborValue to_cbor(const TextBox& text_box) { return value_of(text_box, write_text_box); }

TextBox text_box_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  NumberReader line_sizes(parts[0], 1);
  NumberReader numbers(parts[1], 8);
  TextReader texts(parts[2], numbers.records());
  TextBox box;
  box.lines.reserve(line_sizes.records());
  qsizetype left = numbers.records();
  for (qsizetype l = 0; l < line_sizes.records(); ++l) {
    line_sizes.next_record();
    const int count = line_sizes.integer();
    if (count < 0 || count > left) throw RecordFormatError("more spans than the text box has");
    left -= count;
    TextLine& line = box.lines.emplaceBack();
    line.spans.reserve(count);
    for (int s = 0; s < count; ++s) {
      numbers.next_record();
      const Rect rect = numbers.rect();
      const int block_id = numbers.integer();
      const int line_id = numbers.integer();
      const int angle = numbers.integer();
      line.spans.emplaceBack(TextSpan{texts.next(numbers), rect, block_id, line_id, angle});
    }
  }
  if (left != 0) throw RecordFormatError("spans outside every line");
  texts.check_end();
  return box;
}

QCborValue to_cbor(const CapturedPage& captured) { return value_of(captured, write_captured_page); }

CapturedPage captured_page_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  NumberReader glyphs(parts[0], 7);
  NumberReader scrub(parts[1], 1);
  CapturedPage captured;
  // Filled in place: a page holds thousands of glyphs.
  captured.glyphs.resize(glyphs.records());
  for (CapturedGlyph& g : captured.glyphs) {
    glyphs.next_record();
    const double objid = glyphs.real();
    if (!std::isnan(objid)) {
      g.stream_objid = whole(objid);
      if (!g.stream_objid) throw RecordFormatError("expected an object number");
    }
    g.local_index = glyphs.integer();
    g.bbox = glyphs.rect();
    g.width_1k = glyphs.real();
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

QCborValue to_cbor(const PlacedImageText& placed) { return value_of(placed, write_placed_image_text); }

PlacedImageText placed_image_text_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  PlacedImageText placed;
  placed.text = single_text_from(parts[0]);
  NumberReader numbers(parts[1], 9);
  TextReader words(parts[2], numbers.records());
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

QCborValue to_cbor(const ExtractRecord& record) { return value_of(record, write_extract_record); }

void append_cbor(const ExtractRecord& record, QByteArray& out) {
  CborBytes bytes(out);
  write_extract_record(bytes, record);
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
