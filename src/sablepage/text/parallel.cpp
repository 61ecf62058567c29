#include "sablepage/text/parallel.h"

#include "sablepage/_core/objects.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/content/instructions.h"
#include "sablepage/text/image_ocr.h"
#include "sablepage/text/ocr.h"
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

Q_LOGGING_CATEGORY(lcParallel, "sablepage.text.parallel")

namespace {

// A worker task may take this long, plus PAGE_TIME, over each page before it counts as
// hung (an image-OCR task: plus PAGE_TIME per page it was given). Generous: a page with
// several large placed images takes several runs of the OCR program.
constexpr std::chrono::milliseconds TASK_BASE_TIME{60'000};
constexpr std::chrono::milliseconds PAGE_TIME{30'000};

void warn(const QString& message, const QString& error) {
  // The error on a line of its own, after the message, as a logged exception reads.
  qCWarning(lcParallel).noquote() << message + QLatin1Char('\n') + error;
}

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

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
  return QCborArray{glyphs.value(), scrub.value()};
}

CapturedPage captured_page_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 2);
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
  return captured;
}

QCborValue to_cbor(const PlacedImageText& placed) {
  NumberWriter numbers(8 * placed.words.size());
  TextWriter words;
  for (const Word& w : placed.words) {
    for (double v : {w.x0, w.y0, w.x1, w.y1}) numbers.add(v);
    numbers.add(w.block_no);
    numbers.add(w.line_no);
    numbers.add(w.word_no);
    words.add(w.word, numbers);
  }
  return QCborArray{single_text(placed.text), numbers.value(), words.value()};
}

PlacedImageText placed_image_text_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  PlacedImageText placed;
  placed.text = single_text_from(parts[0]);
  NumberReader numbers(parts[1], 8);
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

// --- worker side -----------------------------------------------------------------------------

