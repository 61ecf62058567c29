#include "sablepage/text/parallel.h"

#include "sablepage/_core/pdf.h"
#include "sablepage/text/image_ocr.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/serve.h"

#include <QCborArray>
#include <QCborMap>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QtEndian>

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

// A worker task may run this long, plus PAGE_TIME per page it was given, before it
// counts as hung. Generous: a page with several large placed images takes several runs
// of the OCR program.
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
      std::memcpy(bytes.data(), values_.data(), 8 * values_.size());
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
  NumberWriter line_sizes(text_box.lines.size()), numbers(7 * spans);
  TextWriter texts;
  for (const TextLine& line : text_box.lines) {
    line_sizes.add(static_cast<double>(line.spans.size()));
    for (const TextSpan& span : line.spans) {
      numbers.add(span.rect);
      numbers.add(span.block_id);
      numbers.add(span.line_id);
      texts.add(span.text, numbers);
    }
  }
  return QCborArray{line_sizes.value(), numbers.value(), texts.value()};
}

TextBox text_box_from_cbor(const QCborValue& value) {
  const QCborArray parts = array_of(value, 3);
  NumberReader line_sizes(parts[0], 1);
  NumberReader numbers(parts[1], 7);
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
      line.spans.append(TextSpan{texts.next(numbers), rect, block_id, line_id});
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

// The records of extract_pages_worker, each handed to `deliver` as soon as it is computed.
void extract_pages(MinerSession& session, const QList<int>& page_numbers, const QString& ocr_language,
                   const std::function<void(ExtractRecord)>& deliver) {
  const std::optional<Document> document = open_for_image_ocr(session.data());
  for (int n : page_numbers) {
    std::shared_ptr<const PageResult> result;
    try {
      result = session.page_result(n);
    } catch (const std::exception& e) {
      warn(QStringLiteral("Parallel extract failed on page %1").arg(n), error_text(e));
      continue;
    }
    std::optional<QList<PlacedImageText>> placed;
    if (document) {
      try {
        placed = ocr_placed_images((*document)[n], ocr_language);
      } catch (...) {
        placed.reset();
      }
    }
    deliver(ExtractRecord{n, result->text_box, result->captured, std::move(placed)});
  }
}

}  // namespace

QList<ExtractRecord> extract_pages_worker(const QByteArray& data, const QList<int>& page_numbers,
                                          const QString& ocr_language) {
  MinerSession session(data);
  QList<ExtractRecord> records;
  extract_pages(session, page_numbers, ocr_language, [&](ExtractRecord record) { records.append(std::move(record)); });
  return records;
}

QList<ImageOcrRecord> image_ocr_worker(const QByteArray& data, const QList<int>& page_numbers,
                                       const QString& ocr_language) {
  const std::optional<Document> document = open_for_image_ocr(data);
  if (!document) return {};
  QList<ImageOcrRecord> records;
  for (int n : page_numbers) {
    try {
      records.append(ImageOcrRecord{n, ocr_placed_images((*document)[n], ocr_language)});
    } catch (...) {
    }
  }
  return records;
}

// --- the tasks -------------------------------------------------------------------------------

