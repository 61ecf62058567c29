#pragma once

#include "pdf_backend/backend.h"
#include "redactor/config.h"
#include "redactor/engine.h"

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>

// The threads of one document run, which work ahead of its pages' turns while the run's own
// thread takes the turns in page order (RedactionEngine::process_pdf):
//   - the text prefetch, on a thread of its own, which has worker processes parse the
//     pages in page order into the document's cache of parsed pages, no page far past the
//     pages read ahead, from the first page with images on (a document of text alone is
//     read by the threads below);
//   - the threads reading the pages ahead (up to 8), each page at most a few pages before
//     its turn: its text as the file has it, whether it is a scan, the pattern and label
//     detectors' finds on its text and its content's parse; they also work out each
//     redacted page's new content, handed to them by the run's thread;
//   - the letting-go thread, which frees what each page kept of its text once its turn is
//     over, and hands freed memory back to the system as the run goes.
// RunAhead owns all three, from the run's start to its end.
namespace redactor {

// Calls the run's progress callback with the pages done so far now and then while it waits
// for worker processes, so that a callback that throws (a cancelled run) ends the wait.
class Heartbeat {
 public:
  Heartbeat(const PageProgress& progress, int total) : progress_(progress), total_(total) { since_.start(); }

  void beat() {
    if (!progress_ || since_.elapsed() < INTERVAL_MS) return;
    since_.restart();
    progress_(done_, total_);
  }
  void set_done(int done) { done_ = done; }

 private:
  static constexpr qint64 INTERVAL_MS = 200;
  const PageProgress& progress_;
  int total_;
  int done_ = 0;
  QElapsedTimer since_;
};

// How often a run that waits for its own threads beats its heartbeat.
inline constexpr std::chrono::milliseconds HEARTBEAT_POLL{50};

// The processors of the machine; 2 where the system cannot tell.
int processor_count();

// What a run knows of a page before its turn.
struct PageAhead {
  QString text;                     // the page's text as the file has it
  QList<pdf_backend::Word> words;   // its words, from the same reading
  bool use_ocr = false;             // should_use_ocr's answer
  std::optional<TextFinds> finds;   // a text page's finds, unless its detectors failed ahead
  std::exception_ptr failure;       // reading the page's text failed: its turn fails with it
};

class TextPrefetch;
class PagesAhead;
class KeptTextLetGo;

// The threads of one run: started with the run (the prefetch and the letting-go) and once
// the run has checked the file (read_pages), asked for each page in page order (wait_for) and told
// when each page's turn is over (turn_over), and ended by stop_reading and the destructor.
// The run's thread alone calls its members.
class RunAhead {
 public:
  // With parallel work (the configured OCR workers more than one), the text prefetch starts
  // at once, reads the cache's page tree while the file is checked, and starts its workers
  // when the first page with images is met. Pages with so few words that should_use_ocr may
  // read them as a whole have their placed images recognised only if the run asks for them:
  // a scan is read once. The letting-go thread starts too.
  RunAhead(pdf_backend::Document& doc, const RedactionConfig& config);
  RunAhead(const RunAhead&) = delete;
  RunAhead& operator=(const RunAhead&) = delete;
  // Stops and joins what still runs: the readers, then the letting-go thread, once it has
  // let go of everything handed to it (the last pages' while the output is saved), then the
  // prefetch, which a run that ends early stops at once.
  ~RunAhead();

  // Whether the run works in parallel: the prefetch runs, and the pages are read on threads.
  bool parallel() const { return prefetch_ != nullptr; }

  // Starts reading the pages of `doc` ahead of their turns: on threads with parallel work,
  // else each at its turn on the run's thread. Whether a page has images is asked of the
  // file's own page as it is read (what the file has decides which pages are scans, whatever
  // the run has edited before).
  void read_pages(pdf_backend::Document& doc);

  // Page n, once it is read; beats the run's heartbeat while it waits. Throws the failure
  // to read the page's text. Asking for a page past the window (the list of scanned pages
  // that parallel OCR needs at once) lifts the window for the rest of the run. What it
  // returns holds until page n's turn is over.
  const PageAhead& wait_for(int n, Heartbeat& heartbeat);

  // Works `content` out (PendingContent::run) on one of the reading threads, which the turn
  // of page `due` waits for: before the pages they have yet to read from `due` on, after
  // those before it; without threads, here and now.
  std::future<void> work_out(std::shared_ptr<pdf_backend::PendingContent> content, int due);
  // The reading threads that work_out hands work to; none: the caller's.
  qsizetype threads() const;

  // The turn of `page` is over, and nothing later in the run reads it: what the run and the
  // cache of parsed pages kept of it, read on other threads, goes off the run's thread; the
  // window moves on. After the last page nothing more is read: the prefetch stops.
  void turn_over(const pdf_backend::Page& page);
  // Nothing of `kept` is used any more: it is freed off the run's thread.
  void let_go(std::shared_ptr<const void> kept);

  // Nothing more is read ahead: the reading threads stop after the pages they are on, and
  // are joined.
  void stop_reading();

 private:
  // Destroyed in reverse: the readers first, the prefetch last.
  std::unique_ptr<TextPrefetch> prefetch_;  // null: no parallel work
  std::unique_ptr<KeptTextLetGo> let_go_;
  std::unique_ptr<PagesAhead> pages_;       // null before read_pages and after stop_reading
  const RedactionConfig& config_;
};

// Whatever way a run ends, its document goes and the memory the run freed goes back to the
// system: a long document's run frees hundreds of megabytes spread over its threads'
// arenas, which the allocator would otherwise keep, and build on, for the life of the
// program. Destroying a long document (the objects of its file) and
// handing the memory back take tens of milliseconds that nobody waits for once the output is
// saved: after a run that succeeded they happen on a thread of their own, which `left_over`
// is the end of, while the caller has the result already; the caller waits for it before it
// hands on the next run's and when it ends, so that at most one run's document is left over
// at a time. After a failure they happen here and now.
class RunEnd {
 public:
  explicit RunEnd(std::future<void>& left_over) : left_over_(left_over) {}
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;
  ~RunEnd();

  // The run's document, which this ends.
  pdf_backend::Document& keep(pdf_backend::Document doc) { return doc_.emplace(std::move(doc)); }
  // The run has succeeded, its document is closed and nothing of the run reads it any more:
  // what is left of it goes on the thread of its own. (Closing the document let go of its
  // cache of parsed pages already: a cache still alive would serve the next run of the same
  // file.)
  void succeeded() { succeeded_ = true; }

 private:
  std::future<void>& left_over_;
  std::optional<pdf_backend::Document> doc_;
  bool succeeded_ = false;
};

// Whatever way a run ends, the workers that its prefetch kept warm end with it. Their
// processes take some tens of milliseconds to end: a run whose pages are all read lets them
// go (let_go_now) while it saves, and its end waits for them.
class IdleWorkersEnd {
 public:
  IdleWorkersEnd() = default;
  IdleWorkersEnd(const IdleWorkersEnd&) = delete;
  IdleWorkersEnd& operator=(const IdleWorkersEnd&) = delete;
  ~IdleWorkersEnd();

  // Ends the workers idle by now on a thread of its own; those idle later end with the run.
  void let_go_now();

 private:
  std::future<void> ending_;
};

}  // namespace redactor
