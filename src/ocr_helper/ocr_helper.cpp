#include "ocr_helper/ocr_helper.h"

#include "ocr_helper/detection_fields.h"
#include "ocr_helper/page_detection.h"
#include "pdf_backend/backend.h"
#include "redactor/engine.h"
#include "redactor/ocr_detection.h"
#include "redactor/parallel_ocr.h"
#include "sablepage/workers/pool.h"
#include "textutil/json.h"
#include "textutil/text.h"
#include "redactor/config.h"

#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

namespace ocr_helper {

namespace {

using fields::Json;
using DocPtr = std::shared_ptr<pdf_backend::Document>;
// The longest request line that is read: far above any request the window sends (a page's
// lists of texts), and low enough that a hostile line cannot exhaust the helper's memory.
constexpr std::size_t MAX_REQUEST_LINE = 16 * 1024 * 1024;

// --- output ------------------------------------------------------------------------------------

// Serialises everything written to standard output; always the innermost lock.
std::mutex write_lock;
// Set by the first failed write: the reader is gone, so the helper stops as at end of input.
std::atomic<bool> output_closed{false};

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes one reply line. The reply is serialised before the lock is taken.
void respond(const Json& reply) {
  std::string line = fields::dump_line(reply);
  line.push_back('\n');
  std::lock_guard lock(write_lock);
  if (output_closed.load()) return;
  if (!write_all(STDOUT_FILENO, line)) output_closed.store(true);
}

Json reply(const Json& id, const char* status) {
  Json out = Json::object();
  out["id"] = id;
  out["status"] = status;
  return out;
}

Json error_reply(const Json& id, const std::string& message) {
  Json out = reply(id, "error");
  out["message"] = message;
  return out;
}

void diagnostic(const QString& text) {
  const std::string line = fields::to_utf8(text) + '\n';
  write_all(STDERR_FILENO, line);
}

// The reply id of a request: its own id when that is a string or a number, else "unknown".
Json reply_id(const Json& req) {
  const auto it = req.find("id");
  return it == req.end() || !fields::is_id(*it) ? Json("unknown") : *it;
}

// Runs `handler`, answering whatever it throws with an "error" reply.
void guarded(const Json& id, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    respond(error_reply(id, e.what()));
  } catch (...) {
    respond(error_reply(id, "Unknown error"));
  }
}

// A shared document that is closed when its last holder lets go.
DocPtr share(pdf_backend::Document doc) {
  return DocPtr(new pdf_backend::Document(std::move(doc)), [](pdf_backend::Document* d) {
    try {
      d->close();
    } catch (...) {
    }
    delete d;
  });
}

Json words_to_json(const QList<pdf_backend::Word>& words) {
  Json out = Json::array();
  for (const pdf_backend::Word& w : words) {
    out.push_back(Json::array({w.x0, w.y0, w.x1, w.y1, fields::to_utf8(w.text), w.block_no, w.line_no, w.word_no}));
  }
  return out;
}

std::string cache_key_str(const QString& path, int page, int dpi, const QString& ocr_language) {
  return fields::to_utf8(path + QLatin1Char(':') + QString::number(page) + QLatin1Char(':') + QString::number(dpi) +
                         QLatin1Char(':') + ocr_language);
}

// The reply fields of a page's matches, in the protocol's order: the three engine arrays
// (put_engine_arrays), then the texts, the (key, label, text) triples and the label hints
// (put_detections); the "Also Redact" hits (put_manual).
void put_engine_arrays(Json& out, const MatchArrays& arrays) {
  Json rects = Json::array(), types = Json::array(), rect_texts = Json::array();
  for (qsizetype i = 0; i < arrays.engine_rects.size(); ++i) {
    rects.push_back(fields::rect_to_json(arrays.engine_rects[i]));
    types.push_back(fields::to_utf8(arrays.engine_rect_types[i]));
    rect_texts.push_back(fields::to_utf8(arrays.engine_rect_texts[i]));
  }
  out["engine_rects"] = std::move(rects);
  out["engine_rect_types"] = std::move(types);
  out["engine_rect_texts"] = std::move(rect_texts);
}

void put_detections(Json& out, const MatchArrays& arrays, const QList<redactor::DebugLabelHint>& hints) {
  Json detection_texts = Json::array(), matches = Json::array();
  for (const QString& t : arrays.detection_texts) detection_texts.push_back(fields::to_utf8(t));
  for (const DetectedMatch& match : arrays.detection_matches) {
    matches.push_back(
        Json::array({fields::to_utf8(match.key), fields::to_utf8(match.label), fields::to_utf8(match.text)}));
  }
  out["detection_texts"] = std::move(detection_texts);
  out["detection_matches"] = std::move(matches);
  out["debug_labels"] = debug_labels_to_json(hints);
}

void put_manual(Json& out, const ManualHits& hits) {
  Json rects = Json::array(), rect_texts = Json::array();
  for (qsizetype i = 0; i < hits.rects.size(); ++i) {
    rects.push_back(fields::rect_to_json(hits.rects[i]));
    rect_texts.push_back(fields::to_utf8(hits.texts[i]));
  }
  out["manual_rects"] = std::move(rects);
  out["manual_rect_texts"] = std::move(rect_texts);
}

// --- the memory budget ---------------------------------------------------------------------------

// The helper keeps the documents it has read open, with the pages recognised on them, since
// the next page of an open document is read at once and reopening costs a parse. What it keeps
// is bounded by its own resident memory: after each request that opened or read a document,
// while the process holds more than MEMORY_BUDGET, the kept document used least recently that
// no running job holds is let go: a path's text document, or its OCR document with every page
// recognised on it. A request for what was let go opens the file again (and an OCR page is
// recognised again: the window asks again after a cache miss). The work in flight (four text
// pages, a recognition, a prefetch) comes on top; the whole stays under 1 GiB.
constexpr long long MEMORY_BUDGET = 768LL * 1024 * 1024;

// The budget in force: MEMORY_BUDGET, or a smaller one in MiB from
// SORVANIX_HELPER_MEMORY_BUDGET_MIB (a machine short of memory, and the tests that load the
// helper past its budget); a value that is not a whole number up to the default is ignored.
long long memory_budget() {
  static const long long budget = [] {
    bool ok = false;
    const long long mib = qEnvironmentVariable("SORVANIX_HELPER_MEMORY_BUDGET_MIB").toLongLong(&ok);
    return ok && mib >= 0 && mib <= MEMORY_BUDGET / (1024 * 1024) ? mib * 1024 * 1024 : MEMORY_BUDGET;
  }();
  return budget;
}

// What the budget orders: a path's text document, or its OCR document and pages.
enum class Kept { text, ocr };
using KeptItem = std::pair<Kept, QString>;

std::mutex lru_lock;        // guards `lru`; nothing else is taken while it is held
std::list<KeptItem> lru;    // least recently used first
std::map<KeptItem, std::list<KeptItem>::iterator> lru_index;

// Marks `item` as the one used last.
void touch(Kept kind, const QString& path) {
  std::lock_guard lock(lru_lock);
  const KeptItem item{kind, path};
  if (const auto it = lru_index.find(item); it != lru_index.end()) {
    lru.splice(lru.end(), lru, it->second);
  } else {
    lru_index.emplace(item, lru.insert(lru.end(), item));
  }
}

void forget(const KeptItem& item) {
  std::lock_guard lock(lru_lock);
  if (const auto it = lru_index.find(item); it != lru_index.end()) {
    lru.erase(it->second);
    lru_index.erase(it);
  }
}

// The kept items, least recently used first.
std::vector<KeptItem> lru_order() {
  std::lock_guard lock(lru_lock);
  return {lru.begin(), lru.end()};
}

// Lets go of what is kept beyond the budget (defined with the text documents below).
void keep_within_budget();

// The process's resident memory in bytes, 0 when it cannot be read.
long long resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lld %lld", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : 0;
}