namespace {

QCborMap task_args(const QList<int>& page_numbers, const QString& language) {
  QCborArray pages;
  for (int n : page_numbers) pages.append(n);
  QCborMap args;
  args.insert(QStringLiteral("pages"), pages);
  args.insert(QStringLiteral("language"), language);
  return args;
}

std::pair<QList<int>, QString> read_task_args(const QCborValue& args) {
  QList<int> pages;
  for (const QCborValue& n : array_of(args[QStringLiteral("pages")], -1)) pages.append(page_number_from(n));
  const QCborValue language = args[QStringLiteral("language")];
  if (!language.isString()) throw RecordFormatError("expected an OCR language");
  return {pages, language.toString()};
}

QCborValue image_ocr_task(const QCborValue& args, const QByteArray& payload, const workers::PartSink&) {
  const auto [pages, language] = read_task_args(args);
  QCborArray out;
  for (const ImageOcrRecord& record : image_ocr_worker(payload, pages, language)) out.append(to_cbor(record));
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

// The cache of parsed pages of a worker's last extract task. It is released when the next
// task starts instead of before the answer: freeing thousands of page records takes time
// that the caller would otherwise spend waiting.
// Never destroyed: at the process's exit the libraries it uses may be gone already.
std::unique_ptr<MinerSession>& retired_session() {
  static auto* session = new std::unique_ptr<MinerSession>;
  return *session;
}

// Sends each page's record as a part of its own, so that the caller reads and decodes it
// while the next page is computed; the result is the number of records sent.
QCborValue extract_pages_task(const QCborValue& args, const QByteArray& payload, const workers::PartSink& send_part) {
  const auto [pages, language] = read_task_args(args);
  retired_session().reset();
  auto session = std::make_unique<MinerSession>(payload);
  RecordSender sender(send_part);
  extract_pages(*session, pages, language, [&](ExtractRecord record) { sender.push(std::move(record)); });
  const qint64 sent = sender.finish();
  retired_session() = std::move(session);
  return sent;
}

}  // namespace

void register_prefetch_tasks(workers::TaskRegistry& registry) {
  registry.add(QString::fromLatin1(EXTRACT_PAGES_TASK), extract_pages_task);
  registry.add(QString::fromLatin1(IMAGE_OCR_TASK), image_ocr_task);
}

// --- the prefetch ----------------------------------------------------------------------------

namespace {

// The records of an extract task, decoded as its parts arrive; throws when the task failed
// or sent something else than it announced.
QList<ExtractRecord> extract_records(const workers::TaskFuture& future) {
  QList<ExtractRecord> records;
  while (std::optional<QCborValue> part = future.next_part()) records.append(extract_record_from_cbor(*part));
  if (future.result().toInteger(-1) != records.size()) throw RecordFormatError("records missing from the answer");
  return records;
}

workers::TaskOptions time_limit_for(const QList<int>& chunk) {
  return workers::TaskOptions{TASK_BASE_TIME + PAGE_TIME * chunk.size()};
}

}  // namespace

int prefetch_into_session(MinerSession& session, const QList<int>& page_numbers, int max_workers,
                          const QString& ocr_language) {
  if (page_numbers.isEmpty()) return 0;
  if (max_workers < 2) {
    for (int n : page_numbers) session.page_result(n);
    return static_cast<int>(page_numbers.size());
  }

  const int workers = static_cast<int>(std::min<qsizetype>(max_workers, page_numbers.size()));
  const int slot_count = workers + 1;
  // Dealt round-robin, so that runs of expensive pages (dense scans, large forms) are
  // spread over the chunks; each chunk keeps the list's order.
  QList<QList<int>> chunks(slot_count);
  for (qsizetype i = 0; i < page_numbers.size(); ++i) chunks[i % slot_count].append(page_numbers[i]);
  const QList<int>& local_chunk = chunks.last();

  int done = 0;
  // Each extract task's records are decoded on a thread of their own as soon as they
  // arrive, so that this thread only seeds. A decoder waits for its task, so whenever this
  // function leaves early the pool is terminated first (see the handlers below).
  std::vector<std::future<QList<ExtractRecord>>> decoded;
  std::optional<workers::WorkerPool> pool;
  try {
    pool.emplace(workers);
    const QByteArray& data = session.data();
    // First in the queue, so the caller's share gets its placed-image OCR soonest.
    const workers::TaskFuture image_future = pool->submit(QString::fromLatin1(IMAGE_OCR_TASK),
                                                          task_args(local_chunk, ocr_language), data,
                                                          time_limit_for(local_chunk));
    for (int c = 0; c < workers; ++c) {
      if (chunks[c].isEmpty()) continue;
      const workers::TaskFuture future = pool->submit(
          QString::fromLatin1(EXTRACT_PAGES_TASK), task_args(chunks[c], ocr_language), data, time_limit_for(chunks[c]));
      decoded.push_back(std::async(std::launch::async, [future] { return extract_records(future); }));
    }
    // Nothing more to come: each worker ends as soon as its task has.
    pool->close(false);

    // Meanwhile the workers start and work.
    for (int n : local_chunk) {
      session.page_result(n);
      ++done;
    }

    for (std::future<QList<ExtractRecord>>& task : decoded) {
      // A failed task (its worker died, hung or sent a bad record) costs only its own
      // pages, which the cache computes on demand later.
      QList<ExtractRecord> records;
      try {
        records = task.get();
      } catch (const std::exception& e) {
        warn(QStringLiteral("Parallel page prefetch failed; falling back to serial extraction"), error_text(e));
        continue;
      }
      for (ExtractRecord& record : records) {
        session.seed(record.page_number, std::move(record.text_box), std::move(record.captured));
        if (record.placed) session.seed_image_ocr(record.page_number, ocr_language, std::move(*record.placed));
        ++done;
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
      warn(QStringLiteral("Parallel image OCR failed"), error_text(e));
    }

    pool->close();
  } catch (const std::exception& e) {
    if (pool) pool->terminate();
    warn(QStringLiteral("Parallel page prefetch failed; falling back to serial extraction"), error_text(e));
  } catch (...) {
    if (pool) pool->terminate();
    warn(QStringLiteral("Parallel page prefetch failed; falling back to serial extraction"),
         QStringLiteral("unknown error"));
  }
  return done;
}

}  // namespace sablepage
