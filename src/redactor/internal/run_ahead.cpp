// The threads of a document run: the text prefetch, the readers of the pages ahead of their
// turns and the letting-go of what the pages kept, under RunAhead.

#include "redactor/internal/run_ahead.h"

#include "redactor/ocr_detection.h"
#include "redactor/tracing.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace redactor {

using pdf_backend::Document;
using pdf_backend::Page;

int processor_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 2 : static_cast<int>(processors);
}

namespace {

// The threads that work out the detection of text pages ahead: the allocator keeps an arena
// for each thread that allocates, each some megabytes at its busiest, so more than 8 cost
// more memory than they gain time.
int ahead_threads() { return std::min(processor_count(), 8); }

// The worker processes of a run's text prefetch, which works beside the threads that read
// the pages ahead: reading a text page in a worker costs about half of what those threads
// then do with it, so more workers than half of them only wait for the readers, while each
// holds its own process and starts at the run's cost. The configured OCR workers where they
// are more, since the workers also recognise the images placed on the pages.
int run_prefetch_workers(int ocr_workers) { return std::max(ocr_workers, (ahead_threads() + 1) / 2); }

}  // namespace

// The text prefetch of a run on a thread of its own, in page order: the pages' turns begin
// as soon as their text is in, while the workers still read the later pages. The workers
// parse no page past reach(), which the run's reader moves on as its pages' turns end, so
// that what the cache holds ahead of the turns stays within the reader's window.
//
// The workers start only once a page with images is met (images_met): they bring the text
// recognised in its placed images with its text. Until then the readers read the
// text pages themselves, side by side: a worker's start costs tens of milliseconds of
// processor time, and a page's text handed over from another process costs more than it
// costs to read it here, so a document of text alone starts no worker. The prefetch then
// takes the pages not read yet.
class TextPrefetch {
 public:
  TextPrefetch(Document& doc, int workers, const QString& ocr_language, int image_ocr_min_words)
      : reach_(AHEAD_OF_READER),
        thread_([this, &doc, opened = opened_pages(doc), workers, ocr_language, image_ocr_min_words] {
          try {
            // The cache's page tree, which the first pages' readers need, is read while the
            // run's thread reads the document's own. Then the pages' resources are looked
            // through ahead of the readers, no page past their reach, so that the workers
            // start as soon as for a page with images the readers are still to reach; the
            // readers' own probe, which also sees inline images, starts them otherwise.
            if (opened) {
              opened->read_page_tree();
              for (int n = 0; wait_for_reach(n); ++n) {
                const std::optional<bool> listed = opened->lists_images(n);
                if (!listed) break;
                if (*listed) images_met();
              }
            }
            if (wait_for_images()) {
              const trace_block span(u"parallel_extract", u"pipeline", {{"workers", workers}});
              if (opened) opened->start_prefetch_workers(workers);
              doc.prefetch_text(workers, ocr_language, [this] { return stop_.load(); }, image_ocr_min_words, true,
                                [this] { return reach_.load(); });
            }
          } catch (...) {
            // What it missed is read page by page, and a closed document fails its reader.
          }
          ended_ = true;
        }) {}
  TextPrefetch(const TextPrefetch&) = delete;
  TextPrefetch& operator=(const TextPrefetch&) = delete;
  // A run that ends early stops the workers at once.
  ~TextPrefetch() {
    stop();
    thread_.join();
  }

  bool ended() const { return ended_; }
  // Whether the workers are to bring the pages' text: from the first page with images on.
  bool brings_text() const { return images_met_; }
  // A page with images is met: the workers start, if they have not.
  void images_met() {
    if (!images_met_.exchange(true)) wake();
  }
  // The reader has taken every page up to `page`: the workers may parse a few pages past it.
  void reader_at(int page) {
    const int reach = page + AHEAD_OF_READER;
    for (int was = reach_.load(); was < reach && !reach_.compare_exchange_weak(was, reach);) {
    }
  }
  // Nothing more is read: the workers stop.
  void stop() {
    stop_ = true;
    wake();
  }