// --- the OCR page cache --------------------------------------------------------------------------

// One recognised page: its text and words as the OCR read them, and its page in the path's
// OCR document, which the detectors read for everything else (widgets, annotations, images).
// Entries of one path share that document.
struct CacheEntry {
  QString path;
  DocPtr doc;
  const pdf_backend::Page* page = nullptr;
  QString text;
  QList<pdf_backend::Word> words;
};
using EntryPtr = std::shared_ptr<const CacheEntry>;

std::mutex cache_lock;
std::map<std::string, EntryPtr> cache;            // by cache key
// The OCR document of a path's entries and recognitions, and the name under which its bytes
// go to the recognising workers (each document has its own).
struct OcrDocument {
  std::weak_ptr<pdf_backend::Document> doc;
  QByteArray payload_key;
};
std::map<QString, OcrDocument> ocr_docs;
// Bumped by every invalidate of a path (`generations`) or of everything (`epoch`): a
// recognition requested before one is answered but not stored.
std::map<QString, unsigned long long> generations;
unsigned long long epoch = 0;

using Generation = std::pair<unsigned long long, unsigned long long>;

Generation generation_of(const QString& path) {
  const auto it = generations.find(path);
  return {epoch, it == generations.end() ? 0 : it->second};
}

EntryPtr lookup(const std::string& key) {
  EntryPtr entry;
  {
    std::lock_guard lock(cache_lock);
    const auto it = cache.find(key);
    if (it != cache.end()) entry = it->second;
  }
  if (entry) touch(Kept::ocr, entry->path);
  return entry;
}

// Lets go of the OCR document of `path` with its pages, unless a job holds one of them or
// the document (a recognition under way); what is let go goes to `released`, to be
// destroyed after the lock. True when something was let go.
bool release_ocr_document(const QString& path, std::vector<EntryPtr>& released) {
  std::lock_guard lock(cache_lock);
  const auto doc_it = ocr_docs.find(path);
  const DocPtr doc = doc_it != ocr_docs.end() ? doc_it->second.doc.lock() : nullptr;
  std::vector<std::map<std::string, EntryPtr>::iterator> entries;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->second->path != path) continue;
    if (it->second.use_count() > 1) return false;
    entries.push_back(it);
  }
  // Held by its entries and by `doc` here, and by nothing else.
  if (doc && doc.use_count() > static_cast<long>(entries.size()) + 1) return false;
  for (const auto& it : entries) {
    released.push_back(std::move(it->second));
    cache.erase(it);
  }
  if (doc_it != ocr_docs.end()) ocr_docs.erase(doc_it);
  return !entries.empty();
}

// --- the OCR queue and thread ----------------------------------------------------------------

