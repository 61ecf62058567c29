// The prefetch's worker side: the tasks a worker process runs and what they compute.

#include "sablepage/text/parallel/parallel.h"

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

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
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
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sablepage {

using prefetch_internal::array_of;
using prefetch_internal::error_text;
using prefetch_internal::page_number_from;
using prefetch_internal::warn;

namespace prefetch_internal {

// The words of a page's native text, as Page::get_words counts them.
qsizetype word_count(const TextBox& text_box) {
  qsizetype count = 0;
  for (const TextLine& line : text_box.lines) {
    for (const TextSpan& span : line.spans) {
      if (!is_whitespace_span(span)) ++count;
    }
  }
  return count;
}

QCborMap task_args(const QList<int>& page_numbers, const QString& ocr_language, const QByteArray& key,
                   int image_ocr_min_words, bool small_images_elsewhere, bool from_file,
                   const QList<int>& montage_sets, const std::vector<QPDFObjGen>& page_objects) {
  QCborArray pages;
  for (int n : page_numbers) pages.append(n);
  QCborMap args;
  args.insert(QStringLiteral("pages"), pages);
  if (!page_objects.empty()) {
    // Each page's object and generation numbers, or none for a page the list lacks.
    QCborArray objects;
    for (int n : page_numbers) {
      QCborArray object;
      if (n >= 0 && static_cast<std::size_t>(n) < page_objects.size()) {
        object.append(page_objects[static_cast<std::size_t>(n)].getObj());
        object.append(page_objects[static_cast<std::size_t>(n)].getGen());
      }
      objects.append(object);
    }
    args.insert(QStringLiteral("page_objects"), objects);
  }
  if (!montage_sets.isEmpty()) {
    QCborArray sets;
    for (int set : montage_sets) sets.append(set);
    args.insert(QStringLiteral("montage_sets"), sets);
  }
  args.insert(QStringLiteral("language"), ocr_language);
  args.insert(QStringLiteral("key"), key);
  args.insert(QStringLiteral("image_ocr_min_words"), image_ocr_min_words);
  if (small_images_elsewhere) args.insert(QStringLiteral("small_images_elsewhere"), true);
  if (from_file) args.insert(QStringLiteral("from_file"), true);
  return args;
}

QByteArray file_source_payload(const QString& path, const BlockDigests& digests) {
  QCborMap map;
  map.insert(QStringLiteral("path"), path);
  map.insert(QStringLiteral("digests"), digests.to_cbor());
  return map.toCborValue().toCbor();
}

std::optional<FileSource> file_source_from(const QByteArray& payload) {
  QCborParserError error;
  const QCborValue value = QCborValue::fromCbor(payload, &error);
  if (error.error != QCborError::NoError || !value[QStringLiteral("path")].isString()) return std::nullopt;
  std::optional<BlockDigests> digests = BlockDigests::from_cbor(value[QStringLiteral("digests")]);
  if (!digests) return std::nullopt;
  return FileSource{value[QStringLiteral("path")].toString(), std::move(*digests)};
}

QCborValue source_changed_answer(qint64 records) {
  QCborMap map;
  map.insert(QStringLiteral("source_changed"), true);
  map.insert(QStringLiteral("records"), records);
  return map;
}

bool is_source_changed(const QCborValue& answer) {
  return answer.isMap() && answer[QStringLiteral("source_changed")].toBool(false);
}

std::optional<qint64> small_images_apart(QPDFObjectHandle page) {
  try {
    if (names_xobjects(page)) return small_images_montage_area(page);
  } catch (const std::exception&) {
    // Left to the page's own pass, which reports what it cannot read.
  }
  return std::nullopt;
}

bool names_xobjects(QPDFObjectHandle page) {
  std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
  if (!resources || !resources->isDictionary()) return false;
  QPDFObjectHandle xobjects = resources->getKey("/XObject");
  return xobjects.isDictionary() && !xobjects.getKeys().empty();
}

// False only when the page certainly draws no raster image: its resources name no XObject
// (so "Do" draws nothing) and its content holds no "BI" that could be a keyword (so no
// inline image; "BI" inside a text or a comment merely answers true). Most text pages are
// answered here at the cost of one look at their content, instead of a parse of it.
// Anything unreadable answers true and is left to the full search, which reports it.
bool may_draw_images(QPDFObjectHandle page) {
  try {
    return names_xobjects(page) || !inline_image_keywords(content_bytes(page)).empty();
  } catch (...) {
    return true;
  }
}

}  // namespace prefetch_internal

using prefetch_internal::may_draw_images;
using prefetch_internal::small_images_apart;
using prefetch_internal::task_args;
using prefetch_internal::word_count;

// --- worker side -----------------------------------------------------------------------------

std::optional<Document> open_for_image_ocr(const QByteArray& data) {
  try {
    return Document::from_pikepdf(open_pdf_memory(data));
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// ocr_placed_images of page n, with the same result and the same errors.
QList<PlacedImageText> placed_images(const Document& document, int n, const QString& ocr_language) {
  check_ocr_language(ocr_language);
  const Page page = document[n];
  if (!may_draw_images(page.pikepdf_page())) return {};
  return ocr_placed_images(page, ocr_language);
}

// The private document of extract_pages, asked for once a page's pass is done.
using DocumentSource = std::function<const std::optional<Document>&()>;

// The records of extract_pages_worker, each handed to `deliver` as soon as it is computed.
// With `small_images_elsewhere`, the pages of small_images_apart are sent without their
// placed-image OCR, which an image-OCR task of the prefetch brings. While `intact` answers
// true (absent: always), what was read is the caller's bytes; once it answers false, the
// page in hand is not delivered and the pages after it are left.
void extract_pages(MinerSession& session, const DocumentSource& document_source, const QList<int>& page_numbers,
                   const QString& ocr_language, int image_ocr_min_words, bool small_images_elsewhere,
                   const std::function<void(ExtractRecord)>& deliver, const std::function<bool()>& intact = {}) {
  const auto unsound = [&] { return intact && !intact(); };
  for (int n : page_numbers) {
    std::shared_ptr<const PageResult> result;
    try {
      result = session.page_result(n);
    } catch (const std::exception& e) {
      if (unsound()) return;
      warn(QStringLiteral("Parallel extract failed on page %1").arg(n), error_text(e));
      continue;
    }
    std::optional<QList<PlacedImageText>> placed;
    if (word_count(result->text_box) < image_ocr_min_words ||
        (small_images_elsewhere && session.read_parsed_page(n, [](QPDFObjectHandle page) {
          return small_images_apart(page).has_value();
        }))) {
      // Left to the cache: a page with so little text is likely read whole by page OCR; or
      // read by an image-OCR task, with the images of other pages.
    } else if (!session.read_parsed_page(n, may_draw_images)) {
      // A page that draws no image has no placed-image text; the private document that
      // recognises them is opened only for a page that may.
      placed.emplace();
    } else if (const std::optional<Document>& document = document_source()) {
      try {
        placed = placed_images(*document, n, ocr_language);
      } catch (...) {
        placed.reset();
      }
    }
    if (unsound()) return;
    deliver(ExtractRecord{n, result->text_box, result->captured, std::move(placed)});
    // Nothing asks this process for the page again: what it kept of it goes, so that a
    // worker holds the pages on their way and not every page it has computed.
    session.let_go_of_page(n);
  }
}

// The placed-image OCR of `page_numbers`, their images read together, so that the small
// images of all of them share their montages (with `montage_sets`, the set of each page by
// index, those of one set only) and one run of the OCR program. Pages whose OCR or lookup
// fails are left out.
QList<ImageOcrRecord> image_ocr(const std::optional<Document>& document, const QList<int>& page_numbers,
                                const QString& ocr_language, const QList<int>& montage_sets = {}) {
  if (!document) return {};
  try {
    check_ocr_language(ocr_language);
  } catch (...) {
    return {};
  }
  QList<ImageOcrRecord> records;
  std::vector<Page> pages;
  std::vector<int> sets;
  QList<int> numbers;
  for (qsizetype k = 0; k < page_numbers.size(); ++k) {
    const int n = page_numbers[k];
    try {
      const Page page = (*document)[n];
      const int set = montage_sets.value(k);
      // A page outside the montages whose images are all too small to read (marks, the
      // pieces of a figure) is answered without a parse of its content.
      if (!may_draw_images(page.pikepdf_page()) || (set == 0 && holds_no_image_to_read(page.pikepdf_page()))) {
        records.append(ImageOcrRecord{n, {}});
        continue;
      }
      pages.push_back(page);
      sets.push_back(set);
      numbers.append(n);
    } catch (...) {
    }
  }
  try {
    std::vector<std::optional<QList<PlacedImageText>>> placed = ocr_pages_placed_images(pages, ocr_language, sets);
    for (qsizetype k = 0; k < numbers.size(); ++k) {
      if (placed[std::size_t(k)]) records.append(ImageOcrRecord{numbers[k], std::move(*placed[std::size_t(k)])});
    }
  } catch (...) {
  }
  std::sort(records.begin(), records.end(),
            [](const ImageOcrRecord& a, const ImageOcrRecord& b) { return a.page_number < b.page_number; });
  return records;
}

}  // namespace

QList<ExtractRecord> extract_pages_worker(const QByteArray& data, const QList<int>& page_numbers,
                                          const QString& ocr_language, int image_ocr_min_words) {
  MinerSession session(data);
  const std::optional<Document> document = open_for_image_ocr(data);
  QList<ExtractRecord> records;
  extract_pages(session, [&]() -> const std::optional<Document>& { return document; }, page_numbers, ocr_language,
                image_ocr_min_words, false, [&](ExtractRecord record) { records.append(std::move(record)); });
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
  QString ocr_language;
  QByteArray key;  // names the prefetch; empty for a task on its own
  int image_ocr_min_words = 0;
  bool small_images_elsewhere = false;  // small images are read by image-OCR tasks
  bool from_file = false;  // the payload says where to read the document (file_source_payload)
  QList<int> montage_sets;  // an image-OCR task's: the montage set of each page, by index
  std::map<int, QPDFObjGen> page_objects;  // an extract task's: where its pages are
};

TaskArgs read_task_args(const QCborValue& args) {
  TaskArgs out;
  for (const QCborValue& n : array_of(args[QStringLiteral("pages")], -1)) out.pages.append(page_number_from(n));
  const QCborValue ocr_language = args[QStringLiteral("language")];
  if (!ocr_language.isString()) throw RecordFormatError("expected an OCR language");
  out.ocr_language = ocr_language.toString();
  out.key = args[QStringLiteral("key")].toByteArray();
  out.image_ocr_min_words = static_cast<int>(std::clamp<qint64>(
      args[QStringLiteral("image_ocr_min_words")].toInteger(0), 0, std::numeric_limits<int>::max()));
  out.small_images_elsewhere = args[QStringLiteral("small_images_elsewhere")].toBool(false);
  out.from_file = args[QStringLiteral("from_file")].toBool(false);
  if (args[QStringLiteral("page_objects")].isArray()) {
    const QCborArray objects = array_of(args[QStringLiteral("page_objects")], out.pages.size());
    for (qsizetype k = 0; k < objects.size(); ++k) {
      const QCborArray object = array_of(objects[k], -1);
      if (object.isEmpty()) continue;
      if (object.size() != 2 || !object[0].isInteger() || !object[1].isInteger() || object[0].toInteger() <= 0 ||
          object[0].toInteger() > INT_MAX || object[1].toInteger() < 0 || object[1].toInteger() > INT_MAX) {
        throw RecordFormatError("expected a page's object and generation numbers");
      }
      out.page_objects.insert_or_assign(
          out.pages[k], QPDFObjGen(int(object[0].toInteger()), int(object[1].toInteger())));
    }
  }
  if (args[QStringLiteral("montage_sets")].isArray()) {
    for (const QCborValue& set : array_of(args[QStringLiteral("montage_sets")], out.pages.size())) {
      if (!set.isInteger()) throw RecordFormatError("expected a montage set");
      out.montage_sets.append(int(std::clamp<qint64>(set.toInteger(), INT_MIN, INT_MAX)));
    }
  }
  return out;
}

// The document of the prefetch that a worker serves, kept from one chunk to the next, so
// that the later chunks of one prefetch reuse its parse, its fonts and its open document.
// A task of another prefetch (another key) or without a key replaces it. It is read from
// the bytes the task brought, or from the file the task named, checked against the
// caller's bytes as it is read: then the worker holds a few blocks of it, not the document.
class WorkerDocument {
 public:
  static WorkerDocument& instance() {
    // Never destroyed: at the process's exit the libraries it uses may be gone already.
    static auto* kept = new WorkerDocument;
    return *kept;
  }

  // Throws RecordFormatError for a payload that does not say where the file is.
  void use(const TaskArgs& task, const QByteArray& payload) {
    if (!task.key.isEmpty() && task.key == key_) return;  // one key, one document
    release();
    if (task.from_file) {
      std::optional<prefetch_internal::FileSource> source = prefetch_internal::file_source_from(payload);
      if (!source) throw RecordFormatError("expected where to read the document");
      file_ = CheckedFile::open(source->path, std::move(source->digests));
    } else {
      data_ = payload;
    }
    key_ = task.key;
  }
  // Whatever was read so far is the caller's bytes: always so for bytes the task brought.
  bool intact() const { return !file_ || !file_->changed(); }
  // Throws when the bytes cannot be parsed, and again at the next call.
  MinerSession& session() {
    if (!session_) {
      session_ = file_ ? std::make_unique<MinerSession>(file_->input_source(MinerSession::SOURCE_NAME))
                       : std::make_unique<MinerSession>(data_);
    }
    return *session_;
  }
  // The private document that recognises placed images, opened at the first page that may
  // draw one: a document of text pages never holds a second parse of its bytes.
  const std::optional<Document>& document() {
    if (!document_opened_) {
      document_ = file_ ? open_checked(*file_) : open_for_image_ocr(data_);
      document_opened_ = true;
    }
    return document_;
  }

  void release() {
    // Freeing the pages of a prefetch takes time that a caller would otherwise wait for:
    // it is done aside, with the bytes or the file they were parsed from.
    if (session_) {
      std::thread([old = std::move(session_), bytes = std::move(data_), file = std::move(file_)]() mutable {
        old.reset();
        bytes = QByteArray();
        file.reset();
      }).detach();
    }
    session_.reset();
    document_.reset();
    document_opened_ = false;
    data_.clear();
    file_.reset();
    key_.clear();
  }

 private:
  static std::optional<Document> open_checked(CheckedFile& file) {
    try {
      auto qpdf = QPDF::create();
      qpdf->processInputSource(file.input_source(MinerSession::SOURCE_NAME));
      return Document::from_pikepdf(Pdf::adopt(std::move(qpdf)));
    } catch (...) {
      return std::nullopt;
    }
  }

  QByteArray key_;
  QByteArray data_;
  std::shared_ptr<CheckedFile> file_;
  std::unique_ptr<MinerSession> session_;
  std::optional<Document> document_;
  bool document_opened_ = false;
};

// A document found changed since its caller read it is dropped: what was parsed from it
// after the change is unsound, and the caller sends the bytes instead.
QCborValue source_changed(WorkerDocument& kept, qint64 records = 0) {
  kept.release();
  return prefetch_internal::source_changed_answer(records);
}

QCborValue image_ocr_task(const QCborValue& args, const QByteArray& payload, const workers::PartSink&) {
  const TaskArgs task = read_task_args(args);
  WorkerDocument& kept = WorkerDocument::instance();
  kept.use(task, payload);
  // Pages with small images to read on montages: the OCR program loads its language data
  // while the document is opened and their images are decoded and laid out.
  std::optional<OcrHeadStart> head_start;
  if (!task.montage_sets.isEmpty()) head_start.emplace(task.ocr_language, PLACED_IMAGE_DPI);
  const QList<ImageOcrRecord> records = image_ocr(kept.document(), task.pages, task.ocr_language, task.montage_sets);
  if (!kept.intact()) return source_changed(kept);
  QCborArray out;
  for (const ImageOcrRecord& record : records) out.append(to_cbor(record));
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
        // One buffer for every record: it grows to the largest page once, and each record
        // is written into it and from it to the pipe, with no value built in between.
        encoded_.resize(0);
        append_cbor(record, encoded_);
        send_part_.send_encoded(encoded_);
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
  QByteArray encoded_;
  std::thread thread_;
};

// Freed memory a worker keeps for the pages it computes next, in bytes. Each page frees
// about what the next one takes, so the next pages reuse it in place; handing it back to
// the system costs a walk over the allocator's heap, and the next pages would fault every
// page of it in again. Only what a larger page left beyond this goes back, so the worker's
// memory stays that of a few pages.
[[maybe_unused]] constexpr std::size_t KEPT_FREE_BYTES = std::size_t{16} << 20;

// Sends each page's record as a part of its own, so that the caller reads and decodes it
// while the next page is computed; the result is the number of records sent.
QCborValue extract_pages_task(const QCborValue& args, const QByteArray& payload, const workers::PartSink& send_part) {
  const TaskArgs task = read_task_args(args);
  WorkerDocument& kept = WorkerDocument::instance();
  kept.use(task, payload);
  MinerSession* session = nullptr;
  try {
    session = &kept.session();
  } catch (...) {
    if (!kept.intact()) return source_changed(kept);
    throw;
  }
  if (!kept.intact()) return source_changed(kept);
  session->reach_pages_at(task.page_objects);
  RecordSender sender(send_part);
  extract_pages(*session, [&]() -> const std::optional<Document>& { return kept.document(); }, task.pages,
                task.ocr_language, task.image_ocr_min_words, task.small_images_elsewhere,
                [&](ExtractRecord record) { sender.push(std::move(record)); }, [&] { return kept.intact(); });
  const qint64 sent = sender.finish();
  if (!kept.intact()) return source_changed(kept, sent);
#if defined(__GLIBC__)
  if (mallinfo2().fordblks > KEPT_FREE_BYTES) malloc_trim(0);
#endif
  return sent;
}

}  // namespace

void register_prefetch_tasks(workers::TaskRegistry& registry) {
  registry.add(QString::fromLatin1(EXTRACT_PAGES_TASK), extract_pages_task);
  registry.add(QString::fromLatin1(IMAGE_OCR_TASK), image_ocr_task);
  registry.on_release([] { WorkerDocument::instance().release(); });
}

}  // namespace sablepage
