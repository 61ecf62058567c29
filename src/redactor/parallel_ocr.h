#pragma once

#include "pdf_backend/geometry.h"

#include <QCborValue>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace sablepage::workers {
class TaskRegistry;
}

// OCR of many scanned pages side by side, one page per task, in the worker processes of a
// pool (sablepage/workers). Each worker opens the file again from its path, without a
// password, recognises the page once and sends back its text and words.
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

// Extra time a page task is given on top of one OCR program run's time limit, for opening
// the file and rendering the page.
inline constexpr std::chrono::milliseconds OCR_TASK_MARGIN{60'000};

// Recognises `pages` (0-based) of the file at `pdf_path` in at most `max_workers` worker
// processes and returns one result per distinct page number; a page listed twice is
// recognised twice and keeps the result that ended last. A page whose task fails, crashes
// or runs past its time limit gets a result with `error`; that never fails the call. An
// empty list starts no process. `checkpoint`, when given, is called on this thread about
// every POLL interval while the pages are recognised; an exception it throws ends the
// workers and leaves the call. Failures to start the pool propagate.
QMap<int, OCRPageResult> run_parallel_ocr(const QString& pdf_path, const QList<int>& pages, int dpi,
                                          const QString& language, int max_workers = 4,
                                          const std::function<void()>& checkpoint = {});

// The task of one page, run inside a worker process; every failure goes into `error`.
OCRPageResult ocr_page_worker(const QString& pdf_path, int page_num, int dpi, const QString& language);

// Registers OCR_PAGE_TASK for a worker process.
void register_parallel_ocr_tasks(sablepage::workers::TaskRegistry& registry);

// The records across the process boundary; decoding throws std::runtime_error for anything
// that is not such a record.
QCborValue to_cbor(const OCRPageResult& result);
OCRPageResult ocr_page_result_from_cbor(const QCborValue& value);

}  // namespace redactor