// The OCR thread answers the jobs one at a time, in arrival order, but it does not recognise
// them one at a time: while it waits for one, the pages of the jobs queued behind it are
// recognised ahead of their turn, side by side in worker processes, so that a scan of many
// pages takes about the time of its pages shared among the processors instead of their sum.
// A recognition started ahead belongs to its job alone: a cancel stops it with its job, and
// one whose path is invalidated before the job's turn is started again from the file, as the
// job would have been.

// A recognition started for a job, ahead of its turn or at it.
struct Recognition {
  std::mutex mutex;  // guards the members; taken after queue_mutex and cache_lock, never before
  bool dropped = false;  // its job was cancelled: nothing more is started for it
  std::optional<sablepage::workers::TaskFuture> task;
  DocPtr doc;
  Generation generation{};  // of the path when `doc` was taken
};
using RecognitionPtr = std::shared_ptr<Recognition>;

struct OcrJob {
  Json id;
  Generation generation{};  // of its path when it was queued
  QString path;
  int page = 0;
  int dpi = 300;
  QString ocr_language;
  std::string key;
  RecognitionPtr recognition = std::make_shared<Recognition>();
};

std::mutex queue_mutex;
std::condition_variable queue_cv;
std::deque<std::optional<OcrJob>> ocr_queue;  // nullopt is the stop marker
std::atomic<bool> cancel_flag{false};
bool ocr_thread_done = false;  // under queue_mutex
std::condition_variable ocr_done_cv;

void push_ocr(std::optional<OcrJob> item) {
  {
    std::lock_guard lock(queue_mutex);
    ocr_queue.push_back(std::move(item));
  }
  queue_cv.notify_one();
}

std::size_t ocr_queue_size() {
  std::lock_guard lock(queue_mutex);
  return ocr_queue.size();
}

// Stops the recognition of a job that will not be answered with it (cancelled, or answered
// from the cache); its document is let go after the lock.
void drop(const RecognitionPtr& recognition) {
  DocPtr doc;
  std::lock_guard lock(recognition->mutex);
  recognition->dropped = true;
  if (recognition->task) recognition->task->cancel();
  recognition->task.reset();
  doc = std::move(recognition->doc);
}

// How many recognitions run at once: one per processor, and no more than the memory free
// on the machine keeps within half of it. A recognition's worker holds the document and the
// page rendered at the job's resolution, and the OCR program's run beside it needs its own
// images and language model (a 300 dpi Letter page: about 200 MB together at most).
constexpr long long RECOGNITION_BYTES = 320LL * 1024 * 1024;

// The memory the system can give without swapping, in bytes; 0 when it cannot be read.
long long available_memory() {
  FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return 0;
  char line[256];
  long long kib = 0;
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
  }
  std::fclose(meminfo);
  return kib * 1024;
}

int recognition_workers() {
  const unsigned reported = std::thread::hardware_concurrency();
  const int processors = reported == 0 ? 2 : static_cast<int>(reported);
  const long long available = available_memory();
  const long long by_memory = available > 0 ? available / 2 / RECOGNITION_BYTES : processors;
  return static_cast<int>(std::clamp<long long>(by_memory, 1, processors));
}

// The pool that recognises pages, used by the OCR thread alone. It starts with the first
// recognition and ends once the queue has stayed empty for POOL_IDLE; its workers stay
// warm for KEEP_WARM after that, so that a new scan starts at once.
constexpr std::chrono::seconds POOL_IDLE{2};
constexpr std::chrono::seconds KEEP_WARM{20};
// How often the OCR thread, waiting for a recognition, starts those of newly queued jobs.
constexpr std::chrono::milliseconds AHEAD_POLL{25};

class Recogniser {
 public:
  // Starts the recognition of the queued jobs in queue order, as long as fewer than the
  // pool's workers are busy and the helper keeps within its memory budget; `current`, the
  // job being answered, is one of them. A job whose page is cached, or being recognised for
  // a job ahead of it, is left to be answered from the cache at its turn. The jobs looked at
  // are bounded, and so are the results kept ahead of their turn.
  void start_ahead(const OcrJob& current) {
    std::vector<OcrJob> queued;
    {
      std::lock_guard lock(queue_mutex);
      for (const std::optional<OcrJob>& item : ocr_queue) {
        if (!item || static_cast<int>(queued.size()) >= 2 * workers()) break;
        queued.push_back(*item);
      }
    }
    int busy = is_busy(current) ? 1 : 0;
    std::set<std::string> keys{current.key};
    std::vector<const OcrJob*> to_start;
    for (const OcrJob& job : queued) {
      if (is_busy(job)) ++busy;
      if (!keys.insert(job.key).second || has_started(job)) continue;
      if (is_cached(job.key)) continue;
      to_start.push_back(&job);
    }
    if (to_start.empty() || busy >= workers() || resident_bytes() > MEMORY_BUDGET) return;
    for (const OcrJob* job : to_start) {
      if (busy >= workers()) break;
      try {
        start(*job);
        ++busy;
      } catch (...) {
        // The job meets the same failure at its turn and answers it.
      }
    }
  }

