// The prefetch's scheduler: chunks of pages dealt to worker processes and this thread.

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
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QUuid>
#include <QtEndian>

#include <qpdf/QPDF.hh>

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
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace sablepage {

Q_LOGGING_CATEGORY(lcParallel, "sablepage.text.parallel")

namespace prefetch_internal {

void warn(const QString& message, const QString& error) {
  // The error on a line of its own, after the message, as a logged exception reads.
  qCWarning(lcParallel).noquote() << message + QLatin1Char('\n') + error;
}

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace prefetch_internal

using prefetch_internal::array_of;
using prefetch_internal::error_text;
using prefetch_internal::may_draw_images;
using prefetch_internal::small_images_apart;
using prefetch_internal::page_number_from;
using prefetch_internal::task_args;
using prefetch_internal::warn;
using prefetch_internal::word_count;

namespace {

// A worker task may take this long, plus PAGE_TIME, over each page before it counts as
// hung (an image-OCR task: plus PAGE_TIME per page it was given). Generous: a page with
// several large placed images takes several runs of the OCR program.
constexpr std::chrono::milliseconds TASK_BASE_TIME{60'000};
constexpr std::chrono::milliseconds PAGE_TIME{30'000};

}  // namespace

// --- the prefetch ----------------------------------------------------------------------------

namespace {

// How long the workers of a prefetch wait for the next one before they end: a batch of
// documents, or a document's prefetch right after its opening, finds them ready.
constexpr std::chrono::milliseconds KEEP_WARM{20'000};

// Chunks per process (the workers and the caller): enough that a process that starts late
// or runs slow leaves its share to the others, few enough that a chunk is worth its round trip.
// A prefetch read in order has smaller ones, so that its first pages come in soon.
constexpr int CHUNKS_PER_PROCESS = 4;
constexpr int CHUNKS_PER_PROCESS_IN_ORDER = 16;
// How often a caller's `stop` is asked while this thread waits for the workers.
constexpr std::chrono::milliseconds STOP_POLL{50};
// How often the reach of a reader is asked while the next chunk waits for it.
constexpr std::chrono::milliseconds REACH_POLL{5};
// A prefetch that follows a reader's reach hands out chunks of at most this many pages, so
// that what it holds ahead of the reader stays near that reach.
constexpr qsizetype REACH_CHUNK_PAGES = 4;

// How far past a reader's reach the OCR of placed images is handed out: it brings only the
// words found in images, so it may run further ahead than the text, and a page with images
// finds its OCR done, or under way, when its turn comes.
constexpr int IMAGE_OCR_LEAD = 64;
// Pages whose images are all small share montages of at most this many pixels, about what
// the OCR program's start costs it to read; an image-OCR task reads montages of at most
// IMAGE_TASK_MAX_PIXELS together, two, in one run of the program started as the task
// begins: every start takes processor time from the text's pass on a busy machine, while
// the runs of a book's figures side by side, a couple of montages each, are in soon after
// the text.
constexpr qint64 IMAGE_MONTAGE_MAX_PIXELS = SMALL_IMAGE_PIXELS;
constexpr qint64 IMAGE_TASK_MAX_PIXELS = 2 * IMAGE_MONTAGE_MAX_PIXELS;

const QString FALLBACK_WARNING = QStringLiteral("Parallel page prefetch failed; falling back to serial extraction");

bool is_cancelled(const std::exception& e) {
  const auto* failure = dynamic_cast<const workers::WorkerTaskError*>(&e);
  return failure && failure->kind() == workers::WorkerTaskError::Kind::Cancelled;
}

// An extract task sends one part per page, and is limited per page; an image-OCR task
// sends its pages whole.
workers::TaskOptions extract_options(const QByteArray& key) {
  return workers::TaskOptions{TASK_BASE_TIME + PAGE_TIME, key, true};
}

workers::TaskOptions image_ocr_options(const QList<int>& chunk, const QByteArray& key) {
  return workers::TaskOptions{TASK_BASE_TIME + PAGE_TIME * chunk.size(), key};
}

// Where the workers of a prefetch read the document. A document read from a file is read
// by each worker from that file, checked block by block against the digests of the bytes
// this process holds (workers then hold a few blocks of it, not the whole document, and
// nothing is sent but where to find it); any other document, and one whose file is found
// changed since it was read, is sent whole to each worker, once.
class WorkerSource {
 public:
  WorkerSource(MinerSession& session, const QByteArray& key)
      : bytes_(session.data()), bytes_key_(key + QByteArrayLiteral("/bytes")) {
    const std::optional<QString>& origin = session.origin();
    if (!origin) return;
    // Where the file has another size already, asking the workers to read it is in vain.
    const QFileInfo info(*origin);
    if (!info.isFile() || info.size() != bytes_.size()) return;
    file_payload_ = prefetch_internal::file_source_payload(*origin, session.digests());
    file_key_ = key + QByteArrayLiteral("/file");
    by_file_ = true;
  }

  // Whether the tasks read the file; once false it stays so.
  bool by_file() const { return by_file_; }
  // A worker found the file changed: from now on the tasks bring the bytes.
  void file_changed() { by_file_ = false; }

  // What a task over `pages` is sent with.
  struct Request {
    QCborMap args;
    QByteArray payload;
    QByteArray key;
  };
  Request request(const QList<int>& pages, const QString& ocr_language, int image_ocr_min_words = 0,
                  bool small_images_elsewhere = false, const QList<int>& montage_sets = {},
                  const std::vector<QPDFObjGen>& page_objects = {}) const {
    const bool file = by_file_;  // once, so that the three agree
    const QByteArray& key = file ? file_key_ : bytes_key_;
    return Request{task_args(pages, ocr_language, key, image_ocr_min_words, small_images_elsewhere, file, montage_sets,
                             page_objects),
                   file ? file_payload_ : bytes_, key};
  }

 private:
  const QByteArray bytes_;
  const QByteArray bytes_key_;
  QByteArray file_payload_;
  QByteArray file_key_;
  std::atomic<bool> by_file_{false};
};

// The image-OCR tasks of a prefetch, each the pages it reads and the montage set of each
// (by index, as task_args takes them).
struct ImageTasks {
  QList<QList<int>> pages;      // in order of their first page
  std::map<int, int> montage;  // the set of each page with small images to read
  // The sets of `pages`, a page without one in set 0; none when no page has one.
  QList<int> sets_of(const QList<int>& pages) const {
    QList<int> sets;
    bool any = false;
    for (int n : pages) {
      const auto it = montage.find(n);
      any |= it != montage.end();
      sets.append(it == montage.end() ? 0 : it->second);
    }
    return any ? sets : QList<int>();
  }
};

// The image-OCR tasks of a prefetch over `page_numbers`: the pages whose images are all
// small, told from their dictionaries (small_images_montage_area), share a montage up to
// IMAGE_MONTAGE_MAX_PIXELS and IMAGE_OCR_LEAD pages apart, and the montages of a task, up to
// IMAGE_TASK_MAX_PIXELS and IMAGE_OCR_LEAD pages apart, one run of the OCR program; those
// without an image large enough to hold a word (forms, marks) go apart from them, so that
// they hold up no recognition. A small image costs the program less than its start, so such
// pages are read whatever their text: where a page is read whole by page OCR instead, what
// was read of its images goes unused. The other pages' images are read by the pass of their
// chunk, as is what a page draws that its dictionaries do not tell (inline images): a large
// image costs the program more than its start, spreads over the chunks' workers, and is read
// only on a page with enough text. Absent when the parsed pages cannot be read: the small
// images of the workers' chunks are then read on demand.
//
// The pages are read from a parse of the cache's bytes of its own, which gives the same
// answers, off the cache's lock: a look at every page under it would keep the first pages'
// readers from their passes while the workers start. With `page_objects` (the cache's
// MinerSession::page_objects), it reaches the pages at those objects instead of walking
// its page tree. The parse is dropped at the end.
std::optional<ImageTasks> image_ocr_groups(MinerSession& session, const QList<int>& page_numbers,
                                           const std::vector<QPDFObjGen>& page_objects) {
  ImageTasks tasks;
  QList<int> montage;  // pages with small images to read on the montage being laid out
  QList<int> task;     // the pages of the montages before it, in the task being put together
  QList<int> nothing;  // pages without an image to read
  qint64 montage_pixels = 0, task_pixels = 0;
  int set = 0;
  // The montage laid out so far joins its task, or starts the next one.
  const auto close_montage = [&] {
    if (montage.isEmpty()) return;
    if (!task.isEmpty() && (task_pixels + montage_pixels > IMAGE_TASK_MAX_PIXELS ||
                            std::abs(montage.last() - task.first()) > IMAGE_OCR_LEAD)) {
      tasks.pages.append(std::exchange(task, {}));
      task_pixels = 0;
    }
    ++set;
    for (int n : montage) tasks.montage[n] = set;
    task += std::exchange(montage, {});
    task_pixels += std::exchange(montage_pixels, 0);
  };
  try {
    // Without bytes of its own (a cache read from another process's file), the cache's parse.
    std::shared_ptr<QPDF> own;
    const QByteArray bytes = session.data();
    if (!bytes.isEmpty()) {
      own = QPDF::create();
      own->setSuppressWarnings(true);  // the cache's own parse reports them
      own->processMemoryFile(MinerSession::SOURCE_NAME, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    const std::vector<QPDFObjectHandle>* own_pages = nullptr;
    // The page at its object, where it is one; through the walk otherwise.
    const auto own_page = [&](int n) -> std::optional<QPDFObjectHandle> {
      if (!own_pages && n >= 0 && static_cast<std::size_t>(n) < page_objects.size()) {
        if (std::optional<QPDFObjectHandle> page = MinerSession::page_at(*own, page_objects[static_cast<std::size_t>(n)])) {
          return page;
        }
      }
      if (!own_pages) own_pages = &own->getAllPages();
      if (n < 0 || static_cast<std::size_t>(n) >= own_pages->size()) return std::nullopt;
      return (*own_pages)[static_cast<std::size_t>(n)];
    };
    for (int n : page_numbers) {
      std::optional<qint64> area;
      if (own) {
        if (const std::optional<QPDFObjectHandle> page = own_page(n)) area = small_images_apart(*page);
      } else {
        session.read_parsed_page(n, [&](QPDFObjectHandle page) {
          area = small_images_apart(page);
          return true;
        });
      }
      if (!area) continue;
      if (*area == 0) {
        if (!nothing.isEmpty() && std::abs(n - nothing.first()) > IMAGE_OCR_LEAD) {
          tasks.pages.append(std::exchange(nothing, {}));
        }
        nothing.append(n);
        continue;
      }
      if (!montage.isEmpty() &&
          (montage_pixels + *area > IMAGE_MONTAGE_MAX_PIXELS || std::abs(n - montage.first()) > IMAGE_OCR_LEAD)) {
        close_montage();
      }
      montage.append(n);
      montage_pixels += *area;
    }
  } catch (const std::exception& e) {
    warn(QStringLiteral("Could not look for the images of the pages; they are read on demand"), error_text(e));
    return std::nullopt;
  }
  close_montage();
  for (QList<int>* rest : {&task, &nothing}) {
    if (!rest->isEmpty()) tasks.pages.append(*rest);
  }
  std::stable_sort(tasks.pages.begin(), tasks.pages.end(),
                   [](const QList<int>& a, const QList<int>& b) { return a.first() < b.first(); });
  return tasks;
}

// Sends `pages` again, with the document's bytes, for a task whose worker found the file
// changed; absent when the pool takes no more tasks.
using Resend = std::function<std::optional<workers::TaskFuture>(const QList<int>& pages)>;

// Seeds the records of the image-OCR tasks, each task's as it ends, on a thread of its own,
// and then ends the expectation of its pages, whatever the task gave: a reader that awaits
// a page's placed-image OCR (MinerSession::await_image_ocr) takes it as soon as it is in,
// and recognises the page itself when the task failed. Tasks are taken in the order added.
// A task whose worker found the file changed is sent again once, with the bytes (`resend`).
// The pool must end (close or terminate) before this ends.
class ImageSeeder {
 public:
  ImageSeeder(MinerSession& session, QString ocr_language, Resend resend)
      : session_(session), ocr_language_(std::move(ocr_language)), resend_(std::move(resend)), thread_([this] { run(); }) {}
  ~ImageSeeder() {
    end_adding();
    thread_.join();
  }

  // A task over `pages`, whose OCR is awaited from now on.
  void add(workers::TaskFuture future, QList<int> pages) {
    session_.expect_image_ocr(pages, ocr_language_);
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(Task{std::move(future), std::move(pages)});
    }
    changed_.notify_all();
  }
  // Waits until every task added has been seeded, asking `stopped` meanwhile; false once it
  // answered true.
  bool finish(const std::function<bool()>& stopped) {
    end_adding();
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, STOP_POLL, [&] { return done_; })) {
      lock.unlock();
      if (stopped()) return false;
      lock.lock();
    }
    return true;
  }

 private:
  struct Task {
    workers::TaskFuture future;
    QList<int> pages;
  };

  void end_adding() {
    {
      const std::lock_guard lock(mutex_);
      adding_ended_ = true;
    }
    changed_.notify_all();
  }

  void run() {
    for (;;) {
      std::optional<Task> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return adding_ended_ || !tasks_.empty(); });
        if (tasks_.empty()) {
          done_ = true;
          changed_.notify_all();
          return;
        }
        task.emplace(std::move(tasks_.front()));
        tasks_.pop_front();
      }
      try {
        QCborValue answer = task->future.result();
        if (prefetch_internal::is_source_changed(answer)) {
          std::optional<workers::TaskFuture> again = resend_(task->pages);
          // Without it the pool has ended: the pages' images are read on demand.
          answer = again ? again->result() : QCborValue(QCborArray());
        }
        QList<ImageOcrRecord> records;
        for (const QCborValue& item : array_of(answer, -1)) records.append(image_ocr_record_from_cbor(item));
        for (ImageOcrRecord& record : records) session_.seed_image_ocr(record.page_number, ocr_language_, std::move(record.placed));
      } catch (const std::exception& e) {
        if (!is_cancelled(e) && !std::exchange(failure_reported_, true)) {
          warn(QStringLiteral("Parallel image OCR failed"), error_text(e));
        }
      }
      session_.end_expected_image_ocr(task->pages, ocr_language_);
    }
  }

  MinerSession& session_;
  const QString ocr_language_;
  const Resend resend_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;  // guarded by mutex_, like adding_ended_ and done_
  bool adding_ended_ = false;
  bool done_ = false;
  bool failure_reported_ = false;  // the seeding thread's own
  std::thread thread_;
};

// Decodes the records of the extract tasks on threads of their own as their parts arrive,
// in task order, and seeds each page into the cache as soon as its record is in, so that
// the calling thread only waits and a reader of the cache can take the first pages while
// the workers still compute the last. Each thread waits for its task: the pool must end
// (close or terminate) before these end.
class ChunkDecoders {
 public:
  // The tasks of `chunks` are to come, handed over with add() in chunk order.
  ChunkDecoders(const QList<QList<int>>& chunks, int threads, MinerSession& session, QString ocr_language,
                Resend resend)
      : chunk_count_(static_cast<size_t>(chunks.size())),
        chunks_(chunks),
        results_(chunk_count_),
        session_(session),
        ocr_language_(std::move(ocr_language)),
        resend_(std::move(resend)) {
    for (std::promise<void>& result : results_) pending_.push_back(result.get_future());
    threads = std::clamp<int>(threads, 1, static_cast<int>(std::max<size_t>(chunk_count_, 1)));
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
  }
  ~ChunkDecoders() {
    end_adding();
    for (std::thread& thread : threads_) thread.join();
  }

  // The next chunk's task.
  void add(workers::TaskFuture future) {
    {
      const std::lock_guard lock(mutex_);
      futures_.push_back(std::move(future));
    }
    added_.notify_all();
  }
  // No more tasks come: the chunks without one are left to the cache's own pass.
  void end_adding() {
    {
      const std::lock_guard lock(mutex_);
      adding_ended_ = true;
    }
    added_.notify_all();
  }

  // Task c, once added: the one now queued for it, which a resend may replace meanwhile.
  workers::TaskFuture future(size_t c) {
    const std::lock_guard lock(mutex_);
    return futures_[c];
  }
  // A task has failed for a reason other than its withdrawal or the pool's end.
  bool failed() const { return failed_; }
  // Whether task c has ended, waiting up to `wait` for it.
  bool ready(size_t c, std::chrono::milliseconds wait) const {
    return pending_[c].wait_for(wait) == std::future_status::ready;
  }
  // Throws the failure of task c, once it has ended.
  void check(size_t c) { pending_[c].get(); }
  // The pages seeded so far, those of failed tasks included.
  int seeded() const { return seeded_; }

 private:
  void run() {
    for (size_t c = next_++; c < chunk_count_; c = next_++) {
      {
        std::unique_lock lock(mutex_);
        added_.wait(lock, [&] { return futures_.size() > c || adding_ended_; });
        if (futures_.size() <= c) {
          results_[c].set_value();  // never handed out: nothing to seed
          continue;
        }
      }
      try {
        seed_records(c);
        results_[c].set_value();
      } catch (const std::exception& e) {
        if (!is_cancelled(e)) failed_ = true;
        results_[c].set_exception(std::current_exception());
      }
    }
  }

  // Seeds the records of chunk c's task as its parts arrive; throws when the task failed or
  // sent something else than it announced. Each record is whole when it is decoded, so the
  // pages seeded before a failure are sound. A worker that found the file changed has its
  // pages not done sent again with the bytes, and the new task is read on.
  void seed_records(size_t c) {
    workers::TaskFuture task = future(c);
    QList<int> left = chunks_[static_cast<qsizetype>(c)];
    for (;;) {
      qsizetype records = 0;
      while (std::optional<QCborValue> part = task.next_part()) {
        ExtractRecord record = extract_record_from_cbor(*part);
        left.removeOne(record.page_number);
        // The placed images' text first: a reader waiting for the page takes both at once.
        if (record.placed) session_.seed_image_ocr(record.page_number, ocr_language_, std::move(*record.placed));
        session_.seed(record.page_number, std::move(record.text_box), std::move(record.captured));
        ++records;
        ++seeded_;
      }
      const QCborValue answer = task.result();
      const bool changed = prefetch_internal::is_source_changed(answer);
      const QCborValue count = changed ? answer[QStringLiteral("records")] : answer;
      if (count.toInteger(-1) != records) throw RecordFormatError("records missing from the answer");
      if (!changed || left.isEmpty()) return;
      std::optional<workers::TaskFuture> again = resend_(left);
      if (!again) return;  // left to the cache's own pass
      task = *again;
      const std::lock_guard lock(mutex_);
      futures_[c] = task;  // a withdrawal takes the task now queued
    }
  }

  const size_t chunk_count_;
  const QList<QList<int>> chunks_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<workers::TaskFuture> futures_;  // guarded by mutex_, like adding_ended_
  bool adding_ended_ = false;
  std::vector<std::promise<void>> results_;
  std::vector<std::future<void>> pending_;
  MinerSession& session_;
  const QString ocr_language_;
  const Resend resend_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> seeded_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

void start_prefetch_workers(MinerSession& session, int max_workers) {
  if (max_workers < 2) return;
  const int declared = session.declared_page_count();
  if (declared < MIN_PAGES_FOR_PARALLEL) return;
  // As many as the prefetch will take: one for each page it is to read, up to max_workers.
  int pending = 0;
  for (int n = 0; n < declared && pending < max_workers; ++n) pending += session.has_page(n) ? 0 : 1;
  if (pending == 0) return;
  try {
    // A pool that ends before its first task keeps its workers warm for the next one.
    workers::WorkerPool(pending, std::nullopt, KEEP_WARM).close(false);
  } catch (const std::exception&) {
    // The prefetch's own pool meets the same failure, and reports it.
  }
}

int prefetch_into_session(MinerSession& session, const QList<int>& page_numbers, int max_workers,
                          const QString& ocr_language, const std::function<bool()>& stop, int image_ocr_min_words,
                          bool in_order, const std::function<int()>& reach) {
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
  // Small chunks of consecutive pages, in the list's order, so that the first pages are in
  // first; a run of expensive pages (dense scans, large forms) spans several chunks, which
  // workers that are free take side by side. Workers take chunks from the front as they
  // become free; this thread, when it shares the work, takes them from the back.
  qsizetype chunk_count = std::min<qsizetype>(
      page_numbers.size(), qsizetype(workers + 1) * (in_order ? CHUNKS_PER_PROCESS_IN_ORDER : CHUNKS_PER_PROCESS));
  if (in_order && reach) {
    chunk_count = std::max(chunk_count, (page_numbers.size() + REACH_CHUNK_PAGES - 1) / REACH_CHUNK_PAGES);
  }
  QList<QList<int>> chunks(chunk_count);
  for (qsizetype c = 0; c < chunk_count; ++c) {
    const qsizetype from = c * page_numbers.size() / chunk_count;
    const qsizetype to = (c + 1) * page_numbers.size() / chunk_count;
    chunks[c] = page_numbers.mid(from, to - from);
  }
  // Names this prefetch's document in the workers: each receives it (or where to read it)
  // once, with its first chunk.
  const QByteArray key = QUuid::createUuid().toRfc4122();

  int done = 0;
  // The pool and what its tasks are sent with come first: the decoders and the image seeder
  // send the pages of a worker that found the file changed again through them, until their
  // threads are joined. Whichever way this function is left, the pool is closed or
  // terminated by then (it takes no more tasks, and every task with it has ended).
  std::optional<workers::WorkerPool> pool;
  std::optional<WorkerSource> source;
  // Where the pages are in the cache's parse, so that a worker need not walk the page tree
  // before its first page (a walk of a long document's tree costs it some milliseconds).
  std::vector<QPDFObjGen> page_objects;
  // The small placed images are read by tasks of their own (small_images_apart), handed out
  // ahead of the text, so that their recognitions run beside the text's pass instead of
  // after it, and the small images of several pages share one run of the OCR program.
  const auto submit_extract = [&](const QList<int>& pages) {
    const WorkerSource::Request request =
        source->request(pages, ocr_language, image_ocr_min_words, true, {}, page_objects);
    return pool->submit(QString::fromLatin1(EXTRACT_PAGES_TASK), request.args, request.payload,
                        extract_options(request.key));
  };
  std::optional<ImageTasks> image_tasks;
  const auto submit_image_ocr = [&](const QList<int>& pages) {
    const WorkerSource::Request request =
        source->request(pages, ocr_language, 0, false, image_tasks ? image_tasks->sets_of(pages) : QList<int>());
    return pool->submit(QString::fromLatin1(IMAGE_OCR_TASK), request.args, request.payload,
                        image_ocr_options(pages, request.key));
  };
  // Sends pages again with the bytes, after a worker found the file changed.
  const auto resend_with = [&](auto submit_task) {
    return [&source, submit_task](const QList<int>& pages) -> std::optional<workers::TaskFuture> {
      source->file_changed();
      try {
        return submit_task(pages);
      } catch (const workers::WorkerPoolError&) {
        return std::nullopt;  // the pool has ended
      }
    };
  };
  std::optional<ChunkDecoders> decoders;
  std::optional<ImageSeeder> images;
  try {
    pool.emplace(workers, std::nullopt, KEEP_WARM);
    // While the workers start: the cache's page tree (read already where the caller had it
    // read beside its own work), which the readers of its first pages need too.
    page_objects = session.page_objects();
    // The pages' images are looked for on a thread of their own while the first chunks go
    // out: the later chunks wait for their image-OCR tasks (submit_images). The thread only
    // reads the cache's bytes, which never change, and `page_numbers` and `page_objects`,
    // which nothing writes until it is joined (its future's get(), or its destruction when
    // this block is left by an exception).
    std::future<std::optional<ImageTasks>> groups =
        std::async(std::launch::async | std::launch::deferred, [&session, &page_numbers, &page_objects] {
          return image_ocr_groups(session, page_numbers, page_objects);
        });
    source.emplace(session, key);
    // A task whose worker finds the file changed is sent again, with the bytes, so the pool
    // takes tasks until the end of a prefetch that reads the file.
    const bool resends = source->by_file();
    images.emplace(session, ocr_language, resend_with(submit_image_ocr));
    decoders.emplace(chunks, workers, session, ocr_language, resend_with(submit_extract));
    const auto submit = [&](const QList<int>& chunk) { decoders->add(submit_extract(chunk)); };
    size_t submitted = 0;
    const auto may_submit = [&] {
      return submitted < static_cast<size_t>(chunk_count) &&
             (!(in_order && reach) || chunks[static_cast<qsizetype>(submitted)].first() <= reach());
    };
    // A chunk for each worker first, while the pages' images are looked for.
    while (submitted < static_cast<size_t>(workers) && may_submit()) submit(chunks[static_cast<qsizetype>(submitted++)]);
    image_tasks = groups.get();
    std::set<int> image_pages;
    if (image_tasks) {
      for (const QList<int>& group : image_tasks->pages) image_pages.insert(group.cbegin(), group.cend());
    }
    qsizetype next_group = 0;
    // The image-OCR tasks whose first page is at most `page`.
    const auto submit_images = [&](int page) {
      for (; image_tasks && next_group < image_tasks->pages.size() && image_tasks->pages[next_group].first() <= page;
           ++next_group) {
        const QList<int>& group = image_tasks->pages[next_group];
        images->add(submit_image_ocr(group), group);
      }
    };
    if (in_order && reach) {
      // Each chunk is handed out only once the reader is near enough to its first page,
      // so that what the cache holds ahead of the reader stays within its reach; the OCR of
      // placed images goes IMAGE_OCR_LEAD pages further.
      while (submitted < static_cast<size_t>(chunk_count) && !decoders->failed() && !stopped()) {
        const int reached = reach();
        submit_images(reached > INT_MAX - IMAGE_OCR_LEAD ? INT_MAX : reached + IMAGE_OCR_LEAD);
        if (chunks[static_cast<qsizetype>(submitted)].first() > reached) {
          std::this_thread::sleep_for(REACH_POLL);
          continue;
        }
        submit(chunks[static_cast<qsizetype>(submitted++)]);
      }
      if (!stopped()) submit_images(INT_MAX);
    } else {
      submit_images(INT_MAX);
      for (; submitted < static_cast<size_t>(chunk_count); ++submitted) submit(chunks[static_cast<qsizetype>(submitted)]);
    }
    decoders->end_adding();

    // Meanwhile the workers start; unless the caller reads the pages in order meanwhile (and
    // parses those not in yet itself), this thread computes the chunks that no worker has
    // taken yet, from the back. The placed images of its pages that the image-OCR tasks do
    // not read go to a task of their own, unless the page certainly draws none. The
    // workers' chunks are then [0, front).
    size_t front = submitted;
    while (!in_order && front > 0 && !decoders->failed() && !stopped() && decoders->future(front - 1).withdraw()) {
      --front;
      QList<int> own_images;
      for (int n : chunks[static_cast<qsizetype>(front)]) {
        if (word_count(session.page_result(n)->text_box) >= image_ocr_min_words && !image_pages.count(n)) {
          if (!image_tasks || session.read_parsed_page(n, may_draw_images)) {
            own_images.append(n);
          } else {
            session.seed_image_ocr(n, ocr_language, {});
          }
        }
        ++done;
      }
      if (!own_images.isEmpty()) images->add(submit_image_ocr(own_images), own_images);
    }
    // After a failed task no worker starts another chunk: what is not taken yet is left to
    // the cache's own pass.
    if (decoders->failed()) {
      for (size_t c = 0; c < front; ++c) decoders->future(c).withdraw();
    }
    // Nothing more to come: each worker ends as soon as the queue is empty.
    if (!resends) pool->close(false);

    // A failed task (its worker died, hung or sent a bad record) costs its own pages, and
    // those of the chunks no worker had taken, which the cache computes on demand later.
    // The first failure is reported; the others usually share its cause.
    bool failure_reported = false;
    for (size_t c = 0; c < front; ++c) {
      while (!decoders->ready(c, STOP_POLL)) {
        if (stopped()) {
          pool->terminate();
          return done + decoders->seeded();
        }
      }
      try {
        decoders->check(c);
      } catch (const std::exception& e) {
        if (!is_cancelled(e) && !std::exchange(failure_reported, true)) warn(FALLBACK_WARNING, error_text(e));
      }
    }

    // A failed image-OCR task leaves its pages' placed-image OCR to be computed on demand.
    if (!images->finish(stopped)) {
      pool->terminate();
      return done + decoders->seeded();
    }

    pool->close();
  } catch (const std::exception& e) {
    if (pool) pool->terminate();
    warn(FALLBACK_WARNING, error_text(e));
  } catch (...) {
    if (pool) pool->terminate();
    warn(FALLBACK_WARNING, QStringLiteral("unknown error"));
  }
  return done + (decoders ? decoders->seeded() : 0);
}

// --- Document members: the prefetch into its cache of parsed pages ---

QList<int> Document::pending_prefetch_pages() const {
  std::shared_ptr<MinerSession> session = miner_session();
  QList<int> pending;
  for (int i = 0, n = size(); i < n; ++i) {
    if (!session->has_page(i) && !session->was_let_go(i)) pending << i;
  }
  return pending;
}

int Document::prefetch_pages(int max_workers, const QString& ocr_language, const std::function<bool()>& stop,
                             const std::function<std::shared_ptr<void>()>& hold_lock,
                             int image_ocr_min_words, bool in_order, const std::function<int()>& reach) const {
  std::shared_ptr<MinerSession> session;
  QList<int> pending;
  {
    const std::shared_ptr<void> lock = hold_lock ? hold_lock() : nullptr;
    if (size() < MIN_PAGES_FOR_PARALLEL || max_workers < 2) return 0;
    session = miner_session();
    pending = pending_prefetch_pages();
  }
  if (pending.isEmpty()) return 0;
  // The cache is shared: closing the document meanwhile leaves this copy alive until the end.
  return prefetch_into_session(*session, pending, max_workers, ocr_language, stop, image_ocr_min_words, in_order,
                               reach);
}

}  // namespace sablepage
