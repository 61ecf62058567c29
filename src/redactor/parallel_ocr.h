#pragma once

#include "pdf_backend/geometry.h"
#include "pdf_backend/spg_backend.h"

#include <QByteArray>

#include <QCborValue>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace sablepage::workers {
class TaskFuture;
class TaskRegistry;
class WorkerPool;
}

// OCR of many scanned pages side by side, one page per task, in the worker processes of a
// pool (sablepage/workers). The document's bytes reach each worker once, through its pipe
// (for an encrypted file its decrypted copy, which never touches a disk); a worker parses
// them once and keeps the parse for every page it is given, recognises each page once
// (one OpenMP thread per recognition) and sends back its text and words.
namespace redactor {

// The OCR of one page. A page whose work failed has `error` set (never empty), no text and
// no words; such a page was not read and must not be taken for a page without PII.
struct OCRPageResult {
  int page_num = 0;
  QString text;
  QList<pdf_backend::Word> words;  // displayed page coordinates, like every OCR word
  std::optional<QString> error;

  bool failed() const { return error.has_value(); }

  friend bool operator==(const OCRPageResult&, const OCRPageResult&) = default;
};

// The name under which the page task is registered in a worker.
inline constexpr char OCR_PAGE_TASK[] = "redactor.ocr_page";

// Extra time a page task is given on top of one OCR program run's time limit, for parsing
// the document and rendering the page. Each page has its own limit.
inline constexpr std::chrono::milliseconds OCR_TASK_MARGIN{60'000};

// Called on the calling thread as each page's OCR ends (failed pages included), with the
// number of pages ended so far and the number to recognise: "page k/n".
using OcrProgress = std::function<void(int done, int total)>;

// Recognises `pages` (0-based) of the PDF in `pdf_bytes` in at most `max_workers` worker
// processes (never more than there are distinct pages) and returns one result per distinct
// page number; a page listed twice is recognised twice and keeps the result that ended
// last. A page whose task fails, crashes or runs past its time limit gets a result with
// `error`; that never fails the call. An empty list starts no process. `checkpoint`, when
// given, is called on this thread about every POLL interval while the pages are
// recognised; an exception it throws ends the workers (and every OCR program they run)
// and leaves the call. Failures to start the pool propagate.
QMap<int, OCRPageResult> run_parallel_ocr(const QByteArray& pdf_bytes, const QList<int>& pages, int dpi,
                                          const QString& ocr_language, int max_workers = 4,
                                          const std::function<void()>& checkpoint = {},
                                          const OcrProgress& on_progress = {});

// The same work, started at construction and collected as the caller needs each page, so
// that a caller can go on with the first pages while the workers still recognise the
// last. Destroying it before every page has ended stops the workers, and every OCR
// program they run, at once.
class ParallelOcr {
 public:
  ParallelOcr(const QByteArray& pdf_bytes, const QList<int>& pages, int dpi, const QString& ocr_language,
              int max_workers = 4, std::function<void()> checkpoint = {}, OcrProgress on_progress = {});
  ~ParallelOcr();
  ParallelOcr(const ParallelOcr&) = delete;
  ParallelOcr& operator=(const ParallelOcr&) = delete;

  // Waits until every task of `page` has ended; its result, or null for a page that was
  // not listed. While it waits, the other pages that end are collected and reported to
  // `on_progress`, and `checkpoint` is called about every POLL interval; an exception of
  // either stops the workers and leaves the call.
  const OCRPageResult* wait_for(int page);
  // Waits for every page, as wait_for does, and ends the pool; the results.
  const QMap<int, OCRPageResult>& wait_all();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same for the file at `pdf_path`, read here once; a file that cannot be read or opened
// gives every page an error result.
QMap<int, OCRPageResult> run_parallel_ocr(const QString& pdf_path, const QList<int>& pages, int dpi,
                                          const QString& ocr_language, int max_workers = 4,
                                          const std::function<void()>& checkpoint = {},
                                          const OcrProgress& on_progress = {});

// One page's task on a pool the caller keeps, for a caller that recognises pages as they are
// asked for rather than as one run. `payload_key` names `pdf_bytes` (TaskOptions): tasks of
// one document share it, so that a worker receives and parses each document once; a new
// document needs a new key. Throws what WorkerPool::submit throws.
sablepage::workers::TaskFuture submit_ocr_page(sablepage::workers::WorkerPool& pool, const QByteArray& pdf_bytes,
                                               const QByteArray& payload_key, int page, int dpi,
                                               const QString& ocr_language);
// The result of a page task that has ended (it blocks until it has); a task that failed,
// crashed, timed out or was cancelled gives a result with `error`.
OCRPageResult ocr_page_result(const sablepage::workers::TaskFuture& task, int page);

// The task of one page of `doc`, run inside a worker process; every failure goes into `error`.
OCRPageResult ocr_page_worker(const pdf_backend::Document& doc, int page_num, int dpi, const QString& ocr_language);

// Registers OCR_PAGE_TASK for a worker process.
void register_parallel_ocr_tasks(sablepage::workers::TaskRegistry& registry);

// The records across the process boundary; decoding throws std::runtime_error for anything
// that is not such a record.
QCborValue to_cbor(const OCRPageResult& result);
OCRPageResult ocr_page_result_from_cbor(const QCborValue& value);

}  // namespace redactor