  // The recognised page of `job`, recognising it now unless it was started ahead (and is
  // still of the path's current file). Throws the failure the job is answered with.
  redactor::OCRPageResult result(const OcrJob& job, DocPtr& doc) {
    const RecognitionPtr& recognition = job.recognition;
    Generation now;
    {
      std::lock_guard lock(cache_lock);
      now = generation_of(job.path);
    }
    std::optional<sablepage::workers::TaskFuture> task;
    {
      std::lock_guard lock(recognition->mutex);
      if (recognition->task && recognition->generation == now) {
        task = recognition->task;
        doc = recognition->doc;
      } else if (recognition->task) {
        recognition->task->cancel();  // of the file as it was before an invalidate
      }
    }
    if (!task) {
      start(job);
      std::lock_guard lock(recognition->mutex);
      task = recognition->task;
      doc = recognition->doc;
    }
    if (!task) throw std::runtime_error("OCR of the page gave no result");
    while (!task->wait_for(AHEAD_POLL)) start_ahead(job);
    return redactor::ocr_page_result(*task, job.page);
  }

  // Ends the pool, letting its workers wait for a later one.
  void end() {
    if (!pool_) return;
    pool_->close(false);
    pool_.reset();
  }

  // Ends the pool and every recognition in it.
  void stop() {
    if (!pool_) return;
    pool_->terminate();
    pool_.reset();
  }

 private:
  int workers() {
    if (workers_ == 0) workers_ = recognition_workers();
    return workers_;
  }

  sablepage::workers::WorkerPool& pool() {
    if (!pool_) pool_ = std::make_unique<sablepage::workers::WorkerPool>(workers(), std::nullopt, KEEP_WARM);
    return *pool_;
  }

  static bool is_busy(const OcrJob& job) {
    std::lock_guard lock(job.recognition->mutex);
    return job.recognition->task && !job.recognition->task->is_done();
  }

  static bool has_started(const OcrJob& job) {
    std::lock_guard lock(job.recognition->mutex);
    return job.recognition->task.has_value() || job.recognition->dropped;
  }

  static bool is_cached(const std::string& key) {
    std::lock_guard lock(cache_lock);
    return cache.count(key) > 0;
  }

  // The OCR document of `path` and the name of its bytes: the one kept or being recognised,
  // else the file opened now. Throws what opening throws.
  static std::pair<DocPtr, QByteArray> document(const QString& path, Generation& generation) {
    {
      std::lock_guard lock(cache_lock);
      generation = generation_of(path);
      if (const auto it = ocr_docs.find(path); it != ocr_docs.end()) {
        if (DocPtr doc = it->second.doc.lock()) return {doc, it->second.payload_key};
      }
    }
    DocPtr doc = share(pdf_backend::Document::open(path));
    const QByteArray key = QUuid::createUuid().toRfc4122();
    std::lock_guard lock(cache_lock);
    // Invalidated while it was opened: the next job opens it again.
    if (generation_of(path) == generation) ocr_docs[path] = OcrDocument{doc, key};
    return {doc, key};
  }

  // Opens the job's page and hands its recognition to the pool. Throws the failure to open
  // the file or the page.
  void start(const OcrJob& job) {
    Generation generation;
    auto [doc, key] = document(job.path, generation);
    (void)(*doc)[job.page];
    const QByteArray bytes = doc->source_bytes();
    std::lock_guard lock(job.recognition->mutex);
    if (job.recognition->dropped) return;
    job.recognition->task = redactor::submit_ocr_page(pool(), bytes, key, job.page, job.dpi, job.ocr_language);
    job.recognition->doc = std::move(doc);
    job.recognition->generation = generation;
  }

  int workers_ = 0;
  std::unique_ptr<sablepage::workers::WorkerPool> pool_;
};

void recognise(Recogniser& recogniser, const OcrJob& job) {
  DocPtr doc;
  const redactor::OCRPageResult result = recogniser.result(job, doc);
  if (result.failed()) throw std::runtime_error(result.error->toStdString());
  const pdf_backend::Page& page = (*doc)[job.page];
  auto entry = std::make_shared<CacheEntry>();
  entry->path = job.path;
  entry->doc = doc;
  entry->page = &page;
  entry->text = result.text;
  entry->words = result.words;
  Json out = reply(job.id, "ok");
  out["cache_key"] = job.key;
  out["ocr_words"] = words_to_json(entry->words);
  bool stored = false;
  {
    std::lock_guard lock(cache_lock);
    if (generation_of(job.path) == job.generation) {
      cache[job.key] = entry;
      if (ocr_docs[job.path].doc.lock() != doc) ocr_docs[job.path] = OcrDocument{doc, QUuid::createUuid().toRfc4122()};
      stored = true;
    }
  }
  if (stored) touch(Kept::ocr, job.path);
  respond(out);
}

// The next element of the queue. The pool ends once the queue has stayed empty a while.
std::optional<OcrJob> next_job(Recogniser& recogniser) {
  std::unique_lock lock(queue_mutex);
  const auto queued = [] { return !ocr_queue.empty(); };
  if (!queue_cv.wait_for(lock, POOL_IDLE, queued)) {
    lock.unlock();
    recogniser.end();
    lock.lock();
    queue_cv.wait(lock, queued);
  }
  std::optional<OcrJob> item = std::move(ocr_queue.front());
  ocr_queue.pop_front();
  return item;
}