 private:
  // Wakes the prefetch's thread after a flag it waits on was set: the lock is taken and let
  // go between the two, so that a wait that has looked at the flag sleeps only once the
  // notification is yet to come.
  void wake() {
    { const std::lock_guard lock(mutex_); }
    changed_.notify_one();
  }
  // Waits until a page with images is met (true) or the run stops reading (false).
  bool wait_for_images() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return images_met_ || stop_; });
    return !stop_;
  }
  // Waits until page n is within the readers' reach; false once a page with images is met or
  // the run stops reading. The reach moves on with every page a reader takes, which is not
  // signalled: it is looked at again every REACH_POLL.
  bool wait_for_reach(int n) {
    std::unique_lock lock(mutex_);
    while (!images_met_ && !stop_ && n >= reach_) changed_.wait_for(lock, REACH_POLL);
    return !images_met_ && !stop_;
  }

  // Pages the workers may parse past the reader's last page: enough that a page is in before
  // a reader takes it, on a busy machine too, for a reader that finds its page missing
  // parses it itself, which the workers then parse again.
  static constexpr int AHEAD_OF_READER = 48;
  static constexpr std::chrono::milliseconds REACH_POLL{10};

  // The document's cache of parsed pages, found on the run's thread (the prefetch's thread
  // would wait for the document's lock while the run's thread reads the document's page
  // tree); absent when it cannot be had, which the run's own reading then reports.
  static std::optional<pdf_backend::OpenedPages> opened_pages(const Document& doc) {
    try {
      return doc.opened_pages();
    } catch (...) {
      return std::nullopt;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> images_met_{false};
  std::atomic<int> reach_;
  // What the prefetch's thread waits on (wake()).
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// Reads the pages of a run in page order while the run goes through them: each page's text
// as the file has it, whether it is read by OCR (from the file's own page, whatever the run
// has edited before: whether it has images, and the large-image probe of a sparse page), and
// for a text page what find_ahead() finds in it. A page's turn takes the same text
// (Page::keep_opened_text). The pages are read from the document's cache of parsed pages,
// never under the document's lock, and never from the edited document, so that reading a
// page costs the same whatever the run has edited before it. Each read is made on a parse
// of the file's bytes that the reading thread holds for it alone (OpenedPages), so that the
// threads neither wait for one another nor for the cache's own passes.
//
// With threads, the pages are read on them ahead of their turns, at most WINDOW_PER_THREAD
// pages a thread past the page whose turn is on, so that what is held ahead is set by the
// threads, not by the page count. A page without images is parsed here when its turn is
// near and the prefetch has not brought it yet; a page with images waits for the prefetch,
// which brings the text recognised in them along with its text, unless the prefetch has
// ended without it.
// Without threads (a run without parallel work), each page is read the same way at its
// turn, on the run's thread. A text page's content is parsed too, for its redaction
// (OpenedPages::parse_content_ahead).
class PagesAhead {
 public:
  PagesAhead(pdf_backend::OpenedPages pages, int page_count, TextPrefetch* prefetch, const RedactionConfig& config,
             int threads)
      : pages_(std::move(pages)), page_count_(page_count), prefetch_(prefetch), config_(config),
        window_(WINDOW_PER_THREAD * std::max(threads, 1)), ahead_(page_count), done_(page_count, false) {
    const qsizetype count = std::min<qsizetype>(threads, page_count_);
    for (qsizetype t = 0; t < count; ++t) threads_.emplace_back([this] { work(); });
  }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  // A run that ends early stops the threads after the pages they are on.
  ~PagesAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Page n, once it is read; beats the run's heartbeat while it waits. Throws the failure
  // to read the page's text. Asking for a page past the window (the list of scanned pages
  // that parallel OCR needs at once) lifts the window for the rest of the run.
  const PageAhead& wait_for(int n, Heartbeat& heartbeat) {
    if (threads_.empty()) {
      if (!done_[n]) {
        ahead_[n] = read(n, pages_.has_images(n));
        done_[n] = true;
      }
    } else {
      std::unique_lock lock(mutex_);
      if (n >= turn_ + window_ && !unbounded_) {
        unbounded_ = true;
        room_.notify_all();
      }
      while (!ready_.wait_for(lock, HEARTBEAT_POLL, [&] { return bool(done_[n]); })) {
        lock.unlock();
        heartbeat.beat();
        lock.lock();
      }
    }
    if (ahead_[n].failure) std::rethrow_exception(ahead_[n].failure);
    return ahead_[n];
  }
  // Runs `job` on one of the threads, which the turn of page `due` waits for: before the
  // pages they have yet to read from `due` on, after those before it; without threads, here
  // and now.
  void run_aside(std::function<void()> job, qsizetype due) {
    if (threads_.empty()) {
      job();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(job), due});
    }
    room_.notify_one();
  }
  // The threads that run_aside hands work to; none: the caller's.
  qsizetype threads() const { return std::ssize(threads_); }

  // Page n's turn is over: the window moves on, and what was read of it and what the
  // cache of parsed pages kept of it are returned, for the caller to let go of. After the
  // last page nothing more is read: the prefetch stops.
  std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>> release(int n) {
    auto done = std::make_shared<PageAhead>();
    {
      const std::lock_guard lock(mutex_);
      *done = std::exchange(ahead_[n], PageAhead{});
      turn_ = n + 1;
    }
    // One page more may be read ahead, by any thread: a thread takes its page only once it
    // is in the window.
    room_.notify_one();
    if (prefetch_ && n + 1 >= page_count_) prefetch_->stop();
    return {std::move(done), pages_.let_go(n)};
  }

 private:
  // Pages each thread may read ahead of the page whose turn is on: a page takes a thread a
  // few turns' time, and one of them now and then many more (a thread that waits for the
  // cache's lock, or for a processor on a busy machine), which the other pages in the window
  // cover meanwhile.
  static constexpr int WINDOW_PER_THREAD = 3;
  static constexpr std::chrono::milliseconds PREFETCH_POLL{20};
  // The turns before its own within which a page without images is read by its thread
  // rather than waited for from the workers, and how often the turns are looked at while
  // it waits (each page the workers bring in wakes it sooner).
  static constexpr qsizetype OWN_READ_LEAD = 4;
  static constexpr std::chrono::milliseconds SEED_POLL{5};

  // Waits until the prefetch has page n, or has ended without it, or `may_wait` answers
  // false, asked every `poll` at the latest; false once the run has stopped.
  template <typename MayWait>
  bool wait_for_prefetch(qsizetype n, std::chrono::milliseconds poll, MayWait may_wait) const {
    if (!prefetch_) return true;
    while (!stop_) {
      const bool ended = prefetch_->ended();  // before the look, not after
      if (pages_.wait_for(static_cast<int>(n), ended ? std::chrono::milliseconds(0) : poll) || ended || !may_wait()) {
        return true;
      }
    }
    return false;
  }

  PageAhead read(qsizetype n, bool has_images) const {
    PageAhead ahead;
    try {
      const std::unique_ptr<const Page> page = [&] {
        const trace_block span(u"page_text", u"detect", {{"page", static_cast<int>(n)}});
        return pages_.page(static_cast<int>(n));
      }();
      const pdf_backend::OpenedText opened{page->get_text(), page->get_text_words()};
      ahead.text = opened.text;
      ahead.words = opened.words;
      ahead.use_ocr = should_use_ocr(has_images, opened.text, opened.words.size(),
                                     [&] { return pages_.has_large_image(static_cast<int>(n)); });
      if (!ahead.use_ocr) {
        try {
          const trace_block span(u"find_ahead", u"detect", {{"page", static_cast<int>(n)}});
          const PageContext context{opened.text, opened.words, false, nullptr, config_.enabled_types, config_};
          ahead.finds = find_ahead(context, static_cast<int>(n), page.get());
        } catch (...) {
          // The page's turn detects it again and reports what failed.
        }
        const trace_block span(u"content_ahead", u"apply", {{"page", static_cast<int>(n)}});
        pages_.parse_content_ahead(static_cast<int>(n));
      }
    } catch (...) {
      ahead.failure = std::current_exception();
    }
    return ahead;
  }

  void work() {
    for (;;) {
      qsizetype n = 0;
      qsizetype turn = 0;
      Job job;
      {
        std::unique_lock lock(mutex_);
        const auto page_in_window = [&] { return next_ < page_count_ && (unbounded_ || next_ < turn_ + window_); };
        room_.wait(lock, [&] { return stop_ || !jobs_.empty() || page_in_window(); });
        if (stop_) return;
        // What the turns need first goes first: a job before the pages from the turn that
        // waits for it on, after those before it. The jobs come in the order of their turns.
        if (!jobs_.empty() && (jobs_.front().due <= next_ || !page_in_window())) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else {
          n = next_++;
          turn = turn_;
        }
      }
      if (job.run) {
        const trace_block span(u"work_out_ahead", u"apply", {{"due", static_cast<qint64>(job.due)}});
        job.run();
        continue;
      }
      const trace_block span(u"read_ahead", u"detect",
                             {{"page", static_cast<qint64>(n)}, {"ahead", static_cast<qint64>(n - turn)}});
      if (prefetch_) prefetch_->reader_at(static_cast<int>(n));
      // The probe reads the file's own page on this thread, so that the first pages are
      // read while the later ones are still to be probed.
      const bool has_images = pages_.has_images(static_cast<int>(n));
      if (has_images) {
        if (prefetch_) prefetch_->images_met();
        const trace_block wait(u"prefetch_wait", u"wait", {{"page", static_cast<qint64>(n)}});
        if (!wait_for_prefetch(n, PREFETCH_POLL, [] { return true; })) return;
      } else if (prefetch_ && prefetch_->brings_text() && n - turn_ > OWN_READ_LEAD) {
        // A page whose turn is still some way off is left to the workers, which parse it
        // anyway: read here it would be parsed twice. Near its turn it is read here.
        const trace_block wait(u"seed_wait", u"wait", {{"page", static_cast<qint64>(n)}});
        if (!wait_for_prefetch(n, SEED_POLL, [&] { return n - turn_ > OWN_READ_LEAD; })) return;
      }
      PageAhead ahead = read(n, has_images);
      const std::lock_guard lock(mutex_);
      ahead_[n] = std::move(ahead);
      done_[n] = true;
      ready_.notify_all();
    }
  }

  const pdf_backend::OpenedPages pages_;
  const qsizetype page_count_;
  TextPrefetch* const prefetch_;  // null: no worker processes fill the cache
  const RedactionConfig& config_;
  const qsizetype window_;
  // With threads, guarded by mutex_ (without, the run's thread alone uses them).
  std::vector<PageAhead> ahead_;
  std::vector<char> done_;
  qsizetype next_ = 0;       // the next page a thread takes
  // The page whose turn is on: pages before it are done with. Read without the lock by the
  // threads waiting for the workers' seeds.
  std::atomic<qsizetype> turn_{0};
  bool unbounded_ = false;   // the window is lifted
  // Set under mutex_, which the threads' waits need; read without it by wait_for_prefetch.
  std::atomic<bool> stop_{false};
  struct Job {
    std::function<void()> run;
    qsizetype due = 0;  // the page whose turn waits for it
  };
  std::deque<Job> jobs_;  // run_aside's, in the order of their turns
  std::mutex mutex_;
  std::condition_variable ready_;  // a page was read
  std::condition_variable room_;   // the window moved on, a job came, or the run stops
  std::vector<std::thread> threads_;
};

