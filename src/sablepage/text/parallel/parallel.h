#pragma once

#include "sablepage/_core/document.h"
#include "sablepage/text/extraction/miner_session.h"
#include "sablepage/text/parallel/worker_records.h"
#include "sablepage/_core/ocr_language.h"

#include <QByteArray>
#include <QCborValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace sablepage::workers {
class TaskRegistry;
}

// Filling a document's cache of parsed pages for many pages at once, in worker processes.
//
// Interpreting a page is CPU-bound and pages are independent, so the pages are cut into
// small chunks of consecutive pages that a pool of worker processes (workers/pool.h) takes
// from the front as each becomes free, while the calling thread takes them from the back;
// so a worker that starts late or runs slow leaves its share to the others. Every worker
// parses the cache's own pristine bytes with the same pass, so what it sends back equals
// what the cache would compute; each record is seeded into the cache as it arrives, the
// first pages first, and the cache keeps whatever entry it had first. A worker receives
// the bytes once per prefetch and keeps its parse from one chunk to the next. The OCR of
// the images placed on the pages runs in tasks of its own, handed out before the chunks
// (IMAGE_OCR_TASK), so that the recognitions run beside the text's pass and not after it,
// and the small images of several pages share a run of the OCR program; a reader of the
// cache that asks for such a page's OCR meanwhile waits for it (MinerSession::
// await_image_ocr) instead of recognising it again.
//
// The workers are kept warm for a while after a prefetch (WorkerPool's keep_warm), so that
// the next one does not wait for processes to start; workers::end_idle_workers() ends them
// at once, and they end with the program.
//
// The prefetch is only an optimisation: a page it misses (a worker's error, a failed pool)
// is computed by the cache on first request, with the same result. Its warnings are logged
// on "sablepage.text.parallel".
namespace sablepage {

// The smallest page count for which callers start a prefetch; not tested here.
inline constexpr int MIN_PAGES_FOR_PARALLEL = 8;

// Computes the listed pages into `session` and returns the number of pages computed or
// seeded (a page the cache already held counts too). An empty list returns 0 at once;
// `max_workers` below 2 computes every page in place, in list order, lets its failures
// through and prefetches no placed-image OCR. Otherwise min(max_workers, pages) worker
// processes of workers::default_worker_program() share the chunks with this thread, which
// takes them from the back; with `in_order` the workers take every chunk, for a caller
// that reads the pages in order on other threads while the prefetch runs: the first pages
// come in first, and a reader that gets ahead of the workers parses its page itself
// (MinerSession::page_result). A failed worker task costs those of its pages that it had
// not sent yet and those no worker has taken yet (no chunk is handed out after it); a
// failure in this process ends the prefetch early. Pages missed are computed by the cache
// on demand. Blocks until done; the caller must keep `session` alive until it returns.
// `stop`, when given, is asked between pages and while this thread waits for the workers;
// once it answers true the workers are stopped at once and the prefetch returns what it
// has seeded so far.
//
// The OCR of placed images that are not all small (image_ocr.h: SMALL_IMAGE_PIXELS) is
// prefetched only for pages with at least `image_ocr_min_words` words of native text: a
// caller that reads pages with less text as a whole by page OCR passes its threshold, so
// that no scan is recognised twice. The other pages' placed images are recognised on
// demand, as without a prefetch. Small images cost the OCR program less than its start and
// are read whatever the page's text. With `reach`, their OCR is handed out up to a fixed
// number of pages further ahead than the text: it brings only the words found in images.
//
// A worker's time limit runs per page it computes, not per chunk.
//
// `reach`, given with `in_order`, bounds how far ahead of its reader the prefetch works: the
// pages go out in chunks of a few pages, each only once its first page is at most what
// `reach` answers (the reader's page plus what it may hold ahead), so that the pages the
// cache holds ahead of the reader stay within that bound, whatever the page count.
int prefetch_into_session(MinerSession& session, const QList<int>& page_numbers, int max_workers,
                          const QString& ocr_language = QString(DEFAULT_OCR_LANGUAGE),
                          const std::function<bool()>& stop = {}, int image_ocr_min_words = 0,
                          bool in_order = false, const std::function<int()>& reach = {});

// Starts the worker processes that a prefetch of the session's pages with `max_workers` will
// take, as soon as the caller knows that one comes: they wait for it as the workers of an
// ended prefetch do, so that their start overlaps with what the caller does before it (the
// page trees' walks), and end as those do if it does not come (workers::end_idle_workers).
// Starts one for each page not in the cache yet, up to `max_workers`, and none for a
// document whose page tree declares fewer than MIN_PAGES_FOR_PARALLEL pages or without a
// worker program; best-effort: a failure to start them is the prefetch's to meet.
void start_prefetch_workers(MinerSession& session, int max_workers);

// The records that the tasks send back, and their codec, are in worker_records.h.

// Registers the prefetch's tasks (EXTRACT_PAGES_TASK, IMAGE_OCR_TASK) for a worker process.
void register_prefetch_tasks(workers::TaskRegistry& registry);

inline constexpr char EXTRACT_PAGES_TASK[] = "sablepage.extract_pages";
inline constexpr char IMAGE_OCR_TASK[] = "sablepage.image_ocr";

// The worker side of the two tasks, on the whole document's bytes. A page whose pass fails
// is logged and left out; a page whose placed-image OCR fails gets none.
QList<ExtractRecord> extract_pages_worker(const QByteArray& data, const QList<int>& page_numbers,
                                          const QString& ocr_language, int image_ocr_min_words = 0);
// Pages whose OCR or lookup fails are left out silently; bytes that do not open give none.
QList<ImageOcrRecord> image_ocr_worker(const QByteArray& data, const QList<int>& page_numbers,
                                       const QString& ocr_language);
// A document over the bytes, opened without a password; absent on any failure.
std::optional<Document> open_for_image_ocr(const QByteArray& data);

}  // namespace sablepage