void ocr_worker() {
  Recogniser recogniser;
  for (;;) {
    const std::optional<OcrJob> item = next_job(recogniser);
    if (!item) break;
    // A cancel under way drops the job it catches being taken, without a reply.
    if (cancel_flag.exchange(false)) {
      drop(item->recognition);
      continue;
    }
    if (const EntryPtr cached = lookup(item->key)) {
      drop(item->recognition);
      Json out = reply(item->id, "ok");
      out["cache_key"] = item->key;
      out["ocr_words"] = words_to_json(cached->words);
      respond(out);
      continue;
    }
    guarded(item->id, [&] { recognise(recogniser, *item); });
    drop(item->recognition);
    keep_within_budget();
  }
  recogniser.stop();
  {
    std::lock_guard lock(queue_mutex);
    ocr_thread_done = true;
  }
  ocr_done_cv.notify_all();
}

// Answers every queued job as "cancelled", in queue order, and stops what was started for
// them; a stop marker is dropped.
void drain_ocr_queue() {
  std::deque<std::optional<OcrJob>> drained;
  {
    std::lock_guard lock(queue_mutex);
    drained.swap(ocr_queue);
  }
  for (const std::optional<OcrJob>& item : drained) {
    if (!item) continue;
    drop(item->recognition);
    respond(reply(item->id, "cancelled"));
  }
}

// --- text pages ------------------------------------------------------------------------------

std::mutex text_docs_lock;
std::map<QString, DocPtr> text_docs;
std::set<QString> prefetch_started;

// Whether the helper is ending: a running text prefetch stops.
std::atomic<bool> stopping{false};

DocPtr get_text_document(const QString& path) {
  DocPtr doc;
  {
    std::lock_guard lock(text_docs_lock);
    if (const auto it = text_docs.find(path); it != text_docs.end()) {
      doc = it->second;
    } else {
      doc = share(pdf_backend::Document::open(path));
      text_docs.emplace(path, doc);
    }
  }
  touch(Kept::text, path);
  return doc;
}

// Whether `doc` is still the text document kept for `path`.
bool is_kept_text_document(const QString& path, const DocPtr& doc) {
  std::lock_guard lock(text_docs_lock);
  const auto it = text_docs.find(path);
  return it != text_docs.end() && it->second == doc;
}

// Lets go of the text document of `path` unless a job or a prefetch holds it; it goes to
// `released`, to be destroyed after the lock. True when it was let go. The file is then
// opened, and prefetched, afresh by its next request, as a new one would be.
bool release_text_document(const QString& path, std::vector<DocPtr>& released) {
  std::lock_guard lock(text_docs_lock);
  const auto it = text_docs.find(path);
  if (it == text_docs.end() || it->second.use_count() > 1) return false;
  released.push_back(std::move(it->second));
  text_docs.erase(it);
  prefetch_started.erase(path);
  return true;
}

// Lets go of kept documents, least recently used first, while the process is above its
// budget and something can be let go. One thread at a time trims; the others go on.
void keep_within_budget() {
  static std::mutex trimming;
  std::unique_lock busy(trimming, std::try_to_lock);
  if (!busy.owns_lock() || resident_bytes() <= memory_budget()) return;
  std::vector<KeptItem> order = lru_order();
  // The one used last stays whatever its size: it serves the request just answered, or the
  // "detect" about to follow a recognition.
  if (!order.empty()) order.pop_back();
  for (const KeptItem& item : order) {
    std::vector<DocPtr> documents;
    std::vector<EntryPtr> pages;
    const bool released = item.first == Kept::text ? release_text_document(item.second, documents)
                                                   : release_ocr_document(item.second, pages);
    if (!released) continue;  // a job holds it now
    forget(item);
    documents.clear();
    pages.clear();
    // Freed memory goes back to the system, so that the resident size shows it.
    ::malloc_trim(0);
    if (resident_bytes() <= memory_budget()) return;
  }
}