// Lets go of what each page kept of its text once its turn is over, on a thread of its own:
// a long document's pages keep hundreds of kilobytes of text boxes each, which the run's
// thread would otherwise free one by one. What is freed goes back to the system as the
// run goes, so that the run's memory follows the pages in hand, not the pages done.
// Everything handed to it is let go of before it ends.
class KeptTextLetGo {
 public:
  KeptTextLetGo() : thread_([this] { work(); }) {}
  KeptTextLetGo(const KeptTextLetGo&) = delete;
  KeptTextLetGo& operator=(const KeptTextLetGo&) = delete;
  ~KeptTextLetGo() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    handed_.notify_one();
    thread_.join();
  }

  // Takes each of `kept` that is something, in one go: a page's turn hands several. Each is
  // moved in under the lock, so that none is left to be freed on the caller's thread.
  template <typename... Kept>
  void hand(Kept... kept) {
    bool was_idle = false;
    {
      const std::lock_guard lock(mutex_);
      was_idle = kept_.empty();
      (take(std::move(kept)), ...);
      if (kept_.empty()) return;
    }
    // The thread waits only while nothing is handed: where something was, it is woken
    // already, and takes this with it.
    if (was_idle) handed_.notify_one();
  }

 private:
  // How many kept things are let go of before the freed memory is handed back to the
  // system (up to four a page): each time costs a walk over the allocator's arenas, and the pages
  // handed back are faulted in again by the allocations that follow. Meanwhile the next
  // pages take what was freed, so that the memory still follows the pages in hand.
  static constexpr qsizetype TRIM_EVERY = 800;

  void take(std::shared_ptr<const void> kept) {
    if (kept) kept_.push_back(std::move(kept));
  }

  void work() {
    qsizetype since_trim = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_.wait(lock, [this] { return ending_ || !kept_.empty(); });
      if (kept_.empty()) return;
      // The batch is taken under the lock and freed outside it. Its frees are ordered after
      // every write and read of what they free by the locks it came through: a page's pass
      // was made by a reader, on a parse it held alone (taken and put back under the cache's
      // lock of its parses apart) or under the cache's pass lock, and kept under its cache lock; the
      // run's thread took it out under that cache lock once the page's turn was over (no
      // reader touches a page after its turn: the readers hand their page over under
      // PagesAhead's lock before its turn begins), and handed it here under this one. What
      // a pass shares with the passes of other pages (texts shared with the fonts' caches)
      // is counted atomically, and the last to let go of it frees it. Each of these locks
      // is a standard library one, which ThreadSanitizer sees: it checks this order, and
      // nothing here is suppressed.
      std::vector<std::shared_ptr<const void>> batch;
      batch.swap(kept_);
      lock.unlock();
      since_trim += std::ssize(batch);
      batch.clear();
#if defined(__GLIBC__)
      if (since_trim >= TRIM_EVERY) {
        malloc_trim(0);
        since_trim = 0;
      }
#endif
      lock.lock();
    }
  }

  std::vector<std::shared_ptr<const void>> kept_;  // guarded by mutex_
  bool ending_ = false;                            // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable handed_;
  std::thread thread_;
};