std::optional<Document> open_for_image_ocr(const QByteArray& data) {
  try {
    return Document::from_pikepdf(open_pdf_memory(data));
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

bool is_word_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// False only when the page certainly draws no raster image: its resources name no XObject
// (so "Do" draws nothing) and its content holds no "BI" that could be a keyword (so no
// inline image; "BI" inside a text or a comment merely answers true). Most text pages are
// answered here at the cost of one look at their content, instead of a parse of it.
// Anything unreadable answers true and is left to the full search, which reports it.
bool may_draw_images(QPDFObjectHandle page) {
  try {
    std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
    if (resources && resources->isDictionary()) {
      QPDFObjectHandle xobjects = resources->getKey("/XObject");
      if (xobjects.isDictionary() && !xobjects.getKeys().empty()) return true;
    }
    const std::string content = content_bytes(page);
    for (std::size_t at = content.find("BI"); at != std::string::npos; at = content.find("BI", at + 1)) {
      const bool starts = at == 0 || !is_word_character(content[at - 1]);
      const bool ends = at + 2 == content.size() || !is_word_character(content[at + 2]);
      if (starts && ends) return true;
    }
    return false;
  } catch (...) {
    return true;
  }
}

// ocr_placed_images of page n, with the same result and the same errors.
QList<PlacedImageText> placed_images(const Document& document, int n, const QString& ocr_language) {
  check_ocr_language(ocr_language);
  const Page page = document[n];
  if (!may_draw_images(page.pikepdf_page())) return {};
  return ocr_placed_images(page, ocr_language);
}

// The words of a page's native text, as Page::get_words counts them.
qsizetype word_count(const TextBox& text_box) {
  qsizetype count = 0;
  for (const TextLine& line : text_box.lines) {
    for (const TextSpan& span : line.spans) {
      if (!textutil::strip(span.text).isEmpty()) ++count;
    }
  }
  return count;
}

// The private document of extract_pages, asked for once a page's pass is done.
using DocumentSource = std::function<const std::optional<Document>&()>;

// The records of extract_pages_worker, each handed to `deliver` as soon as it is computed.
void extract_pages(MinerSession& session, const DocumentSource& document_source, const QList<int>& page_numbers,
                   const QString& ocr_language, int image_ocr_min_words,
                   const std::function<void(ExtractRecord)>& deliver) {
  for (int n : page_numbers) {
    std::shared_ptr<const PageResult> result;
    try {
      result = session.page_result(n);
    } catch (const std::exception& e) {
      warn(QStringLiteral("Parallel extract failed on page %1").arg(n), error_text(e));
      continue;
    }
    std::optional<QList<PlacedImageText>> placed;
    if (word_count(result->text_box) < image_ocr_min_words) {
      // Left to the cache: a page with so little text is likely read whole by page OCR.
    } else if (const std::optional<Document>& document = document_source()) {
      try {
        placed = placed_images(*document, n, ocr_language);
      } catch (...) {
        placed.reset();
      }
    }
    deliver(ExtractRecord{n, result->text_box, result->captured, std::move(placed)});
  }
}

QList<ImageOcrRecord> image_ocr(const std::optional<Document>& document, const QList<int>& page_numbers,
                                const QString& ocr_language) {
  if (!document) return {};
  QList<ImageOcrRecord> records;
  for (int n : page_numbers) {
    try {
      records.append(ImageOcrRecord{n, placed_images(*document, n, ocr_language)});
    } catch (...) {
    }
  }
  return records;
}

}  // namespace

QList<ExtractRecord> extract_pages_worker(const QByteArray& data, const QList<int>& page_numbers,
                                          const QString& ocr_language, int image_ocr_min_words) {
  MinerSession session(data);
  const std::optional<Document> document = open_for_image_ocr(data);
  QList<ExtractRecord> records;
  extract_pages(session, [&]() -> const std::optional<Document>& { return document; }, page_numbers, ocr_language,
                image_ocr_min_words, [&](ExtractRecord record) { records.append(std::move(record)); });
  return records;
}

QList<ImageOcrRecord> image_ocr_worker(const QByteArray& data, const QList<int>& page_numbers,
                                       const QString& ocr_language) {
  return image_ocr(open_for_image_ocr(data), page_numbers, ocr_language);
}

// --- the tasks -------------------------------------------------------------------------------

namespace {

struct TaskArgs {
  QList<int> pages;
  QString language;
  QByteArray key;  // names the prefetch; empty for a task on its own
  int image_ocr_min_words = 0;
};

QCborMap task_args(const QList<int>& page_numbers, const QString& language, const QByteArray& key,
                   int image_ocr_min_words = 0) {
  QCborArray pages;
  for (int n : page_numbers) pages.append(n);
  QCborMap args;
  args.insert(QStringLiteral("pages"), pages);
  args.insert(QStringLiteral("language"), language);
  args.insert(QStringLiteral("key"), key);
  args.insert(QStringLiteral("image_ocr_min_words"), image_ocr_min_words);
  return args;
}

TaskArgs read_task_args(const QCborValue& args) {
  TaskArgs out;
  for (const QCborValue& n : array_of(args[QStringLiteral("pages")], -1)) out.pages.append(page_number_from(n));
  const QCborValue language = args[QStringLiteral("language")];
  if (!language.isString()) throw RecordFormatError("expected an OCR language");
  out.language = language.toString();
  out.key = args[QStringLiteral("key")].toByteArray();
  out.image_ocr_min_words = static_cast<int>(std::clamp<qint64>(
      args[QStringLiteral("image_ocr_min_words")].toInteger(0), 0, std::numeric_limits<int>::max()));
  return out;
}

// The document of the prefetch that a worker serves, kept from one chunk to the next, so
// that the later chunks of one prefetch reuse its parse, its fonts and its open document.
// A task of another prefetch (another key) or without a key replaces it.
class WorkerDocument {
 public:
  static WorkerDocument& instance() {
    // Never destroyed: at the process's exit the libraries it uses may be gone already.
    static auto* kept = new WorkerDocument;
    return *kept;
  }

  void use(const QByteArray& key, const QByteArray& data) {
    if (!key.isEmpty() && key == key_) return;  // one key, one set of bytes
    release();
    key_ = key;
    data_ = data;
    // The private document is opened and its page list read (a walk of the whole page
    // tree) on a thread of its own, while the session does the same for its first page.
    opening_ = std::async(std::launch::async, [data] {
      std::optional<Document> document = open_for_image_ocr(data);
      if (document) {
        try {
          (*document)[0];
        } catch (...) {
        }
      }
      return document;
    });
  }
  // Throws when the bytes cannot be parsed, and again at the next call.
  MinerSession& session() {
    if (!session_) session_ = std::make_unique<MinerSession>(data_);
    return *session_;
  }
  const std::optional<Document>& document() {
    if (opening_.valid()) document_ = opening_.get();
    return document_;
  }

  void release() {
    document();  // never left running
    // Freeing the pages of a prefetch takes time that a caller would otherwise wait for:
    // it is done aside.
    if (session_) std::thread([old = std::move(session_)]() mutable { old.reset(); }).detach();
    session_.reset();
    document_.reset();
    data_.clear();
    key_.clear();
  }

 private:
  QByteArray key_;
  QByteArray data_;
  std::unique_ptr<MinerSession> session_;
  std::future<std::optional<Document>> opening_;
  std::optional<Document> document_;
};

QCborValue image_ocr_task(const QCborValue& args, const QByteArray& payload, const workers::PartSink&) {
  const TaskArgs task = read_task_args(args);
  WorkerDocument& kept = WorkerDocument::instance();
  kept.use(task.key, payload);
  QCborArray out;
  for (const ImageOcrRecord& record : image_ocr(kept.document(), task.pages, task.language)) {
    out.append(to_cbor(record));
  }
  return out;
}

// Encodes and sends records on a thread of its own, so that the next page is computed
// while the last one is on its way.
class RecordSender {
 public:
  explicit RecordSender(const workers::PartSink& send_part) : send_part_(send_part), thread_([this] { run(); }) {}
  ~RecordSender() { stop(); }

  void push(ExtractRecord record) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(record));
    }
    changed_.notify_one();
  }

  // Waits until every record has been sent; rethrows a failure to send. Returns the count.
  qint64 finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
    return sent_;
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      ExtractRecord record = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (error_) continue;  // the pipe is gone: drain without sending
      try {
        send_part_(to_cbor(record));
        ++sent_;
      } catch (...) {
        error_ = std::current_exception();
      }
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  const workers::PartSink& send_part_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ExtractRecord> queue_;  // guarded by mutex_, like closing_
  bool closing_ = false;
  // Written by the sending thread only, read after it has ended.
  qint64 sent_ = 0;
  std::exception_ptr error_;
  std::thread thread_;
};