// Text prefetches, one document at a time, so that two files never start two sets of
// worker processes. A queued prefetch does not keep its document: one let go (or invalidated)
// before its turn is skipped, and a running one stops when its document is let go.
class Prefetcher {
 public:
  void enqueue(const QString& path, const DocPtr& doc) {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(path, doc);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::pair<QString, std::weak_ptr<pdf_backend::Document>> next;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      const DocPtr doc = next.second.lock();
      if (stopping.load() || !doc || !is_kept_text_document(next.first, doc)) continue;
      const unsigned reported = std::thread::hardware_concurrency();
      const int processors = reported == 0 ? 2 : static_cast<int>(reported);
      const int workers = std::max(4, std::min(processors - 1, 8));
      const QString& path = next.first;
      try {
        // A page with so few words that it may be read whole on the OCR route has its placed
        // images recognised only when its detection asks for them: a scan is recognised once,
        // by its page's recognition, not a second time here beside it.
        doc->prefetch_text(
            workers, QString(redactor::DEFAULT_OCR_LANGUAGE), [&] { return stopping.load() || !is_kept_text_document(path, doc); },
            redactor::SPARSE_TEXT_WORD_LIMIT + 1);
      } catch (...) {
        // Pages not prefetched are read one by one when asked for, with the same result.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<QString, std::weak_ptr<pdf_backend::Document>>> queue_;
  bool started_ = false;
};

Prefetcher& prefetcher() {
  static auto* instance = new Prefetcher;  // lives until the process ends
  return *instance;
}

// Starts the one text prefetch of `path`, unless the path was invalidated since `doc` was
// opened or its prefetch has started already.
void maybe_start_prefetch(const QString& path, const DocPtr& doc) {
  {
    std::lock_guard lock(text_docs_lock);
    const auto it = text_docs.find(path);
    if (it == text_docs.end() || it->second != doc) return;
    if (!prefetch_started.insert(path).second) return;
  }
  prefetcher().enqueue(path, doc);
}

void detect_text(const Json& req) {
  const Json id = fields::require_id(req);
  const QString path = fields::require_string(req, "path");
  const int page_index = fields::require_int(req, "page");
  const redactor::RedactionConfig config = build_config(req);
  const QStringList blocklist = fields::read_string_list(req, "blocklist");
  const QStringList manual_texts = fields::read_string_list(req, "manual_texts");

  const DocPtr doc = get_text_document(path);
  const pdf_backend::Page& page = (*doc)[page_index];
  const QString text = page.get_text();
  const bool image_only = redactor::should_use_ocr(page, text);
  QList<redactor::DebugLabelHint> hints;
  redactor::RedactionEngine engine(config);
  redactor::DetectOptions options;
  options.text = text;
  options.debug_labels = &hints;
  // A scanned page is recognised whole on the OCR route; recognising its image here as well
  // would only hold up the text pages behind it.
  options.read_placed_images = !image_only;
  const MatchArrays arrays = extract_rects(filter_blocked(engine.detect_page(page, options), blocklist));
  const ManualHits manual = search_manual(page, manual_texts, blocklist);

  Json out = reply(id, "ok");
  out["page_num"] = page_index;
  out["is_image_only"] = image_only;
  put_engine_arrays(out, arrays);
  put_manual(out, manual);
  put_detections(out, arrays, hints);
  respond(out);
  maybe_start_prefetch(path, doc);
}

// The four threads that answer "detect_text", jobs in arrival order, and a fifth for the
// requests marked "urgent" (the pages a person has on show): an urgent job goes ahead of
// every other queued one, and when the four are busy (a background page's placed images can
// keep a thread for seconds) the fifth takes it, so it never waits behind background pages.
// A job goes to the thread that went idle last, so that requests sent one at a time keep
// running on one warm thread. A thread that has just gone idle watches for its next job for
// a moment (WATCH) before it sleeps: the window tends to send the next page as soon as a
// reply is in, and waking a sleeping thread, and with it an idle processor, costs a good
// part of a page's detection.
class TextPool {
 public:
  static constexpr int THREADS = 4;

  TextPool() : workers_(THREADS + 1) {
    urgent_worker_ = &workers_.back();
    urgent_worker_->urgent_only = true;
    for (Worker& worker : workers_) threads_.emplace_back([this, &worker] { run(worker); });
  }

  // False once the pool is closed.
  bool submit(Json req) {
    const bool urgent = fields::lenient_bool(req, "urgent", false);
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    Worker* worker = nullptr;
    if (!idle_.empty()) {
      worker = idle_.back();
      idle_.pop_back();
    } else if (urgent && urgent_idle_) {
      worker = urgent_worker_;
      urgent_idle_ = false;
    }
    if (worker == nullptr) {
      (urgent ? urgent_jobs_ : jobs_).push_back(std::move(req));
    } else {
      worker->job = std::move(req);
      poke(*worker);
    }
    return true;
  }

  // Accepts nothing more.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (Worker* worker : idle_) poke(*worker);
    if (urgent_idle_) poke(*urgent_worker_);
  }

  // Closes and waits until every accepted job has been answered.
  void finish() {
    close();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  static constexpr std::chrono::microseconds WATCH{1000};

  struct Worker {
    std::condition_variable wake;
    std::optional<Json> job;
    std::atomic<bool> poked{false};  // it has a job, or the pool closed, since it went idle
    bool sleeping = false;           // waiting on `wake`
    bool urgent_only = false;        // takes urgent jobs alone
  };

  // With mutex_ held: tells an idle worker that it has a job or that the pool closed.
  static void poke(Worker& worker) {
    worker.poked.store(true, std::memory_order_release);
    if (worker.sleeping) worker.wake.notify_one();
  }

  // With mutex_ held on entry and on return: waits until `worker` has a job or the pool is
  // closed, watching first, then sleeping.
  void wait_idle(Worker& worker, std::unique_lock<std::mutex>& lock) {
    if (worker.urgent_only) {
      urgent_idle_ = true;
    } else {
      idle_.push_back(&worker);
    }
    worker.poked.store(false, std::memory_order_relaxed);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + WATCH;
    while (!worker.poked.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    lock.lock();
    worker.sleeping = true;
    worker.wake.wait(lock, [&] { return worker.job.has_value() || closed_; });
    worker.sleeping = false;
    if (!worker.job) {
      if (worker.urgent_only) {
        urgent_idle_ = false;
      } else {
        std::erase(idle_, &worker);
      }
    }
  }

  // With mutex_ held: the next queued job `worker` takes, urgent ones first.
  std::optional<Json> take_queued(const Worker& worker) {
    std::deque<Json>* queue = !urgent_jobs_.empty() ? &urgent_jobs_ : worker.urgent_only ? nullptr : &jobs_;
    if (queue == nullptr || queue->empty()) return std::nullopt;
    std::optional<Json> req = std::move(queue->front());
    queue->pop_front();
    return req;
  }

  void run(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::optional<Json> req;
      if (worker.job) {
        req = std::move(worker.job);
        worker.job.reset();
      } else {
        req = take_queued(worker);
      }
      if (!req) {
        if (closed_) return;
        wait_idle(worker, lock);
        continue;
      }
      lock.unlock();
      guarded(reply_id(*req), [&] { detect_text(*req); });
      keep_within_budget();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::deque<Json> urgent_jobs_;
  std::deque<Json> jobs_;
  std::vector<Worker*> idle_;  // idle threads of the four; the last one went idle last
  bool urgent_idle_ = false;   // the fifth is idle
  bool closed_ = false;
  std::vector<Worker> workers_;
  Worker* urgent_worker_ = nullptr;
  std::vector<std::thread> threads_;
};

// --- handlers of the main loop -----------------------------------------------------------------

void queue_ocr(const Json& req) {
  OcrJob job;
  job.id = fields::require_id(req);
  job.path = fields::require_string(req, "path");
  job.page = fields::require_int(req, "page");
  job.dpi = fields::read_int(req, "dpi", 300);
  job.ocr_language = fields::read_string(req, "lang", QString(redactor::DEFAULT_OCR_LANGUAGE));
  job.key = cache_key_str(job.path, job.page, job.dpi, job.ocr_language);
  {
    std::lock_guard lock(cache_lock);
    job.generation = generation_of(job.path);
  }
  push_ocr(std::move(job));
}

EntryPtr cached_entry(const Json& req, Json& id) {
  id = fields::require_id(req);
  const QString key = fields::require_string(req, "cache_key");
  EntryPtr entry = lookup(fields::to_utf8(key));
  if (!entry) respond(error_reply(id, "Cache miss for " + fields::to_utf8(key)));
  return entry;
}

void handle_detect(const Json& req) {
  Json id;
  const EntryPtr entry = cached_entry(req, id);
  if (!entry) return;
  const redactor::RedactionConfig config = build_config(req);
  const QStringList blocklist = fields::read_string_list(req, "blocklist");
  QList<redactor::DebugLabelHint> hints;
  redactor::RedactionEngine engine(config);
  redactor::DetectOptions options;
  options.text = entry->text;
  options.words = entry->words;
  options.is_ocr_page = true;
  options.debug_labels = &hints;
  const MatchArrays arrays = extract_rects(filter_blocked(engine.detect_page(*entry->page, options), blocklist));

  Json out = reply(id, "ok");
  put_engine_arrays(out, arrays);
  put_detections(out, arrays, hints);
  respond(out);
}

void handle_search_manual(const Json& req) {
  Json id;
  const EntryPtr entry = cached_entry(req, id);
  if (!entry) return;
  const QStringList texts = fields::read_string_list(req, "texts");
  const QStringList blocklist = fields::read_string_list(req, "blocklist");
  const ManualHits hits = search_manual(*entry->page, texts, blocklist, nullptr, &entry->words);
  Json out = reply(id, "ok");
  put_manual(out, hits);
  respond(out);
}

void handle_invalidate(const Json& req) {
  const Json id = fields::require_id(req);
  std::optional<QString> path;
  if (req.contains("path") && !req["path"].is_null()) path = fields::require_string(req, "path");
  std::vector<EntryPtr> dropped;  // released outside the lock: the last one closes its document
  {
    std::lock_guard lock(cache_lock);
    for (auto it = cache.begin(); it != cache.end();) {
      if (!path || it->second->path == *path) {
        dropped.push_back(it->second);
        it = cache.erase(it);
      } else {
        ++it;
      }
    }
    if (path) {
      ++generations[*path];
      ocr_docs.erase(*path);
    } else {
      ++epoch;
      ocr_docs.clear();
    }
  }
  dropped.clear();
  {
    std::lock_guard lock(text_docs_lock);
    if (path) {
      text_docs.erase(*path);
      prefetch_started.erase(*path);
    } else {
      text_docs.clear();
      prefetch_started.clear();
    }
  }
  if (path) {
    forget({Kept::text, *path});
    forget({Kept::ocr, *path});
  } else {
    for (const KeptItem& item : lru_order()) forget(item);
  }
  respond(reply(id, "ok"));
}

QString command_text(const Json& req) {
  const auto it = req.find("cmd");
  if (it == req.end() || it->is_null()) return QStringLiteral("None");
  if (it->is_string()) return fields::to_qstring(it->get_ref<const std::string&>());
  return fields::to_qstring(fields::dump_line(*it));
}

// The text of a line that is not a JSON object, as standard error shows it: at most 80
// characters, since a damaged line may carry the user's texts.
QString invalid_line_text(const QString& line) {
  constexpr qsizetype LIMIT = 80;
  if (line.size() <= LIMIT) return line;
  qsizetype cut = LIMIT;
  if (line.at(cut - 1).isHighSurrogate()) --cut;
  return line.left(cut) + QChar(0x2026);
}

class Helper {
 public:
  Helper() : ocr_thread_(ocr_worker) { ocr_thread_.detach(); }

  // Handles one line; false once the helper stops reading.
  bool handle_line(const std::string& raw) {
    const QString line = textutil::strip(fields::to_qstring(raw));
    if (line.isEmpty()) return true;
    Json req = textutil::try_parse_json(fields::to_utf8(line));
    if (req.is_discarded() || !req.is_object()) {
      diagnostic(QStringLiteral("Invalid JSON: ") + invalid_line_text(line));
      return true;
    }
    const Json id = reply_id(req);
    const QString cmd = command_text(req);
    const bool is_string_cmd = req.contains("cmd") && req["cmd"].is_string();
    if (!is_string_cmd) {
      respond(error_reply(id, "Unknown command: " + fields::to_utf8(cmd)));
    } else if (cmd == QLatin1String("ocr")) {
      guarded(id, [&] { queue_ocr(req); });
    } else if (cmd == QLatin1String("detect")) {
      guarded(id, [&] { handle_detect(req); });
    } else if (cmd == QLatin1String("search_manual")) {
      guarded(id, [&] { handle_search_manual(req); });
    } else if (cmd == QLatin1String("detect_text")) {
      if (!pool_.submit(std::move(req))) respond(error_reply(id, "The helper is shutting down"));
    } else if (cmd == QLatin1String("invalidate")) {
      guarded(id, [&] { handle_invalidate(req); });
    } else if (cmd == QLatin1String("cancel")) {
      cancel_flag.store(true);
      drain_ocr_queue();
      cancel_flag.store(false);
      respond(reply(id, "ok"));
    } else if (cmd == QLatin1String("shutdown")) {
      respond(reply(id, "ok"));
      push_ocr(std::nullopt);
      std::unique_lock lock(queue_mutex);
      ocr_done_cv.wait_for(lock, std::chrono::seconds(2), [] { return ocr_thread_done; });
      lock.unlock();
      pool_.close();
      return false;
    } else if (cmd == QLatin1String("get_status")) {
      Json out = reply(id, "ok");
      out["queue_size"] = ocr_queue_size();
      respond(out);
    } else {
      respond(error_reply(id, "Unknown command: " + fields::to_utf8(cmd)));
    }
    return true;
  }

  // After the last line: forgets the recognised pages and waits for the accepted text jobs.
  void finish() {
    stopping.store(true);
    std::map<std::string, EntryPtr> entries;
    {
      std::lock_guard lock(cache_lock);
      entries.swap(cache);
      ocr_docs.clear();
    }
    entries.clear();
    pool_.finish();
  }

 private:
  std::thread ocr_thread_;
  TextPool pool_;
};

// Answers a request line longer than MAX_REQUEST_LINE, which was dropped unread.
void refuse_long_line(std::size_t length) {
  const std::string message = "Request line of " + std::to_string(length) + " bytes is longer than the limit of " +
                              std::to_string(MAX_REQUEST_LINE) + " bytes";
  diagnostic(QString::fromStdString(message));
  respond(error_reply(Json("unknown"), message));
}

// Reads standard input line by line until its end, `handle` answering false, or the output
// closing; the last line may lack its line feed. Each byte is looked at once, and no more
// than MAX_REQUEST_LINE bytes of a line are ever held: a longer line is dropped as it
// arrives and answered by refuse_long_line.
void read_lines(const std::function<bool(const std::string&)>& handle) {
  std::string line;            // the current line so far
  std::size_t dropped = 0;     // the length so far of a line too long to keep, else 0
  char chunk[65536];
  for (;;) {
    if (output_closed.load()) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    const char* const end = chunk + n;
    for (const char* from = chunk; from < end;) {
      const char* const feed = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
      const std::size_t length = static_cast<std::size_t>((feed != nullptr ? feed : end) - from);
      if (dropped == 0 && line.size() + length > MAX_REQUEST_LINE) {
        dropped = line.size();
        std::string().swap(line);
      }
      if (dropped > 0) {
        dropped += length;
      } else {
        line.append(from, length);
      }
      if (feed == nullptr) break;
      from = feed + 1;
      if (dropped > 0) {
        refuse_long_line(dropped);
        dropped = 0;
      } else {
        if (!handle(line)) return;
        line.clear();
      }
      if (output_closed.load()) return;
    }
  }
  if (dropped > 0) {
    refuse_long_line(dropped);
  } else if (!line.empty()) {
    handle(line);
  }
}

// Stops every child process of the helper: the helper leads its own process group, so
// its OCR runs and text-prefetch workers, and theirs, are the rest of the group.
void stop_children() {
  if (::getpgrp() != ::getpid()) return;
  std::signal(SIGTERM, SIG_IGN);
  ::kill(0, SIGTERM);
}

}  // namespace

void main() {
  // A closed output shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Lead a process group of our own, so that the children can be stopped together at the
  // end (not from a terminal, whose job control would then stop the helper's reads).
  if (!::isatty(STDIN_FILENO)) ::setpgid(0, 0);
  // Background work yields to the window when processors are scarce (an OCR run alone can
  // occupy all of them). Taken before any thread or child exists, so all of them inherit it.
  errno = 0;
  if (::nice(HELPER_NICENESS) == -1 && errno != 0) diagnostic(QStringLiteral("Could not lower the helper's priority"));

  {
    auto* helper = new Helper;  // its threads may outlive main(); the process ends right after
    read_lines([helper](const std::string& line) { return helper->handle_line(line); });
    helper->finish();
  }
  // No reply line is cut short by the end of the process: the lock stays taken.
  write_lock.lock();
  std::fflush(stdout);
  stop_children();
}

}  // namespace ocr_helper