RunAhead::RunAhead(Document& doc, const RedactionConfig& config) : config_(config) {
  if (config.ocr_workers > 1) {
    prefetch_ = std::make_unique<TextPrefetch>(doc, run_prefetch_workers(config.ocr_workers), config.ocr_language,
                                               SPARSE_TEXT_WORD_LIMIT + 1);
  }
  let_go_ = std::make_unique<KeptTextLetGo>();
}

RunAhead::~RunAhead() {
  const trace_block span(u"end_run_threads", u"finalize");
  pages_.reset();
  let_go_.reset();
  prefetch_.reset();
}

void RunAhead::read_pages(Document& doc) {
  pages_ = std::make_unique<PagesAhead>(doc.opened_pages(), doc.size(), prefetch_.get(), config_,
                                        prefetch_ ? ahead_threads() : 0);
}

const PageAhead& RunAhead::wait_for(int n, Heartbeat& heartbeat) { return pages_->wait_for(n, heartbeat); }

std::future<void> RunAhead::work_out(std::shared_ptr<pdf_backend::PendingContent> content, int due) {
  auto work = std::make_shared<std::packaged_task<void()>>([content] { content->run(); });
  std::future<void> worked_out = work->get_future();
  pages_->run_aside([work] { (*work)(); }, due);
  return worked_out;
}