// Sends each page's record as a part of its own, so that the caller reads and decodes it
// while the next page is computed; the result is the number of records sent.
QCborValue extract_pages_task(const QCborValue& args, const QByteArray& payload, const workers::PartSink& send_part) {
  const TaskArgs task = read_task_args(args);
  WorkerDocument& kept = WorkerDocument::instance();
  kept.use(task.key, payload);
  MinerSession& session = kept.session();
  RecordSender sender(send_part);
  extract_pages(session, [&]() -> const std::optional<Document>& { return kept.document(); }, task.pages, task.language,
                task.image_ocr_min_words, [&](ExtractRecord record) { sender.push(std::move(record)); });
  return sender.finish();
}

}  // namespace

void register_prefetch_tasks(workers::TaskRegistry& registry) {
  registry.add(QString::fromLatin1(EXTRACT_PAGES_TASK), extract_pages_task);
  registry.add(QString::fromLatin1(IMAGE_OCR_TASK), image_ocr_task);
  registry.on_release([] { WorkerDocument::instance().release(); });
}

// --- the prefetch ----------------------------------------------------------------------------

namespace {

// How long the workers of a prefetch wait for the next one before they end: a batch of
// documents, or a document's prefetch right after its opening, finds them ready.
constexpr std::chrono::milliseconds KEEP_WARM{20'000};

// Chunks per process (the workers and the caller): enough that a process that starts late
// or runs slow leaves its share to the others, few enough that a chunk is worth its round trip.
constexpr int CHUNKS_PER_PROCESS = 4;
// How often a caller's `stop` is asked while this thread waits for the workers.
constexpr std::chrono::milliseconds STOP_POLL{50};

const QString FALLBACK_WARNING = QStringLiteral("Parallel page prefetch failed; falling back to serial extraction");

bool is_cancelled(const std::exception& e) {
  const auto* failure = dynamic_cast<const workers::WorkerTaskError*>(&e);
  return failure && failure->kind() == workers::WorkerTaskError::Kind::Cancelled;
}

// The records of an extract task, decoded as its parts arrive; throws when the task failed
// or sent something else than it announced.
QList<ExtractRecord> extract_records(const workers::TaskFuture& future) {
  QList<ExtractRecord> records;
  while (std::optional<QCborValue> part = future.next_part()) records.append(extract_record_from_cbor(*part));
  if (future.result().toInteger(-1) != records.size()) throw RecordFormatError("records missing from the answer");
  return records;
}

// An extract task sends one part per page, and is limited per page; an image-OCR task
// sends its pages whole.
workers::TaskOptions extract_options(const QByteArray& key) {
  return workers::TaskOptions{TASK_BASE_TIME + PAGE_TIME, key, true};
}

workers::TaskOptions image_ocr_options(const QList<int>& chunk, const QByteArray& key) {
  return workers::TaskOptions{TASK_BASE_TIME + PAGE_TIME * chunk.size(), key};
}

// Decodes the records of the extract tasks on threads of their own as their parts arrive,
// in task order, so that the calling thread only seeds them. Each thread waits for its
// task: the pool must end (close or terminate) before these end.
class ChunkDecoders {
 public:
  ChunkDecoders(std::vector<workers::TaskFuture> futures, int threads)
      : futures_(std::move(futures)), results_(futures_.size()) {
    for (std::promise<QList<ExtractRecord>>& result : results_) pending_.push_back(result.get_future());
    threads = std::clamp<int>(threads, 1, static_cast<int>(std::max<size_t>(futures_.size(), 1)));
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
  }
  ~ChunkDecoders() {
    for (std::thread& thread : threads_) thread.join();
  }

  workers::TaskFuture& future(size_t c) { return futures_[c]; }
  // A task has failed for a reason other than its withdrawal or the pool's end.
  bool failed() const { return failed_; }
  // Whether the records of task c are there, waiting up to `wait` for them.
  bool ready(size_t c, std::chrono::milliseconds wait) const {
    return pending_[c].wait_for(wait) == std::future_status::ready;
  }
  // The records of task c; throws its failure.
  QList<ExtractRecord> records(size_t c) { return pending_[c].get(); }

 private:
  void run() {
    for (size_t c = next_++; c < futures_.size(); c = next_++) {
      try {
        results_[c].set_value(extract_records(futures_[c]));
      } catch (const std::exception& e) {
        if (!is_cancelled(e)) failed_ = true;
        results_[c].set_exception(std::current_exception());
      }
    }
  }

  std::vector<workers::TaskFuture> futures_;
  std::vector<std::promise<QList<ExtractRecord>>> results_;
  std::vector<std::future<QList<ExtractRecord>>> pending_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int prefetch_into_session(MinerSession& session, const QList<int>& page_numbers, int max_workers,
                          const QString& ocr_language, const std::function<bool()>& stop, int image_ocr_min_words) {
  if (page_numbers.isEmpty()) return 0;
  const auto stopped = [&] { return stop && stop(); };
  if (max_workers < 2) {
    int computed = 0;
    for (int n : page_numbers) {
      if (stopped()) break;
      session.page_result(n);
      ++computed;
    }
    return computed;
  }

  const int workers = static_cast<int>(std::min<qsizetype>(max_workers, page_numbers.size()));
  // Small chunks, dealt round-robin so that runs of expensive pages (dense scans, large
  // forms) are spread over them; each chunk keeps the list's order. Workers take chunks
  // from the front as they become free; this thread takes them from the back.
  const qsizetype chunk_count =
      std::min<qsizetype>(page_numbers.size(), qsizetype(workers + 1) * CHUNKS_PER_PROCESS);
  QList<QList<int>> chunks(chunk_count);
  for (qsizetype i = 0; i < page_numbers.size(); ++i) chunks[i % chunk_count].append(page_numbers[i]);
  // Names this prefetch's bytes in the workers: each receives them once, with its first chunk.
  const QByteArray key = QUuid::createUuid().toRfc4122();

  int done = 0;
  // Declared before the pool, so that the pool (and every task with it) has ended when the
  // decoders are joined, whichever way this function is left.
  std::optional<ChunkDecoders> decoders;
  std::optional<workers::WorkerPool> pool;
  try {
    pool.emplace(workers, std::nullopt, KEEP_WARM);
    const QByteArray& data = session.data();
    std::vector<workers::TaskFuture> futures;
    futures.reserve(static_cast<size_t>(chunk_count));
    for (const QList<int>& chunk : chunks) {
      futures.push_back(pool->submit(QString::fromLatin1(EXTRACT_PAGES_TASK),
                                     task_args(chunk, ocr_language, key, image_ocr_min_words), data,
                                     extract_options(key)));
    }
    decoders.emplace(std::move(futures), workers);

    // Meanwhile the workers start; this thread computes the chunks that no worker has
    // taken yet, from the back, and hands the OCR of their placed images to the pool.
    std::vector<workers::TaskFuture> image_futures;
    size_t front = static_cast<size_t>(chunk_count);
    while (front > 0 && !decoders->failed() && !stopped() && decoders->future(front - 1).withdraw()) {
      --front;
      const QList<int>& chunk = chunks[static_cast<qsizetype>(front)];
      QList<int> image_pages;
      for (int n : chunk) {
        if (word_count(session.page_result(n)->text_box) >= image_ocr_min_words) image_pages.append(n);
        ++done;
      }
      if (!image_pages.isEmpty()) {
        image_futures.push_back(pool->submit(QString::fromLatin1(IMAGE_OCR_TASK),
                                             task_args(image_pages, ocr_language, key),
                                             data, image_ocr_options(image_pages, key)));
      }
    }
    // After a failed task no worker starts another chunk: what is not taken yet is left to
    // the cache's own pass.
    if (decoders->failed()) {
      for (size_t c = 0; c < front; ++c) decoders->future(c).withdraw();
    }
    // Nothing more to come: each worker ends as soon as the queue is empty.
    pool->close(false);

    // A failed task (its worker died, hung or sent a bad record) costs its own pages, and
    // those of the chunks no worker had taken, which the cache computes on demand later.
    // The first failure is reported; the others usually share its cause.
    bool failure_reported = false;
    for (size_t c = 0; c < front; ++c) {
      while (!decoders->ready(c, STOP_POLL)) {
        if (stopped()) {
          pool->terminate();
          return done;
        }
      }
      QList<ExtractRecord> records;
      try {
        records = decoders->records(c);
      } catch (const std::exception& e) {
        if (!is_cancelled(e) && !std::exchange(failure_reported, true)) warn(FALLBACK_WARNING, error_text(e));
        continue;
      }
      for (ExtractRecord& record : records) {
        session.seed(record.page_number, std::move(record.text_box), std::move(record.captured));
        if (record.placed) session.seed_image_ocr(record.page_number, ocr_language, std::move(*record.placed));
        ++done;
      }
    }

    // A failed image-OCR task leaves its pages' placed-image OCR to be computed on demand.
    bool image_failure_reported = false;
    for (const workers::TaskFuture& image_future : image_futures) {
      while (!image_future.wait_for(STOP_POLL)) {
        if (stopped()) {
          pool->terminate();
          return done;
        }
      }
      try {
        QList<ImageOcrRecord> records;
        for (const QCborValue& item : array_of(image_future.result(), -1)) {
          records.append(image_ocr_record_from_cbor(item));
        }
        for (ImageOcrRecord& record : records) {
          session.seed_image_ocr(record.page_number, ocr_language, std::move(record.placed));
        }
      } catch (const std::exception& e) {
        if (!std::exchange(image_failure_reported, true)) warn(QStringLiteral("Parallel image OCR failed"), error_text(e));
      }
    }

    pool->close();
  } catch (const std::exception& e) {
    if (pool) pool->terminate();
    warn(FALLBACK_WARNING, error_text(e));
  } catch (...) {
    if (pool) pool->terminate();
    warn(FALLBACK_WARNING, QStringLiteral("unknown error"));
  }
  return done;
}

}  // namespace sablepage