qsizetype RunAhead::threads() const { return pages_->threads(); }

void RunAhead::turn_over(const Page& page) {
  auto [read, cached] = pages_->release(page.number());
  let_go_->hand(std::move(read), std::move(cached), page.take_kept_text());
}

void RunAhead::let_go(std::shared_ptr<const void> kept) { let_go_->hand(std::move(kept)); }

void RunAhead::stop_reading() { pages_.reset(); }

namespace {

void return_freed_memory() {
#if defined(__GLIBC__)
  const trace_block span(u"return_memory", u"finalize");
  malloc_trim(0);
#endif
}

}  // namespace

RunEnd::~RunEnd() {
  if (!succeeded_) {
    doc_.reset();
    return_freed_memory();
    return;
  }
  if (left_over_.valid()) left_over_.wait();
  try {
    left_over_ = std::async(std::launch::async,
                            [doc = std::move(doc_)]() mutable {
                              {
                                const trace_block span(u"let_go_of_document", u"finalize");
                                doc.reset();
                              }
                              return_freed_memory();
                            });
  } catch (const std::system_error&) {
    // No thread to be had: the document goes with this scope's end instead.
    return_freed_memory();
  }
}

void IdleWorkersEnd::let_go_now() {
  if (ending_.valid()) return;
  try {
    ending_ = std::async(std::launch::async, [] { pdf_backend::end_idle_workers(); });
  } catch (const std::system_error&) {
    // No thread to be had: they end with the run.
  }
}

IdleWorkersEnd::~IdleWorkersEnd() {
  const trace_block span(u"end_idle_workers", u"finalize");
  if (ending_.valid()) ending_.wait();
  pdf_backend::end_idle_workers();
}

}  // namespace redactor
